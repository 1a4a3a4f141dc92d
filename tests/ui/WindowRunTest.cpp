// Whole runs driven through the main window against the local test server,
// with real download threads and the parse thread.
#include <QComboBox>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "WindowFixture.h"
#include "engine/StatusViews.h"
#include "platform/FileSys.h"
#include "task/ItemFiles.h"
#include "task/NewTask.h"
#include "task/UrlLib.h"
#include "tests/support/GeneratedSite.h"
#include "tests/support/RecordingReports.h"
#include "ui/AppState.h"

namespace {

const char* const kOld = "Mon, 01 Jan 2024 10:00:00 GMT";
const char* const kNew = "Tue, 02 Jan 2024 12:30:00 GMT";

std::string Letters(size_t N, char From)
{
    std::string s(N, '\0');
    for (size_t i = 0; i < N; ++i)
        s[i] = static_cast<char>(From + i % 23);
    return s;
}

class WindowRun : public WindowFixture {
protected:
    // As a user who starts the program again after a close: new windows,
    // Open of TaskFile, Run, until the run has been released. The server's
    // requests and the prompts shown start afresh.
    void ReopenOpenAndRun(const std::string& TaskFile)
    {
        DestroyWindows();
        QCoreApplication::processEvents();
        MakeWindows();
        TForm1& f = *FForm;
        f.show();
        FPrompts->Shown.clear();
        FServer.ClearRequests();
        FPrompts->Files = {TaskFile};
        f.ToolButtonOpen->click();
        ASSERT_NE(f.CurTask, nullptr);
        QSignalSpy released(&f, &TForm1::RunReleased);
        f.ToolButtonRun->click();
        ASSERT_TRUE(WaitRunReleased(released)) << Utf8(f.Memo1->toPlainText());
    }

    std::string Local(const std::string& Rel) const { return FDir.Path() + "127.0.0.1\\" + Rel; }
    std::string Read(const std::string& Rel) const { return ReadWholeFile(Local(Rel)); }
};

} // namespace

TEST_F(WindowRun, NewTaskMirrorsASiteThenSaveOpenUpdateAndRepair)
{
    TForm1& f = *FForm;
    const std::string logo = Letters(3000, 'a');
    const std::string big = Letters(150000, 'b'); // above 102400: fetched in ranges
    const std::string abs = FServer.Url("/site/a.htm");
    struct Page {
        const char* Target;
        std::string Body;
    };
    const std::vector<Page> pages = {
        {"/site/index.htm", "<html><body><a href=\"a.htm\">a</a> <a href=\"sub/b.htm\">b</a>"
                            "<img src=\"logo.gif\"><a href=\"missing.htm\">m</a></body></html>"},
        {"/site/a.htm", "<html><body><a href=\"index.htm\">home</a><img src=\"big.gif\"></body></html>"},
        {"/site/sub/b.htm", "<html><body><a href=\"../a.htm\">a</a><a href=\"c.htm\">c</a></body></html>"},
        {"/site/sub/c.htm", "<html><body><a href=\"" + abs + "\">absolute</a></body></html>"},
    };
    for (const Page& p : pages) {
        TTestRoute r;
        r.Body = p.Body;
        r.Headers = {{"Last-Modified", kOld}};
        r.DelayMs = 30; // transfers overlap, so several connections work at once
        FServer.SetRoute(p.Target, r);
    }
    FServer.SetFile("/site/logo.gif", logo, kOld);
    FServer.SetFile("/site/big.gif", big, kOld);
    // /site/missing.htm is not there yet: 404.

    QSignalSpy released(&f, &TForm1::RunReleased);
    NewTaskThroughWidgets(FServer.Url("/site/index.htm"));
    ASSERT_NE(f.CurTask, nullptr);
    EXPECT_EQ(SimpleScript->Shown, 1);
    EXPECT_EQ(ConfirmScript->Shown, 1);
    EXPECT_EQ(f.CurTask->FSaveDir, FDir.Path());
    EXPECT_EQ(f.CurTask->FFileName, "site.crv");
    EXPECT_EQ(AppState().CurTask, f.CurTask);
    EXPECT_EQ(Utf8(f.StatusText()).rfind("开始下载以" + FServer.Url("/site/index.htm") + "为首页的网站.", 0), 0u);
    EXPECT_TRUE(LogHas(f, "0," + FServer.Url("/site/index.htm") + ",")); // the detailed view
    ASSERT_TRUE(WaitRunReleased(released)) << Utf8(f.Memo1->toPlainText());

    // The files on disk.
    for (const Page& p : pages) {
        std::string rel = p.Target + 1;
        std::replace(rel.begin(), rel.end(), '/', '\\');
        EXPECT_TRUE(FileExists(Local(rel))) << p.Target;
    }
    EXPECT_EQ(Read("site\\logo.gif"), logo);
    EXPECT_EQ(Read("site\\big.gif"), big);
    EXPECT_FALSE(FileExists(Local("site\\missing.htm")));
    // The parse thread rewrote the absolute link into a relative one.
    EXPECT_NE(Read("site\\sub\\c.htm").find("href=\"../a.htm\""), std::string::npos) << Read("site\\sub\\c.htm");
    EXPECT_TRUE(FileExists(FDir.Path() + "site.crv"));

    // Several connections did the work.
    std::set<int> connections;
    for (const TTestRequest& r : FServer.Requests())
        connections.insert(r.Connection);
    EXPECT_GE(connections.size(), 2u);

    // The summary, the log, the progress, the buttons.
    int64_t bytes = static_cast<int64_t>(logo.size() + big.size());
    for (const Page& p : pages)
        bytes += static_cast<int64_t>(p.Body.size());
    const std::string box = "任务结束。总共7个网页，其中成功下载6个,共下载" + std::to_string(bytes) +
                            "字节,其中未解析的有0个,错误文件1个,还有0个文件未下载。";
    ASSERT_EQ(FPrompts->Messages(), std::vector<std::string>{box});
    const std::vector<std::string> log = LogLines(f);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "任务结束。总共7个网页，其中成功下载6个,共下载" + std::to_string(bytes) + "字节");
    EXPECT_EQ(f.ProgressBar1->value(), 100);
    EXPECT_EQ(RunButtons(f), "10011");
    EXPECT_EQ(Utf8(f.LabelPrompt->text()).rfind("共需下载", 0), 0u);
    EXPECT_NE(Utf8(f.LabelParsePrompt->text()), "解析情况");
    EXPECT_EQ(f.Runner().Current(), nullptr);
    const int32_t missing = f.CurTask->FindUrl(FServer.Url("/site/missing.htm"));
    ASSERT_GE(missing, 0);
    EXPECT_EQ(f.CurTask->GetStatus(missing), isError);

    // Save keeps the previous file as ".bak".
    FPrompts->Shown.clear();
    f.ToolButtonSave->click();
    EXPECT_TRUE(FileExists(FDir.Path() + "site.crv.bak"));
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_TRUE(LogHas(f, "下载网站的首页为："));

    // Open of that file: a task of its own, the start address shown.
    TTask* made = f.CurTask;
    FPrompts->Files = {FDir.Path() + "site.crv"};
    f.ToolButtonOpen->click();
    ASSERT_NE(f.CurTask, made);
    EXPECT_EQ(f.CurTask->GetCount(), made->GetCount());
    EXPECT_EQ(Utf8(f.EditUrl->currentText()), FServer.Url("/site/index.htm"));
    EXPECT_EQ(RunButtons(f), "10011");

    // Update: a changed page is fetched again.
    const std::string changed = "<html><body>changed</body></html>";
    FServer.SetFile("/site/sub/c.htm", changed, kNew);
    ASSERT_EQ(FServer.RequestsFor("/site/sub/c.htm").size(), 2u); // HEAD and GET of the first run
    // The update dialog's choice: static pages are compared with the server too.
    UpdateScript->Answers.push_back({true, [] { Settings().NoStatic = false; }});
    released.clear();
    f.ToolButtonUpdate->click();
    EXPECT_EQ(UpdateScript->Shown, 1);
    EXPECT_EQ(RunButtons(f), "01100");
    ASSERT_TRUE(WaitRunReleased(released));
    // The changed page was fetched again and parsed: the parse thread does not
    // finish while a download thread may still fetch a page.
    auto gets = [this](const char* Target) {
        int n = 0;
        for (const TTestRequest& r : FServer.RequestsFor(Target))
            n += r.Method == "GET";
        return n;
    };
    EXPECT_EQ(gets("/site/sub/c.htm"), 2);
    EXPECT_EQ(gets("/site/a.htm"), 1);
    EXPECT_NE(Read("site\\sub\\c.htm").find("changed"), std::string::npos);
    EXPECT_FALSE(FileExists(Local("site\\sub\\c.htm&part")));
    EXPECT_EQ(Read("site\\a.htm").find("changed"), std::string::npos);
    EXPECT_EQ(RunButtons(f), "10011");

    // Repair: the failed page is there now and is fetched.
    FServer.SetFile("/site/missing.htm", "<html><body>found</body></html>", kOld);
    released.clear();
    f.ToolButtonRepair->click();
    EXPECT_EQ(RunButtons(f), "01100");
    ASSERT_TRUE(WaitRunReleased(released));
    EXPECT_NE(Read("site\\missing.htm").find("found"), std::string::npos);
    EXPECT_NE(Read("site\\sub\\c.htm").find("changed"), std::string::npos);
    EXPECT_EQ(f.CurTask->GetStatus(f.CurTask->FindUrl(FServer.Url("/site/missing.htm"))), isSaved);
    EXPECT_NE(FPrompts->Messages().back().find("错误文件0个"), std::string::npos) << FPrompts->Messages().back();
}

// Repair shows the task, turns failed downloads and failed parses back, and
// shows it again with the counts after that turn, before its threads start.
TEST_F(WindowRun, RepairShowsTheCountsBeforeAndAfterItsWalk)
{
    TForm1& f = *FForm;
    FServer.SetFile("/r/b.gif", "GIF");
    TNewTaskSettings s;
    auto made = MakeNewTask(FServer.Url("/r/index.htm"), FDir.Path(), "repair.crv", s);
    made->SetStatus(0, isSaved);
    for (const auto& [target, state] : {std::pair{"/r/b.gif", isError}, std::pair{"/r/c.htm", isParseError}}) {
        TTaskItem item = ZeroItem();
        item.Url.Set(FServer.Url(target));
        item.Status = state;
        item.OwnBase = 1;
        ASSERT_GE(made->AddUrl(item), 0);
    }
    // The page whose parse failed kept its transfer file.
    const std::string transfer = ItemFilesOf(FDir.Path(), FServer.Url("/r/c.htm")).Transfer;
    ForceDirs(ExtractFileDir(transfer));
    WriteFileReplacing(transfer, "<html><body>c</body></html>");
    made->SaveToFile(FDir.Path() + "repair.crv");
    FPrompts->Files = {FDir.Path() + "repair.crv"};
    f.ToolButtonOpen->click();
    ASSERT_NE(f.CurTask, nullptr);
    f.FlushReports();
    f.Memo1->clear();

    QSignalSpy released(&f, &TForm1::RunReleased);
    f.ToolButtonRepair->click();
    const std::string start = "下载网站的首页为：" + FServer.Url("/r/index.htm");
    const std::vector<std::string> views = {
        start,
        "下载层数为：所有层",
        "共需下载3个文件,其中已成功下载1个,共下载0字节。",
        "其中0个未解析,已经解析的有1个,还有0个未下载。",
        "下载错误文件1个,解析错误文件1个。",
        start,
        "下载层数为：所有层",
        "共需下载3个文件,其中已成功下载2个,共下载0字节。",
        "其中1个未解析,已经解析的有1个,还有1个未下载。",
        "下载错误文件0个,解析错误文件0个。",
    };
    std::vector<std::string> log = LogLines(f);
    log.resize(std::min(log.size(), views.size()));
    EXPECT_EQ(log, views);
    ASSERT_TRUE(WaitRunReleased(released));
    EXPECT_EQ(Read("r\\b.gif"), "GIF");
    EXPECT_EQ(Read("r\\c.htm"), "<html><body>c</body></html>");
}

// Single page: the task file host + ".crv" in the program's folder, depth
// limit 0, the page and what it embeds fetched, no anchor followed.
TEST_F(WindowRun, SinglePageFetchesThePageWithItsPicturesAndNoAnchor)
{
    TForm1& f = *FForm;
    f.ProgramDir = [this] { return FDir.Path(); };
    const std::string page = "<html><body><img src=\"p.gif\"><a href=\"next.htm\">next</a></body></html>";
    FServer.SetRoute("/s/index.htm", FGate.Route(page));
    FServer.SetFile("/s/p.gif", "GIF89a");
    FServer.SetFile("/s/next.htm", "<html><body>next</body></html>");
    const std::string url = FServer.Url("/s/index.htm");
    f.EditUrl->setCurrentText(QString::fromUtf8(url.c_str()));
    QSignalSpy released(&f, &TForm1::RunReleased);
    f.N15->trigger();

    ASSERT_NE(f.CurTask, nullptr);
    EXPECT_EQ(f.CurTask->FSaveDir, FDir.Path());
    EXPECT_EQ(f.CurTask->FFileName, "127.0.0.1.crv");
    EXPECT_EQ(f.CurTask->FLevel, 0);
    EXPECT_EQ(f.CurTask->GetUrl(0), url);
    EXPECT_EQ(SimpleScript->Shown, 0);
    EXPECT_EQ(ConfirmScript->Shown, 0);
    EXPECT_EQ(RunButtons(f), "11110");
    EXPECT_TRUE(LogHas(f, "0," + url + ",")); // the detailed view
    // Held at the page's first request, no thread has reported anything yet.
    ASSERT_TRUE(ServeUntil(FGate.Entered));
    EXPECT_EQ(Utf8(f.StatusText()), "开始下载网页" + url);
    FGate.Open.Set();

    ASSERT_TRUE(WaitRunReleased(released)) << Utf8(f.Memo1->toPlainText());
    EXPECT_EQ(RunButtons(f), "10011");
    EXPECT_EQ(Read("s\\p.gif"), "GIF89a");
    EXPECT_NE(Read("s\\index.htm").find("<img src=\"p.gif\">"), std::string::npos) << Read("s\\index.htm");
    EXPECT_TRUE(FServer.RequestsFor("/s/next.htm").empty());
    EXPECT_LT(f.CurTask->FindUrl(FServer.Url("/s/next.htm")), 0);
    EXPECT_EQ(f.CurTask->GetStatus(f.CurTask->FindUrl(FServer.Url("/s/p.gif"))), isSaved);
    EXPECT_TRUE(FileExists(FDir.Path() + "127.0.0.1.crv"));
    EXPECT_EQ(FPrompts->Messages().size(), 1u);
    EXPECT_EQ(FPrompts->Messages().back().rfind("任务结束。总共2个网页，其中成功下载2个", 0), 0u)
        << FPrompts->Messages().back();
}

// The tool buttons walked through one run, and what the commands do while it is active.
TEST_F(WindowRun, ToolButtonsAndCommandsDuringARun)
{
    TForm1& f = *FForm;
    FServer.SetFile("/g/index.htm", "<html><body><a href=\"slow.htm\">s</a></body></html>");
    FServer.SetRoute("/g/slow.htm", FGate.Route("<html><body>slow</body></html>"));
    // A task file to offer to Open while the run is active.
    TNewTaskSettings s;
    MakeNewTask("http://www.b.com/", FDir.Path(), "other.crv", s)->SaveToFile(FDir.Path() + "other.crv");

    EXPECT_EQ(RunButtons(f), "10000"); // start-up
    QSignalSpy released(&f, &TForm1::RunReleased);
    NewTaskThroughWidgets(FServer.Url("/g/index.htm"));
    TTask* task = f.CurTask;
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(RunButtons(f), "11110"); // New leaves Run and Update as they were
    ASSERT_TRUE(ServeUntil(FGate.Entered));
    ASSERT_TRUE(f.Runner().Active());

    // Every command that would start a run or replace the task declines with one message.
    struct Refused {
        const char* Command;
        std::function<void()> Give;
    };
    FPrompts->Files = {FDir.Path() + "other.crv"};
    const std::vector<Refused> refused = {
        {"New", [&] { f.ToolButtonNew->click(); }},
        {"New from the menu", [&] { f.N16->trigger(); }},
        {"Single page", [&] { f.N15->trigger(); }},
        {"Open", [&] { f.N6->trigger(); }},
        {"Run", [&] { f.ToolButtonRun->click(); }},
        {"Repair", [&] { f.ToolButtonRepair->click(); }},
        {"Update", [&] { f.ToolButtonUpdateClick(); }},
        {"test", [&] { f.Button4->click(); }},
    };
    for (const Refused& r : refused) {
        FPrompts->Shown.clear();
        const std::string buttons = RunButtons(f);
        r.Give();
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{kMsgRunStillActive}) << r.Command;
        EXPECT_EQ(f.CurTask, task) << r.Command;
        EXPECT_EQ(RunButtons(f), buttons) << r.Command;
    }
    EXPECT_EQ(SimpleScript->Shown, 1);
    EXPECT_EQ(UpdateScript->Shown, 0);

    // Pause, then Run continues the paused run: one line per download thread, no new run.
    FPrompts->Shown.clear();
    f.FlushReports(); // what the threads reported so far, then a clean log
    f.Memo1->clear();
    f.ToolButtonPause->click();
    EXPECT_TRUE(task->FPaused);
    EXPECT_EQ(RunButtons(f), "11110");
    const std::vector<std::string> pauseLog = LogLines(f);
    ASSERT_FALSE(pauseLog.empty());
    EXPECT_EQ(pauseLog[0].rfind("tag=0,Position=", 0), 0u) << pauseLog[0];
    f.FlushReports();
    f.Memo1->clear();
    f.ToolButtonRun->click();
    EXPECT_FALSE(task->FPaused);
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_EQ(RunButtons(f), "01100");
    EXPECT_FALSE(LogHas(f, "开始下载网站"));
    EXPECT_EQ(LogLines(f).size(), 4u); // the four download threads, all alive

    // Stop: the buttons at once; the run ends when its threads have.
    f.ToolButtonStop->click();
    EXPECT_EQ(RunButtons(f), "10011");
    // The slow transfer runs to its end: the run stays active until then.
    EXPECT_TRUE(f.Runner().Active());
    FGate.Open.Set();
    ASSERT_TRUE(WaitRunReleased(released));
    EXPECT_FALSE(f.Runner().Active());
    EXPECT_EQ(RunButtons(f), "10011");
    // A test run has no parse thread, and the last Stop forgot the one before:
    // Stop then leaves the buttons, and the end of the run sets them.
    released.clear();
    f.Button4->click();
    EXPECT_EQ(RunButtons(f), "01100");
    ASSERT_TRUE(f.Runner().Active());
    f.ToolButtonStop->click();
    EXPECT_EQ(RunButtons(f), "01100");
    ASSERT_TRUE(WaitRunReleased(released));
    EXPECT_EQ(RunButtons(f), "10011");
    // After the run, the task can be replaced again.
    FPrompts->Shown.clear();
    FPrompts->Files = {FDir.Path() + "other.crv"};
    f.N6->trigger();
    EXPECT_NE(f.CurTask, task);
    EXPECT_TRUE(FPrompts->Messages().empty());
}

TEST_F(WindowRun, DirectoryConfirmationWhileTheParseThreadWaits)
{
    struct Case {
        const char* Name;
        bool Throws;
    };
    for (const Case& c : std::vector<Case>{{"marks one", false}, {"dialog fails", true}}) {
        SCOPED_TRACE(c.Name);
        DestroyWindows();
        MakeWindows();
        TForm1& f = *FForm;
        FPrompts->Shown.clear();
        Settings().PageLink = plDirectory;
        FServer.SetFile("/d/index.htm", "<html><body><a href=\"a.htm\">a</a><a href=\"/x/b.htm\">b</a>"
                                        "<a href=\"/y/c.htm\">c</a></body></html>");
        FServer.SetFile("/d/a.htm", "<html><body>a</body></html>");
        FServer.SetFile("/x/b.htm", "<html><body>b</body></html>");
        FServer.SetFile("/y/c.htm", "<html><body>c</body></html>");

        std::vector<std::string> dirsShown;
        bool waited = false;
        int calls = 0;
        f.ConfirmDirsDialog = [&](TTask& Task) {
            ++calls;
            for (const TDirEntry& d : Task.FDirs)
                dirsShown.push_back(d.Dir.Get() + (d.Checked ? "+" : "-"));
            // The parse thread is held inside the start page: nothing it links is in the task yet.
            waited = Task.GetStatus(0) == isDownloaded && Task.FindUrl(FServer.Url("/d/a.htm")) < 0 &&
                     Task.FindUrl(FServer.Url("/y/c.htm")) < 0 && f.Runner().Active();
            Task.FDirs[1].Checked = 1;
            if (c.Throws)
                throw std::runtime_error("目录列表出错");
        };
        QSignalSpy released(&f, &TForm1::RunReleased);
        NewTaskThroughWidgets(FServer.Url("/d/index.htm"));
        ASSERT_TRUE(WaitRunReleased(released));
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(waited);
        EXPECT_EQ(dirsShown, (std::vector<std::string>{"x\\-", "y\\-"}));
        TTask& task = *f.CurTask;
        EXPECT_EQ(task.GetStatus(task.FindUrl(FServer.Url("/d/a.htm"))), isSaved);
        EXPECT_EQ(task.GetStatus(task.FindUrl(FServer.Url("/y/c.htm"))), isSaved);
        EXPECT_LT(task.FindUrl(FServer.Url("/x/b.htm")), 0);
        const std::vector<std::string> shown = FPrompts->Messages();
        ASSERT_EQ(shown.size(), c.Throws ? 2u : 1u);
        if (c.Throws) {
            EXPECT_EQ(shown[0], "目录列表出错");
        }
        EXPECT_EQ(shown.back().rfind("任务结束。", 0), 0u);
    }
}

TEST_F(WindowRun, ClosingDuringARunSavesLetsEveryThreadGoAndEnds)
{
    enum class THeld { InReports, InDirConfirmation };
    for (THeld held : {THeld::InReports, THeld::InDirConfirmation}) {
        SCOPED_TRACE(held == THeld::InReports ? "threads waiting in their reports" : "parse thread waiting");
        DestroyWindows();
        MakeWindows();
        TForm1& f = *FForm;
        Settings().PageLink = held == THeld::InDirConfirmation ? plDirectory : plHost;
        std::string index = "<html><body><a href=\"/x/b.htm\">b</a>";
        for (int i = 0; i < 40; ++i) {
            const std::string t = "/c/p" + std::to_string(i) + ".htm";
            index += "<a href=\"" + t + "\">p</a>";
            FServer.SetFile(t, "<html><body>" + std::to_string(i) + "</body></html>");
        }
        TEvent indexAsked;
        TTestRoute indexRoute;
        indexRoute.Handler = [&indexAsked, body = index + "</body></html>"](const TTestRequest&) {
            indexAsked.Set();
            TTestRoute r;
            r.Body = body;
            return r;
        };
        FServer.SetRoute("/c/index.htm", indexRoute);
        FServer.SetFile("/x/b.htm", "<html><body>b</body></html>");
        bool closedInside = false;
        f.ConfirmDirsDialog = [&](TTask&) {
            // The user closes the window while the directory dialog would be up.
            closedInside = f.close();
        };
        f.show();
        QSignalSpy closed(&f, &TForm1::Closed);
        NewTaskThroughWidgets(FServer.Url("/c/index.htm"), "close.crv");
        ASSERT_NE(f.CurTask, nullptr);
        if (held == THeld::InReports) {
            // The UI thread serves nothing meanwhile: the thread that fetches the
            // start page goes on into its reports and waits there.
            ASSERT_TRUE(indexAsked.WaitFor(std::chrono::seconds(30)));
            EXPECT_TRUE(f.close());
        } else {
            ASSERT_TRUE(closed.wait(60000));
            EXPECT_TRUE(closedInside);
        }
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(f.Runner().Active());
        EXPECT_EQ(f.Runner().Current(), nullptr);
        EXPECT_TRUE(FileExists(FDir.Path() + "close.crv"));
        // Queued reports arrive after the window has gone and are dropped.
        DestroyWindows();
        QCoreApplication::processEvents();
        MakeWindows();
    }
}

// At the program's own pace a failed GET pauses its thread 10 s, longer than
// closing waits: the close ends that pause and the run with it.
TEST_F(WindowRun, ClosingEndsTheThreadsFailurePauses)
{
    TForm1& f = *FForm;
    TEvent getFailed;
    TTestRoute route;
    route.Handler = [&getFailed](const TTestRequest& Request) {
        TTestRoute r;
        r.Body = "<html><body>x</body></html>";
        if (Request.Method == "GET") {
            r.Status = 500;
            getFailed.Set();
        }
        return r;
    };
    FServer.SetRoute("/p/index.htm", route);
    SetPaceScale(1.0);
    f.show();
    QSignalSpy closed(&f, &TForm1::Closed);
    NewTaskThroughWidgets(FServer.Url("/p/index.htm"), "pause.crv");
    ASSERT_TRUE(ServeUntil(getFailed));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(f.Runner().Active());
    EXPECT_TRUE(FileExists(FDir.Path() + "pause.crv"));
}

// Closing the window during a large file, then Open and Run: the run goes on
// from the whole pieces that came before the close, asks for the rest alone
// and ends without an error.
TEST_F(WindowRun, ClosingDuringALargeFileThenOpenAndRunResumesIt)
{
    const std::string big = Letters(1000000, 'c');
    FServer.SetRoute("/r/big.gif", SlowFromStartRoute(big, 2048, 20, kOld));
    FServer.SetFile("/r/index.htm", "<html><body><img src=\"big.gif\"></body></html>", kOld);
    const std::string part = Local("r\\big.gif&part");
    {
        TForm1& f = *FForm;
        f.show();
        QSignalSpy closed(&f, &TForm1::Closed);
        NewTaskThroughWidgets(FServer.Url("/r/index.htm"), "r.crv");
        ASSERT_TRUE(QTest::qWaitFor([&] { return FileSizeAt(part) >= 3 * 10241; }, 30000));
        EXPECT_TRUE(f.close());
        EXPECT_EQ(closed.count(), 1);
    }
    const int64_t kept = FileSizeAt(part);
    EXPECT_LT(kept, static_cast<int64_t>(big.size()));
    EXPECT_EQ(kept % 10241, 0) << kept;
    EXPECT_TRUE(ReadWholeFile(part) == big.substr(0, static_cast<size_t>(kept)));
    ASSERT_NO_FATAL_FAILURE(ReopenOpenAndRun(FDir.Path() + "r.crv"));
    EXPECT_TRUE(Read("r\\big.gif") == big);
    std::vector<std::string> ranges;
    for (const TTestRequest& r : FServer.RequestsFor("/r/big.gif"))
        if (r.Method == "GET")
            ranges.push_back(r.Range);
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    ASSERT_EQ(FPrompts->Messages().size(), 1u);
    EXPECT_NE(FPrompts->Messages()[0].find("错误文件0个,还有0个文件未下载。"), std::string::npos)
        << FPrompts->Messages()[0];
}

// Closing the window while a picture's probe, or its transfer in one
// request, waits for the server: the close ends the request, which is no
// failure. The task file that the run's end saved has the picture waiting,
// and Open and Run fetch it.
TEST_F(WindowRun, ClosingDuringAProbeOrASmallFileThenOpenAndRunFetchesIt)
{
    for (const std::string held : {"HEAD", "GET"}) {
        SCOPED_TRACE(held);
        const std::string dir = "/w" + held;
        const std::string pic = Letters(3000, 'p');
        const std::string taskFile = FDir.Path() + "w" + held + ".crv";
        // Shared with the server's thread, which may still be in the route.
        auto asked = std::make_shared<TEvent>();
        auto release = std::make_shared<TEvent>();
        TTestRoute route;
        route.Handler = [held, pic, asked, release](const TTestRequest& Request) {
            if (Request.Method == held && !release->IsSet()) {
                asked->Set();
                release->WaitFor(std::chrono::seconds(60));
            }
            TTestRoute r;
            r.Body = pic;
            return r;
        };
        FServer.SetRoute(dir + "/pic.gif", route);
        FServer.SetFile(dir + "/index.htm", "<html><body><img src=\"pic.gif\"></body></html>");
        {
            TForm1& f = *FForm;
            f.show();
            QSignalSpy closed(&f, &TForm1::Closed);
            NewTaskThroughWidgets(FServer.Url(dir + "/index.htm"), "w" + held + ".crv");
            ASSERT_TRUE(ServeUntil(*asked));
            EXPECT_TRUE(f.close());
            EXPECT_EQ(closed.count(), 1);
        }
        release->Set();
        {
            TTask saved;
            saved.LoadFromFile(taskFile);
            const int32_t item = saved.FindUrl(FServer.Url(dir + "/pic.gif"));
            ASSERT_GE(item, 0);
            EXPECT_EQ(saved.GetStatus(item), isWaiting);
        }
        ASSERT_NO_FATAL_FAILURE(ReopenOpenAndRun(taskFile));
        EXPECT_EQ(Read(dir.substr(1) + "\\pic.gif"), pic);
        ASSERT_EQ(FPrompts->Messages().size(), 1u);
        EXPECT_NE(FPrompts->Messages()[0].find("错误文件0个,还有0个文件未下载。"), std::string::npos)
            << FPrompts->Messages()[0];
        DestroyWindows();
        QCoreApplication::processEvents();
        MakeWindows();
    }
}

// A close whose threads never end (here one held in its end-of-run report)
// must not pass for a clean end: the window tests then exit with a failure.
TEST_F(WindowRun, ACloseWhoseThreadsDoNotEndFailsTheTest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TForm1& f = *FForm;
            FServer.SetFile("/h/a.gif", "GIF");
            TNewTaskSettings s;
            auto task = MakeNewTask(FServer.Url("/h/a.gif"), FDir.Path(), "h.crv", s);
            TRecordingReports reports;
            TEvent never;
            reports.OnTaskFinished = [&never](const TRunSummary&) { never.WaitFor(std::chrono::hours(1)); };
            // A test run waits at the end of its table until the close stops it.
            if (!f.Runner().StartRun(*task, reports, TRunKind::Test, 1))
                std::_Exit(0);
            f.CloseWait = std::chrono::milliseconds(0);
            f.close();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kThreadsNotEndedStatus), kThreadsNotEnded);
}

TEST_F(WindowRun, AFullDiskStopsTheRunBeforeItsOneBox)
{
    auto prompts = std::make_shared<TBoxHookPrompts>();
    SetPrompts(prompts);
    TForm1& f = *FForm;
    FServer.SetFile("/f/index.htm", "<html><body><a href=\"slow.htm\">s</a></body></html>");
    FServer.SetRoute("/f/slow.htm", FGate.Route("<html><body>slow</body></html>"));
    QSignalSpy released(&f, &TForm1::RunReleased);
    NewTaskThroughWidgets(FServer.Url("/f/index.htm"));
    ASSERT_TRUE(ServeUntil(FGate.Entered));
    f.FreeBytes = [](const std::string&) { return int64_t(104857599); };
    std::string buttonsInBox;
    prompts->WhileShown = [&] {
        buttonsInBox = RunButtons(f);
        f.TimerSaveTimer(); // a tick while the box is up
    };
    f.TimerSaveTimer();
    // Stop ran first: the box saw its buttons; the tick inside showed no second box.
    EXPECT_EQ(buttonsInBox, "10011");
    EXPECT_EQ(prompts->Messages(), std::vector<std::string>{"硬盘空间不足<100MB"});
    EXPECT_TRUE(FileExists(FDir.Path() + "site.crv"));
    FGate.Open.Set();
    ASSERT_TRUE(WaitRunReleased(released));
    // Then the end of the stopped run shows its summary.
    ASSERT_EQ(prompts->Messages().size(), 2u);
    EXPECT_EQ(prompts->Messages()[1].rfind("任务结束。", 0), 0u);
}

// Once the run has started the task file can no longer be written: its path
// has become a folder, which no save replaces (root's neither). Closing then
// asks whether to end without saving: no keeps the window and its run; yes,
// here through 退出, closes it and ends the threads, with the files already
// downloaded kept.
TEST_F(WindowRun, ACloseWhoseSaveFailsAsksWhetherToEndWithoutSaving)
{
    TForm1& f = *FForm;
    FServer.SetFile("/s/index.htm", "<html><body><a href=\"slow.htm\">s</a></body></html>");
    FServer.SetRoute("/s/slow.htm", FGate.Route("<html><body>slow</body></html>"));
    f.show();
    QSignalSpy closed(&f, &TForm1::Closed);
    NewTaskThroughWidgets(FServer.Url("/s/index.htm"));
    ASSERT_NE(f.CurTask, nullptr);
    ASSERT_TRUE(ServeUntil(FGate.Entered));
    ASSERT_TRUE(f.Runner().Active());
    (void)DeleteFileAt(FDir.Path() + "site.crv");
    ASSERT_TRUE(CreateDir(FDir.Path() + "site.crv"));

    FPrompts->Answers = {false};
    EXPECT_FALSE(f.close());
    ASSERT_EQ(FPrompts->Questions().size(), 1u);
    const std::string question = FPrompts->Questions()[0];
    EXPECT_NE(question.find("site.crv"), std::string::npos) << question;
    EXPECT_NE(question.find("任务没有保存。要不保存任务就退出吗？（已经下载的文件都已在硬盘上。）"), std::string::npos)
        << question;
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(f.Runner().Active());

    FPrompts->Answers = {true};
    f.N3->trigger();
    EXPECT_EQ(FPrompts->Questions().size(), 2u);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.Runner().Active());
    EXPECT_TRUE(DirectoryExists(FDir.Path() + "site.crv"));
    EXPECT_EQ(Read("s\\index.htm").rfind("<html>", 0), 0u);
}

// A run whose thread cannot be made (the runner's hook fails as the system
// would at the third thread): the message is shown, nothing of the run is
// left alive, and the window is usable: the next Run mirrors the site and the
// window closes without waiting on a thread.
TEST_F(WindowRun, AStartThatFailsShowsWhyAndLeavesTheWindowUsable)
{
    TForm1& f = *FForm;
    FServer.SetFile("/t/index.htm", "<html><body><a href=\"b.htm\">b</a></body></html>");
    FServer.SetFile("/t/b.htm", "<html><body>b</body></html>");
    f.Runner().BeforeThreadStart = [](int Index) {
        if (Index == 2)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "线程");
    };
    f.show();
    NewTaskThroughWidgets(FServer.Url("/t/index.htm"));
    ASSERT_NE(f.CurTask, nullptr);
    ASSERT_EQ(FPrompts->Messages().size(), 1u);
    EXPECT_EQ(FPrompts->Messages()[0].rfind("无法开始运行任务: 线程", 0), 0u) << FPrompts->Messages()[0];
    EXPECT_FALSE(f.Runner().Active());
    EXPECT_EQ(f.Runner().Current(), nullptr);
    EXPECT_EQ(RunButtons(f), "10011");

    f.Runner().BeforeThreadStart = nullptr;
    FPrompts->Shown.clear();
    QSignalSpy released(&f, &TForm1::RunReleased);
    f.ToolButtonRun->click();
    ASSERT_TRUE(WaitRunReleased(released));
    ASSERT_EQ(FPrompts->Messages().size(), 1u);
    EXPECT_EQ(FPrompts->Messages()[0].rfind("任务结束。总共2个网页，其中成功下载2个", 0), 0u) << FPrompts->Messages()[0];
    EXPECT_EQ(Read("t\\b.htm"), "<html><body>b</body></html>");
    f.CloseWait = std::chrono::milliseconds(0);
    EXPECT_TRUE(f.close());
}

// Stop during a busy run of the window: the summary box, its log line, the
// progress label and the rough view shown after it (保存) give the counts of
// one moment, those of the task once the run has ended.
TEST_F(WindowRun, AStopDuringABusyRunShowsTheSameCountsEverywhere)
{
    TForm1& f = *FForm;
    Settings().NumOfThread = 6;
    ServeGeneratedSite(FServer, 1000);
    QSignalSpy released(&f, &TForm1::RunReleased);
    NewTaskThroughWidgets(FServer.Url("/"));
    ASSERT_NE(f.CurTask, nullptr);
    TTask& task = *f.CurTask;
    TEvent busy;
    std::thread watcher([&] {
        // Enough pages saved that every thread is at work, not so many that the run is over.
        for (int i = 0; i < 6000 && !busy.IsSet(); ++i) {
            task.UpdateStatistics();
            int32_t saved;
            {
                std::lock_guard<std::recursive_mutex> hold(task.Lock());
                saved = task.FStatSaved;
            }
            if (saved >= 40)
                busy.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool wasBusy = ServeUntil(busy);
    busy.Set();
    watcher.join();
    ASSERT_TRUE(wasBusy);
    f.ToolButtonStop->click();
    ASSERT_TRUE(WaitRunReleased(released));

    task.UpdateStatistics();
    int32_t total, waiting, saved, downloaded, errors;
    int64_t bytes;
    {
        std::lock_guard<std::recursive_mutex> hold(task.Lock());
        total = task.FStatTotal;
        waiting = task.FStatWaiting;
        saved = task.FStatSaved;
        downloaded = task.FStatDownloaded;
        errors = task.FStatError;
        bytes = task.FStatBytes;
    }
    EXPECT_GT(waiting, 0) << "stopped before the end";
    const auto n = [](int64_t v) { return std::to_string(v); };
    const std::string box = "任务结束。总共" + n(total) + "个网页，其中成功下载" + n(saved + downloaded) + "个,共下载" +
                            n(bytes) + "字节,其中未解析的有" + n(downloaded) + "个,错误文件" + n(errors) + "个,还有" +
                            n(waiting) + "个文件未下载。";
    ASSERT_FALSE(FPrompts->Messages().empty());
    EXPECT_EQ(FPrompts->Messages().back(), box);
    const std::string logLine =
        "任务结束。总共" + n(total) + "个网页，其中成功下载" + n(saved) + "个,共下载" + n(bytes) + "字节";
    EXPECT_EQ(LogLines(f).back(), logLine);
    const std::string label = Utf8(f.LabelPrompt->text());
    EXPECT_EQ(label.rfind("共需下载" + n(total) + "个网页,已经下载" + n(saved + downloaded) + "个,其中第", 0), 0u)
        << label;

    f.Memo1->clear();
    f.ToolButtonSave->click();
    const std::vector<std::string> rough = LogLines(f);
    EXPECT_NE(std::find(rough.begin(), rough.end(),
                        "共需下载" + n(total) + "个文件,其中已成功下载" + n(saved + downloaded) + "个,共下载" +
                            n(bytes) + "字节。"),
              rough.end());
    EXPECT_NE(std::find(rough.begin(), rough.end(),
                        "其中" + n(downloaded) + "个未解析,已经解析的有" + n(saved) + "个,还有" + n(waiting) +
                            "个未下载。"),
              rough.end());
    EXPECT_EQ(f.ProgressBar1->value(), static_cast<int>((static_cast<int64_t>(saved) + errors) * 100 / total));
}
