// The replacement script: its text for fixed tables, and what it does when
// the shell runs it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/TempDir.h"
#include "update/Update.h"

extern char** environ;

namespace {

TUpdateList Record(const std::string& local, bool downloaded, bool usable = true)
{
    TUpdateList r;
    r.LocalName = local;
    r.TempName = TempNameOf(local);
    r.Downloaded = downloaded;
    r.Usable = usable;
    return r;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A process id above the kernel's limit: no process has it.
constexpr int kNoProcess = 99999999;

// Runs the script with the shell and waits for it (and for what it execs).
void RunScript(const std::string& script)
{
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(script.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

// A program that notes in Marker that it ran.
void WriteProgram(const std::filesystem::path& path, const std::filesystem::path& marker)
{
    WriteFile(path, "#!/bin/sh\necho ran >> '" + marker.string() + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

} // namespace

TEST(SlashToBackslash, Table)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bin/app.exe", "bin\\app.exe"}, {"a", "a"}, {"", ""}, {"/", "\\"}, {"a//b/", "a\\\\b\\"}, {"a\\b", "a\\b"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(SlashToBackslash(in), out) << in;
}

TEST(TempNameOf, Table)
{
    EXPECT_EQ(TempNameOf("bin/app.exe"), "bin/app.ex_");
    EXPECT_EQ(TempNameOf("Language/english.ini"), "Language/english.in_");
    EXPECT_EQ(TempNameOf("a"), "_");
}

TEST(SelfDelScript, TextForAFixedTable)
{
    const std::vector<TUpdateList> items = {Record("bin/app.exe", true), Record("b.dat", false),
                                            Record("Language/english.ini", true)};
    EXPECT_EQ(SelfDelScriptText(items, "\\opt\\corvane\\", "bin/app.exe", 4321),
              "#!/bin/sh\n"
              "cd '/opt/corvane/' || exit 1\n"
              "n=0\n"
              "while kill -0 4321 2>/dev/null; do\n"
              "  n=$((n + 1))\n"
              "  if [ \"$n\" -gt 300 ]; then rm -f './Self_del.bat'; exit 1; fi\n"
              "  sleep 1\n"
              "done\n"
              "[ -d './bin/app.exe' ] || mv -f './bin/app.ex_' './bin/app.exe'\n"
              "[ -d './Language/english.ini' ] || mv -f './Language/english.in_' './Language/english.ini'\n"
              "rm -f './Self_del.bat'\n"
              "if [ ! -L './bin' ] && [ ! -L './bin/app.exe' ] && [ -f './bin/app.exe' ]; "
              "then exec './bin/app.exe' </dev/null >/dev/null 2>&1; fi\n");
}

TEST(SelfDelScript, StartsTheRunningProgramAndNoListedName)
{
    const std::string head = "#!/bin/sh\n"
                             "cd '/p/' || exit 1\n"
                             "n=0\n"
                             "while kill -0 1 2>/dev/null; do\n"
                             "  n=$((n + 1))\n"
                             "  if [ \"$n\" -gt 300 ]; then rm -f './Self_del.bat'; exit 1; fi\n"
                             "  sleep 1\n"
                             "done\n";
    struct TCase {
        const char* What;
        std::vector<TUpdateList> Items;
        std::string Program;
        std::string Tail; // after the wait
    };
    const TCase cases[] = {
        {"the first entry is another file, not downloaded",
         {Record("helper.sh", false), Record("corvane", true)},
         "corvane",
         "[ -d './corvane' ] || mv -f './corvan_' './corvane'\n"
         "rm -f './Self_del.bat'\n"
         "if [ ! -L './corvane' ] && [ -f './corvane' ]; then exec './corvane' </dev/null >/dev/null 2>&1; fi\n"},
        {"the first entry is a downloaded file, the program not listed",
         {Record("readme.txt", true)},
         "corvane",
         "[ -d './readme.txt' ] || mv -f './readme.tx_' './readme.txt'\n"
         "rm -f './Self_del.bat'\n"
         "if [ ! -L './corvane' ] && [ -f './corvane' ]; then exec './corvane' </dev/null >/dev/null 2>&1; fi\n"},
        {"a program below two folders",
         {Record("x.dat", true)},
         "a/b c/corvane",
         "[ -d './x.dat' ] || mv -f './x.da_' './x.dat'\n"
         "rm -f './Self_del.bat'\n"
         "if [ ! -L './a' ] && [ ! -L './a/b c' ] && [ ! -L './a/b c/corvane' ] && [ -f './a/b c/corvane' ]; "
         "then exec './a/b c/corvane' </dev/null >/dev/null 2>&1; fi\n"},
        {"a program of another folder",
         {Record("corvane", true)},
         "",
         "[ -d './corvane' ] || mv -f './corvan_' './corvane'\n"
         "rm -f './Self_del.bat'\n"},
    };
    for (const TCase& c : cases) EXPECT_EQ(SelfDelScriptText(c.Items, "\\p\\", c.Program, 1), head + c.Tail) << c.What;
}

TEST(SelfDelScript, ProgramFolderIsOneWord)
{
    const std::vector<TUpdateList> items = {Record("app", true)};
    const std::string text = SelfDelScriptText(items, "\\home\\it's a $(dir)\\", "it's $(x)", 7);
    EXPECT_NE(text.find("cd '/home/it'\\''s a $(dir)/' || exit 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("then exec './it'\\''s $(x)' </dev/null"), std::string::npos) << text;
}

TEST(SelfDelScript, TheShellReplacesTheFilesAndRemovesTheScript)
{
    TTempDir tmp;
    // A folder name that the shell would split, expand or end early without quoting.
    const std::filesystem::path dir = std::filesystem::path(tmp.Native()) / "it's a $(x) `y`; folder";
    WriteFile(dir / "bin/app.ex_", "new app");
    WriteFile(dir / "bin/app.exe", "old app");
    WriteFile(dir / "fresh.tx_", "new file"); // no old copy
    WriteFile(dir / "folder.da_", "kept aside");
    std::filesystem::create_directories(dir / "folder.dat");
    WriteFile(dir / "\xe4\xb8\xad.in_", "chinese");

    std::vector<TUpdateList> items = {Record("a b", false, false), Record("bin/app.exe", true), Record("fresh.txt", true),
                                      Record("folder.dat", true), Record("\xe4\xb8\xad.ini", true)};
    const std::string local = tmp.Path() + "it's a $(x) `y`; folder\\";
    const std::string script = WriteSelfDelBat(items, local, "", kNoProcess);
    EXPECT_EQ(script, (dir / "Self_del.bat").string());

    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(script.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(ReadFile(dir / "bin/app.exe"), "new app");
    EXPECT_EQ(ReadFile(dir / "bin/app.ex_"), "<none>");
    EXPECT_EQ(ReadFile(dir / "fresh.txt"), "new file");
    EXPECT_EQ(ReadFile(dir / "\xe4\xb8\xad.ini"), "chinese");
    // A folder in the way is left as it is, with the new file beside it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.dat"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.dat"));
    EXPECT_EQ(ReadFile(dir / "folder.da_"), "kept aside");
    EXPECT_FALSE(std::filesystem::exists(dir / "Self_del.bat"));
}

TEST(SelfDelScript, TheShellStartsNoProgramReachedThroughALink)
{
    enum class TPlace { File, Link, LinkedFolder, Missing };
    struct TCase {
        const char* What;
        TPlace Place;
        bool Started;
    };
    // The program is bin/corvane in each case.
    const TCase cases[] = {
        {"the program's own file", TPlace::File, true},
        {"a link to a program elsewhere", TPlace::Link, false},
        {"a folder on its way that links elsewhere", TPlace::LinkedFolder, false},
        {"no file", TPlace::Missing, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir program, elsewhere;
        const std::filesystem::path dir(program.Native()), other(elsewhere.Native());
        const std::filesystem::path marker = other / "ran";
        switch (c.Place) {
        case TPlace::File:
            WriteProgram(dir / "bin/corvane", marker);
            break;
        case TPlace::Link:
            WriteProgram(other / "tool", marker);
            std::filesystem::create_directories(dir / "bin");
            std::filesystem::create_symlink(other / "tool", dir / "bin/corvane");
            break;
        case TPlace::LinkedFolder:
            WriteProgram(other / "bin/corvane", marker);
            std::filesystem::create_directory_symlink(other / "bin", dir / "bin");
            break;
        case TPlace::Missing:
            break;
        }
        RunScript(WriteSelfDelBat({}, program.Path(), "bin/corvane", kNoProcess));
        EXPECT_EQ(ReadFile(marker), c.Started ? "ran\n" : "<none>");
        EXPECT_FALSE(std::filesystem::exists(dir / "Self_del.bat"));
    }
}
