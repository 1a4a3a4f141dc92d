/*
 * Exercises path translation, program folders, date conversion and file writing against the real
 * file system, clock and environment. Paths given to the tested calls are local texts with
 * backslashes, while the checks through std::filesystem use the native form, so a test asks its
 * TTempDir for Path() or Native() accordingly. The file tests share one idea: a replacing write
 * fills a neighbour named with ".&new" and puts it in place of the target on commit. Most of them
 * therefore check both the target's bytes and the names left in the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/ProgramDir.h"
#include "tests/support/TempDir.h"

TEST(LocalPath, BackslashLevelsBecomeNativeSeparators)
{
    // An empty local path means the current folder, hence ".". Only the separators change: the
    // non-ASCII bytes in the last case must come through untouched.
    struct Case {
        const char* local;
        const char* native;
    } cases[] = {
        {"", "."},
        {".\\", "./"},
        {".\\site\\a\\b.htm", "./site/a/b.htm"},
        {"\\tmp\\x\\", "/tmp/x/"},
        {"a\\\xE4\xB8\xAD.htm", "a/\xE4\xB8\xAD.htm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativePath(c.local).string(), c.native) << c.local;
        EXPECT_EQ(NativePathText(c.local), c.native) << c.local;
    }
}

TEST(LocalPath, NativeFoldersBecomeLocalTexts)
{
    // The folder flag asks for exactly one closing backslash, so "/usr/bin" and "/usr/bin/" give
    // the same text.
    struct Case {
        const char* native;
        bool folder;
        const char* local;
    } cases[] = {
        {"/usr/bin", true, "\\usr\\bin\\"},
        {"/usr/bin/", true, "\\usr\\bin\\"},
        {"/tmp/x/a.crv", false, "\\tmp\\x\\a.crv"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalText(c.native, c.folder), c.local) << c.native;
}

TEST(ProgramDir, ExecutableFolderHoldsTheTestProgram)
{
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_TRUE(FileExists(dir + "test_platform") || DirectoryExists(dir));
}

TEST(ProgramDir, ExecutableIsTheTestProgramInItsFolder)
{
    // Pins the program's file name, so renaming the test binary means changing this line too.
    EXPECT_EQ(ExecutablePath(), ExecutableDir() + "test_platform");
}

TEST(ProgramDir, ReadOnlyExecutableFolderFallsBackToTheDataFolder)
{
    TTempDir data;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the text getenv returned; afterwards the old pointer is
    // only tested for null.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", data.Native().c_str(), 1);
    EXPECT_EQ(ChooseProgramFolder("\\opt\\corvane\\", true), "\\opt\\corvane\\");
    // The data folder starts without a "corvane" subfolder, so the call has to create it as well
    // as name it.
    const std::string chosen = ChooseProgramFolder("\\opt\\corvane\\", false);
    EXPECT_EQ(chosen, data.Path() + "corvane\\");
    EXPECT_TRUE(DirectoryExists(chosen));
    // A variable that was unset has to be unset again, since an empty value is a different state
    // for later tests in this process.
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(DateTime, DayCountsRoundTripThroughLocalTime)
{
    // 30 December 1899 is day 0; 1 January 1970 00:00 local time is day 25569.
    std::tm tm{};
    tm.tm_year = 70;
    tm.tm_mday = 1;
    // A negative value lets mktime work out daylight saving itself, so the expected day holds in
    // whatever time zone the test runs.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    EXPECT_DOUBLE_EQ(UnixToDateTime(t), 25569.0);

    const TDateTime d = 45000.5; // noon of a day in 2023
    const auto tp = DateTimeToTimePoint(d);
    // The tolerance of 1e-8 day is a little under one millisecond.
    EXPECT_NEAR(TimePointToDateTime(tp), d, 1e-8);
    EXPECT_GT(Now(), 46000.0);
}

TEST(FileSys, ReplacingWriteLeavesNoTemporaryFile)
{
    TTempDir dir;
    const std::string f = dir.Path() + "a.bin";
    // The explicit length keeps the bytes after the NUL; a plain literal would stop at "one".
    WriteFileReplacing(f, std::string("one\0two", 7));
    WriteFileReplacing(f, "second");
    EXPECT_EQ(ReadWholeFile(f), "second");
    EXPECT_EQ(FileSizeAt(f), 6);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Native())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // Missing parent folders are not created: the write fails instead.
    EXPECT_THROW(WriteFileReplacing(dir.Path() + "missing\\a.bin", "x"), EInOutError);
    EXPECT_THROW(ReadWholeFile(dir.Path() + "none"), EInOutError);
}

TEST(FileSys, ReadsAFileUpToALimit)
{
    TTempDir dir;
    const std::string big(200000, 'b');
    // The limit is inclusive: three bytes pass a limit of 3, four do not.
    struct Case {
        std::string data;
        int64_t limit;
        bool read;
    } cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"abcd", 3, false},
        {std::string("a\0b", 3), 10, true},
        {big, 200000, true},
        {big, 199999, false},
    };
    for (const Case& c : cases) {
        const std::string f = dir.Path() + "f.bin";
        WriteFileReplacing(f, c.data);
        // Starts non-empty to show that a refused read clears the result rather than leaving the
        // old text.
        std::string data = "left from before";
        EXPECT_EQ(ReadFileUpTo(f, c.limit, data), c.read) << c.data.size() << " of " << c.limit;
        EXPECT_EQ(data, c.read ? c.data : std::string()) << c.data.size() << " of " << c.limit;
        EXPECT_EQ(ReadWholeFile(f), c.data);
    }
    std::string data;
    EXPECT_THROW((void)ReadFileUpTo(dir.Path() + "none", 10, data), EInOutError);
    // A folder is an error, not a file over the limit, so it throws instead of returning false.
    EXPECT_THROW((void)ReadFileUpTo(dir.Path(), 1 << 20, data), EInOutError);
}

TEST(FileSys, OverwriteCutsTheFileToTheNewText)
{
    TTempDir dir;
    const std::string f = dir.Path() + "page.htm";
    struct Case {
        const char* before;
        const char* text;
    } cases[] = {
        {"0123456789", "abc"},
        {"abc", "0123456789"},
        {"same", "SAME"},
        {"something", ""},
    };
    // Every case reuses the same file. In the first, writing "abc" without cutting would leave
    // "abc3456789".
    for (const Case& c : cases) {
        WriteFileReplacing(f, c.before);
        OverwriteFile(f, c.text);
        EXPECT_EQ(ReadWholeFile(f), c.text) << c.before;
        EXPECT_EQ(FileSizeAt(f), static_cast<int64_t>(std::strlen(c.text))) << c.before;
    }
    // A file that is not there is not made.
    EXPECT_THROW(OverwriteFile(dir.Path() + "none.htm", "x"), EInOutError);
    EXPECT_FALSE(FileExists(dir.Path() + "none.htm"));
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& Native)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Native)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FileSys, NextWriteReplacesTheTemporaryOfAnInterruptedOne)
{
    TTempDir dir;
    const std::string f = dir.Path() + "page.htm";
    WriteFileReplacing(f, "first");
    // A writer killed before its rename.
    EXPECT_EXIT(
        {
            TReplacingWrite out(f);
            out.Write("half of the sec");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The block above ran in a child process, and _Exit skips destructors, so the writer could not
    // remove its temporary. The target still holds the first text because nothing was committed.
    EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"page.htm", "page.htm.&new"}));
    EXPECT_EQ(ReadWholeFile(f), "first");

    WriteFileReplacing(f, "second");
    EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"page.htm"}));
    EXPECT_EQ(ReadWholeFile(f), "second");
}

TEST(FileSys, StaleTemporariesGoAndRunningWritersKeepTheirs)
{
    TTempDir dir;
    const std::string f = dir.Path() + "site.crv";
    WriteFileReplacing(dir.Path() + "site.crv.&new", "left by a writer that ended");
    RemoveStaleTemporary(f);
    EXPECT_TRUE(NamesIn(dir.Native()).empty());
    RemoveStaleTemporary(f); // nothing there

    {
        TReplacingWrite running(f);
        running.Write("running");
        // Called while the writer is open: a temporary in use must be told apart from a leftover,
        // or the commit below would have nothing to put in place.
        RemoveStaleTemporary(f);
        EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"site.crv.&new"}));
        running.Commit();
    }
    EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"site.crv"}));
    EXPECT_EQ(ReadWholeFile(f), "running");

    // A write given up before its commit takes its temporary with it.
    {
        TReplacingWrite abandoned(f);
        abandoned.Write("never committed");
    }
    EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"site.crv"}));
    EXPECT_EQ(ReadWholeFile(f), "running");
}

TEST(FileSys, WritersOfOneFileTakeTurns)
{
    TTempDir dir;
    const std::string f = dir.Path() + "shared.htm";
    std::vector<std::thread> writers;
    for (char c : {'a', 'b', 'c', 'd'}) {
        // The letter is captured by value because the loop variable changes while the threads run;
        // the path can be a reference since all threads are joined before it goes.
        writers.emplace_back([&f, c] {
            for (int i = 0; i < 40; ++i) WriteFileReplacing(f, std::string(65536 + i, c));
        });
    }
    for (auto& w : writers) w.join();
    const std::string last = ReadWholeFile(f);
    // Each thread's writes grow by one byte, and whichever write comes last overall is some
    // thread's fortieth, with i at 39. The winning letter is unknown, so the content is compared
    // with its own first byte.
    ASSERT_EQ(last.size(), 65536u + 39u);
    EXPECT_EQ(last, std::string(last.size(), last[0])) << "one write, whole";
    EXPECT_EQ(NamesIn(dir.Native()), (std::vector<std::string>{"shared.htm"}));
}

TEST(FileSys, FailedWritesLeaveTheFile)
{
    TTempDir dir;
    const std::string f = dir.Path() + "a.htm";
    WriteFileReplacing(f, "kept");
    // A folder occupying the temporary's name makes the write fail before the target is touched,
    // whatever the user's permissions.
    ASSERT_TRUE(CreateDir(dir.Path() + "a.htm.&new"));
    EXPECT_THROW(WriteFileReplacing(f, "new"), EInOutError);
    EXPECT_EQ(ReadWholeFile(f), "kept");
    RemoveStaleTemporary(f); // a folder is nobody's temporary
    EXPECT_TRUE(DirectoryExists(dir.Path() + "a.htm.&new"));
}

TEST(FileSys, FileSystemSync)
{
    TTempDir dir;
    WriteFileReplacing(dir.Path() + "a.htm", "x");
    EXPECT_NO_THROW(SyncFileSystem(dir.Path()));
    // The path must name an existing folder; a missing one and a plain file both throw.
    EXPECT_THROW(SyncFileSystem(dir.Path() + "missing\\"), EInOutError);
    EXPECT_THROW(SyncFileSystem(dir.Path() + "a.htm"), EInOutError);
}

TEST(FileSys, FileDatesKeepMilliseconds)
{
    TTempDir dir;
    const std::string f = dir.Path() + "d.txt";
    WriteFileReplacing(f, "x");
    // Day 44927 at 13:05:07.123. The check allows one millisecond, so a date stored in whole
    // seconds would miss by 123.
    const TDateTime d = 44927.0 + (13 * 3600 + 5 * 60 + 7.123) / 86400.0;
    ASSERT_TRUE(SetFileDateAt(f, d));
    EXPECT_NEAR(FileDateAt(f), d, 1.0 / 86400000.0);
    // A missing file yields 0.0 rather than an exception.
    EXPECT_EQ(FileDateAt(dir.Path() + "none"), 0.0);
}
