#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DirTree.h"
#include "tests/support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_OF_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_OF_SANITIZER 1
#endif
#endif
#ifdef HEAP_OF_SANITIZER
// The sanitizer's own count of the bytes in use (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

// A temporary root folder ("site") beside a folder that must never be touched
// ("outside"), and the walk's reports as lines.
class DirTreeTest : public ::testing::Test {
protected:
    DirTreeTest()
    {
        fs::create_directories(Native("site"));
        fs::create_directories(Native("outside/inner"));
        File("outside/secret.txt");
        File("outside/inner/keep.txt");
        FHooks.FileDeleted = [this](const std::string& Path) { FLines.push_back("file " + Path); };
        FHooks.DirDone = [this](const std::string& Dir, std::error_code Error) {
            FLines.push_back("dir " + Dir + (Error ? " fail (" + Error.message() + ")" : " ok"));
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
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = Native("site/v/s/sock");
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(sock);
    File("site/v/z.txt");

    ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked);
    const std::vector<std::string> expected = {
        "file " + Local("site\\v\\a.txt"),
        "dir " + Local("site\\v\\p") + " fail (Directory not empty)",
        "dir " + Local("site\\v\\s") + " fail (Directory not empty)",
        "file " + Local("site\\v\\z.txt"),
        "dir " + Local("site\\v") + " fail (Directory not empty)",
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
    const TDeleteTreeResult result = Delete("site/v");
    ::chmod(Native("site/v/closed").c_str(), 0700);
    ASSERT_EQ(result, TDeleteTreeResult::Walked);
    const std::vector<std::string> expected = {"dir " + Local("site\\v") + " fail (Directory not empty)"};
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
        {"last entry", {"v/z/a.txt", "v/z/b.txt"}, {"v/z/b.txt"}, {"dir site\\v fail (Directory not empty)"}},
        {"cascade",
         {"v/y/z/a.txt", "v/y/z/b.txt", "v/yy.txt"},
         {"v/y/z/b.txt", "v/yy.txt"},
         {"dir site\\v\\y fail (Directory not empty)"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(Native("site/v"));
        for (const char* f : c.files) File(std::string("site/") + f);
        FLines.clear();
        int deleted = 0;
        FHooks.FileDeleted = [&](const std::string& Path) {
            FLines.push_back("file " + Path);
            ++deleted;
        };
        FHooks.Stopped = [&] { return deleted >= 1; };
        ASSERT_EQ(Delete("site/v"), TDeleteTreeResult::Walked) << c.name;
        ASSERT_FALSE(FLines.empty()) << c.name;
        EXPECT_EQ(FLines[0].rfind("file ", 0), 0u) << c.name;
        std::vector<std::string> expected;
        for (const char* l : c.lines) {
            const std::string line = l;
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

TEST_F(DirTreeTest, AFolderThatCannotBeRemovedSaysWhy)
{
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser removes folders from a folder it may not write";
    Dir("site/v/ro/e");
    ::chmod(Native("site/v/ro").c_str(), 0555);
    const TDeleteTreeResult result = Delete("site/v");
    ::chmod(Native("site/v/ro").c_str(), 0700);
    ASSERT_EQ(result, TDeleteTreeResult::Walked);
    const std::vector<std::string> expected = {
        "dir " + Local("site\\v\\ro\\e") + " fail (Permission denied)",
        "dir " + Local("site\\v\\ro") + " fail (Directory not empty)",
        "dir " + Local("site\\v") + " fail (Directory not empty)",
    };
    EXPECT_EQ(FLines, expected);
}

// A folder moved away while the walk deletes in it (or in a folder below it)
// loses at most a few more files: the walk finds out and ends, and removes
// nothing more.
TEST_F(DirTreeTest, AFolderMovedWhileWalkedIsLeftAlone)
{
    struct Case {
        const char* Name;
        const char* Files;  // the folder of 200 files
        const char* From;   // moved, once its first file is deleted
        const char* To;
        const char* Moved;  // where the 200 files are then
        size_t AtLeastLeft; // of the 200
    } cases[] = {
        {"the folder walked, out of the root", "site/v/sub", "site/v/sub", "outside/moved", "outside/moved", 150},
        {"a folder above it, out of the root", "site/v/a/b/c", "site/v/a", "outside/a", "outside/a/b/c", 150},
        {"the chosen folder itself", "site/v/a", "site/v", "outside/v", "outside/v/a", 150},
        {"out of the chosen folder, into the root", "site/v/a/b", "site/v/a", "site/kept", "site/kept/b", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Native("site"));
        fs::remove_all(Native("outside/moved"));
        fs::remove_all(Native("outside/a"));
        fs::remove_all(Native("outside/v"));
        Dir("site");
        char name[16];
        for (int i = 0; i < 200; ++i) {
            std::snprintf(name, sizeof name, "/f%03d", i);
            File(c.Files + std::string(name));
        }
        File("site/v/zz.txt");
        FLines.clear();
        const std::string first = Local(std::string(c.Files) + "/f000");
        bool moved = false;
        FHooks.FileDeleted = [&](const std::string& Path) {
            FLines.push_back("file " + Path);
            if (Path == first) {
                fs::rename(Native(c.From), Native(c.To));
                moved = true;
            }
        };
        EXPECT_EQ(Delete("site/v"), TDeleteTreeResult::Moved);
        EXPECT_TRUE(moved);
        size_t left = 0;
        for (const auto& e : fs::directory_iterator(Native(c.Moved))) left += e.is_regular_file();
        EXPECT_GE(left, c.AtLeastLeft);
        for (const std::string& line : FLines) EXPECT_EQ(line.rfind("dir ", 0), std::string::npos) << line;
        EXPECT_TRUE(Exists(std::string(c.From) == "site/v" ? "outside/v/zz.txt" : "site/v/zz.txt"));
        ExpectOutsideIntact();
    }
}

// In a tree deeper than the handles the walk keeps open, a folder moved out
// of the root while the walk is below it, into a folder that holds a file of
// the name the walk would delete next at the level above: the walk, going
// back up by "..", finds the other folder there and ends.
TEST_F(DirTreeTest, AFolderMovedHighAboveTheWalkIsFoundOnTheWayUp)
{
    constexpr int kDepth = 40;
    std::string level = "site/v";
    std::vector<std::string> levels;
    for (int i = 1; i <= kDepth; ++i) {
        level += "/l";
        levels.push_back(level);
        if (i <= 21 || i == kDepth) File(level + "/z");
    }
    File("outside/p/z");
    FHooks.FileDeleted = [&](const std::string& Path) {
        // Level 22 goes, by the same name, into a folder that also holds a "z".
        if (FLines.empty()) fs::rename(Native(levels[21]), Native("outside/p/l"));
        FLines.push_back("file " + Path);
    };
    EXPECT_EQ(Delete("site/v"), TDeleteTreeResult::Moved);
    EXPECT_EQ(FLines.front(), "file " + Local(levels.back() + "/z"));
    EXPECT_TRUE(Exists("outside/p/z"));
    EXPECT_TRUE(Exists("outside/p/l"));
    for (int i = 0; i < 21; ++i) EXPECT_TRUE(Exists(levels[i] + "/z")) << i + 1;
    ExpectOutsideIntact();
}

// Renamed inside the chosen folder, a folder is still inside the root: what
// the walk had entered is emptied, but the walk ends where it would remove the
// renamed folder by its former name.
TEST_F(DirTreeTest, AFolderRenamedInsideTheChosenOneEndsTheWalkThere)
{
    File("site/v/a/b/f1");
    File("site/v/a/b/f2");
    File("site/v/a/g");
    File("site/v/z.txt");
    FHooks.FileDeleted = [this](const std::string& Path) {
        FLines.push_back("file " + Path);
        if (FLines.size() == 1) fs::rename(Native("site/v/a"), Native("site/v/a2"));
    };
    EXPECT_EQ(Delete("site/v"), TDeleteTreeResult::Moved);
    const std::vector<std::string> expected = {
        "file " + Local("site\\v\\a\\b\\f1"),
        "file " + Local("site\\v\\a\\b\\f2"),
        "dir " + Local("site\\v\\a\\b") + " ok",
        "file " + Local("site\\v\\a\\g"),
    };
    EXPECT_EQ(FLines, expected);
    EXPECT_TRUE(fs::is_empty(Native("site/v/a2")));
    EXPECT_TRUE(Exists("site/v/z.txt"));
}

namespace {

// A chain of Depth folders called Name below Top, a file "f" in the deepest:
// made and removed by handles, since the whole path is longer than the system
// can take in one call.
void MakeChain(const std::string& Top, size_t Depth, const std::string& Name)
{
    int fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < Depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, Name.c_str(), 0700), 0) << i;
        const int next = ::openat(fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
}

// What is left of such a chain, whatever the walk did to it.
void RemoveChain(const std::string& Top, const std::string& Name)
{
    int fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t depth = 0;
    for (int next; fd >= 0 && (next = ::openat(fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return;
    ::unlinkat(fd, "f", 0);
    for (; depth > 0; --depth) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        if (fd < 0) return;
        ::unlinkat(fd, Name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
}

// Bytes the program holds on its heap now (also under the address sanitizer).
size_t HeapInUse()
{
#ifdef HEAP_OF_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

} // namespace

// Deep trees, made in a fresh folder of a memory file system when the system
// has one (a disk's journal makes 100,000 levels cost many seconds): the walk
// holds a few handles whatever the depth, and no path text per level.
class DeepTreeTest : public ::testing::Test {
protected:
    DeepTreeTest()
    {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK | X_OK) != 0) base = fs::temp_directory_path().string();
        std::string pattern = base + "/corvane-deep-XXXXXX";
        if (::mkdtemp(pattern.data())) FTop = pattern;
        if (!FTop.empty()) fs::create_directories(FTop + "/site/v");
    }
    ~DeepTreeTest() override
    {
        if (FTop.empty()) return;
        if (!FChainName.empty()) RemoveChain(FTop + "/site/v", FChainName);
        std::error_code ec;
        fs::remove_all(FTop, ec);
    }
    void SetUp() override { ASSERT_FALSE(FTop.empty()); }

    void Make(size_t Depth, const std::string& Name)
    {
        FChainName = Name;
        MakeChain(FTop + "/site/v", Depth, Name);
    }
    std::string Local(const std::string& Rel) const
    {
        std::string s = FTop + "/" + Rel;
        for (char& c : s) {
            if (c == '/') c = '\\';
        }
        return s;
    }
    TDeleteTreeResult Delete(const TDeleteTreeHooks& Hooks) const
    {
        return DeleteDirTree(Local("site"), Local("site/v"), Hooks);
    }
    bool Gone() const { return !fs::exists(fs::symlink_status(FTop + "/site/v")); }

    // Deletes site\v with at most Limit open files, expecting Depth folders
    // below it and one file; 0 when all went.
    int WalkUnderHandleLimit(rlim_t Limit, size_t Depth) const
    {
        const rlimit limit{Limit, Limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        size_t ok = 0;
        size_t failed = 0;
        size_t files = 0;
        TDeleteTreeHooks hooks;
        hooks.FileDeleted = [&](const std::string&) { ++files; };
        hooks.DirDone = [&](const std::string&, std::error_code Error) { ++(Error ? failed : ok); };
        const TDeleteTreeResult result = Delete(hooks);
        std::fprintf(stderr, "result %d, %zu removed, %zu not removed, %zu files\n", static_cast<int>(result), ok,
                     failed, files);
        const bool whole = result == TDeleteTreeResult::Walked && ok == Depth + 1 && failed == 0 && files == 1;
        return whole && Gone() ? 0 : 1;
    }

    std::string FTop;
    std::string FChainName;
};

TEST_F(DeepTreeTest, AHundredThousandLevelsWithAtMost256OpenFiles)
{
    constexpr size_t kDepth = 100000;
    Make(kDepth, "d");
    // In a child, so that this process keeps its own limit.
    EXPECT_EXIT(std::_Exit(WalkUnderHandleLimit(256, kDepth)), ::testing::ExitedWithCode(0), "");
}

TEST_F(DeepTreeTest, LevelsOfLongNamesTakeLittleMemory)
{
    constexpr size_t kDepth = 4000;
    const std::string name(255, 'n');
    Make(kDepth, name);
    const size_t before = HeapInUse();
    size_t peak = 0;
    size_t ok = 0;
    size_t files = 0;
    std::string deepest;
    std::string file;
    TDeleteTreeHooks hooks;
    hooks.FileDeleted = [&](const std::string& Path) {
        file = Path;
        ++files;
        peak = std::max(peak, HeapInUse());
    };
    hooks.DirDone = [&](const std::string& Dir, std::error_code Error) {
        peak = std::max(peak, HeapInUse());
        if (!Error) ++ok;
        if (deepest.empty()) deepest = Dir;
    };
    ASSERT_EQ(Delete(hooks), TDeleteTreeResult::Walked);
    EXPECT_EQ(ok, kDepth + 1);
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(Gone());
    EXPECT_LT(peak - before, size_t{50} << 20);
    // The deepest paths (about 1 MB) are reported by their ends.
    EXPECT_EQ(file, Local("site/v") + "\\" + name + "\\\u2026\\" + name + "\\f");
    EXPECT_EQ(deepest, Local("site/v") + "\\" + name + "\\\u2026\\" + name + "\\" + name);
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
