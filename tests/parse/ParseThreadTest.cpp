#include "parse/ParseThreadUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/PathClaims.h"
#include "platform/DateTime.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/Pacing.h"
#include "task/ItemFiles.h"
#include "task/Settings.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"

namespace {

const std::string H = "http://www.h.com";
const std::string Start = H + "/a/index.htm";

// A task with received pages on disk, and a parse thread over it. Items that
// the parse adds stay pending (no download threads run), so each test waits
// for the parse it expects and then stops the thread.
class ParseRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSettings();
        SetPaceScale(0.0);
        Task.FSaveDir = Dir.Path();
        Task.FLevel = -1;
        Task.FPageLink = plHost;
        Task.FFiletype = ftPagesAndPictures;
    }
    void TearDown() override
    {
        Thread.reset();
        SetPaceScale(1.0);
        ResetSettings();
    }

    int32_t AddItem(const std::string& Url, int32_t Status, int32_t Kind = ikPage, int32_t Level = 0,
                    int32_t ReferId = 0, bool OwnBase = true)
    {
        TTaskItem it = ZeroItem();
        it.Url.Set(Url);
        it.Status = Status;
        it.Kind = Kind;
        it.Level = Level;
        it.ReferId = ReferId;
        it.OwnBase = OwnBase ? 1 : 0;
        return Task.AddUrl(it);
    }
    // A received page: state 1 and its transfer file.
    int32_t AddPage(const std::string& Url, const std::string& Body, int32_t Kind = ikPage, int32_t Level = 0,
                    int32_t ReferId = 0, bool OwnBase = true)
    {
        const int32_t i = AddItem(Url, isDownloaded, Kind, Level, ReferId, OwnBase);
        WriteTmp(Url, Body);
        return i;
    }
    void WriteTmp(const std::string& Url, const std::string& Body)
    {
        const std::string transfer = Transfer(Url);
        ForceDirs(ExtractFileDir(transfer));
        WriteFileReplacing(transfer, Body);
    }
    std::string Local(const std::string& Url) const { return LocalFileOf(Dir.Path(), Url); }
    std::string Transfer(const std::string& Url) const { return ItemFilesOf(Dir.Path(), Url).Transfer; }
    std::string Saved(const std::string& Url) const { return ReadWholeFile(Local(Url)); }

    void StartThread(std::shared_ptr<TPathClaims> Claims = nullptr)
    {
        Thread = std::make_unique<ParseThread>(Task, Reports, DirsConfirmed, std::move(Claims));
        Thread->Start();
    }
    // Waits for Count success prompts, then stops the thread.
    void ParseAndStop(size_t Count = 1)
    {
        StartThread();
        EXPECT_TRUE(Reports.WaitFor(TReportKind::Prompt, Count, 20000)) << Reports.Dump();
        Thread->Stop();
        Thread->WaitFor();
    }
    // A task of a test's own, with the start page received.
    void MakeStartTask(TTask& T, int32_t Level, int32_t PageLink, int32_t Filetype, const std::string& Body)
    {
        T.FSaveDir = Dir.Path();
        T.FLevel = Level;
        T.FPageLink = PageLink;
        T.FFiletype = Filetype;
        TTaskItem it = ZeroItem();
        it.Url.Set(Start);
        it.Status = isDownloaded;
        it.OwnBase = 1;
        T.AddUrl(it);
        WriteTmp(Start, Body);
    }
    // Parses that task's start page with a thread of its own, then stops it.
    void ParseOnce(TTask& T, TRecordingReports& R)
    {
        ParseThread t(T, R, DirsConfirmed);
        t.Start();
        EXPECT_TRUE(R.WaitFor(TReportKind::Prompt, 1, 20000)) << R.Dump();
        t.Stop();
    }
    std::string LogLine(const std::string& Part) const
    {
        for (const auto& t : Reports.Texts(TReportKind::ParseLog))
            if (t.find(Part) != std::string::npos)
                return t;
        return {};
    }

    TTempDir Dir;
    TTask Task;
    TRecordingReports Reports;
    TEvent DirsConfirmed;
    std::unique_ptr<ParseThread> Thread;
};

TEST_F(ParseRun, StartPageRowsAndRewrites)
{
    const std::string body = "<html><head><link rel=stylesheet href=\"/css/s.css\">"
                             "<script src=\"js/app.js\"></script></head>"
                             "<body background=\"bg.gif\"><img src=\"p.gif\"><frame src=\"f.htm\">"
                             "<a href=\"b/c.htm#top\">c</a><a href=\"http://o.org/x.htm\">o</a>"
                             "<a href=\"index.htm\">self</a></body></html>";
    AddPage(Start, body);
    ParseAndStop();

    EXPECT_EQ(Task.GetStatus(0), isSaved);
    EXPECT_FALSE(FileExists(Transfer(Start)));
    EXPECT_EQ(Saved(Start), "<html><head><link rel=stylesheet href=\"../css/s.css\">"
                            "<script src=\"js/app.js\"></script></head>"
                            "<body background=\"bg.gif\"><img src=\"p.gif\"><frame src=\"f.htm\">"
                            "<a href=\"b/c.htm#top\">c</a><a href=\"http://o.org/x.htm\">o</a>"
                            "<a href=\"index.htm\">self</a></body></html>");

    struct TRow {
        std::string url;
        int32_t kind, level, refer;
        uint8_t ownBase;
    } rows[] = {
        {H + "/a/p.gif", ikImage, 0, 0, 1},     {H + "/a/bg.gif", ikImage, 0, 0, 1},
        {H + "/a/js/app.js", ikScript, 0, 0, 0}, {H + "/css/s.css", ikPage, 0, 0, 1},
        {H + "/a/f.htm", ikPage, 0, 0, 1},       {H + "/a/b/c.htm", ikPage, 1, 0, 1},
    };
    for (const auto& r : rows) {
        const int32_t i = Task.FindUrl(r.url);
        ASSERT_GE(i, 0) << r.url;
        const TTaskItem it = Task.GetItem(i);
        EXPECT_EQ(it.Status, isWaiting) << r.url;
        EXPECT_EQ(it.Kind, r.kind) << r.url;
        EXPECT_EQ(it.Level, r.level) << r.url;
        EXPECT_EQ(it.ReferId, r.refer) << r.url;
        EXPECT_EQ(it.OwnBase, r.ownBase) << r.url;
    }
    EXPECT_LT(Task.FindUrl("http://o.org/x.htm"), 0);

    const auto logs = Reports.Texts(TReportKind::ParseLog);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), "正在解析第0个," + Start);
    EXPECT_EQ(Reports.Texts(TReportKind::Prompt).front(), "成功解析第0个," + Start);
    const std::string done = LogLine("解析成功");
    EXPECT_EQ(done.rfind("Url=" + Start + "，源文件大小0字节，解析成功,用时time=", 0), 0u) << done;
    EXPECT_NE(done.find("秒新增6个链接，保存为a\\index.htm"), std::string::npos) << done;
}

// The saved page is the result alone, whether the rewrite made the page
// shorter or longer than the received body (a small page's transfer file is
// overwritten in place), and neither the transfer file nor a temporary stays.
TEST_F(ParseRun, SavedPageHoldsExactlyTheResult)
{
    struct TCase {
        std::string Url;
        std::string Body;
        std::string Saved;
    } cases[] = {
        {H + "/a/short.htm", "<a href=\"http://www.h.com/a/b/c.htm\">c</a>" + std::string(40, ' '),
         "<a href=\"b/c.htm\">c</a>" + std::string(40, ' ')},
        {H + "/a/b/long.htm", "<img src=\"/p.gif\">", "<img src=\"../../p.gif\">"},
        {H + "/a/same.htm", "<p>no links</p>", "<p>no links</p>"},
    };
    for (const TCase& c : cases)
        AddPage(c.Url, c.Body);
    StartThread();
    ASSERT_TRUE(Reports.WaitFor(TReportKind::Prompt, std::size(cases), 20000)) << Reports.Dump();
    Thread->Stop();
    Thread->WaitFor();
    for (const TCase& c : cases) {
        EXPECT_EQ(Saved(c.Url), c.Saved) << c.Url;
        EXPECT_FALSE(FileExists(Transfer(c.Url))) << c.Url;
        EXPECT_FALSE(FileExists(TemporaryOf(Local(c.Url)))) << c.Url;
    }
}

// An address that a page names in two groups is added by the first, at the
// page's level, so the depth limit does not hold back its later anchor.
TEST_F(ParseRun, FirstGroupDecidesAnAddressNamedTwice)
{
    Task.FLevel = 0;
    AddPage(Start, "<a href=\"p.gif\">p</a><a href=\"f.htm\">f</a><img src=\"p.gif\"><frame src=\"f.htm\">");
    ParseAndStop();
    EXPECT_EQ(Saved(Start), "<a href=\"p.gif\">p</a><a href=\"f.htm\">f</a><img src=\"p.gif\"><frame src=\"f.htm\">");
    const int32_t pic = Task.FindUrl(H + "/a/p.gif");
    const int32_t frame = Task.FindUrl(H + "/a/f.htm");
    ASSERT_GE(pic, 0);
    ASSERT_GE(frame, 0);
    EXPECT_EQ(Task.GetKind(pic), ikImage);
    EXPECT_EQ(Task.GetLevel(pic), 0);
    EXPECT_EQ(Task.GetKind(frame), ikPage);
    EXPECT_EQ(Task.GetLevel(frame), 0);
    EXPECT_NE(LogLine("解析成功").find("新增2个链接"), std::string::npos);
}

// The saved page takes the server's date of its final item, or the time of
// saving when it has none.
TEST_F(ParseRun, SavedPageTakesTheItemsDate)
{
    const TDateTime dated = 34653.5; // 15 Nov 1994, noon
    const int32_t withDate = AddPage(Start, "<p>dated</p>");
    Task.SetSizeAndDate(withDate, 12, dated);
    AddPage(H + "/a/nodate.htm", "<p>no date</p>");
    const TDateTime before = Now();
    ParseAndStop(2);
    EXPECT_NEAR(FileDateAt(Local(Start)), dated, 1.0 / 86400);
    EXPECT_GE(FileDateAt(Local(H + "/a/nodate.htm")), before - 2.0 / 86400);
}

// A page whose links grow it beyond four times its size and a megabyte keeps
// the rest of its links as they were, and says so.
TEST_F(ParseRun, GrowthCapIsLogged)
{
    std::string deep = H;
    std::string up;
    for (int i = 0; i < 25; ++i) {
        deep += "/d";
        up += "../";
    }
    deep += "/p.htm";
    std::string body;
    while (body.size() < 300000)
        body += "<a href=/>";
    AddPage(deep, body);
    ParseAndStop();
    EXPECT_EQ(Task.GetStatus(0), isSaved);
    const std::string saved = Saved(deep);
    EXPECT_LE(saved.size(), body.size() * 4 + (1u << 20));
    EXPECT_NE(saved.find("<a href=" + up + "index.html>"), std::string::npos);
    EXPECT_EQ(saved.substr(saved.size() - 10), "<a href=/>");
    EXPECT_NE(LogLine("解析警告:网页改写后超过大小上限,其余链接未改写,Url=" + deep), "");
}

// Links that will have no local file stay online; frames, scripts and link
// tags are taken at any depth and in every content mode.
TEST_F(ParseRun, RefusedLinksStayAbsolute)
{
    Task.FLevel = 0;
    Task.FFiletype = ftPagesOnly;
    AddPage(Start, "<img src=\"p.gif\"><a href=\"n.htm#x\">n</a><frame src=\"f.htm\"><script src=\"s.js\"></script>"
                   "<link rel=next href=\"p2.htm\">");
    ParseAndStop();
    EXPECT_EQ(Saved(Start), "<img src=\"http://www.h.com/a/p.gif\"><a href=\"http://www.h.com/a/n.htm#x\">n</a>"
                            "<frame src=\"f.htm\"><script src=\"s.js\"></script>"
                            "<link rel=next href=\"http://www.h.com/a/p2.htm\">");
    EXPECT_LT(Task.FindUrl(H + "/a/p.gif"), 0);
    EXPECT_LT(Task.FindUrl(H + "/a/n.htm"), 0);
    EXPECT_LT(Task.FindUrl(H + "/a/p2.htm"), 0);
    EXPECT_GE(Task.FindUrl(H + "/a/f.htm"), 0);
    EXPECT_GE(Task.FindUrl(H + "/a/s.js"), 0);
}

// Links built by the page's scripts follow the anchors' rule, and one that
// will not be fetched stays online.
TEST_F(ParseRun, ScriptBuiltLinksFollowTheAnchorRule)
{
    struct TCase {
        const char* what;
        int level;
        std::string path;
        bool added;
    } cases[] = {
        {"within the depth", -1, "/a/n.htm", true},
        {"beyond the depth", 0, "/a/n.htm", false},
        {"kind not taken", -1, "/a/x.zip", false},
    };
    for (const auto& c : cases) {
        TTask task;
        MakeStartTask(task, c.level, plHost, ftPagesAndPictures, "<script>window.open('" + c.path + "')</script>");
        TRecordingReports reports;
        ParseOnce(task, reports);
        const int32_t added = task.FindUrl(H + c.path);
        EXPECT_EQ(added >= 0, c.added) << c.what;
        if (added >= 0) {
            EXPECT_EQ(task.GetLevel(added), 1) << c.what;
            EXPECT_EQ(task.GetKind(added), ikPage) << c.what;
        }
        const std::string expected =
            c.added ? c.path.substr(3) : H + c.path; // "/a/n.htm" is "n.htm" from the start page
        EXPECT_EQ(ReadWholeFile(LocalFileOf(Dir.Path(), Start)), "<script>window.open('" + expected + "')</script>")
            << c.what;
        EXPECT_NE(reports.Texts(TReportKind::ParseLog).back().find(c.added ? "新增1个链接" : "新增0个链接"),
                  std::string::npos)
            << c.what;
    }
}

TEST_F(ParseRun, AnchorKindsByContentMode)
{
    struct TCase {
        int filetype;
        std::string path;
        bool added;
    } cases[] = {
        {ftPagesOnly, "/a/d/", true},          {ftPagesOnly, "/a/q.asp?x=1", true},
        {ftPagesOnly, "/a/doc.pdf", false},    {ftPagesAndPictures, "/a/doc.pdf", true},
        {ftPagesAndPictures, "/a/noext", false}, {ftEverything, "/a/noext", true},
        {ftPagesAndPictures, "/a/x.zip", false}, {ftEverything, "/a/x.zip", true},
    };
    for (const auto& c : cases) {
        TTask task;
        MakeStartTask(task, -1, plHost, c.filetype, "<a href=\"" + c.path + "\">x</a>");
        TRecordingReports reports;
        ParseOnce(task, reports);
        EXPECT_EQ(task.FindUrl(H + c.path) >= 0, c.added) << c.filetype << " " << c.path;
    }
}

TEST_F(ParseRun, LoadFailure)
{
    AddItem(Start, isDownloaded);
    StartThread();
    ASSERT_TRUE(Reports.WaitFor(TReportKind::ErrorLog, 2, 20000)) << Reports.Dump();
    Thread->WaitFor();
    const auto red = Reports.Texts(TReportKind::ErrorLog);
    EXPECT_EQ(red[0].rfind("解析载入错误信息=", 0), 0u) << red[0];
    EXPECT_EQ(red[1], "解析失败,Position=0,Url=" + Start);
    // Red lines of the parse thread's own: they leave the status bar alone.
    for (const TReportCall& c : Reports.CallsOf(TReportKind::ErrorLog))
        EXPECT_TRUE(c.Parse) << c.Text;
    EXPECT_EQ(Task.GetStatus(0), isError);
    EXPECT_EQ(Reports.Count(TReportKind::Prompt), 0u);
    EXPECT_TRUE(Task.FParseDone);
}

// The pause after a failed page ends on Stop: the thread goes on with its
// red lines and ends, long before the pause would be over.
TEST_F(ParseRun, StopEndsThePauseAfterAFailure)
{
    SetPaceScale(10.0); // the 2000 ms pause lasts 20 s
    AddItem(Start, isDownloaded); // no transfer file: a load failure
    StartThread();
    // The pause is the one wait of this thread on the task's run signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Task.RunWake().Waiters() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Task.RunWake().Waiters(), 1) << Reports.Dump();
    EXPECT_EQ(Reports.Count(TReportKind::ErrorLog), 0u);
    Thread->Stop();
    EXPECT_TRUE(Reports.WaitFor(TReportKind::ErrorLog, 2, 5000)) << Reports.Dump();
    Thread->WaitFor();
    EXPECT_EQ(Task.GetStatus(0), isError);
    EXPECT_FALSE(Task.FParseDone);
}

TEST_F(ParseRun, BodiesThatAreNotTextAreKeptAsReceived)
{
    std::string binary = "<html><a href=\"x.htm\">";
    binary += std::string(1, '\0') + "\x01\x02 <img src=\"y.gif\">";
    AddPage(Start, binary);
    ParseAndStop();
    EXPECT_EQ(Task.GetStatus(0), isSaved);
    EXPECT_EQ(Saved(Start), binary);
    EXPECT_FALSE(FileExists(Transfer(Start)));
    EXPECT_NE(LogLine("网页不是文本,未解析,按原样保存,Url=" + Start), "");
    EXPECT_LT(Task.FindUrl(H + "/a/x.htm"), 0);
    EXPECT_LT(Task.FindUrl(H + "/a/y.gif"), 0);
}

TEST_F(ParseRun, PagesAbove64MBAreKeptUnread)
{
    AddPage(Start, "");
    // A sparse file: its size is all that is looked at.
    std::filesystem::resize_file(NativePath(Transfer(Start)), kMaxParseBytes + 1);
    ParseAndStop();
    EXPECT_EQ(Task.GetStatus(0), isSaved);
    EXPECT_EQ(FileSizeAt(Local(Start)), kMaxParseBytes + 1);
    EXPECT_FALSE(FileExists(Transfer(Start)));
    EXPECT_NE(LogLine("网页大于64MB,未解析,按原样保存,Url=" + Start), "");
}

// A page that cannot be saved: state 10, its transfer file kept for Repair, and no
// address it links to is lost for that (they were added before the save).
TEST_F(ParseRun, SaveFailureKeepsTheTmp)
{
    AddPage(Start, "<a href=\"x.htm\">x</a>");
    ASSERT_TRUE(CreateDir(Local(Start)));
    StartThread();
    ASSERT_TRUE(Reports.WaitFor(TReportKind::ErrorLog, 2, 20000)) << Reports.Dump();
    Thread->Stop();
    Thread->WaitFor();
    const auto red = Reports.Texts(TReportKind::ErrorLog);
    EXPECT_EQ(red[0].rfind("解析错误信息=", 0), 0u) << red[0];
    EXPECT_EQ(red[1], "解析失败,Position=0,RealUrl=" + Start);
    for (const TReportCall& c : Reports.CallsOf(TReportKind::ErrorLog))
        EXPECT_TRUE(c.Parse) << c.Text;
    EXPECT_EQ(Task.GetStatus(0), isParseError);
    EXPECT_EQ(ReadWholeFile(Transfer(Start)), "<a href=\"x.htm\">x</a>");
    EXPECT_EQ(Reports.Count(TReportKind::Prompt), 0u);
}

TEST_F(ParseRun, ScriptFileKeepsItsStartAndResolvesAgainstItsPage)
{
    AddPage(Start, "<script src=\"js/a.js\"></script>");
    const int32_t js = AddPage(H + "/a/js/a.js", "var x;\n<html>document.write('<img src=\"p.gif\">');", ikScript,
                               0, 0, false);
    ParseAndStop(2);
    EXPECT_EQ(Task.GetStatus(js), isSaved);
    EXPECT_EQ(Saved(H + "/a/js/a.js").rfind("var x;\n<html>", 0), 0u);
    // The picture resolves against the including page: /a/p.gif, not /a/js/p.gif.
    EXPECT_GE(Task.FindUrl(H + "/a/p.gif"), 0);
    EXPECT_LT(Task.FindUrl(H + "/a/js/p.gif"), 0);
}

TEST_F(ParseRun, PageReceivedThroughARedirectIsParsedAsTheStartPage)
{
    Task.FPageLink = plDirectory;
    AddItem(Start, isWaiting);
    Task.SetRedirect(0, H + "/a/new/index.htm");
    const int32_t target = Task.FinalIndex(0);
    ASSERT_NE(target, 0);
    Task.SetStatus(0, isRedirected);
    Task.SetStatus(target, isDownloaded);
    WriteTmp(H + "/a/new/index.htm", "<a href=\"/b/x.htm\">x</a>");
    Task.PushParse(0);
    Reports.DirConfirmResult = false;
    ParseAndStop();
    EXPECT_EQ(Task.GetStatus(target), isSaved);
    EXPECT_EQ(Reports.Count(TReportKind::DirConfirm), 1u);
}

struct TDirCase {
    const char* what;
    bool delivered; // RequestDirConfirm's answer
    bool mark;      // the user ticks the candidate
    bool followed;
};

TEST_F(ParseRun, DirectoryConfirmation)
{
    const TDirCase cases[] = {
        {"ticked", true, true, true},
        {"not ticked", true, false, false},
        {"no window", false, false, false},
    };
    for (const auto& c : cases) {
        TTask task;
        MakeStartTask(task, -1, plDirectory, ftPagesAndPictures,
                      "<a href=\"/b/x.htm\">x</a><a href=\"y.htm\">y</a>");
        TRecordingReports reports;
        reports.OnDirConfirm = [&] {
            if (c.delivered) {
                if (c.mark)
                    task.FDirs[0].Checked = 1;
                DirsConfirmed.Set();
            }
            return c.delivered;
        };
        ParseOnce(task, reports);
        ASSERT_EQ(task.FDirs.size(), 1u) << c.what;
        EXPECT_EQ(task.FDirs[0].Dir.Get(), "b\\") << c.what;
        EXPECT_EQ(reports.Count(TReportKind::DirConfirm), 1u) << c.what;
        EXPECT_GE(task.FindUrl(H + "/a/y.htm"), 0) << c.what;
        EXPECT_EQ(task.FindUrl(H + "/b/x.htm") >= 0, c.followed) << c.what;
        const std::string saved = ReadWholeFile(LocalFileOf(Dir.Path(), Start));
        EXPECT_EQ(saved.find("href=\"../b/x.htm\"") != std::string::npos, c.followed) << saved;
        EXPECT_FALSE(DirsConfirmed.IsSet()) << c.what;
    }
}

TEST_F(ParseRun, StopEndsTheDirectoryWait)
{
    Task.FPageLink = plDirectory;
    AddPage(Start, "<a href=\"/b/x.htm\">x</a>");
    Reports.DirConfirmResult = true; // delivered, but nobody answers
    StartThread();
    ASSERT_TRUE(Reports.WaitFor(TReportKind::DirConfirm, 1, 20000));
    Thread->Stop();
    Thread->WaitFor();
    EXPECT_TRUE(Thread->Finished());
    EXPECT_FALSE(Task.FParseDone);
}

TEST_F(ParseRun, CursorEndsTheRunAndReleasesClaims)
{
    AddPage(Start, "<p>no links</p>");
    AddItem(H + "/a/done.gif", isSaved, ikImage);
    AddItem(H + "/a/bad.gif", isError, ikImage);
    auto claims = std::make_shared<TPathClaims>(Task);
    ASSERT_EQ(claims->TryClaim(Local(Start), 0), TClaimResult::Claimed);
    claims->HandToPage(Local(Start), 0, 0);
    StartThread(claims);
    Thread->WaitFor();
    EXPECT_TRUE(Task.FParseDone);
    EXPECT_EQ(Task.GetStatus(0), isSaved);
    EXPECT_EQ(claims->Count(), 0u);
}

TEST_F(ParseRun, StopWhileTheCursorWaits)
{
    AddItem(Start, isDownloading);
    StartThread();
    Thread->Stop();
    Thread->WaitFor();
    EXPECT_FALSE(Task.FParseDone);
    EXPECT_EQ(Task.GetStatus(0), isDownloading);
}

// The cursor blocks at an item in transfer (counted as waiting on the parse
// thread's signal, at scale 0 without a time limit) until the item's new
// state ends it.
TEST_F(ParseRun, CursorBlocksAtAnItemInTransferUntilItChanges)
{
    AddItem(Start, isDownloading);
    StartThread();
    bool waiting = false;
    for (int i = 0; i < 20000 && !waiting; ++i) {
        waiting = Task.ParseWake().Waiters() == 1;
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting);
    EXPECT_EQ(Reports.Count(TReportKind::Prompt), 0u);
    WriteTmp(Start, "<p>received</p>");
    Task.SetStatus(0, isDownloaded);
    ASSERT_TRUE(Reports.WaitFor(TReportKind::Prompt, 1, 20000)) << Reports.Dump();
    Thread->WaitFor();
    EXPECT_TRUE(Task.FParseDone);
    EXPECT_EQ(Saved(Start), "<p>received</p>");
}

// A page queued after the cursor passed it (fetched again) is parsed by a pop.
TEST_F(ParseRun, QueuedPageBehindTheCursor)
{
    AddItem(Start, isSaved);
    const int32_t late = AddItem(H + "/a/late.htm", isSaved);
    const int32_t pending = AddItem(H + "/a/wait.gif", isDownloading, ikImage);
    StartThread();
    // Let the cursor pass the page and wait at the transfer behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteTmp(H + "/a/late.htm", "<p>late</p>");
    Task.SetStatus(late, isDownloaded);
    Task.PushParse(late);
    ASSERT_TRUE(Reports.WaitFor(TReportKind::Prompt, 1, 20000)) << Reports.Dump();
    EXPECT_EQ(Task.GetStatus(late), isSaved);
    EXPECT_EQ(Saved(H + "/a/late.htm"), "<p>late</p>");
    Task.SetStatus(pending, isSaved);
    Thread->WaitFor();
    EXPECT_TRUE(Task.FParseDone);
}

} // namespace
