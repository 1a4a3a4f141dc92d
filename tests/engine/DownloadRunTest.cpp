#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "engine/TaskThreadUnit.h"
#include "platform/BrowserCookies.h"
#include "platform/DateTime.h"
#include "platform/HttpConnection.h"
#include "platform/LocalPath.h"

namespace {

void WriteFile(const std::string& Path, const std::string& Data)
{
    ForceDirs(ExtractFileDir(Path));
    WriteFileReplacing(Path, Data);
}

} // namespace

TEST(DateRules, WhatCountsAsADateAndWhatIsTheSame)
{
    const double ms = 1.0 / 86400000.0;
    struct Case {
        TDateTime D;
        bool Counts;
    };
    // A missing Last-Modified is 0; a date counts only above 08:00 on 30 Dec 1899.
    for (const Case& c : std::vector<Case>{{0.0, false}, {kNoDateLimit, false}, {kNoDateLimit + ms, true}, {45000.5, true}})
        EXPECT_EQ(DateCounts(c.D), c.Counts) << c.D;
    struct Pair {
        TDateTime A, B;
        bool Same;
    };
    for (const Pair& p : std::vector<Pair>{{45000.5, 45000.5, true},
                                           {45000.5, 45000.5 + 0.5 * ms, true},
                                           {45000.5 + 0.5 * ms, 45000.5, true},
                                           {45000.5, 45000.5 + 2 * ms, false},
                                           {45000.5, 45000.5 + 1.0 / 86400, false}})
        EXPECT_EQ(SameDate(p.A, p.B), p.Same) << p.A << " " << p.B;
}

// ---- one item, the requests it makes ----

TEST_F(RunFixture, TransferInOneRequestOrInRangesBySize)
{
    // A file over 102400 bytes is asked for as a range from its start, in
    // one request like any other; a server that ignores the range sends it
    // whole with 200, which is the file all the same.
    struct Case {
        const char* Target;
        const char* File; // below the host's folder
        size_t Size;
        bool NoContentLength;
        const char* Range;
        bool IgnoresRange = false;
    };
    const std::vector<Case> cases = {
        {"/one.bin", "one.bin", 102400, false, ""},
        {"/nolen.bin", "nolen.bin", 150000, true, ""},
        {"/ten.bin", "ten.bin", 102401, false, "bytes=0-"},
        {"/mega.bin", "mega.bin", 1048576, false, "bytes=0-"},
        {"/ignores.bin", "ignores.bin", 150000, false, "bytes=0-", true},
    };
    Add(FServer.Url("/start.gif"));
    FServer.SetFile("/start.gif", "GIF");
    for (const Case& c : cases) {
        TTestRoute r;
        r.Body = Body(c.Size);
        r.NoContentLength = c.NoContentLength;
        r.HonourRange = !c.IgnoresRange;
        FServer.SetRoute(c.Target, r);
        Add(FServer.Url(c.Target));
    }
    RunToEnd(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Target);
        EXPECT_EQ(CountOf("HEAD", c.Target), 1u);
        EXPECT_EQ(GetRanges(c.Target), std::vector<std::string>{c.Range});
        EXPECT_TRUE(Read(Local(c.File)) == Body(c.Size));
        EXPECT_FALSE(FileExists(Transfer(c.File)));
        const int32_t item = FTask->FindUrl(FServer.Url(c.Target));
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_EQ(FTask->GetSize(item), static_cast<int32_t>(c.Size));
    }
    // Every request carries the connection's user agent and Accept, and the referrer.
    for (const auto& r : FServer.Requests()) {
        EXPECT_EQ(r.UserAgent, THttpConnection::kUserAgent);
        EXPECT_EQ(r.Accept, THttpConnection::kAccept);
        EXPECT_EQ(r.Referer, FServer.Url("/start.gif"));
    }
    // The ranged body is shown piece by piece, 10241 bytes at a time, the
    // last piece whatever is left.
    std::vector<std::string> shown;
    for (const std::string& t : FReports.Texts(TReportKind::Status))
        if (t.find(FServer.Url("/ten.bin") + "文件，已经下载") != std::string::npos)
            shown.push_back(t.substr(t.rfind("已经下载")));
    EXPECT_EQ(shown, (std::vector<std::string>{"已经下载10241字节", "已经下载20482字节", "已经下载30723字节",
                                               "已经下载40964字节", "已经下载51205字节", "已经下载61446字节",
                                               "已经下载71687字节", "已经下载81928字节", "已经下载92169字节",
                                               "已经下载102401字节"}));
    // mega.bin: 102 whole pieces and 3994 bytes; ignores.bin: 14 and 6626.
    EXPECT_EQ(FReports.Count(TReportKind::Status), 10u + 103u + 15u);
    EXPECT_TRUE(FReports.Contains(TReportKind::Done, FServer.Url("/ignores.bin") + "文件大小150000字节HTTP/1.1 200"));
    EXPECT_TRUE(FReports.Contains(TReportKind::Done, FServer.Url("/ten.bin") + "文件大小102401字节HTTP/1.1 206"));
}

TEST_F(RunFixture, ResumesFromPartialTmpFile)
{
    // The item's date is that of the bytes in its transfer file; they are
    // continued only while the server gives the file that date. partial: a
    // valid start of the file (resumed with If-Range); longer: more than the
    // file holds (started again from 0); ignored: a server that answers the
    // range with the whole body (which replaces the transfer file); complete:
    // the transfer file already holds the file (no GET). A file of another
    // date, or without a date now, starts again from 0, as does one whose
    // bytes came without a date while it has one now; without any date,
    // then or now, nothing can be checked and the bytes are continued.
    struct Case {
        const char* Target;
        const char* File;
        size_t TmpLength;
        bool TmpValid;
        bool HonourRange;
        const char* ItemDate;   // the bytes' date (nullptr: none)
        const char* ServerDate; // nullptr: no Last-Modified
        std::vector<std::string> Ranges;
        const char* IfRange;
    };
    const size_t size = 150000;
    const std::vector<Case> cases = {
        {"/partial.bin", "partial.bin", 30000, true, true, kOldDate, kOldDate, {"bytes=30000-"}, kOldDate},
        {"/longer.bin", "longer.bin", 170000, false, true, kOldDate, kOldDate, {"bytes=0-"}, ""},
        {"/ignored.bin", "ignored.bin", 30000, false, false, kOldDate, kOldDate, {"bytes=30000-"}, kOldDate},
        {"/complete.bin", "complete.bin", size, true, true, kOldDate, kOldDate, {}, ""},
        {"/changed.bin", "changed.bin", 30000, false, true, kOldDate, kNewDate, {"bytes=0-"}, ""},
        {"/changedwhole.bin", "changedwhole.bin", size, false, true, kOldDate, kNewDate, {"bytes=0-"}, ""},
        {"/undatednow.bin", "undatednow.bin", 30000, false, true, kOldDate, nullptr, {"bytes=0-"}, ""},
        {"/undatedthen.bin", "undatedthen.bin", 30000, false, true, nullptr, kOldDate, {"bytes=0-"}, ""},
        {"/undated.bin", "undated.bin", 30000, true, true, nullptr, nullptr, {"bytes=30000-"}, ""},
    };
    Add(FServer.Url("/start.gif"));
    FServer.SetFile("/start.gif", "GIF");
    for (const Case& c : cases) {
        TTestRoute r;
        r.Body = Body(size, 7);
        r.HonourRange = c.HonourRange;
        if (c.ServerDate) r.Headers = {{"Last-Modified", c.ServerDate}};
        FServer.SetRoute(c.Target, r);
        const std::string url = FServer.Url(c.Target);
        const int32_t item = Add(url);
        FTask->SetSizeAndDate(item, static_cast<int32_t>(c.TmpLength), c.ItemDate ? DateOf(c.ItemDate) : 0);
        WriteFile(Transfer(c.File), c.TmpValid ? Body(size, 7).substr(0, c.TmpLength) : std::string(c.TmpLength, 'x'));
    }
    RunToEnd(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const std::string url = FServer.Url(c.Target);
        EXPECT_EQ(GetRanges(c.Target), c.Ranges);
        for (const auto& r : FServer.RequestsFor(c.Target))
            if (r.Method == "GET") {
                EXPECT_EQ(r.IfRange, c.IfRange) << r.Range;
            }
        EXPECT_TRUE(Read(Local(c.File)) == Body(size, 7));
        EXPECT_FALSE(FileExists(Transfer(c.File)));
        const int32_t item = FTask->FindUrl(url);
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_EQ(FTask->GetSize(item), static_cast<int32_t>(size));
        if (c.ServerDate) {
            EXPECT_TRUE(SameDate(FTask->GetDate(item), DateOf(c.ServerDate)));
            EXPECT_TRUE(SameDate(FileDateAt(Local(c.File)), DateOf(c.ServerDate)));
        } else {
            EXPECT_EQ(FTask->GetDate(item), 0.0);
        }
    }
}

// An answer that breaks off, or does not answer the range, fails the item and
// keeps the whole pieces only: those of the transfer file before it, and
// those of the answer that came in full before it broke off.
TEST_F(RunFixture, AFailedAnswerKeepsOnlyTheWholePieces)
{
    const size_t size = 150000;
    const std::string body = Body(size, 3);
    struct Case {
        const char* Target;
        const char* File;
        size_t Before; // bytes of the transfer file before the run
        std::function<TTestRoute()> Get;
        const char* Range;
        size_t Kept;    // bytes of the transfer file after it
        int64_t Broken; // bytes of the piece under way when the answer failed
    };
    const std::vector<Case> cases = {
        {"/broken.bin", "broken.bin", 0,
         [&] {
             TTestRoute r;
             r.Body = body;
             r.TruncateAt = 20982;
             return r;
         },
         "bytes=0-", 20482, 500},
        {"/brokenresumed.bin", "brokenresumed.bin", 10241,
         [&] {
             TTestRoute r;
             r.Body = body;
             r.TruncateAt = 10541;
             return r;
         },
         "bytes=10241-", 20482, 300},
        {"/wrongstart.bin", "wrongstart.bin", 10241,
         [&] {
             TTestRoute r;
             r.Status = 206;
             r.HonourRange = false;
             r.Body = body;
             r.Headers = {{"Content-Range", "bytes 0-149999/150000"}};
             return r;
         },
         "bytes=10241-", 10241, 0},
        {"/empty.bin", "empty.bin", 10241,
         [&] {
             TTestRoute r;
             r.Status = 206;
             r.HonourRange = false;
             r.Headers = {{"Content-Range", "bytes 10241-149999/150000"}};
             return r;
         },
         "bytes=10241-", 10241, 0},
        {"/emptywhole.bin", "emptywhole.bin", 10241,
         [&] {
             TTestRoute r;
             r.HonourRange = false;
             return r;
         },
         "bytes=10241-", 10241, 0},
        {"/notfound.bin", "notfound.bin", 10241,
         [&] {
             TTestRoute r;
             r.Status = 404;
             return r;
         },
         "bytes=10241-", 10241, 0},
        // A whole body instead of the rest replaces the file once its first piece has come.
        {"/brokenwhole.bin", "brokenwhole.bin", 30723,
         [&] {
             TTestRoute r;
             r.HonourRange = false;
             r.Body = body;
             r.TruncateAt = 21182;
             return r;
         },
         "bytes=30723-", 20482, 700},
        {"/brokenwholeearly.bin", "brokenwholeearly.bin", 20482,
         [&] {
             TTestRoute r;
             r.HonourRange = false;
             r.Body = body;
             r.TruncateAt = 5000;
             return r;
         },
         "bytes=20482-", 20482, 5000},
    };
    Add(FServer.Url("/start.gif"));
    FServer.SetFile("/start.gif", "GIF");
    for (const Case& c : cases) {
        TTestRoute r;
        r.Handler = [body, get = c.Get](const TTestRequest& q) {
            if (q.Method == "GET") return get();
            TTestRoute a;
            a.Body = body;
            return a;
        };
        FServer.SetRoute(c.Target, r);
        Add(FServer.Url(c.Target));
        if (c.Before > 0) WriteFile(Transfer(c.File), body.substr(0, c.Before));
    }
    RunToEnd(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const std::string url = FServer.Url(c.Target);
        EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(url)), isError);
        EXPECT_EQ(GetRanges(c.Target), std::vector<std::string>{c.Range});
        EXPECT_EQ(FileSizeAt(Transfer(c.File)), static_cast<int64_t>(c.Kept));
        EXPECT_TRUE(Read(Transfer(c.File)) == body.substr(0, c.Kept));
        EXPECT_FALSE(FileExists(Local(c.File)));
        EXPECT_TRUE(FReports.Contains(TReportKind::Log, url + ",下载失败。"));
        EXPECT_TRUE(FReports.Contains(TReportKind::Log,
                                      url + "文件发生错误，本次下载" + std::to_string(c.Broken) + "字节"))
            << FReports.Dump();
    }
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), cases.size()) << FReports.Dump();
    for (const std::string& t : FReports.Texts(TReportKind::ErrorLog)) EXPECT_EQ(t.rfind("下载错误信息=", 0), 0u) << t;
    // A download thread's red line goes to the status bar as well.
    for (const TReportCall& c : FReports.CallsOf(TReportKind::ErrorLog)) EXPECT_FALSE(c.Parse) << c.Text;
}

TEST_F(RunFixture, FailedHeadAndUnsavableNames)
{
    Add(FServer.Url("/start.gif"));
    FServer.SetFile("/start.gif", "GIF");
    TTestRoute refused;
    refused.Body = "never sent";
    refused.Head = THeadMode::Refuse;
    FServer.SetRoute("/refused.gif", refused);
    const int32_t refusedItem = Add(FServer.Url("/refused.gif"));
    // A name that ends in "*" has no local file name.
    FServer.SetFile("/a/b*", "star");
    const int32_t starItem = Add(FServer.Url("/a/b*"));
    ASSERT_EQ(SplitUrl(FServer.Url("/a/b*")).FileName, "");
    RunToEnd(1);

    EXPECT_EQ(FTask->GetStatus(refusedItem), isError);
    EXPECT_EQ(CountOf("GET", "/refused.gif"), 0u);
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, "Head错误信息=HTTP/1.1 405"));
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url("/refused.gif") + ",Head失败。"));

    EXPECT_EQ(FTask->GetStatus(starItem), isError);
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, "无法保存" + FServer.Url("/a/b*")));
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url("/a/b*") + ",下载失败。"));
    EXPECT_FALSE(FReports.Contains(TReportKind::Done, FServer.Url("/a/b*")));
    EXPECT_FALSE(FileExists(Transfer("a\\b\\")));
    // Only the start picture was transferred.
    EXPECT_EQ(FReports.Count(TReportKind::Done), 1u);
}

TEST_F(RunFixture, AutoUpdateSkipsUpToDateLocalCopies)
{
    struct Case {
        const char* Target;
        const char* File;
        bool AutoUpdate;
        bool LocalUpToDate;
        bool Fetched;
    };
    const std::vector<Case> cases = {
        {"/same.gif", "same.gif", true, true, false},
        {"/same.htm", "same.htm", true, true, true},   // pages are always fetched
        {"/older.gif", "older.gif", true, false, true},
    };
    for (bool autoUpdate : {true, false}) {
        SCOPED_TRACE(autoUpdate);
        SetUp();
        Settings().AutoUpdate = autoUpdate;
        Add(FServer.Url("/start.gif"));
        FServer.SetFile("/start.gif", "GIF");
        for (const Case& c : cases) {
            FServer.SetFile(c.Target, "new body", kOldDate);
            const std::string url = FServer.Url(c.Target);
            Add(url);
            WriteFile(Local(c.File), "older body");
            ASSERT_TRUE(SetFileDateAt(Local(c.File), c.LocalUpToDate ? DateOf(kOldDate) : DateOf(kOldDate) - 1));
        }
        FServer.ClearRequests();
        RunToEnd(2);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Target);
            const std::string url = FServer.Url(c.Target);
            const bool fetched = c.Fetched || !autoUpdate;
            EXPECT_EQ(CountOf("GET", c.Target), fetched ? 1u : 0u);
            EXPECT_EQ(Read(Local(c.File)), fetched ? "new body" : "older body");
            const int32_t item = FTask->FindUrl(url);
            EXPECT_EQ(FTask->GetStatus(item), isSaved);
            // A copy kept is recorded with its own size and date, as a fetched one is.
            EXPECT_EQ(FTask->GetSize(item), fetched ? 8 : 10);
            EXPECT_TRUE(SameDate(FTask->GetDate(item), DateOf(kOldDate))) << FTask->GetDate(item);
            EXPECT_EQ(FReports.Contains(TReportKind::Log, url + "已存在,且是最新的，不需下载,"), !fetched);
        }
        FReports.Clear();
    }
}

TEST_F(RunFixture, FileWithoutDateGetsTheCurrentTime)
{
    FServer.SetFile("/nodate.gif", "x");
    const int32_t item = Add(FServer.Url("/nodate.gif"));
    const TDateTime before = Now();
    RunToEnd(1);
    EXPECT_EQ(FTask->GetStatus(item), isSaved);
    EXPECT_EQ(FTask->GetDate(item), 0.0);
    EXPECT_GE(FileDateAt(Local("nodate.gif")), before - 1.0 / 86400);
}

// A transfer file is named so that no address has it as its local file: the
// transfer of /p.htm leaves the saved /p.htm.tmp alone, and /big.zip does not
// resume from the saved file of /big.zip.tmp.
TEST_F(RunFixture, TransferFilesNeverMeetAnotherAddressesFile)
{
    const std::string big = Body(150000, 5);
    FServer.SetFile("/p.htm.tmp", "saved before p.htm");
    FServer.SetFile("/p.htm", "<p>the page</p>");
    FServer.SetFile("/big.zip", big);
    const std::string host = FDir.Path() + "127.0.0.1\\";
    WriteFile(host + "big.zip.tmp", "an older copy of big.zip.tmp");
    const int32_t tmpItem = Add(FServer.Url("/p.htm.tmp"));
    const int32_t page = Add(FServer.Url("/p.htm"));
    Add(FServer.Url("/big.zip.tmp"), isSaved);
    const int32_t zip = Add(FServer.Url("/big.zip"));
    RunToEnd(1);

    EXPECT_EQ(FTask->GetStatus(tmpItem), isSaved);
    EXPECT_EQ(FTask->GetStatus(page), isSaved);
    EXPECT_EQ(FTask->GetStatus(zip), isSaved);
    EXPECT_EQ(Read(host + "p.htm.tmp"), "saved before p.htm");
    EXPECT_EQ(Read(host + "p.htm"), "<p>the page</p>");
    EXPECT_EQ(Read(host + "big.zip.tmp"), "an older copy of big.zip.tmp");
    EXPECT_TRUE(Read(host + "big.zip") == big);
    ASSERT_FALSE(GetRanges("/big.zip").empty());
    EXPECT_EQ(GetRanges("/big.zip").front(), "bytes=0-");
    for (const char* name : {"p.htm&part", "big.zip&part", "p.htm.tmp&part"}) EXPECT_FALSE(FileExists(host + name)) << name;
}

// A folder removed while the run goes on (after a file of it was saved) is
// made again for the next file, whole or in ranges, that goes into it.
TEST_F(RunFixture, FolderRemovedDuringTheRunIsMadeAgain)
{
    const std::string big = Body(150000, 7);
    const std::string folder = FDir.Path() + "127.0.0.1\\d\\";
    FServer.SetFile("/d/a.gif", "first");
    TTestRoute second;
    second.Handler = [folder](const TTestRequest& Request) {
        // The first file of the folder is saved by the time the next one is asked for.
        if (Request.Method == "HEAD") std::filesystem::remove_all(NativePath(folder));
        TTestRoute r;
        r.Body = "second";
        return r;
    };
    FServer.SetRoute("/d/b.gif", second);
    TTestRoute third;
    third.Handler = [folder, big](const TTestRequest& Request) {
        if (Request.Method == "HEAD") std::filesystem::remove_all(NativePath(folder));
        TTestRoute r;
        r.Body = big;
        return r;
    };
    FServer.SetRoute("/d/c.bin", third);
    const int32_t a = Add(FServer.Url("/d/a.gif"));
    const int32_t b = Add(FServer.Url("/d/b.gif"));
    const int32_t c = Add(FServer.Url("/d/c.bin"));
    RunToEnd(1);

    EXPECT_EQ(FTask->GetStatus(a), isSaved);
    EXPECT_EQ(FTask->GetStatus(b), isSaved);
    EXPECT_EQ(FTask->GetStatus(c), isSaved);
    EXPECT_EQ(Read(folder + "a.gif"), "<missing>");
    EXPECT_EQ(Read(folder + "b.gif"), "<missing>");
    EXPECT_TRUE(Read(folder + "c.bin") == big);
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
}

// A transfer stops when the drive's free space falls below 100 MB: a body
// without an end fails and its transfer file is removed; a ranged transfer
// fails and keeps the pieces it had; a drive whose free space is unknown
// does not stop anything.
TEST_F(RunFixture, NearlyFullDiskEndsTheTransfer)
{
    constexpr int64_t kPlenty = 50ll * 1024 * 1024 * 1024;
    constexpr int64_t kLow = 50ll * 1024 * 1024;
    std::atomic<int> endlessAsked{0};
    FDiskFree = [&](const std::string& Path) -> int64_t {
        if (Path.find("endless") != std::string::npos) return endlessAsked++ == 0 ? kPlenty : kLow;
        if (Path.find("full") != std::string::npos) return kLow;
        return -1;
    };
    TTestRoute endless;
    endless.Body = Body(12 * 1024 * 1024, 9);
    endless.NoContentLength = true;
    FServer.SetRoute("/endless.bin", endless);
    FServer.SetFile("/full.bin", Body(150000, 4));
    FServer.SetFile("/ok.gif", "GIF");
    const int32_t endlessItem = Add(FServer.Url("/endless.bin"));
    const int32_t fullItem = Add(FServer.Url("/full.bin"));
    const int32_t okItem = Add(FServer.Url("/ok.gif"));
    RunToEnd(1);

    const std::string host = FDir.Path() + "127.0.0.1\\";
    EXPECT_EQ(FTask->GetStatus(endlessItem), isError);
    EXPECT_EQ(endlessAsked.load(), 2);
    EXPECT_FALSE(FileExists(host + "endless.bin&part"));
    EXPECT_FALSE(FileExists(host + "endless.bin"));
    EXPECT_EQ(FTask->GetStatus(fullItem), isError);
    EXPECT_EQ(FileSizeAt(host + "full.bin&part"), 0);
    EXPECT_EQ(GetRanges("/full.bin"), (std::vector<std::string>{"bytes=0-"}));
    EXPECT_EQ(FTask->GetStatus(okItem), isSaved);
    EXPECT_EQ(Read(host + "ok.gif"), "GIF");

    const auto red = FReports.Texts(TReportKind::ErrorLog);
    ASSERT_EQ(red.size(), 2u) << FReports.Dump();
    EXPECT_EQ(red[0], "下载错误信息=磁盘剩余空间不足100MB(剩余52428800字节),停止写入文件 " + host + "endless.bin&part");
    EXPECT_EQ(red[1], "下载错误信息=磁盘剩余空间不足100MB(剩余52428800字节),停止写入文件 " + host + "full.bin&part");
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url("/endless.bin") + ",下载失败。"));
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url("/full.bin") + ",下载失败。"));
}

// A server slow in every piece of a ranged transfer: the speed floor holds
// over its one request, which fails with the floor's message instead of
// crawling on (a huge announced size would hold the thread for months),
// keeping the whole pieces that came. The limits are shortened here.
TEST_F(RunFixture, TheSpeedFloorHoldsAcrossThePiecesOfATransfer)
{
    TTestRoute slow; // at most about 100 KB a second
    slow.Body = Body(400000, 5);
    slow.ChunkBytes = 1024;
    slow.ChunkDelayMs = 10;
    FServer.SetRoute("/slow.zip", slow);
    FBeforeStart = [](TDownloadRun& Run) {
        for (int slot = 0; slot < Run.SlotCount(); ++slot) {
            Run.Connection(slot).MinSpeedBytes = 1000000;
            Run.Connection(slot).MinSpeedWindowMs = 1000;
        }
    };
    const int32_t item = Add(FServer.Url("/slow.zip"));
    RunToEnd(1);
    EXPECT_EQ(FTask->GetStatus(item), isError);
    EXPECT_EQ(GetRanges("/slow.zip"), std::vector<std::string>{"bytes=0-"});
    const int64_t kept = FileSizeAt(Transfer("slow.zip"));
    EXPECT_LT(kept, 400000);
    EXPECT_EQ(kept % 10241, 0) << kept;
    EXPECT_TRUE(Read(Transfer("slow.zip")) == Body(400000, 5).substr(0, static_cast<size_t>(kept)));
    const auto red = FReports.Texts(TReportKind::ErrorLog);
    ASSERT_EQ(red.size(), 1u) << FReports.Dump();
    EXPECT_EQ(red[0].rfind("下载错误信息=Transfer too slow: ", 0), 0u) << red[0];
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, FServer.Url("/slow.zip") + ",下载失败。"));
}
