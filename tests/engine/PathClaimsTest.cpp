#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/PathClaims.h"
#include "TestItems.h"
#include "task/Task.h"

TEST(PathClaims, TransfersOfOneFileTakeTurns)
{
    TTask task;
    AddTestItem(task, "http://h/a.htm", isDownloading);
    TPathClaims claims(task);
    EXPECT_EQ(claims.TryClaim("h\\a.htm", 0), TClaimResult::Claimed);
    EXPECT_EQ(claims.TryClaim("h\\a.htm", 0), TClaimResult::Claimed); // held already
    EXPECT_EQ(claims.TryClaim("h\\a.htm", 1), TClaimResult::Busy);
    EXPECT_EQ(claims.TryClaim("H\\a.htm", 1), TClaimResult::Claimed); // another file on this system
    EXPECT_TRUE(claims.InUse("h\\a.htm"));
    claims.ReleaseAll(0);
    EXPECT_FALSE(claims.InUse("h\\a.htm"));
    EXPECT_EQ(claims.TryClaim("h\\a.htm", 1), TClaimResult::Claimed);
    claims.Release("h\\a.htm");
    claims.Release("H\\a.htm");
    EXPECT_EQ(claims.Count(), 0u);
}

TEST(PathClaims, PageHoldsItsFileUntilParsed)
{
    TTask task;
    const int32_t page = AddTestItem(task, "http://h/p.htm", isDownloaded);
    TPathClaims claims(task);
    ASSERT_EQ(claims.TryClaim("h\\p.htm", 0), TClaimResult::Claimed);
    claims.HandToPage("h\\p.htm", 0, page);
    claims.ReleaseAll(0); // the page's hold is no longer the thread's
    EXPECT_EQ(claims.TryClaim("h\\p.htm", 1), TClaimResult::Busy);

    // Parsed (left state 1): the hold no longer counts, even unreleased.
    task.SetStatus(page, isSaved);
    EXPECT_FALSE(claims.InUse("h\\p.htm"));
    task.SetStatus(page, isDownloaded);
    EXPECT_TRUE(claims.InUse("h\\p.htm"));
    // No parse of this run will read it once the parse thread passed the end.
    task.FParseDone = true;
    EXPECT_FALSE(claims.InUse("h\\p.htm"));
    task.FParseDone = false;
    claims.ReleaseItem(page);
    EXPECT_EQ(claims.TryClaim("h\\p.htm", 1), TClaimResult::Claimed);
}

TEST(PathClaims, CrossedWaitsAreRefused)
{
    TTask task;
    AddTestItem(task, "http://h/x", isDownloading);
    TPathClaims claims(task);
    ASSERT_EQ(claims.TryClaim("h\\a", 0), TClaimResult::Claimed);
    ASSERT_EQ(claims.TryClaim("h\\b", 1), TClaimResult::Claimed);
    ASSERT_EQ(claims.TryClaim("h\\c", 2), TClaimResult::Claimed);
    EXPECT_EQ(claims.TryClaim("h\\b", 0), TClaimResult::Busy);     // 0 waits for 1
    EXPECT_EQ(claims.TryClaim("h\\c", 1), TClaimResult::Busy);     // 1 waits for 2
    EXPECT_EQ(claims.TryClaim("h\\a", 2), TClaimResult::Deadlock); // 2 -> 0 -> 1 -> 2
    // Once 0 stops waiting there is no cycle any more.
    claims.StopWaiting(0);
    EXPECT_EQ(claims.TryClaim("h\\a", 2), TClaimResult::Busy);
}

TEST(PathClaims, HoldNowNeverWaits)
{
    TTask task;
    const int32_t page = AddTestItem(task, "http://h/p.htm", isDownloaded);
    TPathClaims claims(task);
    ASSERT_EQ(claims.TryClaim("h\\a.htm", 0), TClaimResult::Claimed);
    EXPECT_EQ(claims.TryHoldNow("h\\a.htm", 0), THoldNow::AlreadyHeld);
    EXPECT_EQ(claims.TryHoldNow("h\\a.htm", 1), THoldNow::Refused);
    EXPECT_EQ(claims.TryHoldNow("h\\b.htm", 1), THoldNow::Taken);
    EXPECT_EQ(claims.TryClaim("h\\b.htm", 0), TClaimResult::Busy);
    claims.StopWaiting(0);

    // A page received in an earlier run holds its file while it waits for its parse.
    claims.HoldForPage("h\\p.htm", page);
    EXPECT_EQ(claims.TryHoldNow("h\\p.htm", 1), THoldNow::Refused);
    task.SetStatus(page, isSaved);
    EXPECT_EQ(claims.TryHoldNow("h\\p.htm", 1), THoldNow::Taken);
}

// Among many holds, each release drops exactly its own: a thread's paths, a
// page's paths, a path taken over from a page that was parsed meanwhile.
TEST(PathClaims, ReleasesTouchOnlyTheirOwnHolds)
{
    TTask task;
    std::vector<int32_t> pages;
    for (int i = 0; i < 300; ++i)
        pages.push_back(AddTestItem(task, "http://h/p" + std::to_string(i) + ".htm", isDownloaded));
    TPathClaims claims(task);
    for (int i = 0; i < 300; ++i) {
        const std::string path = "h\\p" + std::to_string(i) + ".htm";
        ASSERT_EQ(claims.TryClaim(path, i % 3), TClaimResult::Claimed);
        claims.HandToPage(path, i % 3, pages[static_cast<size_t>(i)]);
    }
    ASSERT_EQ(claims.TryClaim("h\\a.gif", 0), TClaimResult::Claimed);
    ASSERT_EQ(claims.TryClaim("h\\b.gif", 1), TClaimResult::Claimed);
    EXPECT_EQ(claims.Count(), 302u);

    // Page 7 parsed: thread 2 takes its path over, and page 7's release
    // afterwards leaves the thread's hold alone.
    task.SetStatus(pages[7], isSaved);
    ASSERT_EQ(claims.TryClaim("h\\p7.htm", 2), TClaimResult::Claimed);
    claims.ReleaseItem(pages[7]);
    EXPECT_EQ(claims.TryClaim("h\\p7.htm", 1), TClaimResult::Busy);
    claims.StopWaiting(1);

    claims.ReleaseAll(0); // a.gif only: the pages' holds are no longer thread 0's
    EXPECT_FALSE(claims.InUse("h\\a.gif"));
    EXPECT_TRUE(claims.InUse("h\\b.gif"));
    EXPECT_TRUE(claims.InUse("h\\p0.htm"));
    claims.ReleaseItem(pages[0]);
    EXPECT_FALSE(claims.InUse("h\\p0.htm"));
    EXPECT_TRUE(claims.InUse("h\\p3.htm"));
    claims.ReleaseAll(2);
    EXPECT_FALSE(claims.InUse("h\\p7.htm"));
    EXPECT_EQ(claims.Count(), 299u);
}
