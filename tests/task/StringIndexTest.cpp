/*
 * Exercises a map from byte strings to int32_t values: adding, looking up, growing, swapping and
 * clearing. Keys compare by their exact bytes and full length, and the value stored first for a
 * key stays. Find answers -1 for an absent key, so a stored -1 could not be told from a missing
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "task/StringIndex.h"

TEST(StringIndex, FindsWhatWasAddedAndKeepsTheFirstValue)
{
    TStringIndex index;
    EXPECT_EQ(index.Find("http://h/a.htm"), -1);
    EXPECT_TRUE(index.try_emplace("http://h/a.htm", 7));
    EXPECT_FALSE(index.try_emplace("http://h/a.htm", 9));
    EXPECT_TRUE(index.try_emplace("", 3));
    EXPECT_TRUE(index.try_emplace("http://h/a.htm#", 4));
    EXPECT_TRUE(index.try_emplace("http://h/A.htm", 5));
    // The explicit length 3 keeps the zero byte and the y; from the literal alone the key would be
    // "x", which is looked up below and must be absent.
    EXPECT_TRUE(index.try_emplace(std::string("x\0y", 3), 6));
    struct Case {
        std::string Key;
        int32_t Value;
    } cases[] = {
        {"http://h/a.htm", 7}, {"", 3}, {"http://h/a.htm#", 4}, {"http://h/A.htm", 5},
        {std::string("x\0y", 3), 6}, {"x", -1}, {"http://h/a.ht", -1}, {"http://h/a.htmx", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(index.Find(c.Key), c.Value) << c.Key;
    EXPECT_EQ(index.size(), 5u);
}

// Enough keys that the table grows many times, with keys that share long
// prefixes and differ in their last bytes only.
TEST(StringIndex, GrowsWithoutLosingKeys)
{
    TStringIndex index;
    const std::string prefix = "http://www.example.test/a/long/folder/path/page";
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(index.try_emplace(prefix + std::to_string(i) + ".htm", i));
    EXPECT_EQ(index.size(), 50000u);
    for (int i : {0, 1, 9, 10, 4095, 4096, 32767, 49999})
        EXPECT_EQ(index.Find(prefix + std::to_string(i) + ".htm"), i);
    EXPECT_EQ(index.Find(prefix + "50000.htm"), -1);
    // After all the growth a duplicate is still recognised: the add is refused and 123 stays, not
    // -5.
    EXPECT_FALSE(index.try_emplace(prefix + "123.htm", -5));
    EXPECT_EQ(index.Find(prefix + "123.htm"), 123);
}

TEST(StringIndex, ClearSwapAndReserve)
{
    TStringIndex a, b;
    // Reserving makes room but adds no entry.
    a.reserve(1000);
    EXPECT_TRUE(a.empty());
    for (int i = 0; i < 100; ++i) a.try_emplace("k" + std::to_string(i), i);
    b.try_emplace("other", 1);
    a.swap(b);
    EXPECT_EQ(a.Find("other"), 1);
    EXPECT_EQ(a.Find("k5"), -1);
    EXPECT_EQ(b.Find("k5"), 5);
    EXPECT_TRUE(b.Contains("k99"));
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_FALSE(b.Contains("k5"));
    // A cleared index can be filled again, and the old value 5 for this key does not come back.
    EXPECT_TRUE(b.try_emplace("k5", 50));
    EXPECT_EQ(b.Find("k5"), 50);
}
