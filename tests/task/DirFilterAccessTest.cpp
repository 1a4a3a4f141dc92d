/*
 * Checks that directory entries can be read and marked by index, that a changed mark takes effect
 * in DirAllowed at once, and that an index outside the list does no harm.
 */
#include <gtest/gtest.h>

#include "task/Task.h"

TEST(DirFilterAccess, EntriesReadAndMarkedByIndex)
{
    TTask t;
    const std::string start = "http://h/s/index.htm";
    EXPECT_EQ(t.GetDirCount(), 0);
    ASSERT_TRUE(t.AddCandidateDir("http://h/a/x.htm", start));
    ASSERT_TRUE(t.AddDir("news\\2003\\", start, true));
    EXPECT_EQ(t.GetDirCount(), 2);
    EXPECT_EQ(t.GetDir(0), "a\\");
    EXPECT_FALSE(t.GetDirChecked(0));
    EXPECT_EQ(t.GetDir(1), "news\\2003\\");
    EXPECT_TRUE(t.GetDirChecked(1));

    t.SetDirChecked(0, true);
    t.SetDirChecked(1, false);
    EXPECT_TRUE(t.GetDirChecked(0));
    EXPECT_FALSE(t.GetDirChecked(1));
    EXPECT_TRUE(t.DirAllowed("http://h/a/y.htm", start));
    EXPECT_FALSE(t.DirAllowed("http://h/news/2003/y.htm", start));

    // Outside the list: empty and unmarked, and nothing is written.
    for (int32_t i : {-1, 2, 1000}) {
        EXPECT_EQ(t.GetDir(i), "") << i;
        EXPECT_FALSE(t.GetDirChecked(i)) << i;
        t.SetDirChecked(i, true);
    }
    EXPECT_EQ(t.GetDirCount(), 2);
    // Entry 1 was unmarked above, so a write with index 2 or 1000 that landed on the last entry
    // would show here.
    EXPECT_FALSE(t.GetDirChecked(1));
}
