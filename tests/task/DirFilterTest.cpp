/*
 * Tests the directory filter of a task: which directories are taken into the list, from links or
 * typed by hand, and which addresses the list then lets through. The start page matters in both
 * halves, because its own directory is admitted without an entry and is therefore refused as one.
 * Matching works on the leading characters of the directory text, which explains the less expected
 * rows of the tables.
 */
#include <gtest/gtest.h>

#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

const std::string kStart = "http://h/s/index.htm";

// Flattens the entries to text and mark, in list order, so that one comparison covers content,
// order and count.
std::vector<std::pair<std::string, bool>> Entries(const TTask& t)
{
    std::vector<std::pair<std::string, bool>> r;
    for (const TDirEntry& e : t.FDirs) r.emplace_back(e.Dir.Get(), e.Checked != 0);
    return r;
}

} // namespace

TEST(DirFilter, CandidatesFromLinks)
{
    TTask t;
    struct Case {
        const char* url;
        bool added;
    } cases[] = {
        {"http://h/x.htm", false},       // empty directory
        {"http://h/s/t/x.htm", false},   // below the start directory: admitted anyway
        {"http://h/a/x.htm", true},
        {"http://h/a/y.gif", false},     // the same directory again
        {"http://o/a/z.htm", false},     // an entry holds no host
        {"http://o/s/x.htm", true},      // another host's s\ is not the start directory
        {"http://h/A/x.htm", true},      // letter case counts
        {"http://h/a/b/x.htm", true},
    };
    for (const auto& c : cases) EXPECT_EQ(t.AddCandidateDir(c.url, kStart), c.added) << c.url;
    const std::vector<std::pair<std::string, bool>> expected = {
        {"a\\", false}, {"s\\", false}, {"A\\", false}, {"a\\b\\", false}};
    EXPECT_EQ(Entries(t), expected);
}

TEST(DirFilter, StartPageInTheHostsTopDirectory)
{
    TTask t;
    // The start directory is empty here, and any directory text begins with the empty text. So
    // nothing on h can be added, nor anything typed, which carries no host; a link on another host
    // still can.
    const std::string start = "http://h/index.htm";
    EXPECT_FALSE(t.AddDir("a\\", start, true));
    EXPECT_FALSE(t.AddDir("zz", start, false));
    EXPECT_FALSE(t.AddCandidateDir("http://h/a/x.htm", start));
    EXPECT_TRUE(t.AddCandidateDir("http://o/a/x.htm", start));
    EXPECT_EQ(t.FDirs.size(), 1u);
}

TEST(DirFilter, HandTypedDirectories)
{
    TTask t;
    struct Case {
        const char* dir;
        bool checked;
        bool added;
    } cases[] = {
        {"", true, false},
        {"s\\", true, false},        // the start directory itself
        {"s\\deeper\\", true, false}, // below it
        {"sx\\", true, true},         // the test compares characters, not levels
        {"abc", true, true},
        {"abc", false, false},        // the same text again
        {"q\\", false, true},
    };
    // The rows build on each other again: "abc" is refused the second time although its mark
    // differs, and the entry keeps its first mark.
    for (const auto& c : cases) EXPECT_EQ(t.AddDir(c.dir, kStart, c.checked), c.added) << c.dir;
    const std::vector<std::pair<std::string, bool>> expected = {{"sx\\", true}, {"abc", true}, {"q\\", false}};
    EXPECT_EQ(Entries(t), expected);
}

TEST(DirFilter, DirAllowedByCheckedEntries)
{
    TTask t;
    ASSERT_TRUE(t.AddCandidateDir("http://h/a/x.htm", kStart));
    ASSERT_TRUE(t.AddDir("abc", kStart, true));
    ASSERT_TRUE(t.AddDir("u\\", kStart, false));
    struct Case {
        const char* url;
        bool before; // a\ not yet checked
        bool after;
    } cases[] = {
        {"http://h/s/x.htm", true, true},      // start directory
        {"http://h/s/t/x.htm", true, true},
        {"http://h/a/x.htm", false, true},
        {"http://h/a/b/x.htm", false, true},
        {"http://o/a/b/x.htm", false, true},   // any host
        {"http://h/ab/x.htm", false, false},
        {"http://h/abc/x.htm", true, true},    // hand-typed "abc" matches abc\ and abcd\ .
        {"http://h/abcd/x.htm", true, true},
        {"http://h/ab/c/x.htm", false, false},
        {"http://h/u/x.htm", false, false},    // unchecked
        {"http://h/x.htm", false, false},
        {"http://o/s/x.htm", false, false},    // start directory on another host
    };
    // In this pass only "abc" is checked, so it and the start directory decide alone.
    for (const auto& c : cases) EXPECT_EQ(t.DirAllowed(c.url, kStart), c.before) << c.url;
    t.FDirs[0].Checked = 1;
    for (const auto& c : cases) EXPECT_EQ(t.DirAllowed(c.url, kStart), c.after) << c.url;
}

TEST(DirFilter, EmptyFilterIsTheStartDirectoryTest)
{
    TTask t;
    // The expected value is computed, not written down: with no entries the two functions have to
    // agree, also on another port and on an address that is not http.
    for (const char* url : {"http://h/s/x.htm", "http://h/s/a/b.htm", "http://h:81/s/x.htm", "http://h/sx/y.htm",
                            "http://h/x.htm", "http://o/s/x.htm", "mailto:a@b"})
        EXPECT_EQ(t.DirAllowed(url, kStart), InStartDir(url, kStart)) << url;
}

TEST(DirFilter, LongDirectoryIsStoredCutAndOfferedAgain)
{
    TTask t;
    const std::string level(140, 'd');
    const std::string url = "http://o/" + level + "/x.htm";
    EXPECT_TRUE(t.AddCandidateDir(url, kStart));
    // The full directory has 141 characters, 140 letters and the backslash. The stored 127 are
    // letters only, so the closing backslash is lost.
    EXPECT_EQ(t.FDirs[0].Dir.Get(), (level + "\\").substr(0, 127));
    // The stored text is cut, so it never equals the full directory.
    EXPECT_TRUE(t.AddCandidateDir(url, kStart));
    EXPECT_EQ(t.FDirs.size(), 2u);
}
