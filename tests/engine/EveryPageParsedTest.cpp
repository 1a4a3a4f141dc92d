// Every page that a transfer leaves received (state 1) reaches the parse
// thread, wherever its cursor stands: the parse thread does not finish while
// a download thread may still hand it a page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "RunFixture.h"
#include "engine/RedirectStub.h"
#include "run/TaskRun.h"
#include "platform/BrowserCookies.h"

using namespace std::chrono_literals;

namespace {

std::string Page(const std::string& Text)
{
    return "<html><body>" + Text + "</body></html>";
}

class EveryPageParsed : public RunFixture {
protected:
    void RunUntilEnded(TRunKind Kind, int Threads)
    {
        TRunner runner;
        ASSERT_TRUE(runner.StartRun(*FTask, FReports, Kind, Threads));
        const bool ended = runner.WaitEnded(60s);
        if (!ended) runner.Abort();
        ASSERT_TRUE(ended) << "the run did not end\n" << FReports.Dump();
    }
    const std::string FHost = FDir.Path() + "127.0.0.1\\";
};

} // namespace

// The GET of old.htm redirects to new.htm, saved already and passed by the
// cursor; the redirected body comes slowly, so the cursor passes old.htm
// (redirected) too before it has arrived. new.htm goes 3 -> 9 -> 1 and is parsed.
TEST_F(EveryPageParsed, ARedirectToAPassedPageDuringATransfer)
{
    const std::string body = Page("NEW" + std::string(3000, 'n'));
    TTestRoute slow;
    slow.Body = body;
    slow.ChunkBytes = 200;
    slow.ChunkDelayMs = 20;
    FServer.SetRoute("/new.htm", slow);
    TTestRoute old;
    old.Handler = [](const TTestRequest& Request) {
        TTestRoute r;
        if (Request.Method == "HEAD") {
            r.Body = Page("OLD");
        } else {
            r.Status = 302;
            r.Headers = {{"Location", "/new.htm"}};
        }
        return r;
    };
    FServer.SetRoute("/old.htm", old);
    ForceDirs(FHost);
    WriteFileReplacing(FHost + "new.htm", Page("SAVED BEFORE"));
    const int32_t target = Add(FServer.Url("/new.htm"), isSaved);
    const int32_t item = Add(FServer.Url("/old.htm"));

    RunUntilEnded(TRunKind::Download, 1);

    EXPECT_EQ(FTask->GetStatus(item), isRedirected);
    EXPECT_EQ(FTask->FinalIndex(item), target);
    EXPECT_EQ(FTask->GetStatus(target), isSaved);
    EXPECT_EQ(Read(FHost + "new.htm"), body);
    EXPECT_FALSE(FileExists(FHost + "new.htm&part"));
    EXPECT_FALSE(FileExists(FHost + "old.htm&part"));
    EXPECT_EQ(Read(FHost + "old.htm"), RedirectStubText("new.htm"));
}

// An update run's threads fetch saved pages again after the parse thread's
// cursor has passed them: every item is saved when the run starts, and here
// the threads are slow to begin their walk (reading the browser's cookies).
TEST_F(EveryPageParsed, PagesFetchedAgainByAnUpdateRun)
{
    // The cookies come once the parse thread has finished, or after a while
    // when it does not finish while threads walk.
    class TSlowCookies : public TBrowserCookieSource {
    public:
        explicit TSlowCookies(const TTask& Task) : FTask(Task) {}
        std::string CookiesFor(const std::string&) override
        {
            WaitUntil([this] { return FTask.FParseDone.load(); }, 500);
            return "";
        }

    private:
        const TTask& FTask;
    };
    SetBrowserCookieSource(std::make_shared<TSlowCookies>(*FTask));
    Settings().SysCookies = true;
    Settings().NoStatic = false;
    ForceDirs(FHost + "sub\\");
    const char* const pages[] = {"/index.htm", "/a.htm", "/sub/b.htm"};
    const char* const files[] = {"index.htm", "a.htm", "sub\\b.htm"};
    for (size_t i = 0; i < std::size(pages); ++i) {
        FServer.SetFile(pages[i], Page(std::string("changed ") + pages[i]), kNewDate);
        WriteFileReplacing(FHost + files[i], Page("old"));
        const int32_t at = Add(FServer.Url(pages[i]), isSaved);
        FTask->SetSizeAndDate(at, 0, DateOf(kOldDate));
    }

    RunUntilEnded(TRunKind::Update, 2);
    SetBrowserCookieSource(nullptr);

    for (size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(pages[i]);
        EXPECT_EQ(CountOf("GET", pages[i]), 1u);
        EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url(pages[i]))), isSaved);
        EXPECT_EQ(Read(FHost + files[i]), Page(std::string("changed ") + pages[i]));
        EXPECT_FALSE(FileExists(FHost + files[i] + "&part"));
    }
}
