/*
 * Tests the way between the settings and the controls of a simple settings dialog, in both
 * directions, and the number conversion it rests on. Settings become texts, ticks and radio item
 * numbers; on the way back the level is converted and stored first, then the thread count, then
 * the rest. A text that does not convert throws, which leaves the earlier values stored and the
 * later ones untouched. The tests therefore start from values that differ from the ones a
 * completed store would give.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "task/Settings.h"
#include "task/SettingsInput.h"

namespace {

// The error StrToInt raised for Text, or nothing when it converted.
std::optional<std::string> ConvertError(const std::string& Text)
{
    try {
        StrToInt(Text);
    } catch (const EConvertError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace

TEST(StrToInt, SignAndDecimalDigitsWithin32Bits)
{
    // The lowest value is written as -2147483647 - 1 because C++ has no negative literals:
    // 2147483648 would be read first, and it does not fit in 32 bits.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"-3", -3},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertError(c.text), std::nullopt) << c.text;
        // Converts again only when the text is known to convert; otherwise the exception would
        // leave the test and the remaining rows would not run.
        if (!ConvertError(c.text)) {
            EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
        }
    }
}

TEST(StrToInt, AnythingElseNamesTheText)
{
    // The long numbers sit just outside the 32-bit range on either side, and one is too long even
    // for 64 bits. Blanks around a digit are refused, not trimmed.
    const char* bad[] = {
        "", "abc", "x", "+", "-", "--1", "+-1", " 5", "5 ", "1e3", "0x10", "$10", "3.0", "1,000",
        "2147483648", "-2147483649", "99999999999999999999", "\xEF\xBC\x95", // a full-width 5
    };
    for (const char* text : bad)
        EXPECT_EQ(ConvertError(text), "'" + std::string(text) + "' is not a valid integer value") << text;
    // The same message spelled out in full, as a check that does not depend on the concatenation
    // above.
    EXPECT_EQ(ConvertError("abc"), "'abc' is not a valid integer value");
}

TEST(SimpleSetShown, SettingsBecomeTextsTicksAndRadioItems)
{
    TSettings s;
    const TSimpleSetControls d = SimpleSetShown(s);
    EXPECT_EQ(d.Level, "-1");
    EXPECT_EQ(d.NumOfThread, "10");
    EXPECT_TRUE(d.AutoUpdate);
    EXPECT_EQ(d.Filetype, 0);
    EXPECT_EQ(d.PageLink, 1);
    EXPECT_EQ(d.PicAnyWhere, 0);

    // File type values 1, 0 and -1 stand for items 0, 1 and 2, so the item is 1 minus the value,
    // while page link values 0 to 2 are their own item numbers. Values beyond these select no
    // item, shown as -1.
    struct Case {
        int32_t filetype, pageLink;
        bool pic;
        int filetypeItem, pageLinkItem, picItem;
    } cases[] = {
        {1, 0, false, 0, 0, 0},
        {0, 1, true, 1, 1, 1},
        {-1, 2, false, 2, 2, 0},
        {2, 3, false, -1, -1, 0},
        {-2, -1, true, -1, -1, 1},
    };
    for (const auto& c : cases) {
        s.Filetype = c.filetype;
        s.PageLink = c.pageLink;
        s.PicAnyWhere = c.pic;
        // The level is shown as it is, without being limited: -7 comes out as "-7".
        s.Level = -7;
        s.NumOfThread = 3;
        const TSimpleSetControls shown = SimpleSetShown(s);
        EXPECT_EQ(shown.Filetype, c.filetypeItem) << c.filetype;
        EXPECT_EQ(shown.PageLink, c.pageLinkItem) << c.pageLink;
        EXPECT_EQ(shown.PicAnyWhere, c.picItem) << c.pic;
        EXPECT_EQ(shown.Level, "-7");
        EXPECT_EQ(shown.NumOfThread, "3");
    }
}

// OK with the typed texts and the other controls changed from the settings:
// a failing step stores nothing from itself on.
TEST(StoreSimpleSet, TypedTextsInTheirOrder)
{
    // The thread count is brought into 1 to 10, so "-3" is stored as 1 and "500" as 10, while the
    // level keeps its value. With "3" and "x" the level becomes 3 and the count stays 6; with "x"
    // and "y" the error names "x", as the level is converted first.
    struct Case {
        const char* level;
        const char* threads;
        int32_t storedLevel;
        int32_t storedThreads;
        bool restStored; // AutoUpdate and the three radio settings
        const char* error;
    } cases[] = {
        {"-1", "0", -1, 1, true, nullptr},
        {"-1", "-3", -1, 1, true, nullptr},
        {"-1", "1", -1, 1, true, nullptr},
        {"-1", "5", -1, 5, true, nullptr},
        {"-1", "7", -1, 7, true, nullptr},
        {"-1", "10", -1, 10, true, nullptr},
        {"-1", "11", -1, 10, true, nullptr},
        {"-1", "500", -1, 10, true, nullptr},
        {"-1", "+7", -1, 7, true, nullptr},
        {"-1", "-2147483648", -1, 1, true, nullptr},
        {"-7", "4", -7, 4, true, nullptr},
        {"0", "4", 0, 4, true, nullptr},
        {"2147483647", "4", 2147483647, 4, true, nullptr},
        {"-1", "abc", -1, 6, false, "'abc' is not a valid integer value"},
        {"3", "x", 3, 6, false, "'x' is not a valid integer value"},
        {"-1", "2147483648", -1, 6, false, "'2147483648' is not a valid integer value"},
        {"-1", "", -1, 6, false, "'' is not a valid integer value"},
        {"abc", "5", 9, 6, false, "'abc' is not a valid integer value"},
        {"x", "y", 9, 6, false, "'x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TSettings s;
        // No row that converts stores a level of 9 or a thread count of 6, so finding these
        // afterwards proves that the step did not run.
        s.Level = 9;
        s.NumOfThread = 6;
        s.AutoUpdate = true;
        s.Filetype = ftPagesAndPictures;
        s.PageLink = plHost;
        s.PicAnyWhere = false;
        TSimpleSetControls in;
        in.Level = c.level;
        in.NumOfThread = c.threads;
        in.AutoUpdate = false;
        // Items 2, 2 and 1 stand for ftEverything, plDirectory and true, each different from the
        // setting made above.
        in.Filetype = 2;
        in.PageLink = 2;
        in.PicAnyWhere = 1;

        std::string error;
        try {
            StoreSimpleSet(in, s);
        } catch (const EConvertError& e) {
            error = e.what();
        }
        const std::string where = std::string(c.level) + " / " + c.threads;
        EXPECT_EQ(error, c.error ? c.error : "") << where;
        EXPECT_EQ(s.Level.load(), c.storedLevel) << where;
        EXPECT_EQ(s.NumOfThread.load(), c.storedThreads) << where;
        // The setting began as true and the control is false, so it is false exactly when the
        // store got past both texts.
        EXPECT_EQ(s.AutoUpdate.load(), !c.restStored) << where;
        EXPECT_EQ(s.Filetype.load(), c.restStored ? ftEverything : ftPagesAndPictures) << where;
        EXPECT_EQ(s.PageLink.load(), c.restStored ? plDirectory : plHost) << where;
        EXPECT_EQ(s.PicAnyWhere.load(), c.restStored) << where;
    }
}

TEST(StoreSimpleSet, RadioItemsAndNoItem)
{
    struct Case {
        int filetypeItem, pageLinkItem, picItem;
        int32_t filetype, pageLink;
        bool pic;
    } cases[] = {
        {0, 0, 0, 1, 0, false},
        {1, 1, 1, 0, 1, true},
        {2, 2, 0, -1, 2, false},
        // No item selected (the settings held a value no item stands for): unchanged.
        {-1, -1, -1, 5, 9, true},
        {3, 3, 2, 5, 9, true},
    };
    for (const auto& c : cases) {
        TSettings s;
        // No radio item stands for 5 or 9, so they survive only when the item number is outside
        // the group, such as -1 or 3.
        s.Filetype = 5;
        s.PageLink = 9;
        s.PicAnyWhere = true;
        TSimpleSetControls in;
        // Both texts must convert, since a failure there would end the store before it reaches the
        // radio items.
        in.Level = "-1";
        in.NumOfThread = "10";
        in.Filetype = c.filetypeItem;
        in.PageLink = c.pageLinkItem;
        in.PicAnyWhere = c.picItem;
        StoreSimpleSet(in, s);
        EXPECT_EQ(s.Filetype.load(), c.filetype) << c.filetypeItem;
        EXPECT_EQ(s.PageLink.load(), c.pageLink) << c.pageLinkItem;
        EXPECT_EQ(s.PicAnyWhere.load(), c.pic) << c.picItem;
    }
}
