// The update list reader: markers, file lists, sections, usable names and the
// flags that CheckUpdates and CheckLanguageUpdates set.
#include <gtest/gtest.h>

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
    };
    for (const TCase& c : cases) EXPECT_EQ(UsableNames(c.Names), c.Usable) << c.Names[0] << "," << c.Names[1];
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
