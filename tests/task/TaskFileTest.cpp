#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "task/UrlLib.h"
#include "tests/support/TempDir.h"
#include "tests/task/TaskFixtures.h"

namespace {

// Writes a task file field by field, little-endian, as the file layout gives it.
class TBytes {
public:
    // Shifting fixes the byte order whatever the host's is: 186 becomes BA 00 00 00 and -1 becomes
    // FF FF FF FF.
    TBytes& I32(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) FData.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
        return *this;
    }
    TBytes& U8(uint8_t v)
    {
        FData.push_back(static_cast<char>(v));
        return *this;
    }
    TBytes& F64(double d)
    {
        uint64_t u;
        // Copies the bit pattern instead of converting the number, so the fraction of a date such
        // as 45000.5 is kept exactly.
        std::memcpy(&u, &d, 8);
        for (int k = 0; k < 8; ++k) FData.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
        return *this;
    }
    // A length byte and 127 bytes: the text, then zeros.
    TBytes& Text(const std::string& s)
    {
        U8(static_cast<uint8_t>(s.size()));
        FData += s;
        // The text may have at most 127 bytes. With 128 the subtraction would wrap to a huge
        // unsigned count and append would throw.
        FData.append(127 - s.size(), '\0');
        return *this;
    }
    TBytes& Zeros(size_t n)
    {
        FData.append(n, '\0');
        return *this;
    }
    TBytes& Header(int32_t level, int32_t pageLink, int32_t filetype, int32_t items, int32_t dirs)
    {
        // Seven integers and 100 zeros make 128 bytes. 186 is the size of an item record (128 of
        // text, eight and then six more integers' worth of fields around two single bytes) and 129
        // that of a filter entry, a text plus its check mark.
        return I32(level).I32(pageLink).I32(filetype).I32(items).I32(186).I32(dirs).I32(129).Zeros(100);
    }
    // The defaults suit a folder node: -1 in the sibling and child links means none, and
    // RedirectTo is 0. An address has to set isUrl and ownBase to 1 and redirectTo to -1 itself.
    // Designated initializers must name the fields in the order declared here.
    struct TRec {
        std::string url = "";
        int32_t status = 0, kind = 0, size = 0;
        double date = 0;
        int32_t level = 0, referId = 0, redirectTo = 0;
        uint8_t ownBase = 0;
        int32_t isUrl = 0, parent = 0, next = -1, prev = -1, first = -1, last = -1;
        uint8_t updateDone = 0;
    };
    TBytes& Item(const TRec& r)
    {
        Text(r.url).I32(r.status).I32(r.kind).I32(r.size).F64(r.date).I32(r.level).I32(r.referId).I32(r.redirectTo);
        U8(r.ownBase).I32(r.isUrl).I32(r.parent).I32(r.next).I32(r.prev).I32(r.first).I32(r.last).U8(r.updateDone);
        return *this;
    }
    TBytes& Dir(const std::string& d, bool checked) { return Text(d).U8(checked ? 1 : 0); }
    const std::string& Str() const { return FData; }

private:
    std::string FData;
};

const std::string kStart = "http://h/s/a.htm";

// Start page, one picture beside it, two filter entries: items 0 and 4 are
// addresses, 1 the root, 2 the host node h, 3 the node s.
void BuildSmallTask(TTask& t)
{
    t.FLevel = 3;
    t.FPageLink = 2;
    t.FFiletype = -1;
    // The first address takes index 0 and brings the root and the nodes h and s with it as 1 to 3,
    // which is why the next address gets 4. A failed ASSERT leaves only this helper, so the
    // calling test would go on with a partly built task.
    ASSERT_EQ(Add(t, kStart), 0);
    t.SetStatus(0, isSaved);
    t.SetSizeAndDate(0, 1234, 45000.5);
    ASSERT_EQ(Add(t, "http://h/s/b.gif", isWaiting, 1, 0), 4);
    t.SetKind(4, ikImage);
    t.SetUpdateDone(4, true);
    ASSERT_TRUE(t.AddDir("t\\", kStart, true));
    ASSERT_TRUE(t.AddCandidateDir("http://o/x/y.htm", kStart));
}

// The argument is item 4's UpdateDone byte: 1 for the task as built, 0 for the same task after a
// load. The expected links are written out by hand: s lists 0 and then 4, so 0 has next 4 and 4
// has prev 0.
std::string SmallTaskBytes(uint8_t updateDoneOf4)
{
    TBytes b;
    b.Header(3, 2, -1, 5, 2);
    b.Item({.url = kStart, .status = 3, .size = 1234, .date = 45000.5, .redirectTo = -1, .ownBase = 1, .isUrl = 1,
            .parent = 3, .next = 4});
    b.Item({.parent = 0, .first = 2, .last = 2}); // root: no name, zeros in RedirectTo and Status
    b.Item({.url = "h", .parent = 1, .first = 3, .last = 3});
    b.Item({.url = "s", .parent = 2, .first = 0, .last = 4});
    b.Item({.url = "http://h/s/b.gif", .kind = 1, .level = 1, .redirectTo = -1, .ownBase = 1, .isUrl = 1,
            .parent = 3, .prev = 0, .updateDone = updateDoneOf4});
    b.Dir("t\\", true).Dir("x\\", false);
    return b.Str();
}

// Offsets into a file of the small task.
constexpr size_t kItem0 = 128;
// One past the last item gives the start of the filter entries: with five items ItemAt(5) is 128 +
// 930 = 1058, and the second entry begins 129 bytes later.
size_t ItemAt(int i) { return 128 + 186 * static_cast<size_t>(i); }

// Overwrites four bytes in place and leaves the length alone, so at + 4 must lie within the
// string. The bytes go in as the host stores them, which matches the file on a little-endian
// machine.
void PutI32(std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }

} // namespace

TEST(TaskFile, SmallTaskHasTheFileLayout)
{
    TTask t;
    BuildSmallTask(t);
    const std::string bytes = t.SaveToBytes();
    // 128 for the header, 5 * 186 for the items and 2 * 129 for the filter entries.
    EXPECT_EQ(bytes.size(), 1316u);
    EXPECT_EQ(bytes, SmallTaskBytes(1));

    TTempDir dir;
    const std::string file = dir.Path() + "small.crv";
    EXPECT_NO_THROW(t.SaveToFile(file));
    EXPECT_EQ(ReadWholeFile(file), bytes);
}

TEST(TaskFile, EmptyTaskIsAHeaderAlone)
{
    TTask t;
    std::string expected = TBytes().Header(0, 0, 0, 0, 0).Str();
    EXPECT_EQ(t.SaveToBytes(), expected);
    TTask loaded;
    loaded.LoadFromBytes(expected, "empty.crv");
    EXPECT_EQ(loaded.GetCount(), 0);
    EXPECT_EQ(loaded.Capacity(), 0u);
    // Starting from capacity 0, the first add must still find room and return index 0.
    EXPECT_EQ(Add(loaded, "http://h/x.htm"), 0);
}

TEST(TaskFile, LoadingGivesTheSameBytesBack)
{
    TTask t;
    BuildSmallTask(t);
    TTask loaded;
    // These two settings are put in beforehand so that the checks below can tell a real reset from
    // an untouched default: the flag must be false again and the parse queue empty, where PopParse
    // gives -1.
    loaded.FPicAnyWhere = true;
    loaded.PushParse(4);
    loaded.LoadFromBytes(t.SaveToBytes(), "small.crv");
    // Loading clears every UpdateDone; nothing else changes.
    EXPECT_EQ(loaded.SaveToBytes(), SmallTaskBytes(0));
    EXPECT_EQ(loaded.FLevel, 3);
    EXPECT_EQ(loaded.FPageLink, 2);
    EXPECT_EQ(loaded.FFiletype, -1);
    EXPECT_FALSE(loaded.FPicAnyWhere);
    EXPECT_EQ(loaded.PopParse(), -1);
    EXPECT_EQ(loaded.Capacity(), 10u);
    EXPECT_EQ(loaded.FindUrl(kStart), 0);
    EXPECT_EQ(loaded.FindUrl("http://h/s/b.gif"), 4);
    ASSERT_EQ(loaded.FDirs.size(), 2u);
    EXPECT_TRUE(loaded.FDirs[0].Checked);
    // The loaded task goes on adding to its tree.
    EXPECT_EQ(Add(loaded, "http://h/s/c.htm"), 5);
    // EXPECT_EQ takes its arguments by reference; the unary plus hands it a copied integer instead
    // of the field itself. The new page follows item 4, the last child of s.
    EXPECT_EQ(+loaded.GetItem(5).PrevSibling, 4);
    EXPECT_EQ(Add(loaded, "http://h/n/d.htm"), 6);
    EXPECT_EQ(loaded.GetUrl(loaded.GetItem(6).Parent), "n");
}

TEST(TaskFile, TextBytesAfterTheLengthSurviveAResave)
{
    std::string bytes = SmallTaskBytes(0);
    // The name has length 1, so offset 6 of the record lies well behind it. Such bytes do not
    // change the name that GetUrl returns, yet they must be written back as they were read.
    bytes[ItemAt(2) + 1 + 5] = 'Q'; // after "h" in the host node's name
    bytes[ItemAt(5) + 129 + 100] = 'R'; // inside the second filter entry's text
    TTask t;
    t.LoadFromBytes(bytes, "junk.crv");
    EXPECT_EQ(t.GetUrl(2), "h");
    EXPECT_EQ(t.SaveToBytes(), bytes);
}

// Of the states tried here only isDownloading changes on loading: it turns into isWaiting, so the
// transfer can start again. Each other address carries its state number in its URL, which lets the
// check find it without knowing its index.
TEST(TaskFile, LoadingResetsTransfersAndKeepsOtherStates)
{
    TTask t;
    Add(t, "http://h/a.htm", isDownloading);
    const int32_t st[] = {isDownloaded, isError, isParseError, isRedirected, isSaved, isErrorButOk, isInterrupted};
    for (const int32_t s : st) Add(t, "http://h/" + std::to_string(s) + ".htm", s);
    for (int32_t i = 0; i < t.GetCount(); ++i) t.SetUpdateDone(i, true);
    TTask loaded;
    loaded.LoadFromBytes(t.SaveToBytes(), "states.crv");
    EXPECT_EQ(loaded.GetStatus(0), isWaiting);
    for (const int32_t s : st) EXPECT_EQ(loaded.GetStatus(loaded.FindUrl("http://h/" + std::to_string(s) + ".htm")), s);
    for (int32_t i = 0; i < loaded.GetCount(); ++i) EXPECT_FALSE(loaded.GetUpdateDone(i)) << i;
}

TEST(TaskFile, HeaderRecordSizesAreNotUsed)
{
    std::string bytes = SmallTaskBytes(0);
    // Offsets 16 and 24 hold the two record sizes. The loader works with 186 and 129 whatever
    // stands there, and the next save writes those values again.
    PutI32(bytes, 16, 200);
    PutI32(bytes, 24, 7);
    TTask t;
    t.LoadFromBytes(bytes, "sizes.crv");
    EXPECT_EQ(t.GetCount(), 5);
    EXPECT_EQ(t.SaveToBytes(), SmallTaskBytes(0));
}

// The pages lie directly under h, so after the first one each add makes exactly one item and the
// count can serve as the next unused name. 5000 loaded items give room for 10000; these fill up
// without growth, and only the add after them raises the capacity, to 20001.
TEST(TaskFile, CapacityAfterLoadingIsTwiceTheCount)
{
    TTask t;
    Add(t, "http://h/start.htm");
    while (t.GetCount() < 5000) Add(t, "http://h/" + std::to_string(t.GetCount()) + ".htm");
    TTask loaded;
    loaded.LoadFromBytes(t.SaveToBytes(), "big.crv");
    EXPECT_EQ(loaded.Capacity(), 10000u);
    while (loaded.GetCount() < 10000) Add(loaded, "http://h/" + std::to_string(loaded.GetCount()) + ".htm");
    EXPECT_EQ(loaded.Capacity(), 10000u);
    EXPECT_EQ(Add(loaded, "http://h/10000.htm"), 10000);
    EXPECT_EQ(loaded.Capacity(), 20001u);
}

TEST(TaskFile, ForeignTreeIsLookedUpAsItsTreeReads)
{
    // Item 4 hangs directly under the host node instead of under s: walking
    // the tree for its URL reaches s and does not find it.
    {
        // The patches keep the links consistent, otherwise the load would be refused: s is left
        // with item 0 alone, and h lists s and then 4. FindUrl has to agree with the walk of
        // FindUrlInTree even though item 4 still carries the full URL.
        std::string b = SmallTaskBytes(0);
        PutI32(b, ItemAt(0) + 169, -1); // 0.NextSibling
        PutI32(b, ItemAt(3) + 181, 0);  // s.LastChild
        PutI32(b, ItemAt(2) + 181, 4);  // h.LastChild
        PutI32(b, ItemAt(3) + 169, 4);  // s.NextSibling
        PutI32(b, ItemAt(4) + 165, 2);  // 4.Parent
        PutI32(b, ItemAt(4) + 173, 3);  // 4.PrevSibling
        TTask t;
        t.LoadFromBytes(b, "moved.crv");
        EXPECT_EQ(t.FindUrl("http://h/s/b.gif"), -1);
        EXPECT_EQ(t.FindUrlInTree("http://h/s/b.gif"), -1);
        EXPECT_EQ(t.FindUrl(kStart), 0);
    }
    // Two items of one URL, listed in the opposite order of their indexes:
    // the first in the list is found.
    {
        std::string b = SmallTaskBytes(0);
        // 128 bytes are the length byte and the whole text field, so both items read as the same
        // address. With s listing 4 before 0, a lookup that preferred the lower index would
        // wrongly answer 0.
        std::memcpy(&b[ItemAt(4)], &b[kItem0], 128); // item 4 takes item 0's URL
        PutI32(b, ItemAt(3) + 177, 4);               // s: 4, then 0
        PutI32(b, ItemAt(3) + 181, 0);
        PutI32(b, ItemAt(4) + 173, -1);
        PutI32(b, ItemAt(4) + 169, 0);
        PutI32(b, ItemAt(0) + 173, 4);
        PutI32(b, ItemAt(0) + 169, -1);
        TTask t;
        t.LoadFromBytes(b, "order.crv");
        EXPECT_EQ(t.FindUrlInTree(kStart), 4);
        EXPECT_EQ(t.FindUrl(kStart), 4);
    }
}

TEST(TaskFile, EveryDateARunCanRecordLoads)
{
    const double dates[] = {
        0.0,         // no Last-Modified
        -0.5,        // 1 January 1900, 00:00 GMT seen west of UTC
        45000.5,
        2958465.999, // the last second of 9999 in UTC
        2958466.583, // the same second seen from UTC+14
        -693594.0,   // 1 January 0001
    };
    for (const double d : dates) {
        SCOPED_TRACE(d);
        std::string b = SmallTaskBytes(0);
        // The date follows the text and three integers: 128 + 12 = 140. It must come back bit for
        // bit, since the saved bytes are compared as well.
        std::memcpy(&b[ItemAt(0) + 140], &d, 8);
        TTask t;
        ASSERT_NO_THROW(t.LoadFromBytes(b, "dates.crv"));
        EXPECT_EQ(t.GetDate(0), d);
        EXPECT_EQ(t.SaveToBytes(), b);
    }
}

// Each row breaks one rule, and where possible the rest still fits so that no other check can
// catch it first. "one item" also cuts the file to 128 + 186 + 258 bytes, so its size agrees with
// the count and only the missing root is left to object to. The count 0x7FFFFFFF times 186 does
// not fit in 32 bits, so the size check needs wider arithmetic. The date rows sit just outside the
// range of the previous test: 2958467 is refused where 2958466.583 loads.
TEST(TaskFile, DamagedFilesAreRefusedAndTheTaskIsUnchanged)
{
    const std::string good = SmallTaskBytes(0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // A plain function pointer would not do, because one row captures the NaN.
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"shorter than a header", [](std::string& b) { b.resize(127); }},
        {"no bytes", [](std::string& b) { b.clear(); }},
        {"cut inside the items", [](std::string& b) { b.resize(128 + 186 * 3); }},
        {"one byte short", [](std::string& b) { b.pop_back(); }},
        {"a byte after the last record", [](std::string& b) { b.push_back('\0'); }},
        {"negative item count", [](std::string& b) { PutI32(b, 12, -5); }},
        {"negative dir count", [](std::string& b) { PutI32(b, 20, -1); }},
        {"item count beyond the file", [](std::string& b) { PutI32(b, 12, 0x7FFFFFFF); }},
        {"one item", [](std::string& b) { PutI32(b, 12, 1); b.resize(128 + 186 + 2 * 129); }},
        {"url length 128", [](std::string& b) { b[ItemAt(4)] = static_cast<char>(128); }},
        {"dir length 200", [](std::string& b) { b[ItemAt(5)] = static_cast<char>(200); }},
        {"IsUrl 2", [](std::string& b) { PutI32(b, ItemAt(4) + 161, 2); }},
        {"ReferId past the table", [](std::string& b) { PutI32(b, ItemAt(4) + 152, 5); }},
        {"ReferId -2", [](std::string& b) { PutI32(b, ItemAt(4) + 152, -2); }},
        {"RedirectTo a node", [](std::string& b) { PutI32(b, ItemAt(4) + 156, 3); }},
        {"RedirectTo past the table", [](std::string& b) { PutI32(b, ItemAt(0) + 156, 99); }},
        {"node RedirectTo past the table", [](std::string& b) { PutI32(b, ItemAt(2) + 156, 5); }},
        {"Parent an address", [](std::string& b) { PutI32(b, ItemAt(4) + 165, 0); }},
        {"node without a parent", [](std::string& b) { PutI32(b, ItemAt(3) + 165, -1); }},
        {"item 0 a node", [](std::string& b) { PutI32(b, ItemAt(0) + 161, 0); }},
        {"item 1 an address", [](std::string& b) { PutI32(b, ItemAt(1) + 161, 1); }},
        {"root with a name", [](std::string& b) { b[ItemAt(1)] = 1; }},
        {"root with a parent", [](std::string& b) { PutI32(b, ItemAt(1) + 165, 2); }},
        {"child list loops", [](std::string& b) { PutI32(b, ItemAt(4) + 169, 0); }},
        {"child list loops on a node", [](std::string& b) { PutI32(b, ItemAt(3) + 177, 2); PutI32(b, ItemAt(2) + 165, 3); }},
        {"PrevSibling disagrees", [](std::string& b) { PutI32(b, ItemAt(4) + 173, -1); }},
        {"LastChild disagrees", [](std::string& b) { PutI32(b, ItemAt(3) + 181, 0); }},
        {"empty list with a LastChild", [](std::string& b) { PutI32(b, ItemAt(1) + 177, -1); }},
        {"child under another parent", [](std::string& b) { PutI32(b, ItemAt(4) + 165, 2); }},
        {"address out of its list", [](std::string& b) { PutI32(b, ItemAt(0) + 169, -1); PutI32(b, ItemAt(3) + 181, 0); }},
        {"address with children", [](std::string& b) { PutI32(b, ItemAt(4) + 177, 2); }},
        {"root listed as a child", [](std::string& b) { PutI32(b, ItemAt(4) + 169, 1); }},
        {"date not a number", [nan](std::string& b) { std::memcpy(&b[ItemAt(0) + 140], &nan, 8); }},
        {"date beyond year 9999", [](std::string& b) { const double d = 1e300; std::memcpy(&b[ItemAt(0) + 140], &d, 8); }},
        {"date two days past year 9999", [](std::string& b) { const double d = 2958467.0; std::memcpy(&b[ItemAt(0) + 140], &d, 8); }},
        {"date before year 1", [](std::string& b) { const double d = -693595.0; std::memcpy(&b[ItemAt(0) + 140], &d, 8); }},
        {"infinite date", [](std::string& b) { const double d = -std::numeric_limits<double>::infinity(); std::memcpy(&b[ItemAt(0) + 140], &d, 8); }},
    };
    // One task faces every damaged file in turn, so anything a refused load left behind would show
    // in the comparison with the bytes taken here.
    TTask t;
    BuildSmallTask(t);
    const std::string before = t.SaveToBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad);
        try {
            t.LoadFromBytes(bad, "damaged.crv");
            // Reached only when the load did not throw. An exception of another type is not caught
            // below and fails the test too.
            ADD_FAILURE() << "loaded";
        } catch (const EInOutError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("任务文件已损坏"), std::string::npos) << msg;
            EXPECT_NE(msg.find("damaged.crv"), std::string::npos) << msg;
        }
        EXPECT_EQ(t.SaveToBytes(), before);
        // The saved bytes would not reveal a broken lookup, so finding an address is checked
        // separately.
        EXPECT_EQ(t.FindUrl(kStart), 0);
        // A new task keeps nothing of the refused file.
        TTask fresh;
        EXPECT_THROW(fresh.LoadFromBytes(bad, "damaged.crv"), EInOutError);
        EXPECT_EQ(fresh.GetCount(), 0);
        EXPECT_EQ(fresh.Capacity(), 0u);
        EXPECT_TRUE(fresh.FDirs.empty());
    }
}

TEST(TaskFile, LoadFromFile)
{
    TTempDir dir;
    TTask t;
    BuildSmallTask(t);
    const std::string file = dir.Path() + "site.crv";
    t.SaveToFile(file);
    TTask loaded;
    EXPECT_NO_THROW(loaded.LoadFromFile(file));
    EXPECT_EQ(loaded.SaveToBytes(), SmallTaskBytes(0));

    TTask missing;
    EXPECT_THROW(missing.LoadFromFile(dir.Path() + "none.crv"), EInOutError);
    // 500 = 128 + 2 * 186, so the cut falls exactly between two items. No record is torn; only the
    // header's count of five shows that the rest is absent.
    WriteFileReplacing(dir.Path() + "cut.crv", SmallTaskBytes(0).substr(0, 500));
    try {
        missing.LoadFromFile(dir.Path() + "cut.crv");
        ADD_FAILURE() << "loaded";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.Path() + "cut.crv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(missing.GetCount(), 0);
}

TEST(TaskFile, SaveKeepsOneBackup)
{
    TTempDir dir;
    TTask t;
    t.FSaveDir = dir.Path();
    t.FFileName = "site.crv";
    const std::string p = dir.Path() + "site.crv";
    Add(t, "http://h/a.htm");
    EXPECT_NO_THROW(t.Save());
    const std::string first = ReadWholeFile(p);
    EXPECT_EQ(first, t.SaveToBytes());
    // There was no earlier file to keep, so the first save makes no backup.
    EXPECT_FALSE(FileExists(p + ".bak"));

    Add(t, "http://h/b.htm");
    t.Save();
    const std::string second = ReadWholeFile(p);
    EXPECT_EQ(ReadWholeFile(p + ".bak"), first);

    Add(t, "http://h/c.htm");
    t.Save();
    EXPECT_EQ(ReadWholeFile(p), t.SaveToBytes());
    // The backup moves on by one save each time: it now holds the second state, and the first is
    // gone.
    EXPECT_EQ(ReadWholeFile(p + ".bak"), second);
    EXPECT_FALSE(FileExists(p + ".new"));
    EXPECT_FALSE(FileExists(p + ".&new"));
    EXPECT_FALSE(FileExists(p + ".bak.&new"));

    // The end-of-run save replaces the file and leaves the backup alone.
    Add(t, "http://h/d.htm");
    t.SaveToFile(p);
    EXPECT_EQ(ReadWholeFile(p), t.SaveToBytes());
    EXPECT_EQ(ReadWholeFile(p + ".bak"), second);
}

TEST(TaskFile, FailedSaveKeepsTheFileAndItsBackup)
{
    TTempDir dir;
    TTask t;
    t.FSaveDir = dir.Path();
    t.FFileName = "site.crv";
    const std::string p = dir.Path() + "site.crv";
    Add(t, "http://h/a.htm");
    t.Save();
    Add(t, "http://h/b.htm");
    t.Save();
    // At this point the file holds two addresses and the backup one, so the two differ and a
    // mix-up between them would be noticed.
    const std::string file = ReadWholeFile(p);
    const std::string bak = ReadWholeFile(p + ".bak");
    // The new file cannot be written: a folder stands where its temporary would go.
    ASSERT_TRUE(CreateDir(p + ".&new"));
    Add(t, "http://h/c.htm");
    EXPECT_THROW(t.Save(), EInOutError);
    EXPECT_THROW(t.SaveToFile(p), EInOutError);
    EXPECT_EQ(ReadWholeFile(p), file);
    // The backup must not be touched before the new content has been written. Had Save renewed it
    // first, it would now equal the current file and the older state would be lost.
    EXPECT_EQ(ReadWholeFile(p + ".bak"), bak);

    // The save folder cannot be made: a file stands where it would go.
    WriteFileReplacing(dir.Path() + "taken", "a file");
    TTask nowhere;
    nowhere.FSaveDir = dir.Path() + "taken\\";
    nowhere.FFileName = "x.crv";
    // Both ways of saving must report the failure, and the file that blocks the folder must keep
    // its content.
    EXPECT_THROW(nowhere.Save(), EInOutError);
    EXPECT_THROW(nowhere.SaveToFile(dir.Path() + "taken\\x.crv"), EInOutError);
    EXPECT_EQ(ReadWholeFile(dir.Path() + "taken"), "a file");
}

TEST(TaskFile, SaveMakesAMissingSaveFolder)
{
    // A run whose start page failed wrote nothing: its save folder is not there yet.
    TTempDir dir;
    TTask t;
    // Two levels are absent here, site and copy within it, and the save has to make both.
    t.FSaveDir = dir.Path() + "site\\copy\\";
    t.FFileName = "site.crv";
    Add(t, "http://h/a.htm");
    ASSERT_NO_THROW(t.SaveToFile(dir.Path() + "site\\copy\\site.crv"));
    EXPECT_EQ(ReadWholeFile(dir.Path() + "site\\copy\\site.crv"), t.SaveToBytes());

    TTask other;
    other.FSaveDir = dir.Path() + "other\\";
    other.FFileName = "o.crv";
    Add(other, "http://h/b.htm");
    ASSERT_NO_THROW(other.Save());
    EXPECT_EQ(ReadWholeFile(dir.Path() + "other\\o.crv"), other.SaveToBytes());
}

TEST(TaskFile, OpeningRemovesWhatInterruptedSavesLeft)
{
    TTempDir dir;
    const std::string p = dir.Path() + "site.crv";
    TTask t;
    Add(t, "http://h/a.htm");
    t.SaveToFile(p);
    const std::string saved = ReadWholeFile(p);

    // A save killed before its rename leaves its temporary beside the task
    // file, and one killed between the two steps of the backup a second name
    // of the old file.
    EXPECT_EXIT(
        {
            TReplacingWrite out(p);
            out.Write(std::string(5000, 'x'));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The child process ended through std::_Exit, which runs no destructors, so the unfinished
    // write could not clean up after itself and its 5000 bytes are still there.
    ASSERT_EQ(ReadWholeFile(p + ".&new"), std::string(5000, 'x'));
    // The link is a second name for the same data; removing that name later must leave the task
    // file whole.
    ASSERT_TRUE(HardLinkFileAt(p, p + ".bak.&new"));

    TTask opened;
    ASSERT_NO_THROW(opened.LoadFromFile(p));
    EXPECT_EQ(opened.SaveToBytes(), saved);
    EXPECT_FALSE(FileExists(p + ".&new"));
    EXPECT_FALSE(FileExists(p + ".bak.&new"));
    EXPECT_EQ(ReadWholeFile(p), saved);

    // The temporary of a save that is still being written stays.
    {
        // This writer lives in the same process and has not finished, so the load below must tell
        // its temporary from an abandoned one by more than the name.
        TReplacingWrite running(p);
        running.Write("in progress");
        TTask again;
        ASSERT_NO_THROW(again.LoadFromFile(p));
        EXPECT_TRUE(FileExists(p + ".&new"));
    }
    // Leaving the block destroyed the writer without a commit: its temporary is gone and the task
    // file was not replaced.
    EXPECT_FALSE(FileExists(p + ".&new"));
    EXPECT_EQ(ReadWholeFile(p), saved);
}

namespace {

// The files below Folder, as local path texts relative to it, sorted.
std::vector<std::string> FilesBelow(const TTempDir& Folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Folder.Native())) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), Folder.Native()).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// A program ended amid a page's rewrite leaves the rewrite's temporary beside
// the intact page, and for a large page its transfer file too, while the task
// file records the page as saved. Opening the task removes them, and nothing
// that a live item or a running writer still needs. The items lie all in one
// folder (which the opening reads whole) or each in a folder of its own
// (whose few names it looks up one by one).
TEST(TaskFile, OpeningRemovesWhatInterruptedRewritesOfItemsLeft)
{
    struct Item {
        const char* name;
        const char* port;
        int32_t status;
        std::vector<const char*> files; // beside its local file, "" the file itself
    };
    const Item items[] = {
        {"saved", "", isSaved, {"", ".&new", "&part"}},   // a large page's rewrite
        {"rewritten", "", isSaved, {"", ".&new"}},        // a small page's rewrite
        {"pending", "", isWaiting, {"&part"}},            // resumed by the next transfer
        {"received", "", isDownloaded, {"&part"}},        // waits for its parse
        {"parsing", "", isDownloaded, {".&new"}},         // its parse was under way
        {"failed", "", isError, {"&part"}},               // resumed by a repair
        {"broken", "", isParseError, {"&part"}},          // parsed again by a repair
        {"locked", "", isSaved, {""}},                    // its writer runs (below)
        {"shared", "", isSaved, {"", "&part"}},           // the local file of a pending item too
        {"shared", ":81", isWaiting, {}},
    };
    struct Layout {
        bool folderEach;
        std::vector<std::string> after;
    } layouts[] = {
        {false,
         {"h\\broken.htm&part", "h\\failed.htm&part", "h\\locked.htm", "h\\locked.htm.&new", "h\\pending.htm&part",
          "h\\received.htm&part", "h\\rewritten.htm", "h\\saved.htm", "h\\shared.htm", "h\\shared.htm&part",
          "site.crv"}},
        {true,
         {"h\\broken\\index.html&part", "h\\failed\\index.html&part", "h\\locked\\index.html",
          "h\\locked\\index.html.&new", "h\\pending\\index.html&part", "h\\received\\index.html&part",
          "h\\rewritten\\index.html", "h\\saved\\index.html", "h\\shared\\index.html",
          "h\\shared\\index.html&part", "site.crv"}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.folderEach ? "a folder each" : "one folder");
        TTempDir dir;
        TTask t;
        t.FSaveDir = dir.Path();
        std::optional<TReplacingWrite> running;
        for (const Item& item : items) {
            const std::string name = item.name;
            const std::string url =
                "http://h" + std::string(item.port) + "/" + (layout.folderEach ? name + "/" : name + ".htm");
            const std::string file = dir.Path() + "h\\" + (layout.folderEach ? name + "\\index.html" : name + ".htm");
            ASSERT_GE(Add(t, url, item.status), 0) << url;
            ForceDirs(ExtractFileDir(file));
            for (const char* suffix : item.files) WriteFileReplacing(file + suffix, name + suffix);
            if (name == "locked") {
                running.emplace(file);
                running->Write("in progress");
            }
        }
        t.SaveToFile(dir.Path() + "site.crv");

        TTask opened;
        ASSERT_NO_THROW(opened.LoadFromFile(dir.Path() + "site.crv"));
        EXPECT_EQ(FilesBelow(dir), layout.after);
        EXPECT_EQ(opened.SaveToBytes(), t.SaveToBytes());
        running.reset();
    }
}

// Earlier versions named the temporary of a replacing write name.~PID.N.new:
// opening a task removes those of its file whose writer no longer runs, and
// nothing else.
TEST(TaskFile, OpeningRemovesTheOldFormOfStaleTemporaries)
{
    TTempDir dir;
    const std::string p = dir.Path() + "site.crv";
    TTask t;
    Add(t, "http://h/a.htm");
    t.SaveToFile(p);
    // No process has this number: beyond every system's largest.
    const std::string gone = "2147483647";
    // The test's own process certainly runs, so a temporary with its number counts as still in
    // use.
    const std::string running = std::to_string(::getpid());
    // A name is removed only if it is the task file or its .bak, then .~, a process number, a dot,
    // a second number and .new, with nothing after it. The last five rows each miss one part of
    // that form: a suffix too many, no second number, a letter before the digits, no process
    // number, an empty second number.
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"site.crv.~" + gone + ".1.new", true},
        {"site.crv.~" + gone + ".27.new", true},
        {"site.crv.bak.~" + gone + ".3.new", true},
        {"site.crv.~" + running + ".1.new", false},   // its writer runs
        {"other.crv.~" + gone + ".1.new", false},     // another file's
        {"index.html.~" + gone + ".1.new", false},    // a page's
        {"site.crv.~" + gone + ".1.new.x", false},
        {"site.crv.~" + gone + ".new", false},
        {"site.crv.~x" + gone + ".1.new", false},
        {"site.crv.~.1.new", false},
        {"site.crv.~" + gone + "..new", false},
    };
    for (const auto& c : cases) WriteFileReplacing(dir.Path() + c.name, "partial");
    ASSERT_TRUE(CreateDir(dir.Path() + "site.crv.~" + gone + ".9.new")); // a folder is no temporary

    TTask opened;
    ASSERT_NO_THROW(opened.LoadFromFile(p));
    // Comparing with !c.removed checks both directions: stale names must be gone and the others
    // must still exist.
    for (const auto& c : cases) EXPECT_EQ(FileExists(dir.Path() + c.name), !c.removed) << c.name;
    EXPECT_TRUE(DirectoryExists(dir.Path() + "site.crv.~" + gone + ".9.new"));
    EXPECT_TRUE(FileExists(p));
}

// Three threads add 400 pages each into the same 13 folders, d0 to d12, so they compete in making
// the same nodes while the main thread takes snapshots. A snapshot caught halfway through an add
// would have links that disagree, and the loader would refuse it.
TEST(TaskFile, SnapshotsTakenDuringAdditionsAreWholeFiles)
{
    TTask t;
    Add(t, "http://h/start.htm");
    std::vector<std::thread> adders;
    for (int k = 0; k < 3; ++k) {
        // k is copied because the loop changes it while the threads run; t is shared by reference
        // and must outlive them.
        adders.emplace_back([&t, k] {
            for (int i = 0; i < 400; ++i) {
                const int32_t r = Add(t, "http://h/d" + std::to_string(i % 13) + "/" + std::to_string(k) + "-" +
                                             std::to_string(i) + ".htm");
                // The threads share the redirect targets as well, since the target's URL depends
                // on i alone.
                t.SetRedirect(r, "http://h/r/" + std::to_string(i) + ".htm", TRedirectPhase::Transfer);
            }
        });
    }
    // Each snapshot is one consistent state of the table: it passes the loader's checks.
    for (int i = 0; i < 50; ++i) {
        TTask copy;
        EXPECT_NO_THROW(copy.LoadFromBytes(t.SaveToBytes(), "snapshot.crv"));
    }
    // Must be reached before the vector goes away: destroying a joinable thread ends the program.
    // That is why the loop above uses EXPECT and not ASSERT, which would return early.
    for (auto& th : adders) th.join();
    TTask last;
    EXPECT_NO_THROW(last.LoadFromBytes(t.SaveToBytes(), "snapshot.crv"));
}
