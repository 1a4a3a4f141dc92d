// The threads' reports as the window shows them, from a real worker thread.
#include <QLabel>
#include <QProgressBar>

#include "WindowFixture.h"

namespace {

class WindowReports : public WindowFixture {};

// Runs Work on a worker thread while the UI thread serves its reports.
void OnWorker(const std::function<void()>& Work)
{
    TEvent done;
    std::thread worker([&] {
        Work();
        done.Set();
    });
    ServeUntil(done);
    worker.join();
}

} // namespace

TEST_F(WindowReports, EachOutputShowsWhatItCarriesInOrder)
{
    TForm1& f = *FForm;
    f.ToolButtonStop->setEnabled(true);
    f.ToolButtonPause->setEnabled(true);
    const QColor colour = f.Memo1->palette().color(QPalette::Text);
    TLogColours colours(f.Memo1);
    OnWorker([&] {
        TRunReports& r = f.Reports();
        r.SyncStatus("只在状态栏");
        r.SyncLog("一");
        r.SyncErrorLog("二");
        r.SyncDone("三", TDonePrompt{5, 1, 0, 1});
        r.ParseErrorLog("解析失败,Position=0,Url=x");
        r.ShowPrompt("成功解析第0个");
        r.ParseLog("四");
        r.PostLog("五");
    });
    f.FlushReports();
    EXPECT_EQ(LogLines(f), (std::vector<std::string>{"一", "二", "三", "解析失败,Position=0,Url=x", "四", "五"}));
    EXPECT_EQ(colours.Added, (std::vector<TLogColours::TLine>{{"一", false},
                                                              {"二", true},
                                                              {"三", false},
                                                              {"解析失败,Position=0,Url=x", true},
                                                              {"四", false},
                                                              {"五", false}}));
    // The parse thread's red line leaves the status bar as the download thread set it.
    EXPECT_EQ(Utf8(f.StatusText()), "三");
    EXPECT_EQ(Utf8(f.LabelPrompt->text()), "共需下载5个网页,已经下载1个,其中第0个线程已下载1");
    EXPECT_EQ(Utf8(f.LabelParsePrompt->text()), "成功解析第0个");
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Text), colour);

    // A command's line comes after what the threads reported before it.
    OnWorker([&] { f.Reports().SyncLog("六"); });
    f.AddLog("七");
    EXPECT_EQ(LogLines(f).back(), "七");
    EXPECT_EQ(LogLines(f)[LogLines(f).size() - 2], "六");

    // The end of the run: progress, the box, the log line, the progress
    // label with the box's counts, the buttons.
    TRunSummary s;
    s.Percent = 80;
    s.Total = 13;
    s.Saved = 10;
    s.Downloaded = 2;
    s.Errors = 1;
    s.Bytes = 5000000000;
    OnWorker([&] { f.Reports().TaskFinished(s); });
    EXPECT_EQ(f.ProgressBar1->value(), 80);
    EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{"任务结束。总共13个网页，其中成功下载12个,共下载5000000000字节,"
                                                             "其中未解析的有2个,错误文件1个,还有0个文件未下载。"});
    EXPECT_EQ(LogLines(f).back(), "任务结束。总共13个网页，其中成功下载10个,共下载5000000000字节");
    EXPECT_EQ(Utf8(f.LabelPrompt->text()), "共需下载13个网页,已经下载12个,其中第0个线程已下载1");
    EXPECT_EQ(RunButtons(f), "10011");

    // A failed save shows its error in place of the summary; the buttons are set all the same.
    FPrompts->Shown.clear();
    f.ToolButtonStop->setEnabled(true);
    s.SaveError = "无法写入文件 x.crv";
    OnWorker([&] { f.Reports().TaskFinished(s); });
    EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{"无法写入文件 x.crv"});
    EXPECT_EQ(RunButtons(f), "10011");
}

TEST_F(WindowReports, AfterTheWindowClosedEveryOutputReturnsAtOnce)
{
    TForm1& f = *FForm;
    f.show();
    ASSERT_TRUE(f.close());
    const std::vector<std::string> before = LogLines(f);
    bool delivered = true;
    std::thread worker([&] {
        TRunReports& r = f.Reports();
        r.SyncLog("晚");
        r.SyncErrorLog("晚");
        r.SyncDone("晚", TDonePrompt{});
        r.ShowPrompt("晚");
        r.ParseLog("晚");
        r.ParseErrorLog("晚");
        r.SyncStatus("晚");
        r.TaskFinished(TRunSummary{});
        r.PostLog("晚");
        delivered = r.RequestDirConfirm();
    });
    worker.join(); // the UI thread served nothing: none of them waited
    QCoreApplication::processEvents();
    f.FlushReports();
    EXPECT_FALSE(delivered);
    EXPECT_EQ(LogLines(f), before);
    EXPECT_TRUE(FPrompts->Messages().empty());
}

TEST(ReportBacklog, AThreadWaitsOnlyWhileTheWindowOwesAFullBacklog)
{
    using TKind = TReportBacklog::TKind;
    for (const bool byClose : {false, true}) {
        TReportBacklog backlog;
        bool wasEmpty = false;
        ASSERT_TRUE(backlog.Add({{TKind::Log, "first"}}, true, wasEmpty));
        EXPECT_TRUE(wasEmpty);
        std::vector<TReportBacklog::TEntry> fill(TReportBacklog::kMaxEntries - 1, {TKind::Log, "x"});
        ASSERT_TRUE(backlog.Add(std::move(fill), true, wasEmpty));
        EXPECT_FALSE(wasEmpty);
        // A text that may not wait (the caller may hold the task lock) goes in beyond the limit.
        ASSERT_TRUE(backlog.Add({{TKind::Log, "posted"}}, false, wasEmpty));

        std::atomic<bool> added{false};
        bool result = false;
        std::thread worker([&] {
            bool empty = false;
            result = backlog.Add({{TKind::Status, "late"}}, true, empty);
            added = true;
        });
        // The backlog is full: the thread waits.
        EXPECT_TRUE(backlog.WaitUntilWaiting(1, std::chrono::seconds(20)));
        EXPECT_EQ(backlog.Waiting(), 1u);
        EXPECT_FALSE(added.load());
        if (byClose) {
            backlog.Close();
            worker.join();
            EXPECT_EQ(backlog.Waiting(), 0u);
            EXPECT_FALSE(result);
            EXPECT_TRUE(backlog.Take().empty());
        } else {
            const auto taken = backlog.Take();
            worker.join();
            EXPECT_EQ(backlog.Waiting(), 0u);
            EXPECT_TRUE(result);
            ASSERT_EQ(taken.size(), TReportBacklog::kMaxEntries + 1);
            EXPECT_EQ(taken.front().Text, "first");
            EXPECT_EQ(taken.back().Text, "posted");
            const auto rest = backlog.Take();
            ASSERT_EQ(rest.size(), 1u);
            EXPECT_EQ(rest[0].Text, "late");
        }
    }
}
