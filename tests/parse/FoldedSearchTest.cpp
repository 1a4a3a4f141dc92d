#include <gtest/gtest.h>

#include <random>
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
        // The 64-place turns: both halves, their edge, and a needle that
        // runs from one turn into the next.
        {200, 64, "<img ", "<IMG", 0, 64},
        {200, 95, "<img ", "<IMG", 0, 95},
        {200, 96, "<img ", "<IMG", 0, 96},
        {200, 127, "<img ", "<IMG", 0, 127},
        {200, 130, "<img", "<IMG", 1, 130},
        {130, 126, "<img", "<IMG", 0, 126},
        {130, 126, "<img", "<IMG", 127, npos},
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

// Against a plain search, on pages of every length up to a few wide turns,
// from every start, of bytes among which needles and near misses are common.
TEST(FindFolded, GivesWhatAPlainSearchGives)
{
    const auto plain = [](std::string_view page, std::string_view up, size_t from) {
        if (up.empty() || from > page.size()) return npos;
        for (size_t i = from; i + up.size() <= page.size(); ++i) {
            bool all = true;
            for (size_t k = 0; k < up.size() && all; ++k) {
                const char c = page[i + k];
                all = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == up[k];
            }
            if (all) return i;
        }
        return npos;
    };
    std::mt19937 random(20240501);
    const std::string bytes = "<iImMgG> -{[";
    const char* const needles[] = {"<IMG", "<I", "G>", "<", "MG", "<IMG>"};
    for (size_t length = 0; length < 200; ++length) {
        std::string page(length, ' ');
        for (char& c : page) c = bytes[random() % bytes.size()];
        for (const char* needle : needles)
            for (size_t from = 0; from <= length + 1; ++from)
                ASSERT_EQ(FindFolded(page, needle, from), plain(page, needle, from))
                    << needle << " from " << from << " in " << page;
    }
}
