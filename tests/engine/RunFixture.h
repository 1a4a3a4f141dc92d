#pragma once
// Whole download runs against the local test server: a task made by hand, a
// run of download threads, and a small stand-in for the parse thread that
// takes each received page as it is (its transfer file becomes the local file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/DownloadRun.h"
#include "platform/DateTime.h"
#include "platform/HttpConnection.h"
#include "engine/PathClaims.h"
#include "platform/FileSys.h"
#include "platform/Pacing.h"
#include "platform/TransferFile.h"
#include "task/ItemFiles.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "TestItems.h"

// A body of n letters that differs with the seed (file contents the tests compare).
inline std::string Body(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// Polls Cond every 2 ms until it holds; false when TimeoutMs passes first.
inline bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Two Last-Modified values of the test server's files.
inline const char* const kOldDate = "Mon, 01 Jan 2024 10:00:00 GMT";
inline const char* const kNewDate = "Tue, 02 Jan 2024 12:30:00 GMT";

inline TDateTime DateOf(const char* HttpDate)
{
    return UnixToDateTime(ParseHttpDate(HttpDate));
}

// No item is left where no run would take it up again: claimed by a thread
// that has ended, or redirected without a target to follow.
inline void ExpectNoItemLost(const TTask& Task)
{
    for (int32_t i = 0; i < Task.GetCount(); ++i) {
        if (Task.IsUrl(i) != 1) continue;
        SCOPED_TRACE(Task.GetUrl(i));
        EXPECT_NE(Task.GetStatus(i), isDownloading);
        if (Task.GetStatus(i) == isRedirected) {
            EXPECT_NE(Task.FinalIndex(i), i);
        }
    }
}

// Stands in for the parse thread: pops the parse queue, walks a cursor that
// waits at pending items, "parses" each page by renaming its transfer file to the
// local file, releases the page's path, and sets FParseDone at the end.
class TStandInParser {
public:
    TStandInParser(TTask& Task, std::shared_ptr<TPathClaims> Claims) : FTask(Task), FClaims(std::move(Claims))
    {
        FTask.FParseDone = false;
        FThread = std::thread([this] { Loop(); });
    }
    ~TStandInParser()
    {
        FStopped = true;
        FThread.join();
    }
    std::atomic<int> Parsed{0};

private:
    void Parse(int32_t i)
    {
        const TItemFiles files = ItemFilesOf(FTask.FSaveDir, FTask.GetFinalUrl(i));
        if (RenameFileAt(files.Transfer, files.File))
            FTask.SetStatus(i, isSaved);
        else
            FTask.SetStatus(i, isError);
        FClaims->ReleaseItem(i);
        ++Parsed;
    }
    void Loop()
    {
        int32_t cursor = 0;
        while (cursor < FTask.GetCount()) {
            if (FStopped) return;
            FTask.FParseDone = false;
            const int32_t popped = FTask.PopParse();
            if (popped >= 0 && FTask.GetStatus(popped) == isDownloaded) Parse(popped);
            if (FTask.IsUrl(cursor) != 1) {
                ++cursor;
                continue;
            }
            const int32_t st = FTask.GetStatus(cursor);
            if (st == isWaiting || st == isDownloading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (st == isDownloaded) Parse(cursor);
            ++cursor;
        }
        FTask.FParseDone = true;
    }

    TTask& FTask;
    std::shared_ptr<TPathClaims> FClaims;
    std::atomic<bool> FStopped{false};
    std::thread FThread;
};

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSettings();
        Settings().SysCookies = false;
        SetPaceScale(0.01);
        FTask = std::make_unique<TTask>();
        FTask->FSaveDir = FDir.Path();
        FTask->FFileName = "task.crv";
    }
    void TearDown() override
    {
        SetPaceScale(1.0);
        ResetSettings();
    }

    // Adds an item (the first one becomes item 0, the start page).
    int32_t Add(const std::string& Url, int32_t Status = isWaiting, int32_t ReferId = 0)
    {
        return AddTestItem(*FTask, Url, Status, ReferId);
    }
    // The file at Rel below the test server's host folder ("img\\a.gif", as
    // the local path rule names it) and its transfer file.
    std::string Local(const std::string& Rel) const { return FDir.Path() + "127.0.0.1\\" + Rel; }
    std::string Transfer(const std::string& Rel) const { return Local(Rel) + "&part"; }
    std::string Read(const std::string& LocalPath) const
    {
        return FileExists(LocalPath) ? ReadWholeFile(LocalPath) : std::string("<missing>");
    }
    // The Range headers of the GET requests of a target, in order.
    std::vector<std::string> GetRanges(const std::string& Target) const
    {
        std::vector<std::string> out;
        for (const auto& r : FServer.RequestsFor(Target))
            if (r.Method == "GET") out.push_back(r.Range);
        return out;
    }
    size_t CountOf(const std::string& Method, const std::string& Target) const
    {
        size_t n = 0;
        for (const auto& r : FServer.RequestsFor(Target))
            if (r.Method == Method) ++n;
        return n;
    }

    // Runs the task to its end: threads, the stand-in parser (unless
    // WithParser is false: FParseDone is then set at once) and the end-of-run
    // steps. Fails the test when the run does not end within TimeoutMs.
    void RunToEnd(int Threads, bool UpdateMode = false, bool WithParser = true, int TimeoutMs = 60000)
    {
        TDownloadRun run(*FTask, FReports, Threads, UpdateMode);
        run.DiskFree = FDiskFree;
        if (FBeforeStart) FBeforeStart(run);
        std::unique_ptr<TStandInParser> parser;
        if (WithParser) parser = std::make_unique<TStandInParser>(*FTask, run.Claims());
        else FTask->FParseDone = true;
        run.Start();
        const bool ended = FReports.WaitFor(TReportKind::TaskFinished, 1, TimeoutMs);
        if (!ended) run.Stop();
        run.Join();
        EXPECT_TRUE(ended) << "the run did not end\n" << FReports.Dump();
        EXPECT_FALSE(run.Running());
    }

    // The transfers' free-space query (empty: the real one).
    TDiskFreeQuery FDiskFree;
    // Called with the run before it starts (to shorten its connections' limits).
    std::function<void(TDownloadRun&)> FBeforeStart;
    TTempDir FDir;
    TTestHttpServer FServer;
    TRecordingReports FReports;
    std::unique_ptr<TTask> FTask;
};
