// A whole run against the local test server: download threads and the parse
// thread mirror a small site, and the copy on disk works offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/TaskRun.h"
#include "engine/RedirectStub.h"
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

std::string Page(const std::string& Body)
{
    return "<html><head><title>t</title></head><body>" + Body + "</body></html>";
}

// The local file a relative link of the page at PageLocal names ("" when it
// climbs above the save folder).
std::string ResolveLocal(const std::string& Save, const std::string& PageLocal, std::string Link)
{
    Link = Link.substr(0, Link.find('#'));
    std::vector<std::string> levels;
    std::string rest = PageLocal.substr(Save.size());
    for (size_t at; (at = rest.find('\\')) != std::string::npos; rest.erase(0, at + 1))
        levels.push_back(rest.substr(0, at));
    std::string name;
    for (size_t i = 0; i <= Link.size(); ++i) {
        if (i < Link.size() && Link[i] != '/') {
            name += Link[i];
            continue;
        }
        if (i == Link.size())
            break;
        if (name == "..") {
            if (levels.empty())
                return {};
            levels.pop_back();
        } else if (name != "." && !name.empty()) {
            levels.push_back(name);
        }
        name.clear();
    }
    std::string out = Save;
    for (const auto& l : levels)
        out += l + "\\";
    // Links carry "%" escapes for "%", blanks and high bytes.
    return out + UnescapeUrl(name);
}

// The href and src values of a page.
std::vector<std::string> LinksOf(const std::string& Text)
{
    std::vector<std::string> out;
    for (const std::string attr : {"href=\"", "src=\""}) {
        for (size_t at = Text.find(attr); at != std::string::npos; at = Text.find(attr, at + 1)) {
            const size_t begin = at + attr.size();
            const size_t end = Text.find('"', begin);
            if (end != std::string::npos)
                out.push_back(Text.substr(begin, end - begin));
        }
    }
    return out;
}

TEST(MirrorSite, WholeSiteOffline)
{
    ResetSettings();
    Settings().SysCookies = false;
    SetPaceScale(0.0);

    TTestHttpServer server;
    const std::string outside = "http://outside.invalid/x.htm";
    server.SetFile("/site/index.htm",
                   Page("<link rel=\"stylesheet\" href=\"css/s.css?v=3\"><script src=\"js/app.js\"></script>"
                        "<img src=\"img/logo.gif\"><a href=\"frames.htm\">frames</a>"
                        "<a href=\"sub/deep/page.htm#part\">deep</a><a href=\"old.htm\">old</a>"
                        "<a href=\"moved.htm\">moved</a><a href=\"q.asp?id=1&x=2\">query</a>"
                        "<a href=\"sub/\">sub</a><a href=\"" + outside + "\">outside</a>"
                        "<a href=\"/\">root</a>"),
                   "Tue, 15 Nov 1994 12:45:26 GMT");
    server.SetFile("/site/css/s.css?v=3", "body { background: white; }\n");
    server.SetFile("/site/js/app.js", "document.write('<img src=\"img/fromjs.gif\">');\n");
    server.SetFile("/site/img/logo.gif", std::string("GIF89a\0\1\2", 9));
    server.SetFile("/site/img/fromjs.gif", "GIF89a-js");
    server.SetFile("/site/frames.htm",
                   "<html><frameset><frame src=\"left.htm\"><frame src=\"sub/right.htm\"></frameset></html>");
    server.SetFile("/site/left.htm", Page("<img src=\"img/logo.gif\"><a href=\"index.htm\">home</a>"));
    server.SetFile("/site/sub/right.htm", Page("<img src=\"../img/right.gif\">"));
    server.SetFile("/site/img/right.gif", "GIF89a-right");
    server.SetFile("/site/sub/deep/page.htm",
                   Page("<a href=\"../../index.htm\">up</a><img src=\"pic.gif\"><a href=\"../../q.asp?id=1&x=2\">q</a>"));
    server.SetFile("/site/sub/deep/pic.gif", "GIF89a-deep");
    server.SetFile("/site/sub/", Page("<a href=\"deep/page.htm\">deep</a>"));
    server.SetRedirect("/site/old.htm", "/site/new.htm");
    server.SetFile("/site/new.htm", Page("<img src=\"img/logo.gif\">new"));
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
    settings.PageLink = plHost;
    settings.Filetype = ftPagesAndPictures;
    const auto made = MakeNewTask(server.Url("/site/index.htm"), save, "site.crv", settings);
    TTask& task = *made;

    TRecordingReports reports;
    {
        TRunner runner;
        ASSERT_TRUE(runner.StartRun(task, reports, TRunKind::Download, 4));
        ASSERT_TRUE(runner.WaitEnded(std::chrono::seconds(120))) << reports.Dump();
    }
    EXPECT_TRUE(task.FParseDone);
    EXPECT_EQ(reports.Count(TReportKind::ErrorLog), 0u) << reports.Dump();
    EXPECT_TRUE(server.RequestsFor("/x.htm").empty());

    // States: every address saved or redirected; each page parsed once.
    std::map<std::string, int32_t> states;
    std::set<std::string> expectedFiles = {save + "site.crv"}; // saved by the end of the run
    // Each redirected address leaves a stub page at its own local file (the
    // 302 and the Content-Location answer alike), which sends the browser on.
    std::set<std::string> stubs;
    for (int32_t i = 0; i < task.GetCount(); ++i) {
        if (!task.IsUrl(i))
            continue;
        const std::string url = task.GetUrl(i);
        const int32_t st = task.GetStatus(i);
        states[url] = st;
        EXPECT_TRUE(st == isSaved || st == isRedirected) << url << " state " << st;
        expectedFiles.insert(LocalFileOf(save, task.GetFinalUrl(i)));
        if (st == isRedirected) {
            stubs.insert(RedirectStubPath(save, url));
            expectedFiles.insert(RedirectStubPath(save, url));
        }
    }
    for (const std::string path : {"/site/index.htm", "/site/css/s.css?v=3", "/site/js/app.js", "/site/img/logo.gif",
                                   "/site/img/fromjs.gif", "/site/frames.htm", "/site/left.htm",
                                   "/site/sub/right.htm", "/site/img/right.gif", "/site/sub/deep/page.htm",
                                   "/site/sub/deep/pic.gif", "/site/sub/", "/site/new.htm", "/site/moved-real.htm",
                                   "/site/q.asp?id=1&x=2", "/"})
        EXPECT_EQ(states[server.Url(path)], isSaved) << path;
    EXPECT_EQ(states[server.Url("/site/old.htm")], isRedirected);
    EXPECT_EQ(states[server.Url("/site/moved.htm")], isRedirected);
    EXPECT_EQ(states.count(outside), 0u);

    // Every file written, and nothing else (no ".tmp" left, nothing outside the save folder).
    std::set<std::string> onDisk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp.Native())) {
        if (!e.is_regular_file())
            continue;
        std::string rel = std::filesystem::relative(e.path(), temp.Native()).string();
        for (char& c : rel)
            if (c == '/')
                c = '\\';
        onDisk.insert(temp.Path() + rel);
    }
    for (const auto& f : expectedFiles)
        EXPECT_TRUE(onDisk.count(f)) << "missing " << f;
    for (const auto& f : onDisk)
        EXPECT_TRUE(expectedFiles.count(f)) << "unexpected " << f;

    // Files hold the server's bytes; pages have every link local or absolute.
    EXPECT_EQ(ReadWholeFile(LocalFileOf(save, server.Url("/site/img/logo.gif"))), std::string("GIF89a\0\1\2", 9));
    EXPECT_EQ(ReadWholeFile(LocalFileOf(save, server.Url("/site/css/s.css?v=3"))), "body { background: white; }\n");
    const std::string index = ReadWholeFile(LocalFileOf(save, server.Url("/site/index.htm")));
    EXPECT_NE(index.find("href=\"" + outside + "\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"sub/deep/page.htm#part\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"css/s.css/v=3.css\""), std::string::npos) << index;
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
            const std::string target = ResolveLocal(save, f, link);
            EXPECT_FALSE(target.empty()) << link << " in " << f;
            EXPECT_TRUE(FileExists(target)) << link << " in " << f << " -> " << target;
        }
    }
    EXPECT_EQ(stubs.size(), 2u);
    for (const auto& stub : stubs) {
        const std::string text = ReadWholeFile(stub);
        const size_t at = text.find("0;url=");
        ASSERT_NE(at, std::string::npos) << stub;
        const size_t begin = at + 6;
        const std::string target = ResolveLocal(save, stub, text.substr(begin, text.find('"', begin) - begin));
        EXPECT_FALSE(target.empty()) << stub;
        EXPECT_TRUE(FileExists(target)) << stub << " -> " << target;
    }
    // The script's picture is made local against the page that includes it.
    EXPECT_EQ(ReadWholeFile(LocalFileOf(save, server.Url("/site/js/app.js"))),
              "document.write('<img src=\"img/fromjs.gif\">');\n");

    // The task file records the same states.
    ASSERT_NO_THROW(task.SaveToFile(save + "site.crv"));
    TTask loaded;
    ASSERT_NO_THROW(loaded.LoadFromFile(save + "site.crv"));
    ASSERT_EQ(loaded.GetCount(), task.GetCount());
    for (int32_t i = 0; i < task.GetCount(); ++i)
        EXPECT_EQ(loaded.GetStatus(i), task.GetStatus(i)) << task.GetUrl(i);

    SetPaceScale(1.0);
    ResetSettings();
}

} // namespace
