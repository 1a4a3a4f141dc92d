// A run continued after the program ended without its last task save: pages
// that the saved task file records as received (state 1) may have been parsed
// after that save, so their transfer files are gone and the addresses they
// link to were never saved. The continued run fetches them again and
// completes the copy, with no repair.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "engine/PathClaims.h"
#include "engine/ReceivedPages.h"
#include "run/TaskRun.h"

using namespace std::chrono_literals;

TEST(ResumeReceivedPages, PagesWithoutTheirTransferFileArePendingAgain)
{
    struct Case {
        const char* url;
        const char* transfer; // its transfer file below the save folder
        int32_t before;
        bool transferFile;
        int32_t after;
    } cases[] = {
        {"http://h/a.htm", "h\\a.htm&part", isDownloaded, false, isWaiting},
        {"http://h/b.htm", "h\\b.htm&part", isDownloaded, true, isDownloaded},
        {"http://h/c.htm", "h\\c.htm&part", isSaved, false, isSaved},
        {"http://h/d.htm", "h\\d.htm&part", isParseError, false, isParseError},
        {"http://h/e.htm", "h\\e.htm&part", isError, false, isError},
        {"http://h/f.htm", "h\\f.htm&part", isWaiting, true, isWaiting},
    };
    TTempDir dir;
    TTask task;
    task.FSaveDir = dir.Path();
    ASSERT_TRUE(CreateDir(dir.Path() + "h"));
    std::vector<int32_t> index;
    for (const auto& c : cases) {
        index.push_back(AddTestItem(task, c.url, c.before));
        if (c.transferFile) WriteFileReplacing(dir.Path() + c.transfer, "<p>received</p>");
    }
    TPathClaims claims(task);
    EXPECT_EQ(ResumeReceivedPages(task, claims), 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(task.GetStatus(index[i]), cases[i].after) << cases[i].url;
    // The page still waiting for its parse holds its local file; nothing else does.
    EXPECT_EQ(claims.Count(), 1u);
    EXPECT_TRUE(claims.InUse(dir.Path() + "h\\b.htm"));
    // And it waits on the parse queue, which alone reaches it while the
    // cursor waits at an earlier item.
    EXPECT_EQ(task.PopParse(), index[1]);
    EXPECT_EQ(task.PopParse(), -1);
}

namespace {

std::string Page(const std::string& Links)
{
    return "<html><body>" + Links + "</body></html>";
}

class ResumeAfterCrash : public RunFixture {
protected:
    void RunUntilEnded(TRunKind Kind)
    {
        TRunner runner;
        ASSERT_TRUE(runner.StartRun(*FTask, FReports, Kind, 2));
        ASSERT_TRUE(runner.WaitEnded(60s)) << FReports.Dump();
    }
    // The URL items of the task, by the path of their address, with their states.
    std::map<std::string, int32_t> States() const
    {
        std::map<std::string, int32_t> out;
        for (int32_t i = 0; i < FTask->GetCount(); ++i)
            if (FTask->IsUrl(i) == 1) out[FTask->GetUrl(i).substr(FServer.BaseUrl().size())] = FTask->GetStatus(i);
        return out;
    }
};

} // namespace

TEST_F(ResumeAfterCrash, PagesParsedAfterTheLastSaveAreFetchedAgain)
{
    FServer.SetFile("/index.htm", Page("<a href=\"a.htm\">a</a><a href=\"b.htm\">b</a>"));
    FServer.SetFile("/a.htm", Page("<a href=\"c.htm\">c</a><img src=\"pic.gif\">"));
    FServer.SetFile("/b.htm", Page("<a href=\"d.htm\">d</a>"));
    FServer.SetFile("/c.htm", Page("<a href=\"e.htm\">e</a>"));
    FServer.SetFile("/d.htm", Page("d"));
    FServer.SetFile("/e.htm", Page("e"));
    FServer.SetFile("/pic.gif", "GIF");
    FTask->FLevel = -1;
    FTask->FPageLink = plHost;
    FTask->FFiletype = ftPagesAndPictures;
    // The start page is parsed and saved already; a.htm and b.htm are what it linked.
    const std::string host = FDir.Path() + "127.0.0.1\\";
    ForceDirs(host);
    WriteFileReplacing(host + "index.htm", Page("<a href=\"a.htm\">a</a><a href=\"b.htm\">b</a>"));
    Add(FServer.Url("/index.htm"), isSaved);
    const int32_t a = Add(FServer.Url("/a.htm"));
    const int32_t b = Add(FServer.Url("/b.htm"));

    // The pages are received and wait for the parse thread when the task is saved.
    {
        TRunner runner;
        ASSERT_TRUE(runner.StartRun(*FTask, FReports, TRunKind::Test, 2));
        ASSERT_TRUE(WaitUntil([&] { return FTask->GetStatus(a) == isDownloaded && FTask->GetStatus(b) == isDownloaded; }));
        runner.Stop();
        ASSERT_TRUE(runner.WaitEnded(60s)) << FReports.Dump();
    }
    const std::string saved = FDir.Path() + "saved.crv";
    FTask->SaveToFile(saved);

    // The run goes on, parses both pages and copies the rest of the site;
    // then the program ends without saving the task again.
    RunUntilEnded(TRunKind::Download);
    const std::map<std::string, int32_t> whole = {
        {"/index.htm", isSaved}, {"/a.htm", isSaved}, {"/b.htm", isSaved}, {"/c.htm", isSaved},
        {"/d.htm", isSaved},     {"/e.htm", isSaved}, {"/pic.gif", isSaved},
    };
    ASSERT_EQ(States(), whole);
    ASSERT_FALSE(FileExists(host + "a.htm&part"));
    ASSERT_FALSE(FileExists(host + "b.htm&part"));

    // Continued from the saved file.
    FTask = std::make_unique<TTask>();
    FTask->LoadFromFile(saved);
    FTask->FSaveDir = FDir.Path();
    FTask->FFileName = "task.crv";
    ASSERT_EQ(States(), (std::map<std::string, int32_t>{
                            {"/index.htm", isSaved}, {"/a.htm", isDownloaded}, {"/b.htm", isDownloaded}}));
    FServer.ClearRequests();
    FReports.Clear();
    RunUntilEnded(TRunKind::Download);

    EXPECT_EQ(States(), whole);
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
    for (const char* target : {"/a.htm", "/b.htm", "/c.htm", "/d.htm", "/e.htm"}) EXPECT_EQ(CountOf("GET", target), 1u) << target;
    EXPECT_EQ(Read(host + "e.htm"), Page("e"));
    EXPECT_EQ(Read(host + "pic.gif"), "GIF");
    for (const char* name : {"a.htm&part", "b.htm&part", "c.htm&part"}) EXPECT_FALSE(FileExists(host + name)) << name;
}

// A page received in an earlier run (state 1, its transfer file on disk)
// shares its local file with an earlier item that a repair fetches again:
// that item's transfer waits for the page's parse, while the parse thread's
// cursor waits at that item. The page goes to the parse thread first, and
// the run ends with both saved.
TEST_F(ResumeAfterCrash, APageHeldForItsParseDoesNotBlockAnEarlierTransferOfItsFile)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        FTask = std::make_unique<TTask>();
        FTask->FSaveDir = FDir.Path();
        FTask->FFileName = "task.crv";
        FTask->FLevel = -1;
        FTask->FPageLink = plHost;
        FServer.ClearRequests();
        FServer.SetFile("/", Page("<a href=\"/dir/\">d</a><a href=\"/dir/index.html\">i</a>"));
        FServer.SetFile("/dir/", Page("DIR"));
        FServer.SetFile("/dir/index.html", Page("INDEX"));
        const std::string host = FDir.Path() + "127.0.0.1\\";
        ForceDirs(host + "dir\\");
        WriteFileReplacing(host + "index.html", Page("<a href=\"dir/\">d</a><a href=\"dir/index.html\">i</a>"));
        WriteFileReplacing(host + "dir\\index.html&part", Page("RECEIVED"));
        Add(FServer.Url("/"), isSaved);
        const int32_t dir = Add(FServer.Url("/dir/"), isError);
        const int32_t page = Add(FServer.Url("/dir/index.html"), isDownloaded);

        TRunner runner;
        ASSERT_TRUE(runner.StartRun(*FTask, FReports, TRunKind::Repair, threads));
        const bool ended = runner.WaitEnded(30s);
        if (!ended) runner.Abort();
        ASSERT_TRUE(ended) << "the run did not end\n" << FReports.Dump();

        EXPECT_EQ(FTask->GetStatus(page), isSaved);
        EXPECT_EQ(FTask->GetStatus(dir), isSaved);
        EXPECT_EQ(CountOf("GET", "/dir/"), 1u);
        EXPECT_EQ(CountOf("GET", "/dir/index.html"), 0u);
        // The page was parsed first; the repaired item's body came after it.
        EXPECT_EQ(Read(host + "dir\\index.html"), Page("DIR"));
        EXPECT_FALSE(FileExists(host + "dir\\index.html&part"));
    }
}
