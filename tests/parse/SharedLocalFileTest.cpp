// A whole run with ten download threads and the parse thread over a site whose
// addresses come in pairs that share one local file ("dir/" and
// "dir/index.html", "%61.htm" and "a.htm", two spellings of a large file sent
// in ranges): no two transfers, and no transfer and a parse, may touch one
// local file at the same time, and every file must end as the server sent it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/TaskRun.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

namespace {

constexpr int kFolders = 6;
constexpr int kPages = 12;

// Pages carry some text, so that their parses take a while and received pages
// queue up for the parse thread.
std::string Page(const std::string& Marker, const std::string& Links)
{
    std::string text;
    for (int i = 0; i < 200; ++i) text += "<p>line " + std::to_string(i) + " of " + Marker + "</p>\n";
    return "<html><head><title>" + Marker + "</title></head><body>" + text + Links + "</body></html>";
}

std::string Anchor(const std::string& Href) { return "<a href=\"" + Href + "\">x</a>"; }
std::string Image(const std::string& Src) { return "<img src=\"" + Src + "\">"; }

std::string Bytes(size_t Size, unsigned Seed)
{
    std::string out(Size, '\0');
    unsigned v = Seed * 2654435761u + 1;
    for (auto& c : out) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return out;
}

// First byte offset of a "bytes=a-b" / "bytes=a-" header, -1 without one.
int64_t RangeFirst(const std::string& Range)
{
    if (Range.rfind("bytes=", 0) != 0) return -1;
    return std::stoll(Range.substr(6));
}

// Last byte offset asked for, -1 for an open end.
int64_t RangeLast(const std::string& Range)
{
    const size_t dash = Range.find('-');
    if (dash == std::string::npos || dash + 1 >= Range.size()) return -1;
    return std::stoll(Range.substr(dash + 1));
}

// Watches the GETs of the server: for every local file, how many are in
// flight at once, and whether a page of that file still waits for its parse
// (state 1) when a GET for it arrives.
class TTransferWatch {
public:
    TTransferWatch(const TTask& Task, std::string Save, std::string Base)
        : FTask(Task), FSave(std::move(Save)), FBase(std::move(Base))
    {
    }

    std::string LocalOf(const std::string& Target) const { return LocalFileOf(FSave, FBase + Target); }

    // Every target the server answers; the pairs that share a file are found here.
    void AddTarget(const std::string& Target)
    {
        std::lock_guard<std::mutex> hold(FLock);
        FTargetsOf[LocalOf(Target)].push_back(Target);
    }

    // Wraps a route so that its GETs are watched; each stays in flight for a
    // short while before its answer starts, so that an overlap is seen.
    TTestRoute Watched(TTestRoute Route)
    {
        TTestRoute plain = Route;
        Route.Handler = [this, plain](const TTestRequest& Req) {
            if (Req.Method == "GET") Enter(Req.Target);
            return plain;
        };
        return Route;
    }

    std::set<std::string> Faults() const
    {
        std::lock_guard<std::mutex> hold(FLock);
        return FFaults;
    }
    int MaxInFlight() const { return FMaxInFlight.load(); }
    std::map<std::string, std::vector<std::string>> TargetsByFile() const
    {
        std::lock_guard<std::mutex> hold(FLock);
        return FTargetsOf;
    }

private:
    void Enter(const std::string& Target)
    {
        const std::string local = LocalOf(Target);
        std::vector<std::string> sharing;
        {
            std::lock_guard<std::mutex> hold(FLock);
            const int now = ++FInFlight[local];
            if (now > FMaxInFlight) FMaxInFlight = now;
            if (now > 1) FFaults.insert("two transfers at once into " + local + " (" + Target + ")");
            sharing = FTargetsOf[local];
        }
        for (const auto& t : sharing) {
            const int32_t i = FTask.FindUrl(FBase + t);
            if (i >= 0 && FTask.GetStatus(i) == isDownloaded) {
                std::lock_guard<std::mutex> hold(FLock);
                FFaults.insert("GET " + Target + " while " + t + " waits for its parse in " + local);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        std::lock_guard<std::mutex> hold(FLock);
        --FInFlight[local];
    }

    const TTask& FTask;
    const std::string FSave;
    const std::string FBase;
    mutable std::mutex FLock;
    std::map<std::string, std::vector<std::string>> FTargetsOf;
    std::map<std::string, int> FInFlight;
    std::atomic<int> FMaxInFlight{0};
    std::set<std::string> FFaults;
};

TEST(SharedLocalFile, TenThreadsAndTheParseThreadNeverShareAFile)
{
    ResetSettings();
    Settings().SysCookies = false;
    SetPaceScale(0.01);

    TTempDir temp;
    const std::string save = temp.Path() + "mirror\\";
    ASSERT_TRUE(CreateDir(save));
    TTask task; // outlives the server, whose threads read it
    TTestHttpServer server;
    TTransferWatch watch(task, save, server.BaseUrl());

    // Target -> body; pages link both spellings of every pair.
    std::map<std::string, std::string> bodies;
    std::map<std::string, std::string> markers; // page target -> its marker text
    const std::string big = Bytes(150000, 7);
    const std::string pic = Bytes(5000, 3);
    const auto dirs = [](int k) { return "dir" + std::to_string(k % kFolders) + "/"; };
    const auto pages = [](int i) { return "p" + std::to_string(i % kPages) + ".htm"; };

    std::string indexLinks = Anchor("moved.htm") + Anchor("%61.htm") + Anchor("a.htm") + Anchor("big.zip") +
                             Anchor("%62ig.zip") + Image("img/pic.gif") + Image("img/%70ic.gif");
    for (int i = 0; i < kPages; ++i) indexLinks += Anchor(pages(i));
    for (int k = 0; k < kFolders; ++k) indexLinks += Anchor(dirs(k)) + Anchor(dirs(k) + "index.html");
    bodies["/index.htm"] = Page("start", indexLinks);
    markers["/index.htm"] = "start";

    for (int i = 0; i < kPages; ++i) {
        const std::string links = Anchor(dirs(i)) + Anchor(dirs(i + 1) + "index.html") +
                                  Anchor(dirs(i) + "index.html") + Anchor(dirs(i + 1)) +
                                  Anchor(i % 2 ? "%61.htm" : "a.htm") + Anchor(i % 2 ? "big.zip" : "%62ig.zip") +
                                  Image("img/i" + std::to_string(i) + ".gif") +
                                  Image(i % 2 ? "img/pic.gif" : "img/%70ic.gif") + Anchor(pages(i + 1)) +
                                  Anchor("index.htm");
        const std::string marker = "page " + std::to_string(i);
        bodies["/" + pages(i)] = Page(marker, links);
        markers["/" + pages(i)] = marker;
        bodies["/img/i" + std::to_string(i) + ".gif"] = Bytes(2000 + 37 * i, 100 + i);
    }
    for (int k = 0; k < kFolders; ++k) {
        const std::string marker = "folder " + std::to_string(k);
        const std::string body = Page(marker, Anchor("../" + pages(k)) + Anchor("../" + dirs(k + 1)) +
                                                  Anchor("../" + dirs(k + 2) + "index.html") +
                                                  Image("../img/pic.gif") + Image("../img/%70ic.gif"));
        for (const std::string& target : {"/" + dirs(k), "/" + dirs(k) + "index.html"}) {
            bodies[target] = body;
            markers[target] = marker;
        }
    }
    const std::string aPage = Page("page a", Anchor("big.zip") + Anchor("dir0/") + Anchor("dir0/index.html"));
    for (const char* target : {"/a.htm", "/%61.htm"}) {
        bodies[target] = aPage;
        markers[target] = "page a";
    }
    bodies["/big.zip"] = big;
    bodies["/%62ig.zip"] = big;
    bodies["/img/pic.gif"] = pic;
    bodies["/img/%70ic.gif"] = pic;

    for (const auto& [target, body] : bodies) {
        TTestRoute r;
        r.Body = body;
        // Slow enough that the transfers of a pair would overlap without their claims.
        r.ChunkBytes = body.size() > 20000 ? 4096 : 1024;
        r.ChunkDelayMs = 1;
        watch.AddTarget(target);
        server.SetRoute(target, watch.Watched(r));
    }
    server.SetRedirect("/moved.htm", "/dir1/index.html");

    // Every pair really shares one local file and is two items of the task.
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"/dir0/", "/dir0/index.html"}, {"/a.htm", "/%61.htm"}, {"/big.zip", "/%62ig.zip"},
             {"/img/pic.gif", "/img/%70ic.gif"}})
        ASSERT_EQ(watch.LocalOf(a), watch.LocalOf(b)) << a << " " << b;

    TTaskItem start = ZeroItem();
    start.Url.Set(server.Url("/index.htm"));
    start.OwnBase = 1;
    ASSERT_EQ(task.AddUrl(start), 0);
    task.FSaveDir = save;
    task.FFileName = "site.crv";
    task.FLevel = -1;
    task.FPageLink = plHost;
    task.FFiletype = ftEverything;

    TRecordingReports reports;
    {
        TRunner runner;
        ASSERT_TRUE(runner.StartRun(task, reports, TRunKind::Download, 10));
        const bool ended = runner.WaitEnded(std::chrono::seconds(120));
        ASSERT_TRUE(ended) << "the run did not end\n" << reports.Dump();
    }
    EXPECT_TRUE(task.FParseDone);
    EXPECT_EQ(reports.Count(TReportKind::ErrorLog), 0u) << reports.Dump();

    for (const auto& f : watch.Faults()) ADD_FAILURE() << f;
    EXPECT_EQ(watch.MaxInFlight(), 1);

    // Every address of the site is an item, each ended saved (the redirect redirected).
    std::set<std::string> expectedFiles = {save + "site.crv"};
    std::map<std::string, int32_t> states;
    for (int32_t i = 0; i < task.GetCount(); ++i) {
        if (task.IsUrl(i) != 1) continue;
        const std::string url = task.GetUrl(i);
        const int32_t st = task.GetStatus(i);
        states[url] = st;
        EXPECT_TRUE(st == isSaved || st == isRedirected) << url << " state " << st;
        expectedFiles.insert(LocalFileOf(save, task.GetFinalUrl(i)));
        if (st == isRedirected) expectedFiles.insert(LocalFileOf(save, url)); // its stub page
    }
    for (const auto& [target, body] : bodies) EXPECT_EQ(states[server.Url(target)], isSaved) << target;
    EXPECT_EQ(states[server.Url("/moved.htm")], isRedirected);
    EXPECT_EQ(states.size(), bodies.size() + 1) << reports.Dump();

    // Files hold the server's bytes; pages are whole, rewritten copies.
    for (const auto& [target, body] : bodies) {
        const std::string local = watch.LocalOf(target);
        ASSERT_TRUE(FileExists(local)) << target;
        const std::string got = ReadWholeFile(local);
        if (!markers.count(target)) {
            EXPECT_TRUE(got == body) << target << ": " << got.size() << " bytes, " << body.size() << " sent";
            continue;
        }
        EXPECT_EQ(got.rfind("<html><head><title>" + markers[target] + "</title>", 0), 0u) << target << "\n" << got;
        EXPECT_EQ(got.find("</html>"), got.size() - 7) << target << "\n" << got;
        EXPECT_EQ(got.find("<html>", 1), std::string::npos) << target << "\n" << got;
    }

    // The two spellings of the large file came in two whole runs of pieces,
    // never mixed: each piece follows the previous one of the same address.
    int64_t next = -1;
    std::string runTarget;
    size_t runs = 0;
    std::string mixed;
    for (const auto& r : server.Requests()) {
        if (r.Method != "GET" || watch.LocalOf(r.Target) != watch.LocalOf("/big.zip")) continue;
        const int64_t first = RangeFirst(r.Range);
        if (first < 0) {
            mixed = r.Target + " without a range";
            break;
        }
        if (first == 0 && next >= 0) {
            mixed = "a transfer of " + r.Target + " began while " + runTarget + " stood at " + std::to_string(next);
            break;
        }
        if (first != 0 && (r.Target != runTarget || first != next)) {
            mixed = "piece " + r.Range + " of " + r.Target + " after " + runTarget + " stood at " + std::to_string(next);
            break;
        }
        if (first == 0) {
            runTarget = r.Target;
            ++runs;
        }
        const int64_t last = RangeLast(r.Range);
        next = last < 0 || last + 1 >= static_cast<int64_t>(big.size()) ? -1 : last + 1;
    }
    EXPECT_EQ(mixed, "");
    if (mixed.empty()) {
        EXPECT_EQ(runs, 2u); // one whole transfer per spelling
        EXPECT_EQ(next, -1);
    }

    // Nothing but the task file and the host's folder in the save folder,
    // nothing outside it, no transfer file left.
    namespace fs = std::filesystem;
    std::set<std::string> onDisk;
    for (const auto& e : fs::recursive_directory_iterator(temp.Native())) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), temp.Native()).string();
        for (char& c : rel)
            if (c == '/') c = '\\';
        onDisk.insert(temp.Path() + rel);
        EXPECT_FALSE(rel.ends_with("&part")) << rel;
    }
    for (const auto& f : onDisk) {
        EXPECT_TRUE(f == save + "site.crv" || f.rfind(save + "127.0.0.1\\", 0) == 0) << f;
        EXPECT_TRUE(expectedFiles.count(f)) << "unexpected " << f;
    }
    for (const auto& f : expectedFiles) EXPECT_TRUE(onDisk.count(f)) << "missing " << f;

    SetPaceScale(1.0);
    ResetSettings();
}

} // namespace
