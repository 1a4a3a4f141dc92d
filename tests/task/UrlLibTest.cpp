/*
 * Checks, mostly through tables of input and expected output, how URLs become local file names,
 * how links are resolved and rewritten, and which hosts are accepted. SplitUrl is the hub: it cuts
 * a URL into host, port, folder and file name, and LocalFileOf puts the save folder in front of
 * those parts. NormalizeLink turns a link found on a page into an absolute address, and
 * MakeLocalLink turns such an address into a relative path between two saved files, so a changed
 * naming rule in SplitUrl has to be matched in the MakeLocalLink tables too. The tests share no
 * mutable state and may run in any order; the ForceDirs test is the one that works on disk, inside
 * a temporary folder.
 */
#include "task/UrlLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSys.h"
#include "tests/support/TempDir.h"
#include "text/UrlHost.h"

namespace {

// Has no closing "/", so a case brings its own: "" tests the bare host and "/" the root. The lower
// case matters as well, because host names are compared by letter case when links are made local.
const std::string H = "http://www.h.com";

// One row for the SplitUrl tests that vary just the text after the host; the members are filled by
// position, so their order must match the tables.
struct TSplitCase {
    std::string path; // text after the host
    // Folder below the host folder, with "\" between levels. It is either empty or ends in "\", so
    // the file name can be appended directly.
    std::string dir;
    // Name within that folder. It can be empty: "/a/b*" ends in a character no file name may hold,
    // which closes the level "b" and leaves nothing after it.
    std::string file;
};

// Covers the basic naming rules. A "?" opens a folder level just as "/" does, so "/p.asp?x=1" is
// saved as "x=1.html" in the folder "p.asp". Without this, the page and its query variants would
// compete for one name. Escapes are decoded before the text is cut at bad characters, which is why
// "/a%2Fb.htm" yields the folder "a", and they are decoded once, so "%2541" ends as "%41".
TEST(SplitUrl, LocalFoldersAndNames)
{
    // Extensions follow the path before the "?". "/s.css?f=a.js" becomes "f=a.js.css" because
    // another static extension does not count, while "/js/app.JS?v=3.js" gains nothing since its
    // ending already matches in any letter case. A query ending in "/" first gets the index name
    // and then the extension: "index.html.css". The row built with a length of 12 needs that
    // count, as a plain literal would end at its first zero byte.
    const std::vector<TSplitCase> cases = {
        {"", "", "index.html"},
        {"/", "", "index.html"},
        {"/a/b/", "a\\b\\", "index.html"},
        {"/a/b/c.htm", "a\\b\\", "c.htm"},
        {"/p.asp", "", "p.asp.html"},
        {"/p.asp?x=1", "p.asp\\", "x=1.html"},
        {"/a/b/p.asp?id=1&x=2", "a\\b\\p.asp\\id=1\\", "x=2.html"},
        {"/p.php?f=a.htm", "p.php\\", "f=a.htm"},
        {"/page.htm?x=1.5", "page.htm\\", "x=1.5.html"},
        {"/a:b/c.htm", "a\\b\\", "c.htm"},
        {"/dir%20x/f%20y.htm", "dir x\\", "f y.htm"},
        {"/a%2Fb.htm", "a\\", "b.htm"},
        {"/a%3Fb.htm", "a\\", "b.htm"},
        {"/a%5Cb.htm", "a\\", "b.htm"},
        {"/100%25.htm", "", "100%.htm"},
        {"/%2541.htm", "", "%41.htm"},
        {"/%E4%B8%AD.htm", "", "\xE4\xB8\xAD.htm"},
        {"/a/b*", "a\\b\\", ""},
        {"/a/b?", "a\\b\\", ".html"},
        {"/x/?a=1", "x\\\\", "a=1.html"},
        {"/a///b/x.htm", "a\\\\b\\", "x.htm"},
        {"/p.asp#s", "", "p.asp#s"},
        // A static file behind a query keeps its extension.
        {"/a/b.htm?p=1", "a\\b.htm\\", "p=1.htm"},
        {"/css/site.css?v=3", "css\\site.css\\", "v=3.css"},
        {"/js/app.JS?v=3.js", "js\\app.JS\\", "v=3.js"},
        {"/s.css?a/b", "s.css\\a\\", "b.css"},
        {"/css/site.css?v=3/", "css\\site.css\\v=3\\", "index.html.css"},
        {"/a.html?x/", "a.html\\x\\", "index.html"},
        // Whatever dots the query holds, a style sheet or script behind it ends
        // in its path's extension; HTML pages and server pages get ".html".
        {"/_static/pydoctheme.css?2022.1", "_static\\pydoctheme.css\\", "2022.1.css"},
        {"/app.js?v=1.2", "app.js\\", "v=1.2.js"},
        {"/theme.CSS?1.0", "theme.CSS\\", "1.0.CSS"},
        {"/feed.xml?v=1.5", "feed.xml\\", "v=1.5.xml"},
        {"/s.css?f=a.js", "s.css\\", "f=a.js.css"},
        {"/s.css?v=1.2/", "s.css\\v=1.2\\", "index.html.css"},
        {"/page.html?v=2.0", "page.html\\", "v=2.0.html"},
        {"/p.php?v=1.2", "p.php\\", "v=1.2.html"},
        {"/p.asp?f=a.css", "p.asp\\", "f=a.css"},
        // A "%" without two hexadecimal digits stays.
        {"/50%/x%zz.htm", "50%\\", "x%zz.htm"},
        {"/x%4", "", "x%4"},
        // Control bytes from decoding become "_", tabs blanks.
        {"/a%00b/c%0Ad.htm", "a_b\\", "c_d.htm"},
        {"/a%09b/c%09d.htm", "a b\\", "c d.htm"},
        {"/a\x7F/x.htm", "a_\\", "x.htm"},
        {std::string("/a\0b/c\0d.htm", 12), "a_b\\", "c_d.htm"},
    };
    // The path is streamed into each check because the rows share one source line; without it a
    // failure would not tell which row broke. EXPECT lets the remaining rows run.
    for (const auto& c : cases) {
        const TUrlParts p = SplitUrl(H + c.path);
        EXPECT_EQ(p.Host, "www.h.com") << c.path;
        EXPECT_EQ(p.Dir, c.dir) << c.path;
        EXPECT_EQ(p.FileName, c.file) << c.path;
    }
}

// A path segment that reads as ".." removes one folder, and at the host folder it has no effect,
// so "/a/../../x.exe" stays at "x.exe" directly below the host. The decision is made on the
// decoded segment, hence "%2E%2E" climbs too. "/a/b/.../x.htm" gives "a\" because the dots are
// judged as the file system would read them after trimming.
TEST(SplitUrl, DotLevelsStayInsideTheHostFolder)
{
    // In the last row the ".." before the "?" takes "a" away, and the empty query then forms the
    // name ".html"; without the "?" the same path gives "index.html".
    const std::vector<TSplitCase> cases = {
        {"/a/../../x.exe", "", "x.exe"},
        {"/a/%2E%2E/%2e%2e/x.htm", "", "x.htm"},
        {"/a/b/../c/./d.htm", "a\\c\\", "d.htm"},
        {"/../../../etc/passwd", "etc\\", "passwd"},
        // "%5C" and "%2F" split a segment: its dot levels are names, no steps up.
        {"/a/..%5C..%5Cx.htm", "a\\&..\\&..\\", "x.htm"},
        {"/a%2F..%2F..%2Fx.htm", "a\\&..\\&..\\", "x.htm"},
        // Names the file system reads as dot levels once it drops trailing dots and blanks.
        {"/a/b/.. /x.htm", "a\\", "x.htm"},
        {"/a/b/. /x.htm", "a\\b\\", "x.htm"},
        {"/a/b/.../x.htm", "a\\", "x.htm"},
        // A file name that is a dot level names the folder's index page.
        {"/a/b/.", "a\\b\\", "index.html"},
        {"/a/b/..", "a\\", "index.html"},
        {"/..", "", "index.html"},
        {"/a/%2E%2E", "", "index.html"},
        {"/a/..%20", "", "index.html"},
        {"/a/..?", "", ".html"},
    };
    for (const auto& c : cases) {
        const TUrlParts p = SplitUrl(H + c.path);
        EXPECT_EQ(p.Dir, c.dir) << c.path;
        EXPECT_EQ(p.FileName, c.file) << c.path;
    }
}

// Two rules meet here: dot levels before the "?" or "#" climb, those after it are renamed with a
// leading "&". "/a/../x?../y.htm" shows both: the first ".." removes "a", the second becomes the
// folder "&..", giving "x\&..\" and "y.htm". Dropping the "&" would let a query lead out of its
// page's folder.
TEST(SplitUrl, LevelsOfTheQueryAreNames)
{
    // A dot level of the query or the fragment never climbs: it becomes a
    // name that no path level can be ("&" always ends a level of a path).
    const std::vector<TSplitCase> cases = {
        {"/x?../index.html", "x\\&..\\", "index.html"},
        {"/y?../../sub/page.htm", "y\\&..\\&..\\sub\\", "page.htm"},
        {"/x?./a.htm", "x\\&.\\", "a.htm"},
        {"/a/?%2E%2E/x.htm", "a\\&..\\", "x.htm"},
        {"/a/b?/../x.htm", "a\\b\\&..\\", "x.htm"},
        {"/x?.. /a.htm", "x\\&.. \\", "a.htm"},
        {"/x#/../../index.html", "x#\\&..\\&..\\", "index.html"},
        {"/a/b.htm#/..", "a\\b.htm#\\", "&.."},
        {"/a/b.htm#/.", "a\\b.htm#\\", "&."},
        // Dot levels of the path before the query still resolve.
        {"/a/../x?../y.htm", "x\\&..\\", "y.htm"},
        {"/a/..?", "", ".html"},
        // An escaped "?" is part of the path; the level it splits off is a name.
        {"/a%3F../x.htm", "a\\&..\\", "x.htm"},
    };
    for (const auto& c : cases) {
        const TUrlParts p = SplitUrl(H + c.path);
        EXPECT_EQ(p.Dir, c.dir) << c.path;
        EXPECT_EQ(p.FileName, c.file) << c.path;
    }
}

// Whether a ".." climbs depends on where it came from, so segments must be told apart by "/"
// before they are split at bad characters. In "/y&../../sub/page.htm" the split makes "y" and
// "&..", then the whole segment ".." removes the "&.." again, leaving "y\sub\". One climb removes
// one folder, even if its segment gave two: "/a:b/../x.htm" keeps "a\".
TEST(SplitUrl, LevelsSplitAtABadCharacterAreNames)
{
    // Only the segments between the URL path's own "/" are dot segments; a
    // level that splitting a segment at a bad file character gives never
    // climbs, however it reads.
    const std::vector<TSplitCase> cases = {
        {"/a:../index.html", "a\\&..\\", "index.html"},
        {"/b*../sub/page.htm", "b\\&..\\sub\\", "page.htm"},
        {"/y&../../sub/page.htm", "y\\sub\\", "page.htm"},
        {"/x%3F../index.html", "x\\&..\\", "index.html"},
        {"/a|./b.htm", "a\\&.\\", "b.htm"},
        {"/a\"..\"/b.htm", "a\\&..\\", "b.htm"},
        {"/a<. >b.htm", "a\\&. \\", "b.htm"},
        {"/d/a:..", "d\\a\\", "&.."},
        {"/d/a*.", "d\\a\\", "&."},
        {"/d/a\\..\\x.htm", "d\\a\\&..\\", "x.htm"},
        {"/d/a%5C..", "d\\a\\", "&.."},
        // Whole segments still resolve, escaped or not, beside split ones.
        {"/a:b/../x.htm", "a\\", "x.htm"},
        {"/a/%2e%2E/b:../x.htm", "b\\&..\\", "x.htm"},
        {"/a/..?x", "", "x.html"},
        {"/a/b/..%3Fx", "a\\b\\&..\\", "x"},
    };
    for (const auto& c : cases) {
        const TUrlParts p = SplitUrl(H + c.path);
        EXPECT_EQ(p.Dir, c.dir) << c.path;
        EXPECT_EQ(p.FileName, c.file) << c.path;
    }
}

// Blanks around the URL are dropped and the host keeps its letter case. The port is the text after
// the first ":" of the authority, passed on unchecked, and "80" when there is none. A host that
// could not serve as a folder name, such as "..", is replaced by "_", so the saved path stays
// below the save folder.
TEST(SplitUrl, HostAndPort)
{
    // Needs its own row type because here the whole URL varies, along with the host and port that
    // the other SplitUrl tables hold fixed.
    struct TCase {
        std::string url, host, port, dir, file;
    };
    const std::vector<TCase> cases = {
        {"http://h:8080/x.htm", "h", "8080", "", "x.htm"},
        {"http://h/x.htm", "h", "80", "", "x.htm"},
        {"HTTP://Www.H.com/X.htm", "Www.H.com", "80", "", "X.htm"},
        {"http://h", "h", "80", "", "index.html"},
        {"  http://h/p.asp \t\r\n", "h", "80", "", "p.asp.html"},
        // No usable host: one fixed folder name.
        {"http:///x.htm", "_", "80", "", "x.htm"},
        {"http://:8080/x.htm", "_", "8080", "", "x.htm"},
        {"http://../x.htm", "_", "80", "", "x.htm"},
        {"http://./x.htm", "_", "80", "", "x.htm"},
        {"http://.. /x.htm", "_", "80", "", "x.htm"},
        {"http://a\\..\\b/x.htm", "_", "80", "", "x.htm"},
        {"http://a\x01/x.htm", "_", "80", "", "x.htm"},
        {"http://:x@evil.com/.bashrc", "_", "x@evil.com", "", ".bashrc"},
        // Other schemes have no host and no port; the path follows the first "/".
        {"ftp://h/a/b.htm", "_", "", "\\h\\a\\", "b.htm"},
        {"noslash", "_", "", "", "index.html"},
        {"x/y.htm", "_", "", "", "y.htm"},
    };
    for (const auto& c : cases) {
        const TUrlParts p = SplitUrl(c.url);
        EXPECT_EQ(p.Host, c.host) << c.url;
        EXPECT_EQ(p.Port, c.port) << c.url;
        EXPECT_EQ(p.Dir, c.dir) << c.url;
        EXPECT_EQ(p.FileName, c.file) << c.url;
    }
}

// A "%" that lacks two hexadecimal digits is copied and the scan goes on with the next character:
// in "%%41" the first "%" stays and "%41" becomes "A", giving "%A". Decoded text is not scanned
// again.
TEST(UnescapeUrl, DecodesOnceAndKeepsLoneEscapes)
{
    // The result for "%00" is built with an explicit length, since a literal "\0" would convert to
    // an empty string and the row would expect the wrong text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%2541", "%41"},       {"a%20b", "a b"}, {"%E4%B8%AD", "\xE4\xB8\xAD"}, {"%", "%"},
        {"%4", "%4"},           {"%G1", "%G1"},   {"%%41", "%A"},                {"%00", std::string(1, '\0')},
        {"%fF%Ff", "\xFF\xFF"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeUrl(in), out) << in;
}

// Returns -1 for anything that is no digit, so callers must test the sign before they combine two
// values. '\xC1' is 'A' with the top bit set; as a char it may be negative, and it must not pass
// as a digit or index a table out of range.
TEST(HexDigitValue, Digits)
{
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexDigitValue('G'), -1);
    EXPECT_EQ(HexDigitValue('\xC1'), -1);
}

TEST(ExtInList, Rules)
{
    // These strings hold the same text at other addresses, so the rows using them fail if a list
    // is recognised by its pointer. They must outlive the table, which keeps their c_str()
    // pointers.
    const std::string htmlCopy = HtmlExts;
    const std::string dynamicCopy = DynamicExts;
    struct TCase {
        std::string name;
        // Extensions written with the dot and a closing ";", as in ".gif;". The special rule for
        // "?" belongs to the HTML and server page lists: "a.png?x" is not in ".gif;".
        const char* list;
        bool in;
    };
    const std::vector<TCase> cases = {
        {"", HtmlExts, false},
        {"", DynamicExts, false},
        {"", StaticExts, false},
        {"", ImageExts, false},
        {"index.html", HtmlExts, true},
        {"index.html", DynamicExts, false},
        {"INDEX.HTML", StaticExts, true},
        {"a.nsf", StaticExts, true},
        // A "?" makes every name a page and a server page.
        {"a.gif?x", HtmlExts, true},
        {"a?x", DynamicExts, true},
        {"a.php?x", StaticExts, false},
        {"a.jpg?1", ImageExts, true},
        {"http://h/a.htm?x=1.5", StaticExts, false},
        // No "\" or ":" may follow the dot; "/" does not end the extension.
        {"a.htm\\b", HtmlExts, false},
        {"a.htm:b", StaticExts, false},
        {"http://www.h.com/x", ProgramExts, false},
        {"http://www.h.com", ProgramExts, true},
        {"a.", ImageExts, false},
        {"a.z", ArchiveExts, true},
        {"a.zip.", ArchiveExts, false},
        // The first and the last entry; a part of an entry is none.
        {"a.htm", HtmlExts, true},
        {"a.wml", HtmlExts, true},
        {"a.ht", HtmlExts, false},
        {"a.htmll", HtmlExts, false},
        {"a.SHTML", StaticExts, true},
        // A copy of a list is the list.
        {"a.gif?x", htmlCopy.c_str(), true},
        {"a.gif?x", dynamicCopy.c_str(), true},
        {"a.gif?x", ".gif;", true},
        {"a.png?x", ".gif;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtInList(c.name, c.list), c.in) << c.name << " in " << c.list;
}

// The number tells which list the name falls into, and -1 means none of them. "a?b" has no
// extension at all, yet it is kind 0, because a "?" makes a name a page.
TEST(FileKind, ByList)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"a.htm", 0}, {"a.JS", 0}, {"a.gif", 1}, {"a.JPEG", 1}, {"a.exe", 2}, {"a.gz", 3},
        {"a.pdf", 4}, {"a.mp3", -1}, {"", -1},  {"a?b", 0},     {"noext", -1},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(FileKind(name), kind) << name;
}

// Missing parents are created on the way, existing folders are accepted, and the closing "\" is
// optional: "h\c" creates "c" as well.
TEST(ForceDirs, CreatesEveryLevel)
{
    TTempDir tmp;
    ForceDirs(tmp.Path() + "h\\a\\b\\");
    EXPECT_TRUE(DirectoryExists(tmp.Path() + "h\\a\\b"));
    ForceDirs(tmp.Path() + "h\\a\\b\\"); // already there
    ForceDirs(tmp.Path() + "h\\c");
    EXPECT_TRUE(DirectoryExists(tmp.Path() + "h\\c"));

    // A file in the way is passed over without a report.
    WriteFileReplacing(tmp.Path() + "f", "x");
    // "f" is a file, so no folder can be made below it. The call still returns normally, which
    // means that success has to be read from the disk, as the next check does.
    ForceDirs(tmp.Path() + "f\\g\\");
    EXPECT_FALSE(DirectoryExists(tmp.Path() + "f\\g"));
}

TEST(LocalFileOf, JoinsSaveFolderAndParts)
{
    EXPECT_EQ(LocalFileOf("", "http://h/a/b.htm"), ".\\h\\a\\b.htm");
    EXPECT_EQ(LocalFileOf("S\\", "http://h:81/"), "S\\h\\index.html");
    EXPECT_EQ(LocalFileOf("S\\", "http:///../x"), "S\\_\\x");
}

// Accepts an address when its host can be read in one way: letters, digits, "-" and dots, with an
// optional port up to 65535. A ":" without digits after it is refused. Hyphens at the ends of a
// label pass.
TEST(HostIsPlain, Authorities)
{
    // The two long hosts lie on either side of the 253 limit: four labels of 61 bytes, four dots
    // and "com" make 251, while labels of 62 bytes make 255. In both, each label is within 63, so
    // the total decides. "0x7f.com" passes because a host is numeric by its last label, and "com"
    // is no number.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://www.a.com/", true},
        {"http://www.a.com", true},
        {"HTTP://A-1.b.COM/x", true},
        {"http://h:8080/x", true},
        {"http://10.0.0.1:65535/", true},
        {"http://h:/x", false},
        {"http://h:65536/", false},
        {"http://h:80x/", false},
        {"http://h:-1/", false},
        {"http:///x", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://:x@evil.com/.bashrc", false},
        {"http://www.a.com:x@evil.com/", false},
        {"http://u@h/", false},
        {"http://a_b.com/", false},
        {"http://h?x/", false},
        {"http://h#x/", false},
        {"http://h\\x/", false},
        {"http://h%2ecom/", false},
        {"http://h\xC3\xA9.com/", false},
        {"http://../x", false},
        {"http://./", false},
        {"ftp://h/", false},
        {"h/x", false},
        // Labels: none empty, at most 63 bytes, 253 in all.
        {"http://a..b/", false},
        {"http://.a.com/", false},
        {"http://a.com./", false},
        {"http://-a-.com/", true},
        {"http://" + std::string(63, 'a') + ".com/", true},
        {"http://" + std::string(64, 'a') + ".com/", false},
        {"http://" + std::string(61, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
             std::string(61, 'd') + ".com/", true},
        {"http://" + std::string(62, 'a') + "." + std::string(62, 'b') + "." + std::string(62, 'c') + "." +
             std::string(62, 'd') + ".com/", false},
        // Numbers: only the canonical dotted address, never a form a resolver
        // reads as another address.
        {"http://0.0.0.0/", true},
        {"http://255.255.255.255/", true},
        {"http://256.1.1.1/", false},
        {"http://1.2.3/", false},
        {"http://1.2.3.4.5/", false},
        {"http://127.1/", false},
        {"http://2130706433/", false},
        {"http://0x7f.1/", false},
        {"http://0x7f.0.0.1/", false},
        {"http://0177.0.0.1/", false},
        {"http://127.0.0.01/", false},
        {"http://1.2.3.0x4/", false},
        {"http://0x/", false},
        {"http://a.1/", false},
        {"http://0x7f.com/", true},
        {"http://1.a/", true},
        {"http://1e3/", true},
        {"http://0xg/", true},
    };
    for (const auto& [url, plain] : cases) EXPECT_EQ(HostIsPlain(url), plain) << url;
    // The same answers whatever was asked before: backwards, and each case
    // after a plain address and after the one before it.
    for (auto c = cases.rbegin(); c != cases.rend(); ++c) EXPECT_EQ(HostIsPlain(c->first), c->second) << c->first;
    // Asks for a plain address, row i, row i - 1 and row i again, so neighbouring rows are checked
    // in both orders. An answer kept from an earlier call and wrongly reused would show up here.
    for (size_t i = 0; i < cases.size(); ++i) {
        // ASSERT ends the test at once, because the checks after it rely on a plain address having
        // just been accepted.
        ASSERT_TRUE(HostIsPlain("http://www.a.com/"));
        EXPECT_EQ(HostIsPlain(cases[i].first), cases[i].second) << cases[i].first;
        // Row 0 has no predecessor, and i is unsigned, so i - 1 would wrap round to a huge index.
        if (i > 0) {
            EXPECT_EQ(HostIsPlain(cases[i - 1].first), cases[i - 1].second) << cases[i - 1].first;
            EXPECT_EQ(HostIsPlain(cases[i].first), cases[i].second) << cases[i].first;
        }
    }
}

// Fixes the order of the rules, since a host may break several. "a_b..com" is reported for its
// characters and not for its empty label, and 254 letters for the total length and not for the
// label length. Labels are judged from left to right: whichever comes first, the long or the empty
// one, gives the reason.
TEST(HostRefusal, SaysWhyByTheFirstRuleTheHostBreaks)
{
    const std::string longLabel(64, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://a.com/", ""},
        {"ftp://a.com/", "not an http:// address"},
        {"http:///x", "no host"},
        {"http://a_b..com/", "the host holds characters a host name cannot have"},
        {"http://" + std::string(254, 'a') + "/", "the host name is longer than 253 bytes"},
        {"http://a..b/", "the host name has an empty label"},
        {"http://.a/", "the host name has an empty label"},
        {"http://a./", "the host name has an empty label"},
        {"http://" + longLabel + "..b/", "a label of the host name is longer than 63 bytes"},
        {"http://a.." + longLabel + "/", "the host name has an empty label"},
        {"http://b." + longLabel + "/", "a label of the host name is longer than 63 bytes"},
        {"http://127.0.0.1/", ""},
        {"http://127.0.0.1.5/", "a numeric host that is not a dotted address of four decimal parts"},
        {"http://127.0.0.01/", "a numeric host that is not a dotted address of four decimal parts"},
        {"http://a.b:99999/", "bad port"},
    };
    for (const auto& [url, why] : cases) {
        const char* got = HostRefusal(url);
        // A null result means the host is accepted. It is mapped to an empty string for the
        // comparison, as building a std::string from a null pointer is undefined.
        EXPECT_EQ(got ? std::string(got) : std::string(), why) << url;
    }
}

// Letter case is ignored for letters and nothing more. '(' is 0x28 and "\x08" is 0x08, which
// differ from 'h' (0x68) just in the high bits, so a comparison that masks too many bits would
// accept them. ReadAuthority has to agree with StartsWithHttp on every row.
TEST(StartsWithHttp, TheSchemeInAnyLetterCaseAndNothingElse)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://h/", true},   {"HTTP://H/", true},   {"hTtP://", true},     {"http://", true},
        {"http:/", false},     {"http:\\\\h", false}, {"https://h/", false}, {"hxtp://h/", false},
        {"(ttp://h/", false},  {"\x08ttp://h/", false}, {"htt", false},    {"", false},
        {" http://h/", false}, {"ftp://h/", false},   {"http//h/", false},   {"httP:/h/", false},
    };
    for (const auto& [url, starts] : cases) {
        EXPECT_EQ(StartsWithHttp(url), starts) << url;
        EXPECT_EQ(ReadAuthority(url).IsHttp, starts) << url;
    }
}

TEST(ReadAuthority, TheTextBetweenSchemeAndFirstSlashCutAtColon)
{
    struct Case {
        const char* url;
        bool http;
        const char* host;
        bool hasPort;
        const char* port;
    } cases[] = {
        {"http://www.a.com/x/y.htm", true, "www.a.com", false, ""},
        {"HTTP://Www.A.com", true, "Www.A.com", false, ""},
        {"http://a.com:8080/x", true, "a.com", true, "8080"},
        {"http://a.com:/x", true, "a.com", true, ""},
        {"http://a.com:1:2/x", true, "a.com", true, "1:2"},
        {"http://a.com?q=1/x", true, "a.com?q=1", false, ""},
        {"http://user@a.com/", true, "user@a.com", false, ""},
        {"http:///x", true, "", false, ""},
        {" http://a.com/", false, "", false, ""},
        {"https://a.com/", false, "", false, ""},
        {"a.com/x", false, "", false, ""},
        {"", false, "", false, ""},
    };
    for (const auto& c : cases) {
        const TUrlAuthority a = ReadAuthority(c.url);
        EXPECT_EQ(a.IsHttp, c.http) << c.url;
        EXPECT_EQ(a.Host, c.host) << c.url;
        EXPECT_EQ(a.HasPort, c.hasPort) << c.url;
        EXPECT_EQ(a.Port, c.port) << c.url;
    }
}

// The last label is numeric if it is all decimal digits, or "0x" followed by hexadecimal digits or
// by nothing. So "a.1" is numeric in spite of its first label, while "1.a" and "1." are not.
// HostIsPlain then demands a full dotted address of such hosts.
TEST(HostIsNumeric, TheLastLabelDecides)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"10.0.0.1", true}, {"127.1", true}, {"2130706433", true}, {"a.1", true}, {"a.0x1F", true},
        {"0x", true},       {"a.com", false}, {"1.a", false},      {"1e3", false}, {"0xg", false},
        {"1.", false},      {"", false},
    };
    for (const auto& [host, numeric] : cases) EXPECT_EQ(HostIsNumeric(host), numeric) << host;
}

// A relative link replaces whatever follows the last "/" of the base, and leading "./" and "../"
// are resolved without climbing above the host. "//G/c.htm" is taken as a path on the base's host,
// and "?x=1" is attached to the folder, not to the page name. In "..\../c.htm" a single level is
// resolved; the remaining ".." stays in the address, and SplitUrl resolves it when the file is
// named.
TEST(NormalizeLink, AgainstAPage)
{
    const std::string base = H + "/a/b/page.htm";
    // Leading blanks are escaped and trailing ones dropped. A "\r\n" pair vanishes, while a lone
    // "\r" becomes "%0D". The literal "a\x01" "b.htm" is written in two pieces because 'b' is a
    // hexadecimal digit and would otherwise be read as part of the escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c.htm", "/a/b/c.htm"},
        {"./c.htm", "/a/b/c.htm"},
        {"../c.htm", "/a/c.htm"},
        {"..\\c.htm", "/a/c.htm"},
        {"../../../../c.htm", "/c.htm"},
        {"x\\y\\z.htm", "/a/b/x/y/z.htm"},
        {"..\\../c.htm", "/a/../c.htm"},
        {"./../c.htm", "/a/c.htm"},
        {".//c.htm", "/a/b//c.htm"},
        {"/c.htm", "/c.htm"},
        {"//G/c.htm", "//G/c.htm"},
        {"?x=1", "/a/b/?x=1"},
        {"c.htm#top", "/a/b/c.htm#top"},
        {"p.asp?a=1&amp;b=2", "/a/b/p.asp?a=1&b=2"},
        {"a b.htm", "/a/b/a%20b.htm"},
        {"  c.htm", "/a/b/%20%20c.htm"},
        {"c.htm  ", "/a/b/c.htm"},
        {"c.htm\r\nx", "/a/b/c.htmx"},
        // Other control bytes are escaped, as blanks are: the HTTP layer sends none.
        {"c.htm\rx", "/a/b/c.htm%0Dx"},
        {"a\tb.htm", "/a/b/a%09b.htm"},
        {"a\nb.htm", "/a/b/a%0Ab.htm"},
        {"a\x01" "b.htm?q=\x7F", "/a/b/a%01b.htm?q=%7F"},
        {"/x.htm#\x1Fy", "/x.htm#%1Fy"},
    };
    for (const auto& [link, path] : cases) {
        // Starts with text in it to show that the result replaces the old content and is not
        // appended to it.
        std::string abs = "junk";
        EXPECT_TRUE(NormalizeLink(link, base, abs)) << link;
        EXPECT_EQ(abs, H + path) << link;
    }
}

TEST(NormalizeLink, OtherFormsAndBases)
{
    struct TCase {
        std::string link, base;
        bool ok;
        std::string abs;
    };
    const std::string page = H + "/a/b/page.htm";
    const std::vector<TCase> cases = {
        {"/c.htm", "http://h:8080/a/p.htm", true, "http://h:8080/c.htm"},
        {"/c.htm", "  http://h/a/p.htm ", true, "http://h/c.htm"},
        {"HTTP://G.com/X.htm", page, true, "HTTP://G.com/X.htm"},
        {"http://g.com/a b", page, true, "http://g.com/a%20b"},
        {"c.htm", H + "/a/p.asp?x=1/2", true, H + "/a/p.asp?x=1/c.htm"},
        {"c.htm", "http://h", true, "http://h/c.htm"},
        {"../c.htm", "http://h", true, "http://h/c.htm"},
        {"#top", page, false, ""},
        {"", page, false, ""},
        {"https://g.com/", page, false, ""},
        {"ftp://g.com/x", page, false, ""},
        {"javascript:go()", page, false, ""},
        {"mailto:a@b.com", page, false, ""},
        {"  http://g.com/", page, false, ""},
        // A base that is not an "http://" URL.
        {"c.htm", "file.htm", true, "c.htm"},
        {"/c.htm", "file.htm", false, ""},
        // Authorities the HTTP client would read differently give no address.
        {"http://:x@evil.com/.bashrc", page, false, ""},
        {"http://www.h.com:x@evil.com/", page, false, ""},
        {"http:///x.htm", page, false, ""},
        {"http://a_b.com/", page, false, ""},
        {"http://g .com/", page, false, ""},
        {"c.htm", "http://u@h/a.htm", false, ""},
        {"/c.htm", "http://u@h/a.htm", false, ""},
        {"http://g.com:81/x", page, true, "http://g.com:81/x"},
        // A control byte of the path is escaped; one of the host refuses the address.
        {"http://g.com/a\tb", page, true, "http://g.com/a%09b"},
        {"http://g\t.com/a", page, false, ""},
        {"c\td.htm", "file.htm", true, "c%09d.htm"},
    };
    for (const auto& c : cases) {
        std::string abs = "junk";
        EXPECT_EQ(NormalizeLink(c.link, c.base, abs), c.ok) << c.link << " on " << c.base;
        EXPECT_EQ(abs, c.abs) << c.link << " on " << c.base;
    }
}

// Both functions must finish reading their arguments before they write the result, because callers
// may pass one string as input and output. Clearing the output first would destroy the link or the
// base.
TEST(NormalizeLink, OutputMayBeAnInput)
{
    std::string s = "../c.htm";
    EXPECT_TRUE(NormalizeLink(s, H + "/a/b/page.htm", s));
    EXPECT_EQ(s, H + "/a/c.htm");
    std::string base = H + "/a/b/page.htm";
    EXPECT_TRUE(NormalizeLink("/x.htm", base, base));
    EXPECT_EQ(base, H + "/x.htm");
    std::string t = H + "/a/x.htm";
    MakeLocalLink(t, H + "/a/b/page.htm", t);
    EXPECT_EQ(t, "../x.htm");
}

// "%" is left alone by EscapeSpaces, so text that is already escaped is not escaped twice.
// HexEscape writes two upper-case digits with a leading zero where needed: 0x0A gives "%0A".
TEST(NormalizeLink, Escapes)
{
    EXPECT_EQ(EscapeSpaces(" a  b "), "%20a%20%20b%20");
    EXPECT_EQ(EscapeSpaces("\xE4%"), "\xE4%");
    EXPECT_EQ(HexEscape(0x20), "%20");
    EXPECT_EQ(HexEscape(0xAF), "%AF");
    EXPECT_EQ(HexEscape(0x0A), "%0A");
}

TEST(MakeLocalLink, FromAPage)
{
    const std::string page = H + "/a/b/page.htm";
    const std::string G = "http://g.com";
    // "/x?../index.html" shows the whole path: SplitUrl gives the folder "x\&..\", the link climbs
    // twice from "a\b\", and "&" is escaped, giving "../../x/%26../index.html". Saved names hold
    // decoded bytes, so a literal "%" must become "%25" again or the browser would decode it once
    // more.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {H + "/a/b/c.htm", "c.htm"},
        {H + "/a/x/y.gif", "../x/y.gif"},
        {H + "/c.htm", "../../c.htm"},
        {H + "/a/b/c/d.htm", "c/d.htm"},
        {H + "/a/b/p.asp?id=1", "p.asp/id=1.html"},
        {H + "/a/b/c.htm#top", "c.htm#top"},
        {"http://www.h.com:81/a/b/c.htm", "c.htm"},
        {G + "/x/y.htm", "../../../g.com/x/y.htm"},
        {G + "/", "../../../g.com/index.html"},
        {"http://WWW.H.COM/a/b/c.htm", "../../../WWW.H.COM/a/b/c.htm"},
        {"mailto:a@b.com", "mailto:a@b.com"},
        {H + "/a/b/p.asp#s", "p.asp#s"},
        {H + "/a/b/p.asp?x=1#s", "p.asp/x=1#s.html"},
        {H + "/a/b/site.css?v=3", "site.css/v=3.css"},
        // Saved names are decoded bytes: escaped again so the browser opens that file.
        {H + "/a/b/100%25.htm", "100%25.htm"},
        {H + "/a/b/f%20y.htm", "f%20y.htm"},
        {H + "/%E4%B8%AD/x.htm", "../../%E4%B8%AD/x.htm"},
        {H + "/a/b/\xE4\xB8\xAD.htm", "%E4%B8%AD.htm"},
        // Empty levels have no folder on disk.
        {H + "/a///b/x.htm", "x.htm"},
        {H + "/a//x/y.gif", "../x/y.gif"},
        {H + "/x?../index.html", "../../x/%26../index.html"},
        {H + "/a/b/pydoctheme.css?2022.1", "pydoctheme.css/2022.1.css"},
        {H + "/a/b/it's.htm", "it%27s.htm"},
        // A "#" decoded from "%23" is part of the name; one of a fragment stays.
        {H + "/a/b/a%23b.htm", "a%23b.htm"},
        {H + "/a/b/%23/x.htm", "%23/x.htm"},
        {H + "/a/b/c.htm#x/y", "c.htm#x/y"},
    };
    for (const auto& [target, rel] : cases) {
        std::string r;
        MakeLocalLink(target, page, r);
        EXPECT_EQ(r, rel) << target;
    }
}

// Varies the page's depth. From "//x/p.htm" the folder text is "\x\", but it holds one real
// folder, so a link to another host climbs two levels, "x" and the host. Counting the separators
// would climb one too many and leave the save folder.
TEST(MakeLocalLink, OtherPages)
{
    struct TCase {
        std::string target, page, rel;
    };
    const std::vector<TCase> cases = {
        {H + "/x.htm", H + "/index.htm", "x.htm"},
        {H + "/a/x.htm", H + "/", "a/x.htm"},
        {"http://g.com/a/x.htm", H + "/", "../g.com/a/x.htm"},
        {H + "/x.htm", H + "/a/b/c/", "../../../x.htm"},
        // Empty levels have no folder on disk: the link counts the folders
        // there are, and to another host it climbs exactly to the save folder.
        {H + "/?a=1", H + "/index.htm", "a=1.html"},
        {H + "/x/?a=1", H + "/x/y.htm", "a=1.html"},
        {H + "/x/y.htm", H + "/x/?a=1", "y.htm"},
        {H + "//x/p.htm", H + "/", "x/p.htm"},
        {"http://localhost:8080/pic/i.gif", H + "//x/p.htm", "../../localhost/pic/i.gif"},
        {"http://g.com/i.gif", H + "/a//b///p.htm", "../../../g.com/i.gif"},
        {H + "/y.htm", H + "/a//p.htm", "../y.htm"},
        {H + "//y.htm", H + "/a/p.htm", "../y.htm"},
        {H + "/a//b/c.htm", H + "//a/b/p.htm", "c.htm"},
    };
    for (const auto& c : cases) {
        std::string r;
        MakeLocalLink(c.target, c.page, r);
        EXPECT_EQ(r, c.rel) << c.target << " from " << c.page;
    }
}

// HostOf drops the port and surrounding blanks and gives "" for addresses that are not http;
// DomainOf gives what follows the first dot, or "". SameHost compares these texts exactly, so two
// addresses without a host count as the same host, while "h" and "H" differ.
TEST(HostTests, HostDomainSameHost)
{
    EXPECT_EQ(HostOf("http://h:81/x"), "h");
    EXPECT_EQ(HostOf(" HTTP://H.com "), "H.com");
    EXPECT_EQ(HostOf("http://h"), "h");
    EXPECT_EQ(HostOf("mailto:a@b"), "");
    EXPECT_EQ(DomainOf("w.s.t"), "s.t");
    EXPECT_EQ(DomainOf(" a.b "), "b");
    EXPECT_EQ(DomainOf("t"), "");
    EXPECT_TRUE(SameHost("mailto:a", "mailto:b"));
    EXPECT_FALSE(SameHost("http://h/", "mailto:b"));
    EXPECT_TRUE(SameHost("http://h/a", "http://h:81/b"));
    EXPECT_FALSE(SameHost("http://h/", "http://H/"));
}

// Compares the hosts by what DomainOf leaves of them, so a short start host covers more: from
// "s.t" just "t" remains, and "w.o.t" is on its site, though it is not on that of "w.s.t".
TEST(HostTests, SameSite)
{
    struct TCase {
        std::string host, start;
        bool on;
    };
    const std::vector<TCase> cases = {
        {"x.s.t", "w.s.t", true},
        {"a.b.s.t", "w.s.t", true},
        {"s.t", "w.s.t", true},
        {"o.t", "w.s.t", true},
        {"w.xs.t", "w.s.t", true},
        {"w.o.t", "w.s.t", false},
        {"X.S.T", "w.s.t", true},
        {"A.B.S.T", "w.s.t", false},
        {"w.o.t", "s.t", true},
        {"a.t2.u", "s.t", true},
        {"w.o.u", "s.t", false},
        {"x", "w.s.t", false},
        // The start host is always on its own site, also without a dot.
        {"intranet", "intranet", true},
        {"INTRANET", "intranet", true},
        {"other", "intranet", false},
        {"a.intranet", "intranet", false},
        // An IP address is on the site only as the start host itself.
        {"10.0.0.1", "10.0.0.1", true},
        {"www.0.0.1.evil.com", "10.0.0.1", false},
        {"9.0.1", "www.0.1", false},
        {"10.0.0.2", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameSite("http://" + c.host + "/x.gif", "http://" + c.start + "/"), c.on)
            << c.host << " from " << c.start;
    }
    // Unlike SameHost, an address without a host is on no site, not even its own.
    EXPECT_FALSE(SameSite("mailto:a@w.s.t", "http://w.s.t/"));
    EXPECT_FALSE(SameSite("mailto:a", "mailto:a"));
}

// The start folder is taken from the start page's address and compared in whole levels, so
// "/a/bc/" is not inside "/a/b/". The port plays no part.
TEST(HostTests, InStartDir)
{
    struct TCase {
        std::string url, start;
        bool in;
    };
    const std::string start = H + "/a/b/index.htm";
    // The last two rows follow from SplitUrl making a folder of a page with a query:
    // "/a/page.asp?x=1" starts in "a\page.asp\", which holds the page's other queries but not
    // "/a/o.htm".
    const std::vector<TCase> cases = {
        {H + "/a/b/c/x.htm", start, true},
        {"http://www.h.com:81/a/b/x.htm", start, true},
        {H + "/a/b/", start, true},
        {H + "/a/bc/x.htm", start, false},
        {H + "/x.htm", start, false},
        {"http://g.com/a/b/x.htm", start, false},
        {H + "/a/page.asp?y=2", H + "/a/page.asp?x=1", true},
        {H + "/a/o.htm", H + "/a/page.asp?x=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(InStartDir(c.url, c.start), c.in) << c.url << " from " << c.start;
}

} // namespace
