// The update list reader: markers, file lists, sections, usable names and the
// flags that CheckUpdates and CheckLanguageUpdates set.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/update/UpgradeFixture.h"
#include "update/MultilangUnit.h"
#include "update/Update.h"

namespace {

// Local files by listed name: version and date ("" date: the file is missing).
class TFakeFiles : public TLocalFiles {
public:
    struct TFile {
        TFileVersion Version;
        TDateTime Date;
    };
    std::map<std::string, TFile> Files;
    mutable std::vector<std::string> Asked;

    bool Exists(const std::string& Name) const override
    {
        Asked.push_back(Name);
        return Files.count(Name) != 0;
    }
    TFileVersion Version(const std::string& Name) const override { return Files.at(Name).Version; }
    TDateTime Age(const std::string& Name) const override { return Files.at(Name).Date; }
};

std::string Section(const std::string& key, const std::string& body) { return "[" + key + "]" + body + "[/" + key + "]"; }

std::string Fields(const std::string& ver, const std::string& date, const std::string& url = "http://h/f")
{
    return "<ver>" + ver + "</ver><date>" + date + "</date><url>" + url + "</url><description>d</description>";
}

std::vector<std::string> FlaggedNames(const std::vector<TUpdateList>& items)
{
    std::vector<std::string> out;
    for (const TUpdateList& i : items)
        if (i.NeedUpdate) out.push_back(i.LocalName);
    return out;
}

} // namespace

TEST(GetBetween, Table)
{
    struct TCase {
        const char* S;
        const char* Open;
        const char* Close;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<a>x</a>", "<a>", "</a>", "x"},
        {"pre<a>x y</a>post<a>z</a>", "<a>", "</a>", "x y"},
        {"x</a>", "<a>", "</a>", ""},           // opening marker missing, closing present
        {"<a>x", "<a>", "</a>", ""},            // closing marker missing
        {"</a><a>x</a>", "<a>", "</a>", ""},    // the close is searched from the start
        {"<a></a>", "<a>", "</a>", ""},
        {"[k][/k]", "[k]", "[/k]", ""},
        {"[k]]", "[k]", "]", ""},               // the close begins inside the open
        {"", "<a>", "</a>", ""},
        {"<A>x</A>", "<a>", "</a>", ""},        // case counts
    };
    for (const TCase& c : cases) EXPECT_EQ(GetBetween(c.S, c.Open, c.Close), c.Expected) << c.S;
}

TEST(GetBetween, PositionsBeyond65535)
{
    const std::string padding(70000, 'p');
    EXPECT_EQ(GetBetween(padding + "<a>far</a>", "<a>", "</a>"), "far");
    EXPECT_EQ(GetBetween("<a>" + padding + "</a>", "<a>", "</a>"), padding);
}

TEST(ParseUpdateList, Entries)
{
    struct TCase {
        const char* List;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"[updatelist]<corvane>a,,b,</corvane>[/updatelist]", {"a", "", "b"}},
        {"[updatelist]<corvane>a, b</corvane>[/updatelist]", {"a", " b"}},
        {"[updatelist]<corvane>one</corvane>[/updatelist]", {"one"}},
        {"[updatelist]<corvane></corvane>[/updatelist]", {}},
        {"[updatelist]<corvane>,</corvane>[/updatelist]", {""}},
        {"[updatelist]<Corvane>a</Corvane>[/updatelist]", {}},          // tags in another case
        {"[UPDATELIST]<corvane>a</corvane>[/UPDATELIST]", {}},
        {"<corvane>a</corvane>", {}},                                     // no product block
        {"<html><body>404 Not Found</body></html>", {}},
        {"[updatelist]<corvane>a[/updatelist]</corvane>", {}},           // the file list leaves the block
        {"[updatelist]<other>x</other><corvane>a,b</corvane>[/updatelist]<corvane>c</corvane>", {"a", "b"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(ParseUpdateList(c.List, "Corvane", names), !c.Names.empty()) << c.List;
        EXPECT_EQ(names, c.Names) << c.List;
    }
}

TEST(ParseUpdateList, ListLongerThan65535Bytes)
{
    const std::string padding(70, 'x');
    std::string many;
    for (int i = 0; i < 1000; ++i) many += padding + "/file" + std::to_string(i) + ",";
    ASSERT_GT(many.size(), 65535u);
    std::vector<std::string> names;
    ASSERT_TRUE(ParseUpdateList("[updatelist]<corvane>" + many + "</corvane>[/updatelist]", "Corvane", names));
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.back(), padding + "/file999");
}

TEST(ParseUpdateItem, ReadsTheSection)
{
    const std::string list = Section("corvane/bin/app", Fields("1.2.3.4", "2024/5/1", "http://h/app"));
    TFileVerInfo info;
    info.Name = "kept";
    ASSERT_TRUE(ParseUpdateItem(list, "Corvane/bin/APP", info));
    EXPECT_EQ(info.Version, MakeFileVersion(1, 2, 3, 4));
    EXPECT_EQ(info.Date, 45413.0); // 1 May 2024
    EXPECT_EQ(info.Url, "http://h/app");
    EXPECT_EQ(info.Name, "kept");
}

TEST(ParseUpdateItem, MissingFieldsAndSections)
{
    TFileVerInfo info;
    info.Url = "untouched";
    EXPECT_FALSE(ParseUpdateItem("[corvane/x][/corvane/x]", "corvane/x", info));
    EXPECT_FALSE(ParseUpdateItem("[corvane/y]<ver>1.0.0.0</ver>[/corvane/y]", "corvane/x", info));
    EXPECT_EQ(info.Url, "untouched");

    // No <ver>: 0.0.0.0. No <url>: empty. The url is cut to 255 bytes.
    ASSERT_TRUE(ParseUpdateItem("[corvane/x]<date>2024-5-1</date>[/corvane/x]", "corvane/x", info));
    EXPECT_EQ(info.Version, TFileVersion{});
    EXPECT_EQ(info.Url, "");
    const std::string longUrl = "http://h/" + std::string(300, 'u');
    ASSERT_TRUE(ParseUpdateItem(Section("corvane/x", Fields("1.0.0.0", "2024/5/1", longUrl)), "corvane/x", info));
    EXPECT_EQ(info.Url, longUrl.substr(0, 255));

    // Texts of up to 64 bytes are read, padding included; longer ones are refused.
    const std::string zeros57(57, '0');
    ASSERT_TRUE(ParseUpdateItem(Section("corvane/x", Fields(zeros57 + "1.2.3.4", "  2024/5/1" + std::string(54, ' '))),
                                "corvane/x", info));
    EXPECT_EQ(info.Version, MakeFileVersion(1, 2, 3, 4));
    EXPECT_EQ(info.Date, 45413.0);
    try {
        ParseUpdateItem(Section("corvane/x", Fields("0" + zeros57 + "1.2.3.4", "2024/5/1")), "corvane/x", info);
        ADD_FAILURE() << "a version of 65 bytes was read";
    } catch (const EConvertError& e) {
        // The message shows the first 64 bytes.
        EXPECT_EQ(std::string(e.what()), "'" + std::string(58, '0') + "1.2.3....' is not a valid version");
    }
    EXPECT_THROW(ParseUpdateItem(Section("corvane/x", Fields("1.0.0.0", std::string(57, ' ') + "2024/5/1")), "corvane/x", info),
                 EConvertError);

    // No <date>, or one that is no date, fails.
    EXPECT_THROW(ParseUpdateItem("[corvane/x]<ver>1.0.0.0</ver>[/corvane/x]", "corvane/x", info), EConvertError);
    EXPECT_THROW(ParseUpdateItem(Section("corvane/x", Fields("1.0.0.0", "1 May 2024")), "corvane/x", info), EConvertError);
    EXPECT_THROW(ParseUpdateItem(Section("corvane/x", Fields("1.0", "2024/5/1")), "corvane/x", info), EConvertError);
}

TEST(ParseUpdateDescription, Table)
{
    const std::string list = Section("corvane/a", "<description>First file</description>") + Section("corvane/b", "<ver>1.0.0.0</ver>");
    EXPECT_EQ(ParseUpdateDescription(list, "Corvane/a"), "First file");
    EXPECT_EQ(ParseUpdateDescription(list, "corvane/b"), "");
    EXPECT_EQ(ParseUpdateDescription(list, "corvane/c"), "");
}

TEST(UsableNames, OneName)
{
    struct TCase {
        std::string Name;
        bool Usable;
    };
    const TCase cases[] = {
        {"corvane", true},
        {"bin/corvane", true},
        {"Language/english.ini", true},
        {"a-b_c.d/E9", true},
        {"\xe4\xb8\xad\xe6\x96\x87.txt", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\windows\\x.exe", false},
        {"c:/x.exe", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/./x", false},
        {"..", false},
        {"a//b", false},
        {"dir/", false},          // the last level is empty
        {"x.ex_", false},         // its temporary name would be itself
        {"a b.exe", false},
        {"a\"b", false},
        {"a%b", false},
        {"a'b", false},
        {"a$(rm -rf ~)", false},
        {"a;b", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a*b", false},
        {"Self_del.bat", false},
        {"sub/Self_del.bat", true},
    };
    for (const TCase& c : cases) EXPECT_EQ(UsableUpdateName(c.Name), c.Usable) << "'" << c.Name << "'";
}

TEST(UsableNames, TemporaryNamesNeverMeetOtherNames)
{
    struct TCase {
        std::vector<std::string> Names;
        std::vector<bool> Usable;
    };
    const TCase cases[] = {
        {{"a.exe", "b.exe"}, {true, true}},
        {{"a.exe", "a.exf"}, {false, false}},        // both would download to a.ex_
        {{"a.exe", "a.exe"}, {false, false}},
        {{"a.exe", "a.ex_"}, {false, false}},        // a.ex_ is unusable itself
        {{"data/a.dat", "data/a.dax"}, {false, false}},
        {{"data/a.dat", "Data/a.dat"}, {true, true}},
        {{"x.ex_", "x.exe"}, {false, false}},
        {{"a.exe", "b.exe", "a.exf"}, {false, true, false}},   // the clash need not be next door
        {{"a.exe", "b.exe", "a.exe", "c.exe"}, {false, true, false, true}},
        {{"", "", "b.exe"}, {false, false, true}},
    };
    for (const TCase& c : cases) EXPECT_EQ(UsableNames(c.Names), c.Usable) << c.Names[0] << "," << c.Names[1];
}

TEST(UsableNames, AClashAcrossAWholeList)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1023; ++i) names.push_back("dir/file" + std::to_string(i) + ".bin");
    names.push_back("dir/file0.bix"); // its temporary name is that of the first
    std::vector<bool> expected(1024, true);
    expected.front() = false;
    expected.back() = false;
    EXPECT_EQ(UsableNames(names), expected);
}

TEST(CheckUpdates, FlagsOlderUsableFiles)
{
    TFakeFiles files;
    files.Files["old.exe"] = {MakeFileVersion(1, 2, 3, 4), 40000};
    files.Files["same.exe"] = {MakeFileVersion(1, 2, 3, 4), 40000};
    files.Files["nover.txt"] = {{}, 45413.75}; // 1 May 2024 at 18:00
    files.Files["dayold.txt"] = {{}, 45412.99};
    const std::string list = ListText("old.exe,same.exe,nover.txt,dayold.txt,missing.dat,noversion.exe,nosection",
                                      Section("corvane/old.exe", Fields("1.2.3.5", "2000/1/1")) +
                                          Section("corvane/same.exe", Fields("1.2.3.4", "2030/1/1")) +
                                          Section("corvane/nover.txt", Fields("9.0.0.0", "2024/5/1")) +
                                          Section("corvane/dayold.txt", Fields("0.0.0.0", "2024/5/1")) +
                                          Section("corvane/missing.dat", Fields("", "1899/12/31")) +
                                          Section("corvane/noversion.exe", "<date>2030/1/1</date>"));
    files.Files["noversion.exe"] = {MakeFileVersion(0, 1, 0, 0), 1};
    std::vector<TUpdateList> items;
    ASSERT_TRUE(CheckUpdates(list, "Corvane", files, items));
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(FlaggedNames(items), (std::vector<std::string>{"old.exe", "dayold.txt", "missing.dat"}));
    EXPECT_EQ(items[0].TempName, "old.ex_");
    EXPECT_EQ(items[0].Description, "d");
    EXPECT_EQ(items[0].Local.Version, MakeFileVersion(1, 2, 3, 4));
    EXPECT_EQ(items[0].ListedVersion, "1.2.3.5");
    EXPECT_EQ(items[0].ListedDate, "2000/1/1");
    EXPECT_EQ(items[0].Local.Url, "old.exe");
    EXPECT_EQ(items[1].TempName, "");
    EXPECT_EQ(items[4].Local.Date, 0.0);
    EXPECT_EQ(items[4].TempName, "missing.da_");
    EXPECT_FALSE(items[6].NeedUpdate);
    EXPECT_EQ(items[6].Remote.Url, "");
    for (const TUpdateList& i : items) {
        EXPECT_TRUE(i.Usable) << i.LocalName;
        EXPECT_FALSE(i.Downloaded);
    }
}

TEST(CheckUpdates, LongEntriesAndSpacesNameTheirSections)
{
    TFakeFiles files;
    const std::string longName = std::string(60, 'a') + "/bcdefghij";
    ASSERT_EQ(longName.size(), 70u);
    const std::string list = ListText(longName + ", b.txt",
                                      Section("corvane/" + longName.substr(0, 63), Fields("1.0.0.0", "2024/5/1")) +
                                          Section("corvane/ b.txt", Fields("1.0.0.0", "2024/5/1")));
    std::vector<TUpdateList> items;
    ASSERT_TRUE(CheckUpdates(list, "Corvane", files, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].LocalName, longName);
    EXPECT_EQ(items[0].Local.Name, longName.substr(0, 63));
    EXPECT_TRUE(items[0].NeedUpdate);
    // " b.txt" is found under its section, but a space makes no usable name.
    EXPECT_EQ(items[1].LocalName, " b.txt");
    EXPECT_FALSE(items[1].Usable);
    EXPECT_FALSE(items[1].NeedUpdate);
}

TEST(CheckUpdates, UnusableNamesAreListedButNeverFlaggedNorLookedUp)
{
    TFakeFiles files;
    const std::string names[] = {"/etc/passwd", "c:/x.exe", "../up.exe", "a\"b.exe", "a%b.exe", "x.ex_", "Self_del.bat"};
    std::string entries, sections;
    for (const std::string& n : names) {
        entries += n + ",";
        // Even a malformed section is not read for them.
        sections += Section("corvane/" + n, Fields("x.y", "never"));
    }
    std::vector<TUpdateList> items;
    EXPECT_FALSE(CheckUpdates(ListText(entries, sections), "Corvane", files, items));
    ASSERT_EQ(items.size(), 7u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].LocalName, names[i]);
        EXPECT_FALSE(items[i].Usable);
        EXPECT_FALSE(items[i].NeedUpdate);
        EXPECT_EQ(items[i].Local.Name, names[i]);
    }
    EXPECT_TRUE(files.Asked.empty());
}

TEST(CheckUpdates, ListWithoutEntriesEmptiesTheTable)
{
    TFakeFiles files;
    std::vector<TUpdateList> items(3);
    EXPECT_FALSE(CheckUpdates("<html>Not Found</html>", "Corvane", files, items));
    EXPECT_TRUE(items.empty());
}

TEST(CheckUpdates, SectionsAfterPosition65535)
{
    TFakeFiles files;
    const std::string list = ListText("far.bin", std::string(70000, '#') + Section("corvane/far.bin", Fields("1.0.0.0", "2024/5/1")));
    std::vector<TUpdateList> items;
    ASSERT_TRUE(CheckUpdates(list, "Corvane", files, items));
    EXPECT_EQ(FlaggedNames(items), std::vector<std::string>{"far.bin"});
}

TEST(CheckUpdates, SectionTagsAndFieldsAsTheRulesReadThem)
{
    const auto fields = [](const std::string& description) {
        return "<ver>1.0.0.0</ver><date>2024/5/1</date><description>" + description + "</description>";
    };
    struct TCase {
        const char* What;
        std::string Sections;
        bool Flagged;
        std::string Description;
    };
    const TCase cases[] = {
        {"plain", "[corvane/a.bin]" + fields("one") + "[/corvane/a.bin]", true, "one"},
        {"a bracket before the tag", "[x[corvane/a.bin]" + fields("one") + "[/corvane/a.bin]", true, "one"},
        {"a bracket after the tag", "[corvane/a.bin]]" + fields("one") + "[/corvane/a.bin]", true, "one"},
        {"the name inside a longer tag", "[xcorvane/a.bin]" + fields("no") + "[/corvane/a.bin]", false, ""},
        {"a tag left open before the real one",
         "[corvane/a.bin" + fields("no") + "[corvane/a.bin]" + fields("two") + "[/corvane/a.bin]", true, "two"},
        {"the first of two sections",
         "[corvane/a.bin]" + fields("one") + "[/corvane/a.bin][corvane/a.bin]" + fields("two") + "[/corvane/a.bin]", true,
         "one"},
        {"the close before the open", "[/corvane/a.bin][corvane/a.bin]" + fields("no") + "[/corvane/a.bin]", false, ""},
        {"tags in another case", "[CORVANE/A.BIN]" + fields("no") + "[/CORVANE/A.BIN]", false, ""},
        {"an empty section", "[corvane/a.bin][/corvane/a.bin]", false, ""},
        {"the tag again inside the section",
         "[corvane/a.bin]" + fields("[corvane/a.bin]x") + "[/corvane/a.bin]", true, "[corvane/a.bin]x"},
        {"a field outside the section",
         "<description>before</description>[corvane/a.bin]<ver>1.0.0.0</ver><date>2024/5/1</date>[/corvane/a.bin]"
         "<description>after</description>",
         true, ""},
        {"a field's close beyond the section's end",
         "[corvane/a.bin]<ver>1.0.0.0</ver><date>2024/5/1</date><description>x</descr[/corvane/a.bin]iption>", true, ""},
        {"a field's close before its open",
         "[corvane/a.bin]<ver>1.0.0.0</ver><date>2024/5/1</date></description><description>x</description>"
         "[/corvane/a.bin]",
         true, ""},
        {"the first of two fields", "[corvane/a.bin]" + fields("one") + "<description>two</description>[/corvane/a.bin]",
         true, "one"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeFiles files;
        std::vector<TUpdateList> items;
        EXPECT_EQ(CheckUpdates(ListText("a.bin", c.Sections), "Corvane", files, items), c.Flagged);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].NeedUpdate, c.Flagged);
        EXPECT_EQ(items[0].Description, c.Description);
    }
}

TEST(CheckUpdates, DescriptionsAreCutAtACharacter)
{
    const std::string chinese = "\xe4\xb8\xad"; // one character of three bytes
    struct TCase {
        std::string Description;
        std::string Kept;
    };
    const TCase cases[] = {
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(1025, 'a'), std::string(1024, 'a')},
        {std::string(1022, 'a') + chinese, std::string(1022, 'a')},
        {std::string(1021, 'a') + chinese + "b", std::string(1021, 'a') + chinese},
    };
    for (const TCase& c : cases) {
        TFakeFiles files;
        std::vector<TUpdateList> items;
        const std::string list =
            ListText("a.bin", Section("corvane/a.bin", "<date>2024/5/1</date><description>" + c.Description + "</description>"));
        ASSERT_TRUE(CheckUpdates(list, "Corvane", files, items));
        EXPECT_EQ(items[0].Description, c.Kept) << c.Description.size();
        EXPECT_EQ(ParseUpdateDescription(list, "corvane/a.bin"), c.Kept);
    }
}

TEST(CheckUpdates, ABigListAtTheLimits)
{
    // 1024 entries whose sections all hold one block of fields, with a
    // description of 900 KB, and the tags around them as the rules read them.
    std::string names, opens, closes;
    for (int i = 0; i < 1024; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.bin", i);
        names += std::string(i == 0 ? "" : ",") + name;
        // f0003 is listed in upper case: no section.
        opens += i == 3 ? std::string("[CORVANE/F0003.BIN]") : "[corvane/" + std::string(name) + "]";
        closes += "[/corvane/" + std::string(name) + "]";
    }
    std::string padding;
    for (int i = 0; i < 450000; ++i) padding += "[<";
    const std::string list = ListText(names, "[/corvane/f0002.bin]" + opens +
                                                 "<ver>2.0.0.0</ver><date>2024/5/1</date><url>http://h/all</url>"
                                                 "<description>" + padding + "</description>" + closes +
                                                 "[corvane/f0001.bin]<ver>9.0.0.0</ver>[/corvane/f0001.bin]");
    ASSERT_GT(list.size(), 900000u);
    ASSERT_LE(list.size(), 1048576u);

    TFakeFiles files;
    files.Files["f0004.bin"] = {MakeFileVersion(2, 0, 0, 0), 40000}; // current
    files.Files["f0005.bin"] = {MakeFileVersion(1, 0, 0, 0), 40000};
    std::vector<TUpdateList> items;
    ASSERT_TRUE(CheckUpdates(list, "Corvane", files, items));
    ASSERT_EQ(items.size(), 1024u);
    std::vector<std::string> notFlagged;
    size_t flagged = 0;
    for (const TUpdateList& i : items) {
        if (i.NeedUpdate)
            ++flagged;
        else
            notFlagged.push_back(i.LocalName);
    }
    EXPECT_EQ(flagged, 1021u);
    // f0002's close comes before its open; f0003 has no section; f0004 is current.
    EXPECT_EQ(notFlagged, (std::vector<std::string>{"f0002.bin", "f0003.bin", "f0004.bin"}));
    EXPECT_EQ(items[1].ListedVersion, "2.0.0.0"); // the first section of f0001
    EXPECT_EQ(items[1].Remote.Url, "http://h/all");
    EXPECT_EQ(items[1].Description, padding.substr(0, 1024));
    EXPECT_EQ(items[2].Description, "");
    EXPECT_EQ(items[1023].TempName, "f1023.bi_");
}

TEST(CheckUpdates, ListsOfTooManyFilesAreRefused)
{
    const std::string message = "升级信息文件列出的文件太多，最多只能有1024个";
    struct TCase {
        const char* What;
        std::string Names;
        std::string Languages;
    };
    std::string many;
    for (int i = 0; i < 1025; ++i) many += "f" + std::to_string(i) + ",";
    const TCase cases[] = {
        {"1025 names", many, ""},
        {"a list of commas", std::string(1000000, ','), ""},
        {"1025 language packs", "app.bin", many},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string list = ListText(c.Names, "", c.Languages);
        TFakeFiles files;
        std::vector<TUpdateList> items(2), packs(2);
        const bool programs = c.Languages.empty();
        try {
            if (programs)
                CheckUpdates(list, "Corvane", files, items);
            else
                CheckLanguageUpdates(list, "Corvane", files, packs);
            ADD_FAILURE() << "the list was read";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_EQ((programs ? items : packs).size(), 0u);
        EXPECT_TRUE(files.Asked.empty());
    }

    // 1024 entries are read.
    std::string names;
    for (int i = 0; i < 1024; ++i) names += "f" + std::to_string(i) + ",";
    TFakeFiles files;
    std::vector<TUpdateList> items;
    EXPECT_FALSE(CheckUpdates(ListText(names, ""), "Corvane", files, items));
    EXPECT_EQ(items.size(), 1024u);
}

TEST(CheckUpdates, MalformedSectionOfAUsableEntryRaises)
{
    TFakeFiles files;
    std::vector<TUpdateList> items;
    EXPECT_THROW(CheckUpdates(ListText("a", Section("corvane/a", Fields("1.2.3", "2024/5/1"))), "Corvane", files, items),
                 EConvertError);
}

TEST(LanguagePacks, ListAndSections)
{
    const std::string list =
        "[updatelist]<corvane>app</corvane><corvane/language>english.ini,,chinese.ini,</corvane/language>[/updatelist]" +
        Section("corvane/language/english.ini", Fields("1.0.0.0", "2024/5/1")) +
        Section("corvane/language/chinese.ini", "<ver>1.0.0.0</ver><date>2024/5/1</date><description>中文</description>");
    std::vector<std::string> names;
    ASSERT_TRUE(ParseLanguageList(list, "Corvane", names));
    EXPECT_EQ(names, (std::vector<std::string>{"Language/english.ini", "Language/", "Language/chinese.ini"}));
    EXPECT_EQ(ParseLanguageDescription(list, "Corvane/Language/chinese.ini"), "中文");

    TFakeFiles files;
    files.Files["Language/english.ini"] = {{}, 45413.5};
    std::vector<TUpdateList> items;
    ASSERT_TRUE(CheckLanguageUpdates(list, "Corvane", files, items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(FlaggedNames(items), std::vector<std::string>{"Language/chinese.ini"});
    EXPECT_EQ(items[2].TempName, "Language/chinese.in_");
    EXPECT_FALSE(items[1].Usable);

    EXPECT_FALSE(ParseLanguageList("[updatelist]<corvane/Language>x.ini</corvane/Language>[/updatelist]", "Corvane", names));
}
