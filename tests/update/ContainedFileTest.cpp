// Writes inside the program folder: never outside it, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ContainedFile.h"
#include "platform/Errors.h"
#include "platform/FileDates.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TContainedFileTest : public ::testing::Test {
protected:
    TTempDir Program;
    TTempDir Outside;
    fs::path Root{Program.Native()};
};

TEST_F(TContainedFileTest, WritesReplacesAndDates)
{
    fs::create_directories(Root / "bin");
    WriteFileBelow(Program.Path(), "bin/app.ex_", "first", 45413, "app.exe");
    EXPECT_EQ(ReadFile(Root / "bin/app.ex_"), "first");
    EXPECT_EQ(FileAge(Program.Path() + "bin\\app.ex_"), 45413.0);
    WriteFileBelow(Program.Path(), "bin/app.ex_", "second", 0, "app.exe");
    EXPECT_EQ(ReadFile(Root / "bin/app.ex_"), "second");
    EXPECT_EQ(Names(Root), (std::vector<std::string>{"bin", "bin/app.ex_"}));
    EXPECT_EQ(fs::status(Root / "bin/app.ex_").permissions(), fs::perms(0644));
}

TEST_F(TContainedFileTest, TakesThePermissionsOfTheFileItReplaces)
{
    std::ofstream(Root / "app") << "old";
    fs::permissions(Root / "app", fs::perms(04755));
    WriteFileBelow(Program.Path(), "ap_", "new", 0, "app");
    EXPECT_EQ(fs::status(Root / "ap_").permissions(), fs::perms(0755));
}

TEST_F(TContainedFileTest, ANewFileGetsTheModeAskedForUnlessItReplacesOne)
{
    struct TCase {
        const char* Name;
        const char* Replaces;
        int OldMode; // -1: no such file
        unsigned NewMode;
        int Expected;
    };
    const TCase cases[] = {
        {"prog_", "prog", -1, 0755, 0755},
        {"data.da_", "data.dat", -1, 0644, 0644},
        {"kept_", "kept", 0700, 0755, 0700},
        {"plain_", "plain", 0640, 0755, 0640},
        {"masked_", "masked", -1, 07777, 0777},
    };
    for (const TCase& c : cases) {
        if (c.OldMode >= 0) {
            std::ofstream(Root / c.Replaces) << "old";
            fs::permissions(Root / c.Replaces, fs::perms(c.OldMode));
        }
        WriteFileBelow(Program.Path(), c.Name, "new", 0, c.Replaces, c.NewMode);
        EXPECT_EQ(fs::status(Root / c.Name).permissions(), fs::perms(c.Expected)) << c.Name;
    }
}

TEST_F(TContainedFileTest, RefusesNamesThatLeaveTheFolder)
{
    fs::create_directories(Root / "a");
    const char* const names[] = {"../x", "a/../../x", "/x", "a//x", "./x", "a/", "", "a\\..\\x"};
    for (const char* name : names) EXPECT_THROW(WriteFileBelow(Program.Path(), name, "x", 0, ""), EInOutError) << name;
    EXPECT_EQ(Names(Root), std::vector<std::string>{"a"});
    EXPECT_TRUE(fs::is_empty(Outside.Native()));
}

TEST_F(TContainedFileTest, FollowsNoLinkOnTheWay)
{
    // A folder link that leads outside, and one that leads to a folder inside.
    fs::create_directory_symlink(Outside.Native(), Root / "out");
    fs::create_directories(Root / "real");
    fs::create_directory_symlink(Root / "real", Root / "in");
    EXPECT_THROW(WriteFileBelow(Program.Path(), "out/x.tx_", "x", 0, "x.txt"), EInOutError);
    EXPECT_THROW(WriteFileBelow(Program.Path(), "in/x.tx_", "x", 0, "x.txt"), EInOutError);
    EXPECT_TRUE(fs::is_empty(Outside.Native()));
    EXPECT_TRUE(fs::is_empty(Root / "real"));
}

TEST_F(TContainedFileTest, ReplacesALinkAtTheNameRatherThanWritingThroughIt)
{
    const fs::path victim = fs::path(Outside.Native()) / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, Root / "x.tx_");
    WriteFileBelow(Program.Path(), "x.tx_", "update", 0, "x.txt");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(Root / "x.tx_"));
    EXPECT_EQ(ReadFile(Root / "x.tx_"), "update");
}

TEST_F(TContainedFileTest, RefusesWhenTheReplacedNameIsAFolder)
{
    fs::create_directories(Root / "data.dat");
    EXPECT_THROW(WriteFileBelow(Program.Path(), "data.da_", "x", 0, "data.dat"), EInOutError);
    EXPECT_EQ(Names(Root), std::vector<std::string>{"data.dat"});
}

TEST_F(TContainedFileTest, MissingFolderFailsWithTheName)
{
    try {
        WriteFileBelow(Program.Path(), "Language/english.in_", "x", 0, "english.ini");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("Language/english.in_"), std::string::npos) << e.what();
    }
}

TEST_F(TContainedFileTest, RemovesOnlyAFileInsideTheFolder)
{
    const fs::path victim = fs::path(Outside.Native()) / "victim";
    std::ofstream(victim) << "precious";
    fs::create_directories(Root / "bin");
    std::ofstream(Root / "bin/app.ex_") << "new";
    fs::create_symlink(victim, Root / "link.tx_");
    fs::create_directories(Root / "data.da_");
    fs::create_directory_symlink(Outside.Native(), Root / "out");
    struct TCase {
        const char* Name;
        bool Removed;
    };
    const TCase cases[] = {
        {"bin/app.ex_", true},
        {"link.tx_", true}, // the link, not what it points to
        {"missing.tx_", true},
        {"nofolder/x.tx_", true},
        {"data.da_", false},
        {"out/victim", false},
        {"../victim", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(RemoveFileBelow(Program.Path(), c.Name), c.Removed) << c.Name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root / "bin/app.ex_")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root / "link.tx_")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Root / "data.da_")));
    EXPECT_TRUE(fs::is_symlink(Root / "out"));
    EXPECT_EQ(ReadFile(victim), "precious");
}
