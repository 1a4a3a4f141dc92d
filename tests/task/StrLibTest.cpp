#include <gtest/gtest.h>

#include "text/StrLib.h"

TEST(StrLib, LastPos)
{
    // Occurrences may overlap: "aa" sits at 1 and at 2 in "aaa", and the later start wins.
    EXPECT_EQ(LastPos("aa", "aaa"), 2);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(LastPos("/", "a/b/c"), 4);
}

TEST(StrLib, PosNoCase)
{
    struct Case {
        const char* sub;
        const char* s;
        int start;
        int pos;
    } cases[] = {
        {"", "", 1, 1},
        {"", "abc", 1, 1},
        {"B", "abcb", 1, 2},
        {"B", "abcb", 3, 4},
        {"B", "abcb", 5, 0},
        {"SRC", "<img Src=x>", 1, 6},
        {"abc", "ab", 1, 0},
        // 0x80-0xFF bytes are never folded: only exact bytes match.
        {"\xE4", "\xC4", 1, 0},
        // A trail byte that is an ASCII letter matches that letter in either case.
        {"a", "\xB0\x41", 1, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(PosNoCase(c.sub, c.s, c.start), c.pos) << c.sub << " in " << c.s;
}

// The first match must agree in case; from there on case is ignored. In "xaX" the x at 1 matches
// exactly, so the X at 3 goes too, while "Xax" keeps its leading X. Inserted text is not searched
// again, so "aaa" ends at six letters.
TEST(StrLib, ReplaceAll)
{
    struct Case {
        const char* s;
        const char* oldText;
        const char* newText;
        const char* result;
    } cases[] = {
        {"xaX", "x", "y", "yay"},
        {"Xax", "x", "y", "Xay"},
        {"XaX", "x", "y", "XaX"},
        {"abc", "B", "z", "abc"},
        {"a\r\nb\r\nc", "\r\n", "", "abc"},
        {"same", "same", "same", "same"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "", "x", "abc"},
        {"p.asp?a=1&amp;b=2&AMP;c", "&amp;", "&", "p.asp?a=1&b=2&c"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.oldText, c.newText), c.result) << c.s;
}

TEST(StrLib, ExtractBetween)
{
    EXPECT_EQ(ExtractBetween("f(a,b)", "(", ")"), "a,b");
    // The first closing mark in the whole text counts, even when it stands before the opening one.
    // Equal marks therefore give an empty result as well.
    EXPECT_EQ(ExtractBetween("x) f(a)", "(", ")"), "");
    EXPECT_EQ(ExtractBetween("f()", "(", ")"), "");
    EXPECT_EQ(ExtractBetween("'a'", "'", "'"), "");
    EXPECT_EQ(ExtractBetween("no open", "(", ")"), "");
    EXPECT_EQ(ExtractBetweenNoCase("<A>x</a>", "<a>", "</A>"), "x");
    EXPECT_EQ(ExtractBetween("<A>x</a>", "<a>", "</A>"), "");
}

TEST(StrLib, SplitToken)
{
    std::string s = "proxy.local:8080", token;
    SplitToken(s, ":", true, token);
    EXPECT_EQ(token, "proxy.local");
    EXPECT_EQ(s, "8080");
    s = "nocolon";
    // Without a separator the whole text becomes the token and the source is emptied.
    SplitToken(s, ":", true, token);
    EXPECT_EQ(token, "nocolon");
    EXPECT_EQ(s, "");
    s = "a:b";
    SplitToken(s, ":", false, token);
    EXPECT_EQ(token, "a");
    EXPECT_EQ(s, "a:b");
}

TEST(StrLib, TrimBlanksKeepsHighBytes)
{
    EXPECT_EQ(TrimBlanks(" \t\r\n a b \x01"), "a b");
    // 0xA0 is negative as a signed char, so a signed comparison with the space would trim it.
    EXPECT_EQ(TrimBlanks("\xA0x\xA0"), "\xA0x\xA0");
    const std::string_view text = "  value\t";
    const std::string_view trimmed = TrimBlanksView(text);
    EXPECT_EQ(trimmed, "value");
    EXPECT_EQ(trimmed.data(), text.data() + 2) << "a view into the text";
    EXPECT_EQ(TrimBlanksView(" \x01 "), "");
}
