#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "RunFixture.h"
#include "run/TaskRun.h"

using namespace std::chrono_literals;

TEST(RepairItems, FailedDownloadsPendAndFailedParsesWaitForTheParser)
{
    struct Case {
        int32_t Before;
        int32_t After;
    } cases[] = {
        {isWaiting, isWaiting}, {isDownloaded, isDownloaded}, {isSaved, isSaved},
        {isError, isWaiting},   {isDownloading, isDownloading}, {isRedirected, isRedirected},
        {isParseError, isDownloaded},
    };
    TTask task;
    std::vector<int32_t> index;
    // The returned indexes are kept because tree nodes take places in the table too, so case i is
    // not item i.
    for (size_t i = 0; i < std::size(cases); ++i)
        index.push_back(AddTestItem(task, "http://h.test/" + std::to_string(i) + ".htm", cases[i].Before));
    RepairItems(task);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(task.GetStatus(index[i]), cases[i].After) << "state " << cases[i].Before;
}

// The runner is a member of this class, so it is destroyed before the task, server and reports of
// the base class that its run works with.
class TaskRunTest : public RunFixture {
protected:
    // Starts a run of Kind that counts its end notices.
    bool Start(TRunKind Kind, int Threads = 2)
    {
        return FRunner.StartRun(*FTask, FReports, Kind, Threads, [this] { ++FEnded; });
    }
    void EndWithin(std::chrono::milliseconds Timeout = 60s)
    {
        const bool ended = FRunner.WaitEnded(Timeout);
        // The abort has to come before the assertion, which leaves this function on failure;
        // otherwise the threads would go on running into the teardown. The assertion ends this
        // helper alone, not the calling test.
        if (!ended) FRunner.Abort();
        ASSERT_TRUE(ended) << FReports.Dump();
    }

    TRunner FRunner;
    // Atomic because the end notice may arrive on another thread than the one reading the count.
    std::atomic<int> FEnded{0};
};

TEST_F(TaskRunTest, DownloadRunParsesPagesAndReportsItsEndOnce)
{
    FServer.SetFile("/index.htm", "<html><body><a href=\"b.htm\">b</a><img src=\"p.gif\"></body></html>");
    FServer.SetFile("/b.htm", "<html><body>b</body></html>");
    FServer.SetFile("/p.gif", "GIF");
    // Only the start page is added by hand. b.htm and p.gif can enter the table solely through its
    // parsing, so finding them saved shows that parser and download threads feed each other.
    Add(FServer.Url("/index.htm"));
    FTask->FLevel = -1;
    FTask->FPageLink = plHost;
    FTask->FFiletype = ftPagesAndPictures;

    ASSERT_TRUE(Start(TRunKind::Download, 3));
    EndWithin();
    EXPECT_FALSE(FRunner.Active());
    EXPECT_EQ(FRunner.Current()->AliveThreads(), 0);
    EXPECT_EQ(FEnded.load(), 1);
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
    EXPECT_TRUE(FTask->FParseDone);
    ASSERT_EQ(FTask->FindUrl(FServer.Url("/b.htm")) >= 0, true);
    EXPECT_EQ(FTask->GetStatus(0), isSaved);
    EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url("/b.htm"))), isSaved);
    EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url("/p.gif"))), isSaved);
    // An ended run stays reachable through Current until it is released, which is what lets the
    // checks above look at it.
    FRunner.Release();
    EXPECT_EQ(FRunner.Current(), nullptr);
}

TEST_F(TaskRunTest, NoRunStartsWhileAThreadOfTheLastOneIsAlive)
{
    // A test run waits at the end of the table until Stop.
    FServer.SetFile("/a.htm", "<p>a</p>");
    Add(FServer.Url("/a.htm"));
    ASSERT_TRUE(Start(TRunKind::Test, 2));
    // Waits for the download to finish, so the refused starts below meet a run that is alive but
    // has nothing left to fetch.
    ASSERT_TRUE(WaitUntil([&] { return FTask->GetStatus(0) == isDownloaded; }));
    EXPECT_TRUE(FRunner.Active());
    EXPECT_FALSE(FRunner.Current()->HasParseThread());

    // Every kind is refused, and the task stays as it is.
    for (TRunKind kind : {TRunKind::Download, TRunKind::Repair, TRunKind::Update, TRunKind::Test})
        EXPECT_FALSE(Start(kind));
    EXPECT_EQ(FTask->GetStatus(0), isDownloaded);

    // Stopped, the run stays active until its threads have ended; then a new one starts.
    FRunner.Stop();
    EndWithin();
    // One notice, from the test run itself: the four refused starts gave none.
    EXPECT_EQ(FEnded.load(), 1);
    EXPECT_EQ(FTask->GetStatus(0), isDownloaded) << "a test run parses nothing";
    // Starts without a Release, since an ended run does not block the next one. The page left as
    // downloaded by the test run is now taken up by the parse thread and becomes saved.
    ASSERT_TRUE(Start(TRunKind::Download, 1));
    EndWithin();
    EXPECT_EQ(FTask->GetStatus(0), isSaved);
    EXPECT_EQ(FEnded.load(), 2);
}

TEST_F(TaskRunTest, RepairRunFetchesFailedItemsAgain)
{
    FServer.SetFile("/a.htm", "<p>a</p>");
    FServer.SetFile("/b.gif", "GIF");
    Add(FServer.Url("/a.htm"), isSaved);
    const int32_t b = Add(FServer.Url("/b.gif"), isError);
    ASSERT_TRUE(Start(TRunKind::Repair, 1));
    EndWithin();
    EXPECT_EQ(FTask->GetStatus(b), isSaved);
    EXPECT_EQ(CountOf("GET", "/b.gif"), 1u);
    // The saved page is left alone: a repair run requests the failed item and not the whole site
    // again.
    EXPECT_EQ(CountOf("GET", "/a.htm"), 0u);
}

// The states are walked before anything of the run looks at the task: what
// the owner is shown between the walk and the threads holds the walked states.
TEST_F(TaskRunTest, RepairWalksTheStatesBeforeItsThreadsStart)
{
    FServer.SetFile("/b.gif", "GIF");
    Add(FServer.Url("/a.htm"), isSaved);
    const int32_t b = Add(FServer.Url("/b.gif"), isError);
    const int32_t c = Add(FServer.Url("/c.htm"), isParseError);
    ForceDirs(ExtractFileDir(Transfer("c.htm")));
    // The server has no c.htm. The failed parse is repeated from this transfer file, so the item
    // can end as saved without a download.
    WriteFileReplacing(Transfer("c.htm"), "<p>c</p>");
    std::vector<int32_t> seen;
    // Starting at 99 makes the zeros checked below prove that the callback ran and set them.
    size_t liveThreads = 99, requests = 99;
    // The last argument is called after the run exists but before its threads start, so it can
    // read Current and the walked states without racing them.
    const bool started = FRunner.StartRun(
        *FTask, FReports, TRunKind::Repair, 2, [this] { ++FEnded; },
        [&] {
            seen = {FTask->GetStatus(0), FTask->GetStatus(b), FTask->GetStatus(c)};
            liveThreads = FRunner.Current()->LiveThreads().size();
            requests = FServer.RequestCount();
        });
    ASSERT_TRUE(started);
    EXPECT_EQ(seen, (std::vector<int32_t>{isSaved, isWaiting, isDownloaded}));
    EXPECT_EQ(liveThreads, 0u);
    EXPECT_EQ(requests, 0u);
    EndWithin();
    EXPECT_EQ(FTask->GetStatus(b), isSaved);
    EXPECT_EQ(FTask->GetStatus(c), isSaved);
    EXPECT_EQ(FEnded.load(), 1);
}

TEST_F(TaskRunTest, UpdateRunProbesSavedItems)
{
    TTestRoute r;
    r.Body = "GIF";
    r.Headers = {{"Last-Modified", kNewDate}};
    FServer.SetRoute("/a.gif", r);
    // The item is added as saved but without a date or a local file, while the server names a
    // date; one HEAD as the probe and one GET for the new content are expected.
    Add(FServer.Url("/a.gif"), isSaved);
    ASSERT_TRUE(Start(TRunKind::Update, 1));
    EndWithin();
    EXPECT_EQ(CountOf("HEAD", "/a.gif"), 1u);
    EXPECT_EQ(CountOf("GET", "/a.gif"), 1u);
    EXPECT_EQ(FTask->GetStatus(0), isSaved);
}

TEST_F(TaskRunTest, PauseHoldsTheDownloadThreadsAndSetsTheTaskFlag)
{
    TTestRoute slow;
    slow.Body = "<p>a</p>";
    // The delay keeps the single download thread busy with the first item, so the run is still
    // live when the pause is set.
    slow.DelayMs = 200;
    FServer.SetRoute("/a.htm", slow);
    FServer.SetFile("/b.gif", "GIF");
    Add(FServer.Url("/a.htm"));
    Add(FServer.Url("/b.gif"));
    ASSERT_TRUE(Start(TRunKind::Download, 1));
    const auto live = FRunner.SetPause(*FTask, true);
    EXPECT_TRUE(FTask->FPaused);
    // SetPause gives back the live download threads; with one thread started that is a single
    // entry in slot 0.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].Slot, 0);
    FRunner.SetPause(*FTask, false);
    EXPECT_FALSE(FTask->FPaused);
    EndWithin();
    // Without a live run only the task's flag changes.
    EXPECT_TRUE(FRunner.SetPause(*FTask, true).empty());
    EXPECT_TRUE(FTask->FPaused);
}

TEST_F(TaskRunTest, AbortReleasesAParseThreadWaitingForTheDirectoryChoice)
{
    // The start page links outside its directory: with the directory scope
    // the parse thread asks for the user's choice and waits.
    FServer.SetFile("/docs/index.htm", "<a href=\"/other/x.htm\">x</a><a href=\"/more/y.htm\">y</a>");
    Add(FServer.Url("/docs/index.htm"));
    FTask->FPageLink = plDirectory;
    FTask->FLevel = -1;
    FReports.DirConfirmResult = true;
    ASSERT_TRUE(Start(TRunKind::Download, 1));
    // Aborting before the question is asked would test nothing, so the report is awaited first.
    // Nobody calls ConfirmDirs here, which leaves the abort as the way out of the wait.
    ASSERT_TRUE(FReports.WaitFor(TReportKind::DirConfirm, 1, 20000)) << FReports.Dump();
    EXPECT_TRUE(FRunner.Active());
    FRunner.Abort();
    EndWithin();
    EXPECT_EQ(FEnded.load(), 1);
}

TEST_F(TaskRunTest, ConfirmedDirectoriesLetTheParseThreadGoOn)
{
    FServer.SetFile("/docs/index.htm", "<a href=\"/other/x.htm\">x</a>");
    FServer.SetFile("/other/x.htm", "<p>x</p>");
    Add(FServer.Url("/docs/index.htm"));
    FTask->FPageLink = plDirectory;
    FTask->FLevel = -1;
    FReports.DirConfirmResult = true;
    FReports.OnDirConfirm = [this] {
        // The window's handler: mark the candidate, then set the signal.
        FTask->FDirs[0].Checked = 1;
        FRunner.ConfirmDirs();
        return true;
    };
    ASSERT_TRUE(Start(TRunKind::Download, 1));
    EndWithin();
    // The link is in the table only if its directory was accepted.
    const int32_t x = FTask->FindUrl(FServer.Url("/other/x.htm"));
    ASSERT_GE(x, 0);
    EXPECT_EQ(FTask->GetStatus(x), isSaved);
}

// A failed HEAD pauses its thread 5 s, a failed GET 10 s (at the program's
// own pace): a run stopped while its threads sit in those pauses ends at once
// all the same, as does one aborted there.
TEST_F(TaskRunTest, AStoppedRunEndsWhileItsThreadsSitInFailurePauses)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "Abort" : "Stop");
        FTask = std::make_unique<TTask>();
        FTask->FSaveDir = FDir.Path();
        FTask->FFileName = "task.crv";
        FReports.Clear();
        FEnded = 0;
        TEvent headFailed, getFailed;
        TTestRoute head;
        head.Handler = [&headFailed](const TTestRequest&) {
            TTestRoute r;
            r.Status = 404;
            headFailed.Set();
            return r;
        };
        FServer.SetRoute("/head.htm", head);
        TTestRoute get;
        get.Handler = [&getFailed](const TTestRequest& Request) {
            TTestRoute r;
            r.Body = "GIF";
            if (Request.Method == "GET") {
                r.Status = 500;
                getFailed.Set();
            }
            return r;
        };
        FServer.SetRoute("/get.gif", get);
        Add(FServer.Url("/head.htm"));
        Add(FServer.Url("/get.gif"));

        SetPaceScale(1.0);
        ASSERT_TRUE(Start(TRunKind::Download, 2));
        // Both answers have come and both threads sit in the pauses after
        // them (nothing else paces them after their requests): an abort now
        // ends no request, and both failures stay failures.
        const bool failed = headFailed.WaitFor(30s) && getFailed.WaitFor(30s) &&
                            WaitUntil([&] { return FTask->RunWake().Waiters() == 2; });
        if (abort)
            FRunner.Abort();
        else
            FRunner.Stop();
        EXPECT_TRUE(failed) << FReports.Dump();
        // Well before the shorter of the two pauses would be over.
        EXPECT_TRUE(FRunner.WaitEnded(4s)) << FReports.Dump();
        EndWithin();
        EXPECT_EQ(FEnded.load(), 1);
        EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
        EXPECT_EQ(FTask->GetStatus(0), isError);
        EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url("/get.gif"))), isError);
        FRunner.Release();
    }
}

namespace {

// Every item's state, in index order.
std::vector<int32_t> States(const TTask& Task)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < Task.GetCount(); ++i) out.push_back(Task.GetStatus(i));
    return out;
}

// The counters of a fresh recount, as the summary carries them.
TRunSummary Recount(TTask& Task)
{
    TRunSummary s;
    s.Percent = Task.UpdateStatistics();
    s.Total = Task.FStatTotal;
    s.Waiting = Task.FStatWaiting;
    s.Saved = Task.FStatSaved;
    s.Errors = Task.FStatError;
    s.Downloaded = Task.FStatDownloaded;
    s.Bytes = Task.FStatBytes;
    return s;
}

void ExpectSameCounts(const TRunSummary& A, const TRunSummary& B)
{
    EXPECT_EQ(SummaryBoxText(A), SummaryBoxText(B));
    EXPECT_EQ(A.Percent, B.Percent);
}

} // namespace

// Stop while the parse thread is still busy with a page (here held in its
// request for the directory choice, as a long page would hold it): the end
// notice waits for it, so the page it finishes is counted, and nothing changes
// after the notice. Given at once on the master's own end, the notice would
// count the page as received and the parse thread would save it afterwards.
TEST_F(TaskRunTest, TheEndNoticeComesOnceNoThreadCanChangeAnItem)
{
    FServer.SetFile("/docs/index.htm", "<a href=\"/other/x.htm\">x</a>");
    FServer.SetFile("/other/x.htm", "<p>x</p>");
    Add(FServer.Url("/docs/index.htm"));
    FTask->FPageLink = plDirectory;
    FTask->FLevel = -1;
    TEvent parseBusy, released;
    FReports.OnDirConfirm = [&] {
        parseBusy.Set();
        released.WaitFor(1s);
        return true;
    };
    std::vector<int32_t> statesAtNotice;
    int aliveAtNotice = -1;
    TRunSummary countsAtNotice;
    FReports.OnTaskFinished = [&](const TRunSummary&) {
        statesAtNotice = States(*FTask);
        aliveAtNotice = FRunner.Current()->AliveThreads();
        countsAtNotice = Recount(*FTask);
        released.Set();
    };
    ASSERT_TRUE(Start(TRunKind::Download, 3));
    ASSERT_TRUE(parseBusy.WaitFor(30s)) << FReports.Dump();
    FRunner.Stop();
    EndWithin();
    ASSERT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
    // Only the master, which gives the notice, was still alive then.
    EXPECT_EQ(aliveAtNotice, 1);
    EXPECT_EQ(statesAtNotice, States(*FTask));
    EXPECT_EQ(FTask->GetStatus(0), isSaved);
    const TRunSummary s = FReports.CallsOf(TReportKind::TaskFinished)[0].Summary;
    EXPECT_EQ(s.Saved, 1);
    EXPECT_EQ(s.Downloaded, 0);
    ExpectSameCounts(s, countsAtNotice);
    ExpectSameCounts(s, Recount(*FTask));
    EXPECT_EQ(FEnded.load(), 1);
}

// Stop during a busy run of many threads, with transfers under way in all of
// them: the summary is that of the task once every thread has ended, and no
// item is left in transfer.
TEST_F(TaskRunTest, AStopDuringABusyRunLeavesTheCountsOfItsEndNotice)
{
    std::string index = "<html><body>";
    for (int i = 0; i < 60; ++i) {
        const std::string t = "/b/f" + std::to_string(i) + ".gif";
        TTestRoute r;
        r.Body = Body(2000 + static_cast<size_t>(i), static_cast<unsigned>(i));
        r.DelayMs = 40 + 7 * (i % 9);
        FServer.SetRoute(t, r);
        index += "<img src=\"" + t + "\">";
    }
    FServer.SetFile("/b/index.htm", index + "</body></html>");
    Add(FServer.Url("/b/index.htm"));
    FTask->FLevel = -1;
    FTask->FPageLink = plHost;
    FTask->FFiletype = ftPagesAndPictures;
    std::vector<int32_t> statesAtNotice;
    FReports.OnTaskFinished = [&](const TRunSummary&) { statesAtNotice = States(*FTask); };
    ASSERT_TRUE(Start(TRunKind::Download, 8));
    ASSERT_TRUE(FReports.WaitFor(TReportKind::Done, 12, 30000)) << FReports.Dump();
    FRunner.Stop();
    EndWithin();
    ASSERT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
    const TRunSummary s = FReports.CallsOf(TReportKind::TaskFinished)[0].Summary;
    EXPECT_EQ(statesAtNotice, States(*FTask));
    ExpectSameCounts(s, Recount(*FTask));
    EXPECT_LT(s.Saved, 61) << "stopped before the end";
    EXPECT_GT(s.Waiting, 0);
    for (int32_t i = 0; i < FTask->GetCount(); ++i) EXPECT_NE(FTask->GetStatus(i), isDownloading) << i;
}

// A thread that cannot be made (here the hook fails as the system would at the
// master, a further download thread, or the parse thread): the start is
// undone before the failure reaches the caller. No thread is left running or
// counted, no end notice comes, and the next run starts and ends as any.
TEST_F(TaskRunTest, AThreadThatCannotBeStartedUndoesTheStart)
{
    FServer.SetFile("/u/index.htm", "<html><body><a href=\"b.htm\">b</a></body></html>");
    FServer.SetFile("/u/b.htm", "<html><body>b</body></html>");
    Add(FServer.Url("/u/index.htm"));
    FTask->FLevel = -1;
    FTask->FPageLink = plHost;
    struct Case {
        const char* Which;
        int FailingThread; // download threads by slot, then the parse thread
    } cases[] = {{"the master", 0}, {"a further download thread", 2}, {"the parse thread", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Which);
        FRunner.BeforeThreadStart = [&c](int Index) {
            if (Index == c.FailingThread)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        EXPECT_THROW(Start(TRunKind::Download, 3), std::system_error);
        EXPECT_FALSE(FRunner.Active());
        EXPECT_EQ(FRunner.Current(), nullptr);
        EXPECT_TRUE(FRunner.WaitEnded(0ms));
        EXPECT_EQ(FTask->Walking(), 0);
        EXPECT_EQ(FEnded.load(), 0);
        EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 0u);
    }
    FRunner.BeforeThreadStart = nullptr;
    ASSERT_TRUE(Start(TRunKind::Download, 3));
    EndWithin();
    EXPECT_EQ(FEnded.load(), 1);
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
    EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url("/u/b.htm"))), isSaved);
}

// A run stopped, or closed as the window closes (the task saved, the run
// aborted, its threads waited for), in the middle of a large file: the item
// waits with the whole pieces received in its transfer file, also in the task
// file that the run's end saved, and the next run, of the same task or of
// the one opened from that file, asks for the rest alone and saves the file
// whole.
TEST_F(TaskRunTest, AStoppedOrClosedRunResumesALargeFileFromItsPieces)
{
    const std::string big = Body(1000000, 11);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close, then Open and Run" : "Stop, then Run");
        FTask = std::make_unique<TTask>();
        FTask->FSaveDir = FDir.Path();
        FTask->FFileName = "task.crv";
        FReports.Clear();
        FServer.ClearRequests();
        (void)DeleteFileAt(Transfer("big.zip"));
        (void)DeleteFileAt(Local("big.zip"));
        FServer.SetRoute("/big.zip", SlowFromStartRoute(big, 2048, 20, kOldDate));
        FServer.SetFile("/a.gif", "GIF");
        Add(FServer.Url("/a.gif"));
        const int32_t item = Add(FServer.Url("/big.zip"));

        ASSERT_TRUE(Start(TRunKind::Download, 2));
        ASSERT_TRUE(FReports.WaitFor(TReportKind::Status, 3, 30000)) << FReports.Dump();
        if (close) {
            FTask->Save();
            FRunner.Abort();
        } else {
            FRunner.Stop();
        }
        EndWithin();
        FRunner.Release();

        const int64_t kept = FileSizeAt(Transfer("big.zip"));
        EXPECT_GE(kept, 3 * 10241);
        EXPECT_LT(kept, static_cast<int64_t>(big.size()));
        EXPECT_EQ(kept % 10241, 0) << kept;
        EXPECT_TRUE(Read(Transfer("big.zip")) == big.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(FTask->GetStatus(item), isWaiting);
        EXPECT_FALSE(FReports.Contains(TReportKind::Log, "下载失败")) << FReports.Dump();
        EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
        auto opened = std::make_unique<TTask>();
        opened->LoadFromFile(FDir.Path() + "task.crv");
        EXPECT_EQ(opened->GetStatus(item), isWaiting);
        if (close) {
            opened->FSaveDir = FDir.Path();
            opened->FFileName = "task.crv";
            FTask = std::move(opened);
        }

        FServer.ClearRequests();
        FReports.Clear();
        ASSERT_TRUE(Start(TRunKind::Download, 2));
        EndWithin();
        FRunner.Release();
        const auto asked = FServer.RequestsFor("/big.zip");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].Method, "HEAD");
        EXPECT_EQ(asked[1].Method, "GET");
        EXPECT_EQ(asked[1].Range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(asked[1].IfRange, kOldDate);
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_TRUE(Read(Local("big.zip")) == big);
        EXPECT_FALSE(FileExists(Transfer("big.zip")));
    }
}
