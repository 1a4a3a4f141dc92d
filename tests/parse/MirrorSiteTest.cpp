// A whole run against the local test server: download threads and the parse
// thread mirror a small site, and the copy on disk works offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/TaskRun.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/Pacing.h"
#include "task/NewTask.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

namespace {

// The frame around Body carries no href or src of its own, so LinksOf finds in a saved page just
// the links that came from Body.
std::string Page(const std::string& Body)
{
    return "<html><head><title>t</title></head><body>" + Body + "</body></html>";
}

// The local file a relative link of the page at PageLocal names ("" when it
// climbs above the save folder).
std::string ResolveLocal(const std::string& Save, const std::string& PageLocal, std::string Link)
{
    // The fragment names no file. Without a "#", find gives npos and substr keeps the whole link.
    Link = Link.substr(0, Link.find('#'));
    std::vector<std::string> levels;
    // PageLocal has to start with Save, and Save has to end in a backslash. The rest then starts
    // at the host folder, and levels can be glued back onto Save further down.
    std::string rest = PageLocal.substr(Save.size());
    for (size_t at; (at = rest.find('\\')) != std::string::npos; rest.erase(0, at + 1))
        levels.push_back(rest.substr(0, at));
    std::string name;
    // Walks the link one segment at a time. For "../img/right.gif" on that page, ".." pops sub,
    // img is pushed, and right.gif stays in name, which gives site\img\right.gif under the host
    // folder.
    for (size_t i = 0; i <= Link.size(); ++i) {
        if (i < Link.size() && Link[i] != '/') {
            name += Link[i];
            continue;
        }
        // The last segment is the file name, so it must stay in name and not become a level.
        if (i == Link.size())
            break;
        // The dot check sees the segment before it is unescaped. A folder stored as "&.." is
        // linked as "%26..", which is not "..", and so goes in as an ordinary level.
        if (name == "..") {
            // Nothing is left to pop, so the link leaves the save folder. The empty result is what
            // the callers test for.
            if (levels.empty())
                return {};
            levels.pop_back();
        } else if (name != "." && !name.empty()) {
            // Empty and "." segments add no level, so "a//b" and "a/./b" both name a\b.
            levels.push_back(UnescapeUrl(name));
        }
        name.clear();
    }
    std::string out = Save;
    for (const auto& l : levels)
        out += l + "\\";
    // Links carry "%" escapes for "%", "&", blanks and high bytes.
    return out + UnescapeUrl(name);
}

// The href and src values of a page.
std::vector<std::string> LinksOf(const std::string& Text)
{
    std::vector<std::string> out;
    for (const std::string attr : {"href=\"", "src=\""}) {
        // Finds double-quoted, lower-case attributes only. The results are grouped by attribute,
        // with the href values ahead of the src values whatever their order in the page, and lists
        // compared with this one must follow that order.
        for (size_t at = Text.find(attr); at != std::string::npos; at = Text.find(attr, at + 1)) {
            const size_t begin = at + attr.size();
            const size_t end = Text.find('"', begin);
            // A value with no closing quote is left out.
            if (end != std::string::npos)
                out.push_back(Text.substr(begin, end - begin));
        }
    }
    return out;
}

// Every file below Root, as local path texts.
std::set<std::string> FilesBelow(const TTempDir& Root)
{
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root.Native())) {
        if (!e.is_regular_file())
            continue;
        std::string rel = std::filesystem::relative(e.path(), Root.Native()).string();
        // The file system may hand back "/" as its separator. The expected names are written with
        // backslashes, so both sides must use the same form to compare equal.
        for (char& c : rel)
            if (c == '/')
                c = '\\';
        files.insert(Root.Path() + rel);
    }
    return files;
}

// Save + each of Names.
std::set<std::string> Under(const std::string& Save, const std::vector<std::string>& Names)
{
    // Names are appended directly, so Save must end in a backslash here too.
    std::set<std::string> out;
    for (const auto& n : Names)
        out.insert(Save + n);
    return out;
}

// A whole download run of Task: download threads and the parse thread to the end.
void RunToTheEnd(TTask& Task, TRecordingReports& Reports)
{
    // A failed ASSERT in this helper ends the helper, not the test that called it. The caller goes
    // on to its own checks, which then fail as well.
    TRunner runner;
    ASSERT_TRUE(runner.StartRun(Task, Reports, TRunKind::Download, 4));
    // The limit turns a run that hangs into a failure, and the recorded reports show how far it
    // got.
    ASSERT_TRUE(runner.WaitEnded(std::chrono::seconds(120))) << Reports.Dump();
}

TEST(MirrorSite, WholeSiteOffline)
{
    // Settings and the pace scale are shared by the tests of this process. They are set at the
    // start as well as put back at the end, because a failed ASSERT in an earlier test skips its
    // last lines.
    ResetSettings();
    Settings().SysCookies = false;
    // Pauses are multiplied by this scale, so 0 takes them out of the run.
    SetPaceScale(0.0);

    TTestHttpServer server;
    // The .invalid domain is reserved and does not resolve, so the link can only stay as it is.
    const std::string outside = "http://outside.invalid/x.htm";
    // Each link stands for one case: queries with and without a dot, a fragment, two kinds of
    // moved address, a folder address, a foreign host and the site root. The other files can be
    // reached only by parsing what these links bring in.
    server.SetFile("/site/index.htm",
                   Page("<link rel=\"stylesheet\" href=\"css/s.css?v=3\"><script src=\"js/app.js\"></script>"
                        "<link rel=\"stylesheet\" href=\"css/theme.css?2022.1\">"
                        "<script src=\"js/lib.js?v=1.2\"></script>"
                        "<img src=\"img/logo.gif\"><a href=\"frames.htm\">frames</a>"
                        "<a href=\"sub/deep/page.htm#part\">deep</a><a href=\"old.htm\">old</a>"
                        "<a href=\"moved.htm\">moved</a><a href=\"q.asp?id=1&x=2\">query</a>"
                        "<a href=\"sub/\">sub</a><a href=\"" + outside + "\">outside</a>"
                        "<a href=\"/\">root</a>"),
                   "Tue, 15 Nov 1994 12:45:26 GMT");
    server.SetFile("/site/css/s.css?v=3", "body { background: white; }\n");
    // The picture is served from /site/img/, not /site/js/img/, because the script's text is
    // resolved against the page that includes it. The relative link is therefore already right for
    // the copy, and the script is expected back unchanged.
    server.SetFile("/site/js/app.js", "document.write('<img src=\"img/fromjs.gif\">');\n");
    server.SetFile("/site/css/theme.css?2022.1", "h1 { color: navy; }\n");
    server.SetFile("/site/js/lib.js?v=1.2", "var version = 1.2;\n");
    // The length is given because the body holds a zero byte. Built from the literal alone, the
    // string would end after "GIF89a"; 9 counts those six and the three bytes that follow.
    server.SetFile("/site/img/logo.gif", std::string("GIF89a\0\1\2", 9));
    server.SetFile("/site/img/fromjs.gif", "GIF89a-js");
    // The two frame pages are linked from nowhere else on the site, apart from this frameset, and
    // right.gif only from right.htm. A frame that is not followed shows up as missing files.
    server.SetFile("/site/frames.htm",
                   "<html><frameset><frame src=\"left.htm\"><frame src=\"sub/right.htm\"></frameset></html>");
    server.SetFile("/site/left.htm", Page("<img src=\"img/logo.gif\"><a href=\"index.htm\">home</a>"));
    server.SetFile("/site/sub/right.htm", Page("<img src=\"../img/right.gif\">"));
    server.SetFile("/site/img/right.gif", "GIF89a-right");
    // Links back to the start page make a cycle, and the query page is named here from two folders
    // deeper than on the start page. One saved file must be reached through two different relative
    // links.
    server.SetFile("/site/sub/deep/page.htm",
                   Page("<a href=\"../../index.htm\">up</a><img src=\"pic.gif\"><a href=\"../../q.asp?id=1&x=2\">q</a>"));
    server.SetFile("/site/sub/deep/pic.gif", "GIF89a-deep");
    server.SetFile("/site/sub/", Page("<a href=\"deep/page.htm\">deep</a>"));
    // No page links to new.htm, so it can arrive only through this redirect.
    server.SetRedirect("/site/old.htm", "/site/new.htm");
    server.SetFile("/site/new.htm", Page("<img src=\"img/logo.gif\">new"));
    // This address answers with a body but names another address in Content-Location. It is
    // expected to end as redirected, with the named address saved as an item of its own.
    TTestRoute moved;
    moved.Body = Page("moved");
    moved.Headers = {{"Content-Location", "/site/moved-real.htm"}};
    server.SetRoute("/site/moved.htm", moved);
    server.SetFile("/site/moved-real.htm", Page("<a href=\"index.htm\">home</a>real"));
    server.SetFile("/site/q.asp?id=1&x=2", Page("<a href=\"index.htm\">home</a>"));
    server.SetFile("/", Page("root"));

    TTempDir temp;
    const std::string save = temp.Path() + "mirror\\";
    ASSERT_TRUE(CreateDir(save));
    TNewTaskSettings settings;
    // Limits links to the start host, which keeps the outside address out of the task.
    settings.PageLink = plHost;
    settings.Filetype = ftPagesAndPictures;
    const auto made = MakeNewTask(server.Url("/site/index.htm"), save, "site.crv", settings);
    TTask& task = *made;

    TRecordingReports reports;
    RunToTheEnd(task, reports);
    // Set when the parse thread has gone through the whole list, and left false when it is stopped
    // early.
    EXPECT_TRUE(task.FParseDone);
    EXPECT_EQ(reports.Count(TReportKind::ErrorLog), 0u) << reports.Dump();
    EXPECT_TRUE(server.RequestsFor("/x.htm").empty());

    // States: every address saved or redirected; each page parsed once.
    std::map<std::string, int32_t> states;
    for (int32_t i = 0; i < task.GetCount(); ++i) {
        if (!task.IsUrl(i))
            continue;
        const std::string url = task.GetUrl(i);
        const int32_t st = task.GetStatus(i);
        // Keyed by the full address, so the checks below look paths up through server.Url.
        states[url] = st;
        EXPECT_TRUE(st == isSaved || st == isRedirected) << url << " state " << st;
    }
    for (const std::string path : {"/site/index.htm", "/site/css/s.css?v=3", "/site/js/app.js", "/site/img/logo.gif",
                                   "/site/img/fromjs.gif", "/site/frames.htm", "/site/left.htm",
                                   "/site/sub/right.htm", "/site/img/right.gif", "/site/sub/deep/page.htm",
                                   "/site/sub/deep/pic.gif", "/site/sub/", "/site/new.htm", "/site/moved-real.htm",
                                   "/site/q.asp?id=1&x=2", "/", "/site/css/theme.css?2022.1", "/site/js/lib.js?v=1.2"})
        EXPECT_EQ(states[server.Url(path)], isSaved) << path;
    // The real redirect and the Content-Location answer must end in the same state.
    EXPECT_EQ(states[server.Url("/site/old.htm")], isRedirected);
    EXPECT_EQ(states[server.Url("/site/moved.htm")], isRedirected);
    // Uses count because the lookups with [] above would insert a missing address with state 0.
    EXPECT_EQ(states.count(outside), 0u);

    // Every file written, and nothing else (no ".tmp" left, nothing outside
    // the save folder). Each redirected address leaves a stub page at its own
    // local file (the 302 and the Content-Location answer alike).
    const std::set<std::string> stubs = Under(save, {"127.0.0.1\\site\\old.htm", "127.0.0.1\\site\\moved.htm"});
    // The "?" and "&" of an address start new folder levels, and an extension for the content is
    // added at the end: /site/q.asp?id=1&x=2 becomes q.asp\id=1\x=2.html. The ".1" of
    // theme.css?2022.1 does not count as one, so that name still gets ".css". An address ending in
    // "/" becomes index.html.
    const std::set<std::string> expectedFiles = Under(save, {
        "site.crv", // saved by the end of the run
        "127.0.0.1\\index.html",
        "127.0.0.1\\site\\index.htm",
        "127.0.0.1\\site\\css\\s.css\\v=3.css",
        "127.0.0.1\\site\\css\\theme.css\\2022.1.css",
        "127.0.0.1\\site\\js\\app.js",
        "127.0.0.1\\site\\js\\lib.js\\v=1.2.js",
        "127.0.0.1\\site\\img\\logo.gif",
        "127.0.0.1\\site\\img\\fromjs.gif",
        "127.0.0.1\\site\\img\\right.gif",
        "127.0.0.1\\site\\frames.htm",
        "127.0.0.1\\site\\left.htm",
        "127.0.0.1\\site\\sub\\index.html",
        "127.0.0.1\\site\\sub\\right.htm",
        "127.0.0.1\\site\\sub\\deep\\page.htm",
        "127.0.0.1\\site\\sub\\deep\\pic.gif",
        "127.0.0.1\\site\\new.htm",
        "127.0.0.1\\site\\old.htm",
        "127.0.0.1\\site\\moved-real.htm",
        "127.0.0.1\\site\\moved.htm",
        "127.0.0.1\\site\\q.asp\\id=1\\x=2.html",
    });
    // Walks the whole temporary folder rather than save, so a file written beside "mirror" is
    // found too.
    const std::set<std::string> onDisk = FilesBelow(temp);
    // Two one-way loops in place of one comparison of the sets, so that a failure names the file.
    for (const auto& f : expectedFiles)
        EXPECT_TRUE(onDisk.count(f)) << "missing " << f;
    for (const auto& f : onDisk)
        EXPECT_TRUE(expectedFiles.count(f)) << "unexpected " << f;

    // Files hold the server's bytes; pages have every link local or absolute.
    EXPECT_EQ(ReadWholeFile(save + "127.0.0.1\\site\\img\\logo.gif"), std::string("GIF89a\0\1\2", 9));
    EXPECT_EQ(ReadWholeFile(save + "127.0.0.1\\site\\css\\s.css\\v=3.css"), "body { background: white; }\n");
    EXPECT_EQ(ReadWholeFile(save + "127.0.0.1\\site\\css\\theme.css\\2022.1.css"), "h1 { color: navy; }\n");
    EXPECT_EQ(ReadWholeFile(save + "127.0.0.1\\site\\js\\lib.js\\v=1.2.js"), "var version = 1.2;\n");
    const std::string index = ReadWholeFile(save + "127.0.0.1\\site\\index.htm");
    // The foreign link must still be absolute, since it has no local file to point to.
    EXPECT_NE(index.find("href=\"" + outside + "\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"sub/deep/page.htm#part\""), std::string::npos) << index;
    // Style sheets and scripts open offline as their types: their names end in their extensions.
    EXPECT_NE(index.find("href=\"css/s.css/v=3.css\""), std::string::npos) << index;
    // The "?" of the address has become "/", matching the folder on disk. A "?" left in the link
    // would be read as a query when the page is opened from disk.
    EXPECT_NE(index.find("href=\"css/theme.css/2022.1.css\""), std::string::npos) << index;
    EXPECT_NE(index.find("src=\"js/lib.js/v=1.2.js\""), std::string::npos) << index;
    for (const auto& f : onDisk) {
        // Links inside script files and style sheets resolve against the page that includes them.
        if (!ExtInList(f, HtmlExts) || ExtInList(f, ".js;.css;"))
            continue;
        const std::string text = ReadWholeFile(f);
        for (const auto& link : LinksOf(text)) {
            if (link.rfind("http://", 0) == 0) {
                EXPECT_EQ(link, outside) << f;
                continue;
            }
            // The link is followed from the folder of the page that holds it, as a browser would
            // do offline.
            const std::string target = ResolveLocal(save, f, link);
            EXPECT_FALSE(target.empty()) << link << " in " << f;
            EXPECT_TRUE(FileExists(target)) << link << " in " << f << " -> " << target;
        }
    }
    // A stub's target stands in a refresh text and not directly after href=" or src=", so the loop
    // above does not cover it.
    for (const auto& stub : stubs) {
        const std::string text = ReadWholeFile(stub);
        const size_t at = text.find("0;url=");
        ASSERT_NE(at, std::string::npos) << stub;
        // 6 is the length of "0;url="; the target runs from there to the closing quote.
        const size_t begin = at + 6;
        const std::string target = ResolveLocal(save, stub, text.substr(begin, text.find('"', begin) - begin));
        EXPECT_FALSE(target.empty()) << stub;
        EXPECT_TRUE(FileExists(target)) << stub << " -> " << target;
    }
    // The script's picture is made local against the page that includes it.
    EXPECT_EQ(ReadWholeFile(save + "127.0.0.1\\site\\js\\app.js"),
              "document.write('<img src=\"img/fromjs.gif\">');\n");

    // The task file records the same states.
    ASSERT_NO_THROW(task.SaveToFile(save + "site.crv"));
    // A fresh task, so that what is compared comes from the file and not from memory.
    TTask loaded;
    ASSERT_NO_THROW(loaded.LoadFromFile(save + "site.crv"));
    // The counts must agree first, because the loop uses one index for both tasks.
    ASSERT_EQ(loaded.GetCount(), task.GetCount());
    for (int32_t i = 0; i < task.GetCount(); ++i)
        EXPECT_EQ(loaded.GetStatus(i), task.GetStatus(i)) << task.GetUrl(i);

    SetPaceScale(1.0);
    ResetSettings();
}

TEST(MirrorSite, HostileLinksStayInTheirOwnFiles)
{
    ResetSettings();
    Settings().SysCookies = false;
    SetPaceScale(0.0);

    TTestHttpServer server;
    // "//x/p.htm" is a path on the start host whose first level is empty; its
    // picture lies on another host. The two query addresses hold dot levels
    // that would climb onto the start page and onto /sub/page.htm.
    const std::string picture = server.Url("localhost", "/pic/i.gif");
    server.SetFile("/", Page("<a href=\"//x/p.htm\">x</a><a href=\"/x?../index.html\">q1</a>"
                             "<a href=\"/y?../../sub/page.htm\">q2</a><a href=\"sub/page.htm\">sub</a>start"));
    server.SetFile("//x/p.htm", Page("<img src=\"" + picture + "\">x page"));
    TTestRoute gif;
    gif.Body = "GIF89a-other-host";
    server.SetRoute("localhost", "/pic/i.gif", gif);
    // The query is registered exactly as linked. If the dots were folded away before the request,
    // this page would not be found.
    server.SetFile("/x?../index.html", Page("query one"));
    server.SetFile("/y?../../sub/page.htm", Page("query two"));
    server.SetFile("/sub/page.htm", Page("the sub page"));

    TTempDir temp;
    // The folder is not created here, unlike in the test above, so the files below also show that
    // it gets made on the way.
    const std::string save = temp.Path() + "copy\\";
    TNewTaskSettings settings;
    settings.PageLink = plHost;
    settings.Filetype = ftPagesAndPictures;
    // Lets the picture on the other host in although page links are held to the start host.
    settings.PicAnyWhere = true;
    const auto made = MakeNewTask(server.Url("/"), save, "site.crv", settings);
    TTask& task = *made;
    TRecordingReports reports;
    RunToTheEnd(task, reports);
    EXPECT_EQ(reports.Count(TReportKind::ErrorLog), 0u) << reports.Dump();
    // Shows that the picture was really requested, before anything is concluded from its file and
    // link.
    ASSERT_FALSE(server.RequestsFor("/pic/i.gif").empty()) << reports.Dump();

    // Dot levels out of a query are stored as "&..", which is an ordinary folder name. With a
    // plain ".." the path x\..\index.html would be the start page's own file.
    const std::set<std::string> expectedFiles = Under(save, {
        "site.crv",
        "127.0.0.1\\index.html",
        "127.0.0.1\\x\\p.htm",
        "127.0.0.1\\x\\&..\\index.html",
        "127.0.0.1\\y\\&..\\&..\\sub\\page.htm",
        "127.0.0.1\\sub\\page.htm",
        "localhost\\pic\\i.gif",
    });
    // Again the whole temporary folder, so a file that climbed out of "copy" would be listed as
    // unexpected.
    const std::set<std::string> onDisk = FilesBelow(temp);
    for (const auto& f : expectedFiles)
        EXPECT_TRUE(onDisk.count(f)) << "missing " << f;
    for (const auto& f : onDisk)
        EXPECT_TRUE(expectedFiles.count(f)) << "unexpected " << f;

    // The rewritten links, followed from the files on disk, reach those files.
    const auto text = [&save](const std::string& Name) {
        // A missing file reads as empty text, so the checks below fail with their own messages.
        return FileExists(save + Name) ? ReadWholeFile(save + Name) : std::string();
    };
    // The "&" of a folder name is written as "%26" in links. From x\p.htm the two ".." leave x and
    // then the host folder, which ends exactly at the save folder, and localhost is entered from
    // there.
    const std::map<std::string, std::vector<std::string>> links = {
        {"127.0.0.1\\index.html",
         {"x/p.htm", "x/%26../index.html", "y/%26../%26../sub/page.htm", "sub/page.htm"}},
        {"127.0.0.1\\x\\p.htm", {"../../localhost/pic/i.gif"}},
    };
    for (const auto& [page, expected] : links) {
        EXPECT_EQ(LinksOf(text(page)), expected) << page;
        // Follows the links found in the file, not the expected list, so a wrong link is also
        // reported with the place it leads to.
        for (const auto& link : LinksOf(text(page))) {
            const std::string target = ResolveLocal(save, save + page, link);
            EXPECT_FALSE(target.empty()) << link << " in " << page << " climbs out of the save folder";
            EXPECT_TRUE(FileExists(target)) << link << " in " << page << " -> " << target;
        }
    }

    // Each page is its own: nothing wrote over the start page or the sub page.
    EXPECT_NE(text("127.0.0.1\\index.html").find("start"), std::string::npos);
    // Each body has wording of its own, so a page overwritten by another is noticed even though
    // its file still exists.
    EXPECT_NE(text("127.0.0.1\\sub\\page.htm").find("the sub page"), std::string::npos);
    EXPECT_NE(text("127.0.0.1\\x\\&..\\index.html").find("query one"), std::string::npos);
    EXPECT_NE(text("127.0.0.1\\y\\&..\\&..\\sub\\page.htm").find("query two"), std::string::npos);
    // Compared whole, because a picture is stored without any rewriting.
    EXPECT_EQ(text("localhost\\pic\\i.gif"), "GIF89a-other-host");

    // Puts the shared pace and settings back for the tests that follow.
    SetPaceScale(1.0);
    ResetSettings();
}

} // namespace
