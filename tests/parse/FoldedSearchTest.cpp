#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parse/FoldedSearch.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// A page of Length filler bytes with Text written at At.
std::string PageWith(size_t Length, size_t At, const std::string& Text)
{
    std::string page(Length, '-');
    page.replace(At, Text.size(), Text);
    return page;
}

} // namespace

// The wide steps look at 16 or 32 places at once: a match must be found
// wherever it stands against their edges, and never one that runs past the
// page's end.
TEST(FindFolded, FindsTheFirstMatchWhereverItStands)
{
    struct Case {
        size_t length;
        size_t at;       // where the text stands in the page
        const char* text;
        const char* needle; // upper-cased
        size_t from;
        size_t expected;
    } cases[] = {
        {100, 0, "<img ", "<IMG", 0, 0},
        {100, 15, "<IMG ", "<IMG", 0, 15},
        {100, 16, "<iMg ", "<IMG", 0, 16},
        {100, 31, "<img ", "<IMG", 0, 31},
        {100, 32, "<img ", "<IMG", 0, 32},
        {100, 33, "<img ", "<IMG", 0, 33},
        {100, 63, "<img ", "<IMG", 0, 63},
        {100, 96, "<img", "<IMG", 0, 96},
        {100, 97, "<im", "<IMG", 0, npos},
        {100, 40, "<img", "<IMG", 41, npos},
        {100, 40, "<img", "<IMG", 40, 40},
        {200, 150, "HREF=", "HREF", 3, 150},
        {200, 150, "href=", "HREF", 150, 150},
        {200, 150, "hre f", "HREF", 0, npos},
        // A letter's two cases match, other bytes only themselves.
        {64, 20, "[a]", "[A]", 0, 20},
        {64, 20, "{a}", "[A]", 0, npos},
        {64, 20, "@", "@", 0, 20},
        {64, 20, "`", "@", 0, npos},
        {40, 39, "X", "X", 0, 39},
        {40, 39, "X", "X", 40, npos},
        {40, 39, "X", "X", 41, npos},
        {40, 10, "a", "", 0, npos},
    };
    for (const Case& c : cases) {
        const std::string page = PageWith(c.length, c.at, c.text);
        EXPECT_EQ(FindFolded(page, c.needle, c.from), c.expected)
            << c.text << " at " << c.at << " from " << c.from << " in " << c.length;
    }
}

TEST(FindFolded, FindsTheFirstOfManyAndTheNeedleInAnyCase)
{
    // Places where the needle's first and last bytes stand but its middle
    // does not come first, in the same stretch of 16 and of 32 places.
    const std::string page = std::string(66, '-') + "<xxg <aBG <IMG <img " + std::string(40, '-');
    EXPECT_EQ(FindFolded(page, "<IMG", 0), 76u);
    EXPECT_EQ(FindFolded(page, "<IMG", 77), 81u);
    EXPECT_EQ(FindNoCaseText(page, "<iMg", 0), 76u);
    EXPECT_EQ(FindNoCaseText(page, "<img", 82), npos);
}
