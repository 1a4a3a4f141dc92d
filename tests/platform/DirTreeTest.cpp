/*
 * Runs DeleteDirTree on small real trees below a fresh temporary folder, then compares three
 * things: its result, the reports its hooks made, and what is left on disk. The fixture turns the
 * reports into lines in the order they arrive, so the expected lists check the order of the walk
 * as well as its content. Trees are built and inspected through native paths with "/", while the
 * walk is mostly given local texts with "\" and its reports are expected in that form. The last
 * two tests need no tree and check the name and path functions on texts alone.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DirTree.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A temporary root folder ("site") beside a folder that must never be touched
// ("outside"), and the walk's reports as lines.
class DirTreeTest : public ::testing::Test {
protected:
    // The hooks capture this object and append to its FLines. gtest builds a new fixture object
    // for each test, so the lines and the two folders start afresh every time. AfterFile and
    // Stopped are not set here; only the stop test sets them.
    DirTreeTest()
    {
        fs::create_directories(Native("site"));
        fs::create_directories(Native("outside/inner"));
        File("outside/secret.txt");
        File("outside/inner/keep.txt");
        FHooks.FileDeleted = [this](const std::string& Path) { FLines.push_back("file " + Path); };
        FHooks.DirDone = [this](const std::string& Dir, bool Removed) {
            FLines.push_back("dir " + Dir + (Removed ? " ok" : " fail"));
        };
    }

    // A path below the temporary folder, native and as a local text.
    std::string Native(const std::string& Rel) const { return FTmp.Native() + "/" + Rel; }
    // Accepts either separator: "site/v" and "site\\v" give the same text. Nothing is put between
    // the two parts, so this relies on FTmp.Path() ending in a separator.
    std::string Local(const std::string& Rel) const
    {
        std::string s = FTmp.Path() + Rel;
        for (char& c : s) {
            if (c == '/') c = '\\';
        }
        return s;
    }
    // The parents are made first because an ofstream does not create folders. The stream is a
    // temporary, so the one-byte file is written and closed when the statement ends.
    void File(const std::string& Rel)
    {
        fs::create_directories(fs::path(Native(Rel)).parent_path());
        std::ofstream(Native(Rel)) << "x";
    }
    void Dir(const std::string& Rel) { fs::create_directories(Native(Rel)); }
    // Target is stored as given: a relative one is read from the folder that holds the link, and
    // it may name nothing at all.
    void Link(const std::string& Target, const std::string& Rel) { fs::create_symlink(Target, Native(Rel)); }
    // Looks at the entry itself without following links, so a broken link still counts as
    // existing.
    bool Exists(const std::string& Rel) const { return fs::symlink_status(Native(Rel)).type() != fs::file_type::not_found; }

    TDeleteTreeResult Delete(const std::string& Rel) { return DeleteDirTree(Local("site"), Local(Rel), FHooks); }
    // The outside folder as it was made.
    void ExpectOutsideIntact() const
    {
        EXPECT_TRUE(Exists("outside/secret.txt"));
        EXPECT_TRUE(Exists("outside/inner/keep.txt"));
        // The root must survive as well: only folders below it may be removed.
        EXPECT_TRUE(Exists("site"));
    }

    TTempDir FTmp;
    TDeleteTreeHooks FHooks;
    std::vector<std::string> FLines;
};

} // namespace

TEST_F(DirTreeTest, FilesInNameOrderEachDirectoryAfterTheOnesInsideIt)
{
    // Created out of name order, so the expected order cannot come from the order of creation.
    File("site/v/f.txt");
    File("site/v/a.txt");
    File("site/v/b/c.txt");
    File("site/v/b/d/e.txt");
    Dir("site/v/b/empty");
    File("site/keep.txt");
    ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked);
    // Files and folders of one level are sorted together: b comes between a.txt and f.txt, so all
    // of its content, and then b itself, is reported before f.txt. An empty folder gives just its
    // own line.
    const std::vector<std::string> expected = {
        "file " + Local("site\\v\\a.txt"),
        "file " + Local("site\\v\\b\\c.txt"),
        "file " + Local("site\\v\\b\\d\\e.txt"),
        "dir " + Local("site\\v\\b\\d") + " ok",
        "dir " + Local("site\\v\\b\\empty") + " ok",
        "dir " + Local("site\\v\\b") + " ok",
        "file " + Local("site\\v\\f.txt"),
        "dir " + Local("site\\v") + " ok",
    };
    EXPECT_EQ(FLines, expected);
    EXPECT_FALSE(Exists("site/v"));
    EXPECT_TRUE(Exists("site/keep.txt"));
    ExpectOutsideIntact();
}

TEST_F(DirTreeTest, SymbolicLinksAreDeletedAsLinksAndNeverEntered)
{
    Dir("site/v");
    Link(Native("outside/secret.txt"), "site/v/link");
    Link(Native("outside"), "site/v/dirlink");
    Link("../../outside/inner", "site/v/rel");
    Link(Native("nowhere"), "site/v/broken");
    Dir("site/v/sub");
    // Leads from site/v/sub back up to site, so a walk that followed it would come round to the
    // tree it is deleting.
    Link("../..", "site/v/sub/up");
    File("site/v/sub/g.txt");
    ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked);
    // Links to folders are reported as files too, in name order among the other entries, and a
    // broken link is deleted like the rest.
    const std::vector<std::string> expected = {
        "file " + Local("site\\v\\broken"),
        "file " + Local("site\\v\\dirlink"),
        "file " + Local("site\\v\\link"),
        "file " + Local("site\\v\\rel"),
        "file " + Local("site\\v\\sub\\g.txt"),
        "file " + Local("site\\v\\sub\\up"),
        "dir " + Local("site\\v\\sub") + " ok",
        "dir " + Local("site\\v") + " ok",
    };
    EXPECT_EQ(FLines, expected);
    EXPECT_FALSE(Exists("site/v"));
    ExpectOutsideIntact();
}

TEST_F(DirTreeTest, AReadOnlyFileIsDeleted)
{
    // On POSIX, removing a name needs write permission on its folder, not on the file, so mode
    // 0444 does not prevent it.
    File("site/v/ro.txt");
    ::chmod(Native("site/v/ro.txt").c_str(), 0444);
    ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked);
    EXPECT_FALSE(Exists("site/v"));
    EXPECT_EQ(FLines.back(), "dir " + Local("site\\v") + " ok");
}

TEST_F(DirTreeTest, OtherKindsArePassedOverAndKeepTheirDirectories)
{
    File("site/v/a.txt");
    Dir("site/v/p");
    ASSERT_EQ(::mkfifo(Native("site/v/p/fifo").c_str(), 0600), 0);
    Dir("site/v/s");
    // Binding creates the socket's name in the folder, and that name remains after the descriptor
    // is closed.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = Native("site/v/s/sock");
    // Strictly less, because the copy below also takes the terminating zero.
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(sock);
    File("site/v/z.txt");

    ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked);
    // The fifo and the socket get no line of their own. They keep p and s from being empty, so
    // removing those fails, and so does removing v above them. A failure does not end the walk:
    // z.txt is still deleted after it.
    const std::vector<std::string> expected = {
        "file " + Local("site\\v\\a.txt"),
        "dir " + Local("site\\v\\p") + " fail",
        "dir " + Local("site\\v\\s") + " fail",
        "file " + Local("site\\v\\z.txt"),
        "dir " + Local("site\\v") + " fail",
    };
    EXPECT_EQ(FLines, expected);
    EXPECT_TRUE(Exists("site/v/p/fifo"));
    EXPECT_TRUE(Exists("site/v/s/sock"));
}

TEST_F(DirTreeTest, AnUnreadableDirectoryIsPassedOverWithoutALine)
{
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every directory";
    File("site/v/closed/x.txt");
    ::chmod(Native("site/v/closed").c_str(), 0);
    // The result is kept and checked only after the mode is restored: a failed ASSERT leaves the
    // test at once, and with mode 0 neither the lookup of x.txt nor the clean-up of the temporary
    // folder could get in.
    const TDeleteTreeResult result = Delete("site/v");
    ::chmod(Native("site/v/closed").c_str(), 0700);
    ASSERT_EQ(result, TDeleteTreeResult::Walked);
    const std::vector<std::string> expected = {"dir " + Local("site\\v") + " fail"};
    EXPECT_EQ(FLines, expected);
    EXPECT_TRUE(Exists("site/v/closed/x.txt"));
}

TEST_F(DirTreeTest, StopEndsEachLevelAtItsNextEntry)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<const char*> kept;
        std::vector<const char*> lines; // after the one deleted file
    } cases[] = {
        // The first file deleted, then Stop: nothing more, no directory removed.
        {"flat", {"v/a.txt", "v/b.txt", "v/sub/c.txt"}, {"v/b.txt", "v/sub/c.txt"}, {}},
        // A level whose stopped sub-directory was its last entry ends its
        // listing, fails to remove itself and says so; a level with an entry
        // left returns at it without a line.
        {"last entry", {"v/z/a.txt", "v/z/b.txt"}, {"v/z/b.txt"}, {"dir site\\v fail"}},
        {"cascade", {"v/y/z/a.txt", "v/y/z/b.txt", "v/yy.txt"}, {"v/y/z/b.txt", "v/yy.txt"}, {"dir site\\v\\y fail"}},
    };
    for (const auto& c : cases) {
        // A stopped walk leaves files behind, which would otherwise mix with the next case.
        fs::remove_all(Native("site/v"));
        for (const char* f : c.files) File(std::string("site/") + f);
        FLines.clear();
        int deleted = 0;
        // Both hooks refer to this pass's counter, so they are set anew each time. Stopped turns
        // true right after the first deletion. In "cascade", z returns at b.txt without a line, y
        // has no entry left and reports its failed removal, and v returns at yy.txt.
        FHooks.AfterFile = [&] { ++deleted; };
        FHooks.Stopped = [&] { return deleted >= 1; };
        ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked) << c.name;
        ASSERT_FALSE(FLines.empty()) << c.name;
        EXPECT_EQ(FLines[0].rfind("file ", 0), 0u) << c.name;
        std::vector<std::string> expected;
        for (const char* l : c.lines) {
            const std::string line = l;
            // Puts the temporary folder's path into the short text: in "dir site\\v fail" the path
            // starts at 4, and Local leaves the trailing " fail" as it is.
            const size_t at = line.find("site\\");
            expected.push_back(line.substr(0, at) + Local(line.substr(at)));
        }
        EXPECT_EQ(std::vector<std::string>(FLines.begin() + 1, FLines.end()), expected) << c.name;
        for (const char* k : c.kept) EXPECT_TRUE(Exists(std::string("site/") + k)) << c.name << ": " << k;
        EXPECT_EQ(deleted, 1) << c.name;
    }
}

TEST_F(DirTreeTest, OnlyFoldersStrictlyInsideTheRootAndReachedWithoutLinks)
{
    File("site/v/a.txt");
    File("site/file.txt");
    // Its path begins with the same characters as the root's, so a plain prefix comparison would
    // wrongly take it as inside.
    File("site2/v/a.txt");
    Link(Native("outside"), "site/dirlink");
    Link(Native("site/v"), "site/innerlink");
    // Refused covers the root itself, anything outside it once ".." is resolved, and any path
    // through a link, even one that leads back inside. Missing covers allowed places where no
    // folder stands, a plain file included.
    struct Case {
        std::string dir;
        TDeleteTreeResult result;
    } cases[] = {
        {Local("site"), TDeleteTreeResult::Refused},
        {Local("site\\"), TDeleteTreeResult::Refused},
        {Local("site\\.\\"), TDeleteTreeResult::Refused},
        {Local("site\\v\\.."), TDeleteTreeResult::Refused},
        {Local("site\\..\\outside"), TDeleteTreeResult::Refused},
        {Local("site\\v\\..\\..\\outside\\inner"), TDeleteTreeResult::Refused},
        {Local("site2\\v"), TDeleteTreeResult::Refused},
        {Local("outside"), TDeleteTreeResult::Refused},
        {FTmp.Path(), TDeleteTreeResult::Refused},
        {"\\", TDeleteTreeResult::Refused},
        {Local("site\\dirlink"), TDeleteTreeResult::Refused},
        {Local("site\\dirlink\\inner"), TDeleteTreeResult::Refused},
        {Local("site\\innerlink"), TDeleteTreeResult::Refused},
        {Local("site\\missing"), TDeleteTreeResult::Missing},
        {Local("site\\missing\\deeper"), TDeleteTreeResult::Missing},
        {Local("site\\file.txt"), TDeleteTreeResult::Missing},
        {Local("site\\file.txt\\x"), TDeleteTreeResult::Missing},
    };
    for (const auto& c : cases) EXPECT_EQ(DeleteDirTree(Local("site"), c.dir, FHooks), c.result) << c.dir;
    EXPECT_TRUE(FLines.empty());
    EXPECT_TRUE(Exists("site/v/a.txt"));
    EXPECT_TRUE(Exists("site/file.txt"));
    EXPECT_TRUE(Exists("site2/v/a.txt"));
    EXPECT_TRUE(Exists("site/dirlink"));
    EXPECT_TRUE(Exists("site/innerlink"));
    ExpectOutsideIntact();

    // The same folder given in the native form, and with "." and ".." levels that stay inside.
    EXPECT_EQ(DeleteDirTree(Native("site") + "/", Native("site/x/../v/."), FHooks), TDeleteTreeResult::Walked);
    EXPECT_FALSE(Exists("site/v"));
    // The reports use the normal local text although the folder was given natively. The level x
    // does not exist; "x/.." cancels out.
    const std::vector<std::string> expected = {"file " + Local("site\\v\\a.txt"), "dir " + Local("site\\v") + " ok"};
    EXPECT_EQ(FLines, expected);
}

// A deletion confirmed for one folder touches no other folder in its place.
TEST_F(DirTreeTest, OnlyTheFolderConfirmedIsWalked)
{
    struct Case {
        const char* Name;
        bool ThereWhenConfirmed;
        bool Replaced; // the folder moved away and another made in its place
        bool ThereWhenWalked;
        TDeleteTreeResult Result;
    } cases[] = {
        {"unchanged", true, false, true, TDeleteTreeResult::Walked},
        {"replaced", true, true, true, TDeleteTreeResult::Changed},
        {"made since", false, false, true, TDeleteTreeResult::Changed},
        {"gone since", true, false, false, TDeleteTreeResult::Missing},
        {"never there", false, false, false, TDeleteTreeResult::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Native("site"));
        Dir("site");
        if (c.ThereWhenConfirmed) File("site/v/old.txt");
        // Taken before the changes below, as at the moment of confirming. When nothing is there,
        // Found is false, and a folder made later counts as Changed.
        const TDirIdentity confirmed = DirIdentityOf(Local("site"), Local("site/v"));
        EXPECT_EQ(confirmed.Found, c.ThereWhenConfirmed);
        // Moved rather than deleted, so the old folder still exists beside the new one; a file
        // system may give a deleted folder's inode number to the next one made.
        if (c.Replaced) fs::rename(Native("site/v"), Native("site/w"));
        if (!c.ThereWhenWalked) fs::remove_all(Native("site/v"));
        // Makes a new v only where none is left, so "unchanged" keeps its original folder.
        if (c.ThereWhenWalked && !Exists("site/v")) File("site/v/new.txt");
        EXPECT_EQ(DeleteDirTree(Local("site"), Local("site/v"), FHooks, &confirmed), c.Result);
        // The folder remains exactly when it was there and the walk did not take place, as with
        // Changed.
        EXPECT_EQ(Exists("site/v"), c.ThereWhenWalked && c.Result != TDeleteTreeResult::Walked);
        if (c.Replaced) {
            EXPECT_TRUE(Exists("site/w/old.txt"));
        }
    }
    ExpectOutsideIntact();
}

TEST(DirTreeText, NamesHoldingTheLevelSeparator)
{
    // A backslash is an ordinary character in a Linux file name, but in a local text it would read
    // as two levels. "/" cannot occur in such a name, so it does not count.
    struct Case {
        const char* Name;
        bool Holds;
    } cases[] = {{"a\\b", true}, {"\\", true}, {"ab", false}, {"a/b", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(NameHoldsLevelSeparator(c.Name), c.Holds) << c.Name;
}

TEST(DirTreeText, NormalTextsAndLevels)
{
    // "." is dropped and ".." cancels the level before it, so "\\a\\.\\b\\..\\c" becomes "\\a\\c".
    // Going above the root stays at the root, the one text that keeps its trailing separator.
    struct Normal {
        const char* in;
        const char* out;
    } normals[] = {
        {"\\a\\b\\", "\\a\\b"}, {"/a/b", "\\a\\b"},       {"\\a\\.\\b\\..\\c", "\\a\\c"},
        {"\\", "\\"},           {"\\a\\..\\..", "\\"},    {"\\a\\\\b", "\\a\\b"},
    };
    for (const auto& c : normals) EXPECT_EQ(NormalDirText(c.in), c.out) << c.in;
    // A text without a leading separator is taken from the current folder.
    EXPECT_EQ(NormalDirText("x\\y"), NormalDirText(fs::current_path().string() + "/x/y"));

    struct Pair {
        const char* a;
        const char* b;
        bool inside; // b strictly inside a
        bool overlap;
    } pairs[] = {
        {"\\a\\b", "\\a\\b\\c", true, true},
        {"\\a\\b\\", "\\a\\b\\c\\", true, true},
        {"/a/b", "\\a\\b\\c\\d", true, true},
        {"\\a\\b", "\\a\\b", false, true},
        {"\\a\\b", "\\a\\b\\", false, true},
        {"\\a\\b", "\\a\\b\\c\\..", false, true},
        {"\\a\\b\\c", "\\a\\b", false, true},
        {"\\a\\b", "\\a\\bc", false, false},
        {"\\a\\b", "\\a\\c", false, false},
        {"\\a\\b", "\\a\\b\\..\\c", false, false},
        {"\\", "\\a", true, true},
    };
    // Whole levels are compared, so "\\a\\bc" is not inside "\\a\\b". Being inside has a
    // direction, whereas overlap must give the same answer both ways and also holds for equal
    // folders.
    for (const auto& c : pairs) {
        EXPECT_EQ(DirStrictlyInside(c.a, c.b), c.inside) << c.a << " " << c.b;
        EXPECT_EQ(DirsOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
        EXPECT_EQ(DirsOverlap(c.b, c.a), c.overlap) << c.b << " " << c.a;
    }
}
