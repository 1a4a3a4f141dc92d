/*
 * These tests check a download's partial file on a real disk folder: where positioned writes land,
 * and when writing stops for lack of space. The first test reopens one path several times, so each
 * block relies on what the block before it left there. The second feeds scripted free-space
 * answers through TFakeDisk and runs one write loop over a table of cases, comparing how many
 * writes went through, how many queries were made and how long the file ended up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/TransferFile.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int64_t kMB = 1024 * 1024;

// A free-space query that answers from a list (the last answer repeats) and
// records the paths it was asked about.
struct TFakeDisk {
    std::vector<int64_t> Answers;
    std::vector<std::string> Asked;
    TDiskFreeQuery Query()
    {
        // The closure holds a pointer to this object, so the fake disk must outlive the file that
        // got the query. Answers must not be empty, because the fallback index is its size minus
        // one.
        return [this](const std::string& Path) {
            Asked.push_back(Path);
            const size_t i = Asked.size() - 1;
            return Answers[i < Answers.size() ? i : Answers.size() - 1];
        };
    }
};

} // namespace

TEST(TransferFile, PositionedWritesKeepOrEmptyTheFile)
{
    TTempDir dir;
    const std::string path = dir.Path() + "a.bin&part";
    {
        TTransferFile f(path, TTransferFile::TOpen::Keep);
        f.WriteAt(0, "abcdef", 6);
        f.WriteAt(2, "XY", 2);
        EXPECT_EQ(f.Length(), 6);
    }
    {
        TTransferFile f(path, TTransferFile::TOpen::Keep);
        EXPECT_EQ(f.Length(), 6);
        // Starting at the old end, this grows "abXYef" to "abXYefgh"; cutting to 7 bytes then
        // drops only the "h".
        f.WriteAt(6, "gh", 2);
        f.Truncate(7);
    }
    EXPECT_EQ(ReadWholeFile(path), "abXYefg");
    {
        TTransferFile f(path, TTransferFile::TOpen::Empty);
        EXPECT_EQ(f.Length(), 0);
    }
    EXPECT_EQ(FileSizeAt(path), 0);
    // Emptying mode creates a missing file but not a missing folder.
    EXPECT_THROW(TTransferFile(dir.Path() + "missing\\x&part", TTransferFile::TOpen::Empty), EInOutError);
}

TEST(TransferFile, FreeSpaceIsLookedAtOnTheFirstWriteAndEveryFewMegabytes)
{
    struct Case {
        const char* what;
        std::vector<int64_t> answers;
        size_t writes;       // writes of 1 MB each that succeed
        size_t asked;        // queries made by then
        bool fails;          // the next write after those is refused
    };
    // With a check before the first write and after each 4 MB, ten writes ask at 0, 4 and 8 MB,
    // hence 3 queries. An answer of -1 does not stop the writing, and exactly kMinFreeDiskBytes is
    // still enough.
    const std::vector<Case> cases = {
        {"plenty", {kMinFreeDiskBytes}, 10, 3, false},
        {"unknown", {-1}, 10, 3, false},
        {"full from the start", {kMinFreeDiskBytes - 1}, 0, 1, true},
        {"full after 4 MB", {10 * kMinFreeDiskBytes, kMinFreeDiskBytes - 1}, 4, 2, true},
        {"full after 8 MB", {10 * kMinFreeDiskBytes, 10 * kMinFreeDiskBytes, 0}, 8, 3, true},
    };
    // The counts in the table hold only for this interval, so a different value ends the test
    // here.
    ASSERT_EQ(TTransferFile::kDiskCheckBytes, 4 * kMB);
    const std::string mb(static_cast<size_t>(kMB), 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string path = dir.Path() + "big.bin&part";
        TFakeDisk disk{c.answers, {}};
        TTransferFile f(path, TTransferFile::TOpen::Empty, disk.Query());
        size_t done = 0;
        bool refused = false;
        while (done < 10) {
            try {
                f.WriteAt(static_cast<int64_t>(done) * kMB, mb.data(), mb.size());
            } catch (const EInOutError& e) {
                refused = true;
                EXPECT_EQ(std::string(e.what()).rfind("磁盘剩余空间不足100MB", 0), 0u) << e.what();
                break;
            }
            ++done;
        }
        EXPECT_EQ(done, c.writes);
        EXPECT_EQ(refused, c.fails);
        EXPECT_EQ(f.OutOfSpace(), c.fails);
        EXPECT_EQ(disk.Asked.size(), c.asked);
        for (const std::string& p : disk.Asked) EXPECT_EQ(p, path);
        // A refused write writes nothing.
        EXPECT_EQ(f.Length(), static_cast<int64_t>(c.writes) * kMB);
    }
}
