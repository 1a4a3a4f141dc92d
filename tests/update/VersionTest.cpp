// Versions, list dates, version records and file dates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/FileDates.h"
#include "platform/FileVersion.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"
#include "update/Update.h"

namespace {

// The last-write time of a file in seconds since the epoch; -1 when missing.
std::time_t MTime(const std::string& native)
{
    struct stat st{};
    // Whole seconds only; the nanoseconds are dropped.
    return ::stat(native.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

void SetMTime(const std::string& native, std::time_t t)
{
    // Access time first, then modification time, both with zero nanoseconds.
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TFileVerInfo Info(TFileVersion version, TDateTime date)
{
    TFileVerInfo i;
    i.Version = version;
    i.Date = date;
    return i;
}

} // namespace

TEST(StrToVersion, Reads)
{
    struct TCase {
        const char* Text;
        TFileVersion Expected;
    };
    // MS holds the first two numbers and LS the last two, the earlier one in the high half. 70000
    // is 0x11170, of which 0x1170 stays; -1 becomes 0xFFFF.
    const TCase cases[] = {
        {"1.2.3.4", {0x00010002, 0x00030004}},
        {"0.0.0.0", {0, 0}},
        {"65535.65535.65535.65535", {0xFFFFFFFF, 0xFFFFFFFF}},
        {"70000.1.2.3", {0x11700001, 0x00020003}}, // the low 16 bits: 4464
        {"-1.0.0.1", {0xFFFF0000, 0x00000001}},
        {"+2.0.0.0", {0x00020000, 0}},
        {"01.002.0003.4", {0x00010002, 0x00030004}},
    };
    for (const TCase& c : cases) {
        TFileVersion v{7, 7};
        StrToVersion(c.Text, v);
        EXPECT_EQ(v.MS, c.Expected.MS) << c.Text;
        EXPECT_EQ(v.LS, c.Expected.LS) << c.Text;
    }
}

TEST(StrToVersion, EmptyTextLeavesTheVersion)
{
    TFileVersion v{5, 6};
    StrToVersion("", v);
    EXPECT_EQ(v, (TFileVersion{5, 6}));
}

TEST(StrToVersion, Failures)
{
    // Wrong part counts, empty parts, stray characters and spaces fail. So does 4294967296, one
    // past the 32-bit range, although 70000 above is accepted and cut.
    const char* const bad[] = {"1.2.3", "1.2.3.4.5", "1", "1..3.4", "a.b.c.d", "1.2.3.4 ", " 1.2.3.4", "1.2.3.x",
                               "1.2.3.", ".1.2.3", "1.2.3.4294967296", "1.2.3.-", "1,2,3,4"};
    for (const char* text : bad) {
        TFileVersion v{5, 6};
        EXPECT_THROW(StrToVersion(text, v), EConvertError) << text;
        // A failure must leave the version untouched, even when the first three parts were good,
        // as in "1.2.3.x".
        EXPECT_EQ(v, (TFileVersion{5, 6})) << text;
    }
}

TEST(VersionNewer, Table)
{
    struct TCase {
        TFileVersion Local, Remote;
        bool Newer;
    };
    const TCase cases[] = {
        {MakeFileVersion(1, 2, 3, 4), MakeFileVersion(1, 2, 3, 4), false},
        {MakeFileVersion(1, 2, 3, 4), MakeFileVersion(1, 2, 3, 5), true},
        {MakeFileVersion(1, 2, 3, 4), MakeFileVersion(1, 3, 0, 0), true},
        {MakeFileVersion(1, 2, 3, 4), MakeFileVersion(1, 1, 9, 9), false},
        {MakeFileVersion(2, 0, 0, 0), MakeFileVersion(1, 65535, 65535, 65535), false},
        {MakeFileVersion(1, 0, 0, 0), MakeFileVersion(65535, 0, 0, 0), true},
        {MakeFileVersion(1, 0, 0, 65535), MakeFileVersion(1, 0, 1, 0), true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(VersionNewer(c.Local, c.Remote), c.Newer) << VersionToStr(c.Local) << " / " << VersionToStr(c.Remote);
}

TEST(NeedUpdate, TheLocalVersionChoosesTheTest)
{
    // Dates count days from 30 December 1899, with the time of day as the fraction: 0.5 is noon.
    const TDateTime listed = 45413; // 1 May 2024
    struct TCase {
        const char* What;
        TFileVerInfo Local, Remote;
        bool Need;
    };
    const TCase cases[] = {
        {"newer listed version", Info(MakeFileVersion(1, 0, 0, 0), 50000), Info(MakeFileVersion(1, 0, 0, 1), 1), true},
        {"older listed version, later date", Info(MakeFileVersion(1, 0, 0, 1), 1), Info(MakeFileVersion(1, 0, 0, 0), 50000), false},
        {"listed without version", Info(MakeFileVersion(3, 0, 0, 0), 1), Info({}, 50000), false},
        {"no local version, written that day at noon", Info({}, listed + 0.5), Info(MakeFileVersion(9, 0, 0, 0), listed), false},
        {"no local version, written at midnight", Info({}, listed), Info({}, listed), false},
        {"no local version, written the day before", Info({}, listed - 0.01), Info({}, listed), true},
        {"local 0.0.1.0 goes by its date", Info(MakeFileVersion(0, 0, 1, 0), listed - 1), Info({}, listed), true},
        {"local 0.0.1.0 not older", Info(MakeFileVersion(0, 0, 1, 0), listed), Info(MakeFileVersion(0, 0, 9, 0), listed), false},
        {"missing local file", Info({}, 0), Info({}, 1), true},
    };
    for (const TCase& c : cases) EXPECT_EQ(NeedUpdate(c.Local, c.Remote), c.Need) << c.What;
}

TEST(ListDate, Reads)
{
    struct TCase {
        const char* Text;
        TDateTime Day;
    };
    // Both separators, leading zeros and outer spaces are accepted. Day 0 is the base date, and
    // 2000/2/29 checks the leap day of a century year.
    const TCase cases[] = {
        {"2024/5/1", 45413}, {"2024-05-01", 45413}, {" 2024/5/1 ", 45413}, {"1899/12/30", 0},
        {"1899/12/31", 1},   {"2000/2/29", 36585}, {"2024/12/31", 45657}, {"9999/12/31", 2958465},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(StrToListDate(c.Text), c.Day) << c.Text;
    }
    // Rejected are days that don't exist, such as 2023/2/29, mixed separators, two-digit years,
    // other orders of the parts, three-digit months and a trailing time.
    const char* const bad[] = {"",           "2024/5",     "2024/13/1", "2024/0/1",  "2023/2/29", "2024/4/31",
                               "2024/5/1/2", "2024/5-1",   "24/5/1",    "5/1/2024",  "2024.5.1",  "2024/5/x",
                               "0000/1/1",   "2024/005/1", "2024//1",   "2024/5/1 12:00"};
    for (const char* text : bad) EXPECT_THROW(StrToListDate(text), EConvertError) << text;
}

TEST(ListDate, Shows)
{
    EXPECT_EQ(ListDateToStr(45413), "2024/5/1");
    // The time of day is cut, not rounded: 45413.99 is still 1 May.
    EXPECT_EQ(ListDateToStr(45413.99), "2024/5/1");
    EXPECT_EQ(ListDateToStr(0), "1899/12/30");
    EXPECT_EQ(ListDateToStr(36585), "2000/2/29");
}

TEST(GetFileVersion, ReadsTheVersionRecord)
{
    EXPECT_EQ(GetFileVersion(CORVANE_STANDIN_V1), MakeFileVersion(1, 0, 0, 0));
    EXPECT_EQ(GetFileVersion(CORVANE_STANDIN_V2), MakeFileVersion(2, 0, 0, 0));
    EXPECT_EQ(VersionText(GetFileVersion(CORVANE_STANDIN_V2)), "2.0.0.0");
    // The test program itself carries no record.
    EXPECT_EQ(GetFileVersion("/proc/self/exe"), TFileVersion{});

    // A file without a record, a missing file and a folder all give the zero version instead of an
    // exception.
    TTempDir dir;
    std::ofstream(dir.Native() + "/plain.ini") << "[section]\nkey=value\n";
    EXPECT_EQ(GetFileVersion(dir.Native() + "/plain.ini"), TFileVersion{});
    EXPECT_EQ(GetFileVersion(dir.Native() + "/missing"), TFileVersion{});
    EXPECT_EQ(GetFileVersion(dir.Native()), TFileVersion{});
}

TEST(GetFileVersion, DamagedFilesGiveNoVersion)
{
    const std::string whole = ReadFile(CORVANE_STANDIN_V1);
    // The whole file must hold a readable record first, or the cuts below would prove nothing.
    ASSERT_EQ(ReadVersionRecord(whole), MakeFileVersion(1, 0, 0, 0));
    // Cut anywhere, the file is read without reading past its end.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{63}, size_t{64}, size_t{1000}, whole.size() / 2, whole.size() - 1}) {
        const TFileVersion v = ReadVersionRecord(std::string_view(whole).substr(0, cut));
        // A cut may lose the record or leave it whole; a half-read version such as 1.0 with wrong
        // low numbers fails.
        EXPECT_TRUE(v == TFileVersion{} || v == MakeFileVersion(1, 0, 0, 0)) << cut;
    }
    // A record with another signature is not ours.
    std::string changed = whole;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    const std::string sig("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8);
    const size_t at = changed.find(sig);
    // Stops here if the bytes aren't found, as npos would index past the end of the string.
    ASSERT_NE(at, std::string::npos);
    changed[at] = 'X';
    EXPECT_EQ(ReadVersionRecord(changed), TFileVersion{});
}

TEST(FileDates, LocalTimeToTheEvenSecond)
{
    struct TCase {
        const char* Zone;
        std::time_t MayNoon;     // 1 May 2024 12:00 local time, in seconds since the epoch
        std::time_t JanuaryNoon; // 15 January 2024 12:00 local time
    };
    // One wall-clock time in three zones. Shanghai's noon comes 28800 seconds before UTC's; New
    // York's comes 14400 after it in May and 18000 in January, so a fixed offset would fail.
    const TCase cases[] = {
        {kZoneUtc, 1714564800, 1705320000},
        {kZoneShanghai, 1714536000, 1705291200},
        {kZoneNewYork, 1714579200, 1705338000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Zone);
        // Must be set before the file dates are written or read, since both conversions depend on
        // the zone.
        const TScopedTimeZone zone(c.Zone);
        TTempDir dir;
        // Path() ends in its separator and Native() does not, hence the slash in the next line.
        const std::string file = dir.Path() + "f.txt";
        const std::string native = dir.Native() + "/f.txt";
        std::ofstream(native) << "x";
        const TDateTime noon = 45413.5;
        ASSERT_TRUE(FileSetDate(file, noon));
        EXPECT_EQ(MTime(native), c.MayNoon);
        EXPECT_EQ(FileAge(file), noon);
        // 12:00:03 reads as 12:00:02.
        ASSERT_TRUE(FileSetDate(file, noon + 3.0 / 86400));
        // The file keeps the odd second; the cut to an even one happens on reading.
        EXPECT_EQ(MTime(native), c.MayNoon + 3);
        // 2/86400 of a day has no exact binary form, so this compares within 1e-9 day, under a
        // tenth of a millisecond.
        EXPECT_NEAR(FileAge(file), noon + 2.0 / 86400, 1e-9);
        // A time written by another program reads in local time, winter time too.
        SetMTime(native, c.JanuaryNoon);
        EXPECT_EQ(FileAge(file), 45306.5);
        // A missing file reads as date 0, which NeedUpdate takes as older than a listed date, and
        // setting its date reports false.
        EXPECT_EQ(FileAge(dir.Path() + "missing.txt"), 0.0);
        EXPECT_FALSE(FileSetDate(dir.Path() + "missing.txt", noon));
    }
}

TEST(GetLocalFileInfo, CutsNameAndAddress)
{
    TTempDir dir;
    std::filesystem::create_directories(dir.Native() + "/bin");
    std::filesystem::copy_file(CORVANE_STANDIN_V2, dir.Native() + "/bin/app");
    // The backslash form reaches the same file as "bin/app" below. The fraction .25 is 06:00.
    ASSERT_TRUE(FileSetDate(dir.Path() + "bin\\app", 45413.25));
    const TProgramFolderFiles files(dir.Path());
    const TFileVerInfo info = GetLocalFileInfo(files, "bin/app", "bin/app");
    EXPECT_EQ(info.Version, MakeFileVersion(2, 0, 0, 0));
    EXPECT_EQ(info.Date, 45413.25);
    EXPECT_EQ(info.Name, "bin/app");
    // The date is the local one: 1 May 2024 06:00 in Shanghai is 22:00 UTC the day before.
    {
        const TScopedTimeZone zone(kZoneShanghai);
        SetMTime(dir.Native() + "/bin/app", 1714514400);
        EXPECT_EQ(GetLocalFileInfo(files, "bin/app", "bin/app").Date, 45413.25);
    }

    // Longer than both limits: Name keeps 63 characters and Url 255. No such file exists, so
    // version and date stay zero.
    const std::string longName(300, 'n');
    const TFileVerInfo missing = GetLocalFileInfo(files, longName, longName);
    EXPECT_EQ(missing.Version, TFileVersion{});
    EXPECT_EQ(missing.Date, 0.0);
    EXPECT_EQ(missing.Name, std::string(63, 'n'));
    EXPECT_EQ(missing.Url, std::string(255, 'n'));
}
