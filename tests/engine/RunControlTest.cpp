#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunFixture.h"
#include "engine/TaskThreadUnit.h"
#include "platform/HttpConnection.h"

TEST_F(RunFixture, SingleThreadRunsTheEndOfRunSteps)
{
    FServer.SetFile("/a.gif", "A");
    FServer.SetFile("/b.htm", "<p>b</p>");
    Add(FServer.Url("/a.gif"));
    Add(FServer.Url("/b.htm"));
    RunToEnd(1);
    ASSERT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
    const TRunSummary s = FReports.CallsOf(TReportKind::TaskFinished)[0].Summary;
    EXPECT_EQ(s.Total, 2);
    EXPECT_EQ(s.Saved, 2);
    EXPECT_EQ(s.Errors, 0);
    EXPECT_EQ(s.Waiting, 0);
    EXPECT_EQ(s.SaveError, "");
    EXPECT_TRUE(FileExists(FDir.Path() + "task.crv"));
    // One done line per transfer, with the progress prompt of slot 0.
    const auto done = FReports.CallsOf(TReportKind::Done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_NE(done[1].Prompt.find("其中第0个线程已下载2"), std::string::npos) << done[1].Prompt;
    EXPECT_NE(done[0].Text.find("成功下载" + FServer.Url("/a.gif") + "文件大小1字节HTTP/1.1 200"), std::string::npos)
        << done[0].Text;
}

// A log line longer than any usual one (a server's status line of 2000 bytes)
// is written whole, as a short one is.
TEST_F(RunFixture, DoneLinesHoldTheWholeStatusLine)
{
    const std::string reason(2000, 'r');
    std::vector<int32_t> items;
    for (const char* target : {"/short.gif", "/long.gif"}) {
        TTestRoute route;
        route.Body = "GIF";
        if (std::string(target) == "/long.gif") route.Reason = reason;
        FServer.SetRoute(target, route);
        items.push_back(Add(FServer.Url(target)));
    }
    RunToEnd(1);
    const auto done = FReports.CallsOf(TReportKind::Done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].Text, "No." + std::to_string(items[0]) + "-Thread=0,成功下载" + FServer.Url("/short.gif") +
                                "文件大小3字节HTTP/1.1 200 OK");
    EXPECT_EQ(done[1].Text, "No." + std::to_string(items[1]) + "-Thread=0,成功下载" + FServer.Url("/long.gif") +
                                "文件大小3字节HTTP/1.1 200 " + reason);
}

TEST_F(RunFixture, TenThreadsOverAddressesThatShareLocalFiles)
{
    // dir/ and dir/index.html are one local file, and so are big.bin and
    // %62ig.bin; every transfer into a shared file must wait for the other.
    const std::string big = Body(300000, 9);
    TTestRoute slowBig;
    slowBig.Body = big;
    slowBig.ChunkBytes = 4096;
    slowBig.ChunkDelayMs = 1;
    FServer.SetRoute("/big.bin", slowBig);
    FServer.SetRoute("/%62ig.bin", slowBig);
    std::map<std::string, std::string> bodies;
    std::map<std::string, std::string> files; // target -> its file below the host's folder
    bodies["/dir/"] = "<p>dir index</p>";
    bodies["/dir/index.html"] = "<p>dir index</p>";
    files["/dir/"] = files["/dir/index.html"] = "dir\\index.html";
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        bodies["/p" + n + ".htm"] = "<p>page " + n + "</p>";
        files["/p" + n + ".htm"] = "p" + n + ".htm";
        bodies["/img/i" + n + ".gif"] = Body(3000 + i, i);
        files["/img/i" + n + ".gif"] = "img\\i" + n + ".gif";
    }
    for (const auto& [target, body] : bodies) {
        TTestRoute r;
        r.Body = body;
        r.ChunkBytes = 512;
        r.ChunkDelayMs = 1;
        FServer.SetRoute(target, r);
    }
    Add(FServer.Url("/dir/"));
    Add(FServer.Url("/dir/index.html"));
    Add(FServer.Url("/big.bin"));
    Add(FServer.Url("/%62ig.bin"));
    for (const auto& [target, body] : bodies)
        if (FTask->FindUrl(FServer.Url(target)) < 0) Add(FServer.Url(target));
    ASSERT_EQ(LocalFileOf(FDir.Path(), FServer.Url("/dir/")), Local("dir\\index.html"));
    ASSERT_EQ(LocalFileOf(FDir.Path(), FServer.Url("/%62ig.bin")), Local("big.bin"));

    RunToEnd(10);

    for (int32_t i = 0; i < FTask->GetCount(); ++i)
        if (FTask->IsUrl(i) == 1) {
            EXPECT_EQ(FTask->GetStatus(i), isSaved) << FTask->GetUrl(i);
        }
    EXPECT_TRUE(Read(Local("big.bin")) == big);
    for (const auto& [target, body] : bodies) EXPECT_EQ(Read(Local(files[target])), body) << target;
    EXPECT_FALSE(FReports.Contains(TReportKind::Log, "下载失败"));
    // Each item went to exactly one thread: one probe and one transfer each,
    // the two spellings of the large file too.
    for (const auto& [target, body] : bodies) {
        EXPECT_EQ(CountOf("HEAD", target), 1u) << target;
        EXPECT_EQ(CountOf("GET", target), 1u) << target;
    }
    for (const char* target : {"/big.bin", "/%62ig.bin"}) {
        EXPECT_EQ(CountOf("HEAD", target), 1u) << target;
        EXPECT_EQ(CountOf("GET", target), 1u) << target;
    }

    // Nothing outside the host's folder but the task file; no transfer file left.
    namespace fs = std::filesystem;
    const fs::path root = FDir.Native();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), root);
        if (rel == "task.crv") continue;
        EXPECT_EQ(rel.begin()->string(), "127.0.0.1") << rel;
        EXPECT_FALSE(rel.string().ends_with("&part")) << rel;
    }
}

TEST_F(RunFixture, PauseHoldsTheThreadsUntilContinued)
{
    for (int i = 0; i < 4; ++i) {
        TTestRoute r;
        r.Body = "x";
        r.DelayMs = 50;
        FServer.SetRoute("/f" + std::to_string(i) + ".gif", r);
        Add(FServer.Url("/f" + std::to_string(i) + ".gif"));
    }
    TDownloadRun run(*FTask, FReports, 1, false);
    FTask->FParseDone = true;
    run.Start();
    ASSERT_TRUE(WaitUntil([&] { return FServer.RequestCount() >= 1; }));
    const auto paused = run.SetPause(true);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0].Slot, 0);
    EXPECT_TRUE(FTask->FPaused.load());
    // The item under way finishes (its HEAD and GET); nothing more is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t during = FServer.RequestCount();
    EXPECT_LE(during, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(FServer.RequestCount(), during);
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 0u);
    run.SetPause(false);
    EXPECT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_EQ(FServer.RequestCount(), 8u);
}

TEST_F(RunFixture, StopBetweenTwoPieces)
{
    // The stop ends the one request between two pieces. In both kinds of run
    // the item goes back to 0, with no failure logged and the whole pieces
    // received in its transfer file; the next run asks for the rest alone.
    const std::string big = Body(1000000, 5);
    for (bool update : {false, true}) {
        SCOPED_TRACE(update);
        SetUp();
        FServer.ClearRequests();
        FReports.Clear();
        FServer.SetRoute("/big.bin", SlowFromStartRoute(big, 2048, 20, kNewDate));
        const std::string url = FServer.Url("/big.bin");
        const int32_t item = Add(url, update ? isSaved : isWaiting);
        if (update) FTask->SetSizeAndDate(item, 1, DateOf(kOldDate));
        (void)DeleteFileAt(Transfer("big.bin")); // the previous case's, if any
        (void)DeleteFileAt(Local("big.bin"));

        {
            TDownloadRun run(*FTask, FReports, 1, update);
            FTask->FParseDone = true;
            run.Start();
            ASSERT_TRUE(FReports.WaitFor(TReportKind::Status, 3, 20000));
            run.Stop();
            ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
            run.Join();
        }
        EXPECT_EQ(GetRanges("/big.bin"), std::vector<std::string>{"bytes=0-"});
        EXPECT_EQ(FTask->GetStatus(item), isWaiting);
        EXPECT_FALSE(FReports.Contains(TReportKind::Log, "下载失败")) << FReports.Dump();
        if (update) {
            EXPECT_TRUE(FReports.Contains(TReportKind::Log, url + ",更新失败,"));
        }
        const int64_t kept = FileSizeAt(Transfer("big.bin"));
        EXPECT_GE(kept, 3 * 10241);
        EXPECT_LT(kept, static_cast<int64_t>(big.size()));
        EXPECT_EQ(kept % 10241, 0) << kept;
        EXPECT_TRUE(ReadWholeFile(Transfer("big.bin")) == big.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(FTask->GetSize(item), kept);
        const TRunSummary stopped = FReports.CallsOf(TReportKind::TaskFinished).at(0).Summary;
        EXPECT_EQ(stopped.Errors, 0);
        EXPECT_EQ(stopped.Waiting, 1);

        FServer.ClearRequests();
        FReports.Clear();
        RunToEnd(1, update);
        const auto gets = FServer.RequestsFor("/big.bin");
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(gets[1].Method, "GET");
        EXPECT_EQ(gets[1].Range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(gets[1].IfRange, kNewDate);
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_TRUE(Read(Local("big.bin")) == big);
        EXPECT_FALSE(FileExists(Transfer("big.bin")));
    }
}

// What ends a request decides what becomes of its item. An abort (the window
// closing) is a stop whatever the request: the item waits for the next run,
// which fetches it, with no failure logged, also in the task file that the
// run's end saved, and so does the target that a redirect of its GET had
// claimed. In an update run an aborted probe or transfer in one request
// leaves the saved item as it was, and the next update run takes it again; a
// ranged one waits with its pieces, as after a stop. A failure stays one when
// a stop came before its answer. A stop alone lets a request in one piece run
// to its end, and ends a ranged one after its first piece.
TEST_F(RunFixture, AnAbortIsAStopAndAFailureAfterAStopStaysOne)
{
    enum class TEnd { Abort, StopThenFail, StopThenAnswer };
    struct Case {
        const char* Name;
        bool Update;        // an update run of a saved item (whose server gives no date)
        const char* Item;   // the address in the task
        const char* Target; // where the item's held request is sent on to (nullptr: nowhere)
        const char* Held;   // the request of the file that waits for the end of the run
        size_t Size;
        TEnd End;
        int32_t State;      // the file's item after the run
        const char* Line;   // its failure line (nullptr: nothing failed)
        int64_t Kept;       // its transfer file's length (-1: none)
        std::vector<std::string> NextRanges; // the Range of the next run's GET (items taken again)
    };
    const std::vector<Case> cases = {
        {"probe aborted", false, "/a1.bin", nullptr, "HEAD", 3000, TEnd::Abort, isWaiting, nullptr, -1, {""}},
        {"file in one request aborted", false, "/a2.bin", nullptr, "GET", 3000, TEnd::Abort, isWaiting, nullptr, -1,
         {""}},
        {"ranged file aborted", false, "/a3.bin", nullptr, "GET", 150000, TEnd::Abort, isWaiting, nullptr, 0,
         {"bytes=0-"}},
        {"redirected GET aborted", false, "/a4.bin", "/t4.bin", "GET", 3000, TEnd::Abort, isWaiting, nullptr, -1,
         {""}},
        {"redirected probe aborted", false, "/a5.bin", "/t5.bin", "HEAD", 3000, TEnd::Abort, isWaiting, nullptr, -1,
         {""}},
        {"update probe aborted", true, "/u1.bin", nullptr, "HEAD", 3000, TEnd::Abort, isSaved, nullptr, -1, {""}},
        {"update in one request aborted", true, "/u2.bin", nullptr, "GET", 3000, TEnd::Abort, isSaved, nullptr, -1,
         {""}},
        {"ranged update aborted", true, "/u3.bin", nullptr, "GET", 150000, TEnd::Abort, isWaiting, nullptr, 0,
         {"bytes=0-"}},
        {"probe failed after a stop", false, "/f1.bin", nullptr, "HEAD", 3000, TEnd::StopThenFail, isError,
         ",Head失败。", -1, {}},
        {"file in one request failed after a stop", false, "/f2.bin", nullptr, "GET", 3000, TEnd::StopThenFail,
         isError, ",下载失败。", -1, {}},
        {"ranged file failed after a stop", false, "/f3.bin", nullptr, "GET", 150000, TEnd::StopThenFail, isError,
         ",下载失败。", 0, {}},
        {"file in one request answered after a stop", false, "/s2.bin", nullptr, "GET", 3000, TEnd::StopThenAnswer,
         isSaved, nullptr, -1, {}},
        {"ranged file answered after a stop", false, "/s3.bin", nullptr, "GET", 150000, TEnd::StopThenAnswer,
         isWaiting, nullptr, 10241, {"bytes=10241-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        FReports.Clear();
        FServer.ClearRequests();
        const std::string body = Body(c.Size, 3);
        const std::string file = c.Target ? c.Target : c.Item;
        const std::string rel = file.substr(1);
        // Shared with the server's thread, which may still be in the route.
        auto asked = std::make_shared<TEvent>();
        auto release = std::make_shared<TEvent>();
        TTestRoute held;
        held.Handler = [c, body, asked, release](const TTestRequest& q) {
            TTestRoute r;
            r.Body = body;
            if (q.Method == c.Held && !release->IsSet()) {
                asked->Set();
                release->WaitFor(std::chrono::seconds(30));
                if (c.End == TEnd::StopThenFail) r.Status = q.Method == "HEAD" ? 404 : 500;
            }
            return r;
        };
        FServer.SetRoute(file, held);
        if (c.Target) {
            TTestRoute moved;
            moved.Handler = [c, body, to = std::string(c.Target)](const TTestRequest& q) {
                TTestRoute r;
                if (q.Method == "HEAD" && q.Method != c.Held) {
                    r.Body = body;
                } else {
                    r.Status = 302;
                    r.Headers = {{"Location", to}};
                }
                return r;
            };
            FServer.SetRoute(c.Item, moved);
        }
        const int32_t item = Add(FServer.Url(c.Item), c.Update ? isSaved : isWaiting);
        if (c.Update) {
            FTask->SetSizeAndDate(item, 3, DateOf(kOldDate));
            ForceDirs(ExtractFileDir(Local(rel)));
            WriteFileReplacing(Local(rel), "old");
        }

        {
            TDownloadRun run(*FTask, FReports, 1, c.Update);
            FTask->FParseDone = true;
            run.Start();
            ASSERT_TRUE(asked->WaitFor(std::chrono::seconds(20))) << FReports.Dump();
            if (c.End == TEnd::Abort) {
                run.Abort();
            } else {
                run.Stop();
                release->Set();
            }
            ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000)) << FReports.Dump();
            run.Join();
        }
        release->Set();

        const int32_t target = FTask->FindUrl(FServer.Url(file));
        ASSERT_GE(target, 0);
        EXPECT_EQ(FTask->GetStatus(target), c.State);
        if (c.Target) {
            EXPECT_EQ(FTask->GetStatus(item), isRedirected);
            EXPECT_EQ(FTask->FinalIndex(item), target);
        }
        ExpectNoItemLost(*FTask);
        EXPECT_EQ(FileSizeAt(Transfer(rel)), c.Kept);
        if (c.Line) {
            EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url(file) + c.Line)) << FReports.Dump();
        } else {
            // (An update logs its outcome line "更新失败" as after a stop.)
            EXPECT_FALSE(FReports.Contains(TReportKind::Log, "下载失败")) << FReports.Dump();
            EXPECT_FALSE(FReports.Contains(TReportKind::Log, "Head失败")) << FReports.Dump();
            EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
        }
        const std::string before = c.Update ? "old" : "<missing>";
        EXPECT_TRUE(Read(Local(rel)) == (!c.Update && c.State == isSaved ? body : before));
        TTask saved;
        saved.LoadFromFile(FDir.Path() + "task.crv");
        EXPECT_EQ(saved.GetStatus(target), c.State);
        if (c.NextRanges.empty()) continue;

        FServer.ClearRequests();
        FReports.Clear();
        RunToEnd(1, c.Update);
        EXPECT_EQ(FTask->GetStatus(target), isSaved);
        EXPECT_TRUE(Read(Local(rel)) == body);
        EXPECT_EQ(GetRanges(file), c.NextRanges);
    }
}

// A large file stopped after a few pieces and changed on the server before
// the next run, its bytes and its Last-Modified: the next run starts it again
// from its first byte and saves the new file whole, whatever its length now.
// One unchanged resumes from its transfer file's length, and so does one
// whose GET brought a newer file than its probe had announced: the item
// keeps the date of the bytes in its transfer file, in the task file too.
TEST_F(RunFixture, AFileChangedBetweenTwoRunsStartsAgain)
{
    struct Case {
        const char* Name;
        size_t NewSize;       // the file's length in the second run (0: not changed)
        bool NewerGet;        // in the first run the GET already sends the second run's file
        const char* KeptDate; // the date of the bytes kept after the first run
        bool Resumes;
    };
    const std::vector<Case> cases = {
        {"changed, same length", 1000000, false, kOldDate, false},
        {"changed, longer", 1200000, false, kOldDate, false},
        {"changed, shorter", 200000, false, kOldDate, false},
        {"unchanged", 0, false, kOldDate, true},
        {"changed between the probe and the GET", 1000000, true, kNewDate, true},
    };
    const std::string old = Body(1000000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        FServer.ClearRequests();
        FReports.Clear();
        (void)DeleteFileAt(Transfer("x.bin"));
        (void)DeleteFileAt(Local("x.bin"));
        const std::string fresh = c.NewSize ? Body(c.NewSize, 22) : old;
        const char* const freshDate = c.NewSize ? kNewDate : kOldDate;
        TTestRoute first = SlowFromStartRoute(old, 2048, 20, kOldDate);
        if (c.NewerGet) {
            TTestRoute newer = SlowFromStartRoute(fresh, 2048, 20, freshDate);
            first.Handler = [old, newer](const TTestRequest& q) {
                if (q.Method == "GET") return newer.Handler(q);
                TTestRoute probe;
                probe.Body = old;
                probe.Headers = {{"Last-Modified", kOldDate}};
                return probe;
            };
        }
        FServer.SetRoute("/x.bin", first);
        const int32_t item = Add(FServer.Url("/x.bin"));
        {
            TDownloadRun run(*FTask, FReports, 1, false);
            FTask->FParseDone = true;
            run.Start();
            ASSERT_TRUE(FReports.WaitFor(TReportKind::Status, 3, 20000)) << FReports.Dump();
            run.Stop();
            ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000)) << FReports.Dump();
            run.Join();
        }
        const int64_t kept = FileSizeAt(Transfer("x.bin"));
        const std::string firstBody = c.NewerGet ? fresh : old;
        ASSERT_GE(kept, 3 * 10241);
        EXPECT_EQ(kept % 10241, 0) << kept;
        EXPECT_TRUE(Read(Transfer("x.bin")) == firstBody.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(FTask->GetStatus(item), isWaiting);
        EXPECT_EQ(FTask->GetSize(item), kept);
        EXPECT_TRUE(SameDate(FTask->GetDate(item), DateOf(c.KeptDate))) << FTask->GetDate(item);
        TTask saved;
        saved.LoadFromFile(FDir.Path() + "task.crv");
        EXPECT_TRUE(SameDate(saved.GetDate(item), DateOf(c.KeptDate))) << saved.GetDate(item);

        TTestRoute second;
        second.Body = fresh;
        second.Headers = {{"Last-Modified", freshDate}};
        FServer.SetRoute("/x.bin", second);
        FServer.ClearRequests();
        FReports.Clear();
        RunToEnd(1);
        const auto asked = FServer.RequestsFor("/x.bin");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].Method, "HEAD");
        EXPECT_EQ(asked[1].Method, "GET");
        if (c.Resumes) {
            EXPECT_EQ(asked[1].Range, "bytes=" + std::to_string(kept) + "-");
            EXPECT_EQ(asked[1].IfRange, freshDate);
        } else {
            EXPECT_EQ(asked[1].Range, "bytes=0-");
            EXPECT_EQ(asked[1].IfRange, "");
        }
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_TRUE(Read(Local("x.bin")) == fresh);
        EXPECT_FALSE(FileExists(Transfer("x.bin")));
        EXPECT_TRUE(SameDate(FTask->GetDate(item), DateOf(freshDate)));
    }
}

TEST_F(RunFixture, StopEndsTheEndOfTableWait)
{
    // Nobody sets FParseDone (a run without a parse thread): only Stop ends it.
    FServer.SetFile("/a.gif", "A");
    Add(FServer.Url("/a.gif"));
    TDownloadRun run(*FTask, FReports, 3, false);
    run.Start();
    ASSERT_TRUE(FReports.WaitFor(TReportKind::Done, 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 0u);
    run.Stop();
    ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_FALSE(run.Running());
    EXPECT_TRUE(run.LiveThreads().empty());
}

TEST_F(RunFixture, LastEndingThreadReportsOnce)
{
    FServer.SetFile("/a.gif", "A");
    Add(FServer.Url("/a.gif"));
    std::atomic<int> ended{0};
    TDownloadRun run(*FTask, FReports, 4, false);
    run.OnLastThreadEnded = [&] { ++ended; };
    FTask->FParseDone = true;
    run.Start();
    ASSERT_TRUE(WaitUntil([&] { return ended.load() == 1; }));
    run.Join();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 1u);
}

TEST_F(RunFixture, UpdateRunFetchesWhatChanged)
{
    struct Case {
        const char* Target;
        const char* File;       // below the host's folder
        const char* ServerDate; // nullptr: no Last-Modified
        bool ItemDateIsServers;
        bool LocalDateIsServers;
        int32_t Status;
        size_t Heads;
        size_t Gets;
        const char* Line;
    };
    const std::vector<Case> cases = {
        {"/same.gif", "same.gif", kOldDate, true, false, isSaved, 1, 0, "是最新的，不需更新,"},
        {"/changed.gif", "changed.gif", kNewDate, false, false, isSaved, 1, 1, "成功更新"},
        {"/nodate.gif", "nodate.gif", nullptr, false, false, isSaved, 1, 1, "成功更新"},
        {"/localnew.gif", "localnew.gif", kNewDate, false, true, isSaved, 1, 0, "已存在,且是最新的，不需更新,"},
        {"/static.htm", "static.htm", kNewDate, false, false, isSaved, 0, 0, "是静态网页，不要求更新,"},
        {"/failed.gif", "failed.gif", kNewDate, false, false, isError, 0, 0, nullptr},
    };
    FServer.SetFile("/start.gif", "S", kOldDate);
    const int32_t start = Add(FServer.Url("/start.gif"), isSaved);
    FTask->SetSizeAndDate(start, 1, DateOf(kOldDate));
    FTask->SetUpdateDone(start, true);
    for (const Case& c : cases) {
        FServer.SetFile(c.Target, "fresh", c.ServerDate ? c.ServerDate : "");
        const std::string url = FServer.Url(c.Target);
        const int32_t i = Add(url, c.Status);
        FTask->SetSizeAndDate(i, 3, c.ItemDateIsServers && c.ServerDate ? DateOf(c.ServerDate) : DateOf(kOldDate));
        const std::string file = Local(c.File);
        ForceDirs(ExtractFileDir(file));
        WriteFileReplacing(file, "old");
        ASSERT_TRUE(SetFileDateAt(file, c.LocalDateIsServers ? DateOf(c.ServerDate) : DateOf(kOldDate)));
    }
    RunToEnd(3, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const std::string url = FServer.Url(c.Target);
        EXPECT_EQ(CountOf("HEAD", c.Target), c.Heads);
        EXPECT_EQ(CountOf("GET", c.Target), c.Gets);
        EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(url)), c.Status);
        EXPECT_EQ(Read(Local(c.File)), c.Gets ? "fresh" : "old");
        if (c.Gets) {
            EXPECT_TRUE(FReports.Contains(TReportKind::Done, std::string(c.Line) + url)) << FReports.Dump();
        } else if (c.Line) {
            EXPECT_TRUE(FReports.Contains(TReportKind::Log, url + c.Line)) << FReports.Dump();
        }
    }
    // A second update run of the same task probes nothing again.
    FServer.ClearRequests();
    FReports.Clear();
    RunToEnd(2, true);
    EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_F(RunFixture, ThreadsWaitAtTheEndForItemsStillToCome)
{
    FServer.SetFile("/a.gif", "A");
    FServer.SetFile("/late.gif", "LATE");
    Add(FServer.Url("/a.gif"));
    TDownloadRun run(*FTask, FReports, 2, false);
    run.Start();
    ASSERT_TRUE(FReports.WaitFor(TReportKind::Done, 1, 20000));
    // As the parse thread would: a new item behind the waiting threads, then
    // the end of the table passed.
    const int32_t late = Add(FServer.Url("/late.gif"));
    ASSERT_TRUE(FReports.WaitFor(TReportKind::Done, 2, 20000));
    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 0u);
    FTask->FParseDone = true;
    ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_EQ(FTask->GetStatus(late), isSaved);
    EXPECT_EQ(Read(Local("late.gif")), "LATE");
    EXPECT_EQ(CountOf("GET", "/late.gif"), 1u);
}

TEST_F(RunFixture, UpdateRunTakesFailedItemsOnlyWhenAsked)
{
    for (bool noError : {true, false}) {
        SCOPED_TRACE(noError);
        SetUp();
        FServer.ClearRequests();
        Settings().NoError = noError;
        FServer.SetFile("/failed.gif", "fixed", kNewDate);
        const int32_t item = Add(FServer.Url("/failed.gif"), isError);
        RunToEnd(2, true);
        EXPECT_EQ(CountOf("GET", "/failed.gif"), noError ? 0u : 1u);
        EXPECT_EQ(FTask->GetStatus(item), noError ? isError : isSaved);
        FReports.Clear();
    }
}

// A failed ranged transfer keeps its pieces with the date they came with,
// which is still the server's: an update run that takes failed items resumes
// it, and does not take that date for the date of a saved copy.
TEST_F(RunFixture, UpdateRunResumesAFailedRangedTransfer)
{
    Settings().NoError = false;
    const std::string big = Body(150000, 4);
    FServer.SetFile("/failed.bin", big, kNewDate);
    const int32_t item = Add(FServer.Url("/failed.bin"), isError);
    FTask->SetSizeAndDate(item, 30723, DateOf(kNewDate));
    ForceDirs(ExtractFileDir(Transfer("failed.bin")));
    WriteFileReplacing(Transfer("failed.bin"), big.substr(0, 30723));
    RunToEnd(1, true);
    EXPECT_EQ(GetRanges("/failed.bin"), std::vector<std::string>{"bytes=30723-"});
    EXPECT_EQ(FTask->GetStatus(item), isSaved);
    EXPECT_TRUE(Read(Local("failed.bin")) == big);
    EXPECT_TRUE(FReports.Contains(TReportKind::Done, "成功更新" + FServer.Url("/failed.bin"))) << FReports.Dump();
}

// With the pauses shortened to nothing, threads with nothing to do block
// (counted as waiting, not looking again and again) until what they wait for
// ends the wait. A new item wakes one of the threads waiting at the end of
// the table; the others sleep on where they stood, and would have walked on to
// the new end had they been woken. Pause holds a woken thread until it is
// lifted; the parse-finished flag ends every wait.
TEST_F(RunFixture, WaitingThreadsBlockUntilTheirEvent)
{
    SetPaceScale(0.0);
    for (const char* f : {"/a.gif", "/b.gif", "/c.gif"}) FServer.SetFile(f, f);
    Add(FServer.Url("/a.gif"));
    TDownloadRun run(*FTask, FReports, 3, false);
    auto positions = [&] {
        std::vector<int64_t> p;
        for (const TThreadPosition& t : run.LiveThreads()) p.push_back(t.Position);
        std::sort(p.begin(), p.end());
        return p;
    };
    run.Start();
    // The table ends with the directory nodes that file the first item.
    const int64_t end = FTask->GetCount() - 1;
    ASSERT_TRUE(WaitUntil([&] {
        return FTask->NewWork().Waiters() == 3 && positions() == std::vector<int64_t>{end, end, end};
    }));
    EXPECT_EQ(FTask->GetStatus(0), isSaved);

    // One thread takes the new item and waits behind it again; its claim and
    // transfer moved no other thread.
    const int32_t b = Add(FServer.Url("/b.gif"));
    ASSERT_TRUE(WaitUntil([&] { return FTask->GetStatus(b) == isSaved && FTask->NewWork().Waiters() == 3; }));
    EXPECT_EQ(positions(), (std::vector<int64_t>{end, end, b}));

    // Paused: setting the pause wakes nobody; a new item wakes one thread,
    // which blocks on the pause until it is lifted.
    run.SetPause(true);
    const int32_t c = Add(FServer.Url("/c.gif"));
    ASSERT_TRUE(WaitUntil([&] { return FTask->RunWake().Waiters() == 1 && FTask->NewWork().Waiters() == 2; }));
    EXPECT_EQ(FTask->GetStatus(c), isWaiting);
    run.SetPause(false);
    ASSERT_TRUE(WaitUntil([&] { return FTask->GetStatus(c) == isSaved && FTask->NewWork().Waiters() == 3; }));
    EXPECT_EQ(FTask->RunWake().Waiters(), 0);

    EXPECT_EQ(FReports.Count(TReportKind::TaskFinished), 0u);
    FTask->FParseDone = true;
    ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_EQ(FServer.RequestCount(), 6u);
}

// Stop ends every kind of wait at once, though at scale 0 none of them has a
// time limit: a thread waiting at the end of the table, one waiting for a
// local path held for a parse, and one held by the pause.
TEST_F(RunFixture, StopEndsEveryWaiterAtOnce)
{
    SetPaceScale(0.0);
    FServer.SetFile("/dir/", "<p>one</p>");
    FServer.SetFile("/dir/index.html", "<p>two</p>");
    FServer.SetFile("/late.gif", "late");
    const int32_t first = Add(FServer.Url("/dir/"));
    const int32_t second = Add(FServer.Url("/dir/index.html"));
    TDownloadRun run(*FTask, FReports, 3, false);
    run.Start();
    // Whichever of the two claims the path first leaves a page that holds it.
    ASSERT_TRUE(WaitUntil([&] {
        return (FTask->GetStatus(first) == isDownloaded || FTask->GetStatus(second) == isDownloaded) &&
               FTask->PathWake().Waiters() == 1 && FTask->NewWork().Waiters() == 2;
    }));
    const bool firstWaits = FTask->GetStatus(first) == isDownloading;
    const int32_t waiting = firstWaits ? first : second;
    EXPECT_EQ(FTask->GetStatus(firstWaits ? second : first), isDownloaded);
    run.SetPause(true);
    const int32_t late = Add(FServer.Url("/late.gif"));
    ASSERT_TRUE(WaitUntil([&] { return FTask->RunWake().Waiters() == 1 && FTask->NewWork().Waiters() == 1; }));
    EXPECT_EQ(FTask->PathWake().Waiters(), 1);

    run.Stop();
    ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_EQ(FTask->NewWork().Waiters() + FTask->PathWake().Waiters() + FTask->RunWake().Waiters(), 0);
    // The waiting transfer leaves its item; the item added while paused was never taken.
    EXPECT_NE(FTask->GetStatus(waiting), isDownloading);
    EXPECT_EQ(FTask->GetStatus(late), isWaiting);
    EXPECT_EQ(CountOf("GET", firstWaits ? "/dir/" : "/dir/index.html"), 0u);
    EXPECT_EQ(CountOf("HEAD", "/late.gif"), 0u);
}

// "dir/" and "dir/index.html" are one local file: the second transfer blocks
// on the path's signal while the first is a page waiting for its parse, and
// the release of the page's path after its parse lets it go on.
TEST_F(RunFixture, TransferBlocksOnAPathHeldForAParseUntilThePageChanges)
{
    SetPaceScale(0.0);
    FServer.SetFile("/dir/", "<p>one</p>");
    FServer.SetFile("/dir/index.html", "<p>two</p>");
    const int32_t first = Add(FServer.Url("/dir/"));
    const int32_t second = Add(FServer.Url("/dir/index.html"));
    TDownloadRun run(*FTask, FReports, 1, false);
    run.Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return FTask->GetStatus(first) == isDownloaded && FTask->PathWake().Waiters() == 1; }));
    EXPECT_EQ(FTask->GetStatus(second), isDownloading);
    EXPECT_EQ(CountOf("GET", "/dir/index.html"), 0u);

    // As the parse thread would: the page saved, its path released.
    FTask->SetStatus(first, isSaved);
    run.Claims()->ReleaseItem(first);
    ASSERT_TRUE(WaitUntil([&] { return FTask->GetStatus(second) == isDownloaded; }));
    FTask->FParseDone = true;
    ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
    run.Join();
    EXPECT_EQ(CountOf("GET", "/dir/index.html"), 1u);
}
