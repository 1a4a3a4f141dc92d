// The real replacement: a stand-in program runs from a temporary program
// folder; the upgrade downloads its new version and starts the script, which
// waits for the stand-in to end (the stand-in lives on until the script has
// found it running and begun to wait), puts the new version in place, starts
// it (it notes its version in a marker file) and removes itself. Lists that
// name something else first start nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/FileVersion.h"
#include "platform/ProcessStart.h"
#include "tests/update/UpgradeFixture.h"

extern char** environ;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for changes in a folder until Done holds; false when the deadline
// (a safety net against a hang, not a measure) passes first.
template <class TDone>
bool WaitInFolder(const std::string& folder, TDone done)
{
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ok = done();
    }
    ::close(fd);
    return ok;
}

// The first "sleep" program on the PATH.
std::string SystemSleep()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "sleep";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "/bin/sleep";
}

// While it lives, programs started from the test find in Folder a "sleep" that
// notes each call in the file "slept" beside it before it sleeps: so the test
// sees the script wait.
class TSleepWatch {
public:
    explicit TSleepWatch(const std::string& Folder)
    {
        const std::filesystem::path hook = std::filesystem::path(Folder) / "sleep";
        std::ofstream(hook) << "#!/bin/sh\necho \"$1\" >> '" << Folder << "/slept'\nexec '" << SystemSleep()
                            << "' \"$@\"\n";
        std::filesystem::permissions(hook, std::filesystem::perms(0755));
        if (const char* old = std::getenv("PATH")) FOldPath = old;
        ::setenv("PATH", (Folder + ":" + FOldPath.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~TSleepWatch()
    {
        if (FOldPath)
            ::setenv("PATH", FOldPath->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    TSleepWatch(const TSleepWatch&) = delete;
    TSleepWatch& operator=(const TSleepWatch&) = delete;

private:
    std::optional<std::string> FOldPath;
};

// A program that notes in Marker that it ran.
void WriteNotingProgram(const std::filesystem::path& path, const std::filesystem::path& marker)
{
    std::ofstream(path) << "#!/bin/sh\necho ran >> '" << marker.string() << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::filesystem::perms Permissions(const std::filesystem::path& path)
{
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

} // namespace

// The stand-in runs from a program folder as corvane-standin, the running
// program of the upgrade, which starts the real script.
class TReplacementTest : public TUpgradeTest {
protected:
    void TearDown() override
    {
        if (FInput >= 0) ::close(FInput);
        if (FStandin > 0) ::waitpid(FStandin, nullptr, 0);
        TUpgradeTest::TearDown();
    }

    // Copies version 1 into Dir and starts it; it runs until StopProgram.
    void StartProgram(const TTempDir& Dir)
    {
        const std::filesystem::path program = std::filesystem::path(Dir.Native()) / "corvane-standin";
        std::filesystem::copy_file(CORVANE_STANDIN_V1, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec);
        ASSERT_EQ(GetFileVersion(program.string()), MakeFileVersion(1, 0, 0, 0));
        // The stand-in runs until its standard input closes.
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&FStandin, path.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        FInput = input[1];
        const std::filesystem::path marker = std::filesystem::path(Dir.Native()) / "standin-marker.txt";
        ASSERT_TRUE(WaitInFolder(Dir.Native(), [&] { return ReadFile(marker) == "1.0.0.0\n"; }));
    }

    // The upgrade of the program in Dir, with the system's process start; it
    // returns once the script has found the program running and waits.
    void UpgradeAndWait(const TTempDir& Dir)
    {
        TSystemProcessStarter starter;
        TUpgradeServices services = Services();
        services.Processes = &starter;
        services.ProgramDir = Dir.Path();
        services.Executable = Dir.Path() + "corvane-standin";
        services.ProgramPid = FStandin;
        TTempDir hooks;
        const std::filesystem::path slept = std::filesystem::path(hooks.Native()) / "slept";
        {
            const TSleepWatch watch(hooks.Native());
            TAnsweringUi ui;
            TOnlineUpgrade upgrade(ui, services);
            RunCommand(upgrade);
            ASSERT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
        }
        ASSERT_TRUE(WaitInFolder(hooks.Native(), [&] { return std::filesystem::exists(slept); }))
            << "the script did not wait; marker: " << ReadFile(std::filesystem::path(Dir.Native()) / "standin-marker.txt");
    }

    // Ends the program; it is reaped so that the script sees it gone.
    void StopProgram()
    {
        ::close(FInput);
        FInput = -1;
        int exitStatus = -1;
        ASSERT_EQ(::waitpid(FStandin, &exitStatus, 0), FStandin);
        FStandin = 0;
        EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    }

    pid_t FStandin = 0;
    int FInput = -1;
};

TEST_F(TReplacementTest, ScriptReplacesTheEndedProgramAndStartsTheNewOne)
{
    const std::filesystem::path folder(Folder.Native());
    const std::filesystem::path program = folder / "corvane-standin";
    const std::string newProgram = ReadFile(CORVANE_STANDIN_V2);
    const TListedFile f = Publish(Server, "/corvane-standin", "corvane-standin", "2.0.0.0", "2025/1/2", newProgram, "Stand-in");
    SetList(Server, ListText("corvane-standin", SectionText(f)));
    ASSERT_NO_FATAL_FAILURE(StartProgram(Folder));
    ASSERT_NO_FATAL_FAILURE(UpgradeAndWait(Folder));

    // "The program" is still running: the script waits, and has replaced nothing.
    const std::filesystem::path marker = folder / "standin-marker.txt";
    const std::filesystem::path script = folder / "Self_del.bat";
    EXPECT_NE(ReadFile(program), newProgram);
    EXPECT_EQ(ReadFile(folder / "corvane-standi_"), newProgram);
    EXPECT_EQ(ReadFile(marker), "1.0.0.0\n");
    EXPECT_TRUE(std::filesystem::exists(script));

    // Ending it ends the wait.
    ASSERT_NO_FATAL_FAILURE(StopProgram());
    const bool finished = WaitInFolder(Folder.Native(), [&] {
        return ReadFile(marker) == "1.0.0.0\n2.0.0.0\n" && !std::filesystem::exists(script);
    });
    ASSERT_TRUE(finished) << "marker: " << ReadFile(marker) << "script: " << ReadFile(script);
    EXPECT_EQ(ReadFile(program), newProgram);
    EXPECT_EQ(GetFileVersion(program.string()), MakeFileVersion(2, 0, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(folder / "corvane-standi_"));
    EXPECT_NE(std::filesystem::status(program).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
}

TEST_F(TReplacementTest, ListsThatNameAnotherFileFirstStartOnlyTheProgram)
{
    enum class TFirst { Helper, Link, SignedText };
    struct TCase {
        const char* What;
        TFirst First;
        bool ProgramListed;
        const char* Marker; // the versions that ran
    };
    const TCase cases[] = {
        {"a helper script of the program folder", TFirst::Helper, true, "1.0.0.0\n2.0.0.0\n"},
        {"a link to a program outside the folder", TFirst::Link, true, "1.0.0.0\n2.0.0.0\n"},
        // The program is not listed: it starts again as it was.
        {"a text file of the maker, signed, that the user lacks", TFirst::SignedText, false, "1.0.0.0\n1.0.0.0\n"},
    };
    const std::string newProgram = ReadFile(CORVANE_STANDIN_V2);
    const TListedFile standin =
        Publish(Server, "/corvane-standin", "corvane-standin", "2.0.0.0", "2025/1/2", newProgram, "Stand-in");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir, elsewhere;
        const std::filesystem::path folder(dir.Native());
        // Whatever runs of these notes it here.
        const std::filesystem::path ran = std::filesystem::path(elsewhere.Native()) / "ran";
        std::string first;
        std::string sections = c.ProgramListed ? SectionText(standin) : "";
        switch (c.First) {
        case TFirst::Helper:
            first = "helper.sh";
            WriteNotingProgram(folder / first, ran);
            break;
        case TFirst::Link:
            first = "tool";
            WriteNotingProgram(std::filesystem::path(elsewhere.Native()) / "tool", ran);
            std::filesystem::create_symlink(std::filesystem::path(elsewhere.Native()) / "tool", folder / first);
            break;
        case TFirst::SignedText:
            first = "readme.txt";
            sections += SectionText(Publish(Server, "/readme.txt", first, "0.0.0.0", "2025/1/2",
                                            "echo ran >> '" + ran.string() + "'\n", "Read me"));
            break;
        }
        SetList(Server, ListText(first + (c.ProgramListed ? ",corvane-standin" : ""), sections));
        ASSERT_NO_FATAL_FAILURE(StartProgram(dir));
        ASSERT_NO_FATAL_FAILURE(UpgradeAndWait(dir));
        ASSERT_NO_FATAL_FAILURE(StopProgram());

        const std::filesystem::path marker = folder / "standin-marker.txt";
        const std::filesystem::path script = folder / "Self_del.bat";
        const auto finished = [&] { return ReadFile(marker) == c.Marker && !std::filesystem::exists(script); };
        WaitInFolder(dir.Native(), [&] { return finished() || std::filesystem::exists(ran); });
        EXPECT_FALSE(std::filesystem::exists(ran)) << "the first entry ran";
        EXPECT_TRUE(finished()) << "marker: " << ReadFile(marker) << "script: " << ReadFile(script);
        if (c.First == TFirst::SignedText) {
            EXPECT_EQ(ReadFile(folder / first), "echo ran >> '" + ran.string() + "'\n");
            EXPECT_EQ(Permissions(folder / first), std::filesystem::perms(0644));
        }
    }
}
