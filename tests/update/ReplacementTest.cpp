// The real replacement: a stand-in program runs from a temporary program
// folder; the upgrade downloads its new version and starts the script, which
// waits for the stand-in to end, puts the new version in place, starts it
// (it notes its version in a marker file) and removes itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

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

} // namespace

TEST_F(TUpgradeTest, ScriptReplacesTheEndedProgramAndStartsTheNewOne)
{
    const std::filesystem::path folder(Folder.Native());
    const std::filesystem::path program = folder / "corvane-standin";
    std::filesystem::copy_file(CORVANE_STANDIN_V1, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
    ASSERT_EQ(GetFileVersion(program.string()), MakeFileVersion(1, 0, 0, 0));
    const std::string newProgram = ReadFile(CORVANE_STANDIN_V2);
    const TListedFile f = Publish(Server, "/corvane-standin", "corvane-standin", "2.0.0.0", "2025/1/2", newProgram, "Stand-in");
    SetList(Server, ListText("corvane-standin", SectionText(f)));

    // The stand-in runs until its standard input closes.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t standin = 0;
    ASSERT_EQ(posix_spawn(&standin, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const std::filesystem::path marker = folder / "standin-marker.txt";
    ASSERT_TRUE(WaitInFolder(Folder.Native(), [&] { return ReadFile(marker) == "1.0.0.0\n"; }));

    TSystemProcessStarter starter;
    TUpgradeServices services = Services();
    services.Processes = &starter;
    services.ProgramPid = standin;
    int exitStatus = -1;
    // Ending "the program" ends the stand-in; it is reaped so that the script sees it gone.
    Ui.OnEnd = [&] {
        ::close(input[1]);
        ::waitpid(standin, &exitStatus, 0);
    };
    {
        TOnlineUpgrade upgrade(Ui, services);
        RunCommand(upgrade);
    }
    ASSERT_EQ(Ui.Count(TUiKind::End), 1u) << Ui.Dump();
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);

    const std::filesystem::path script = folder / "Self_del.bat";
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
