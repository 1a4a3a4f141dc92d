/*
 * Checks the end-of-run step on tasks filled by hand, with no threads or server: RunTaskFinished
 * counts the items, writes the task file and sends one TaskFinished report. The tests compare the
 * returned summary with the reported one, look for the file on disk, and pin the exact texts built
 * from the figures. FinishedRun supplies the shared mix of item states, and each test builds its
 * own, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/TaskFinished.h"
#include "platform/FileSys.h"
#include "TestItems.h"
#include "task/Task.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"

namespace {

void AddItems(TTask& task, int count, int32_t status, int32_t size)
{
    // Numbering by the current item count keeps URLs distinct across calls: after ten items the
    // next call starts at f10.htm. A failed ASSERT leaves only this helper, and the caller goes
    // on.
    for (int k = 0; k < count; ++k)
        ASSERT_NE(AddTestItem(task, "http://h.com/f" + std::to_string(task.GetCount()) + ".htm", status, 0, size), -1);
}

// 10 saved, 2 pages waiting for the parser, 1 error, nothing pending.
struct FinishedRun {
    TTempDir dir;
    TTask task;
    TRecordingReports reports;
    FinishedRun()
    {
        task.FSaveDir = dir.Path();
        task.FFileName = "site.crv";
        AddItems(task, 10, isSaved, 100);
        AddItems(task, 2, isDownloaded, 1000);
        AddItems(task, 1, isError, 7);
    }
};

TEST(TaskFinished, SummaryOfARun)
{
    FinishedRun run;
    const TRunSummary s = RunTaskFinished(run.task, run.reports);
    EXPECT_EQ(s.SaveError, "");
    EXPECT_EQ(s.Total, 13);
    EXPECT_EQ(s.Saved, 10);
    EXPECT_EQ(s.Downloaded, 2);
    EXPECT_EQ(s.Errors, 1);
    EXPECT_EQ(s.Waiting, 0);
    // 10 * 100 + 2 * 1000; the failed item's 7 bytes are not counted.
    EXPECT_EQ(s.Bytes, 3000);
    EXPECT_EQ(s.Percent, 84); // (10 + 1) * 100 div 13

    const auto calls = run.reports.Calls();
    ASSERT_EQ(calls.size(), 1u) << run.reports.Dump();
    EXPECT_EQ(calls[0].Kind, TReportKind::TaskFinished);
    // The box counts saved and unparsed pages together as fetched (10 + 2 = 12), while the log
    // line below gives the saved ones alone.
    EXPECT_EQ(SummaryBoxText(calls[0].Summary),
              "任务结束。总共13个网页，其中成功下载12个,共下载3000字节,其中未解析的有2个,错误文件1个,还有0个文件未下载。");
    EXPECT_EQ(SummaryLogLine(calls[0].Summary), "任务结束。总共13个网页，其中成功下载10个,共下载3000字节");

    // Saved straight over the task file, no backup.
    EXPECT_TRUE(FileExists(run.dir.Path() + "site.crv"));
    EXPECT_FALSE(FileExists(run.dir.Path() + "site.crv.bak"));
    TTask loaded;
    ASSERT_NO_THROW(loaded.LoadFromFile(run.dir.Path() + "site.crv"));
    EXPECT_EQ(loaded.GetCount(), run.task.GetCount());
}

TEST(TaskFinished, StoppedAtOnceStillEndsTheRun)
{
    TTempDir dir;
    TTask task;
    task.FSaveDir = dir.Path();
    task.FFileName = "t.crv";
    AddItems(task, 3, isWaiting, 0);
    AddItems(task, 1, isDownloading, 0);
    TRecordingReports reports;
    const TRunSummary s = RunTaskFinished(task, reports);
    EXPECT_EQ(reports.Count(TReportKind::TaskFinished), 1u);
    EXPECT_EQ(s.Total, 4);
    // The item still in transfer counts in the total but not as waiting.
    EXPECT_EQ(s.Waiting, 3);
    EXPECT_EQ(s.Percent, 0);
    EXPECT_TRUE(FileExists(dir.Path() + "t.crv"));
}

TEST(TaskFinished, FailedSaveStillEndsTheRunWithTheError)
{
    FinishedRun run;
    // The task file's name is taken by a folder: the file cannot be written.
    ASSERT_TRUE(CreateDir(run.dir.Path() + "site.crv"));
    const TRunSummary s = RunTaskFinished(run.task, run.reports);
    EXPECT_NE(s.SaveError, "");
    const auto calls = run.reports.CallsOf(TReportKind::TaskFinished);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Summary.SaveError, s.SaveError);
    EXPECT_EQ(calls[0].Summary.Total, 13) << "the figures are still given";
}

TEST(TaskFinished, SummaryTextsCarry64BitByteTotals)
{
    TRunSummary s;
    s.Total = 3;
    s.Saved = 3;
    // 3 * 2147483647, beyond what 32 bits can hold, even unsigned.
    s.Bytes = 6442450941LL;
    EXPECT_EQ(SummaryLogLine(s), "任务结束。总共3个网页，其中成功下载3个,共下载6442450941字节");
}

TEST(TaskFinished, DonePromptShowsTheLastRecount)
{
    FinishedRun run;
    // Before a recount the totals are still zero, though the items exist; thread number and its
    // count come straight from the arguments.
    EXPECT_EQ(DonePromptText(DonePromptOf(run.task, 2, 5)), "共需下载0个网页,已经下载0个,其中第2个线程已下载5");
    run.task.UpdateStatistics();
    EXPECT_EQ(DonePromptText(DonePromptOf(run.task, 2, 5)), "共需下载13个网页,已经下载12个,其中第2个线程已下载5");
}

} // namespace
