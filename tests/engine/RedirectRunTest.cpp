#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunFixture.h"
#include "engine/RedirectStub.h"
#include "platform/BrowserCookies.h"

namespace {

// A route whose HEAD answers 200 with Body and whose GET answers with Get.
TTestRoute HeadOkGetOther(const std::string& Body, TTestRoute Get)
{
    TTestRoute r;
    r.Handler = [Body, Get](const TTestRequest& q) {
        if (q.Method == "HEAD") {
            TTestRoute ok;
            ok.Body = Body;
            return ok;
        }
        return Get;
    };
    return r;
}

TTestRoute Redirect(const std::string& Location)
{
    TTestRoute r;
    r.Status = 302;
    r.Headers = {{"Location", Location}};
    return r;
}

} // namespace

TEST_F(RunFixture, ContentLocationOfTheHead)
{
    struct Case {
        const char* Target;
        std::string Location; // "" -> the absolute URL of /cl-target.htm
        bool Redirected;
        const char* File;     // the item's local file, below the host's folder
        const char* Link;     // the link of its stub page
    };
    const std::vector<Case> cases = {
        // relative: resolved against the item's URL
        {"/rel/a.htm", "b.htm", true, "rel\\a.htm", "b.htm"},
        {"/abs.htm", "", true, "abs.htm", "cl-target.htm"}, // absolute
        {"/self.htm", "/self.htm", false, "self.htm", ""},  // the URL itself
        {"/other.htm", "https://elsewhere.example/x", false, "other.htm", ""}, // no http:// address
        {"/badhost.htm", "http://user@evil/x.htm", false, "badhost.htm", ""},  // host not plain
    };
    Add(FServer.Url("/start.gif"));
    FServer.SetFile("/start.gif", "GIF");
    FServer.SetFile("/rel/b.htm", "<p>b</p>");
    FServer.SetFile("/cl-target.htm", "<p>t</p>");
    for (const Case& c : cases) {
        TTestRoute r;
        r.Body = std::string("<p>") + c.Target + "</p>";
        r.Headers = {{"Content-Location", c.Location.empty() ? FServer.Url("/cl-target.htm") : c.Location}};
        FServer.SetRoute(c.Target, r);
        Add(FServer.Url(c.Target));
    }
    RunToEnd(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const std::string url = FServer.Url(c.Target);
        const int32_t item = FTask->FindUrl(url);
        if (c.Redirected) {
            EXPECT_EQ(FTask->GetStatus(item), isRedirected);
            const int32_t target = FTask->FinalIndex(item);
            ASSERT_NE(target, item);
            EXPECT_EQ(FTask->GetStatus(target), isSaved);
            EXPECT_EQ(CountOf("GET", c.Target), 0u);
            EXPECT_TRUE(FReports.Contains(TReportKind::Log, ",重定向" + url + "到" + FTask->GetUrl(target)));
            // Pages that linked the old address before its answer reach the target through a stub.
            EXPECT_EQ(Read(Local(c.File)), RedirectStubText(c.Link));
        } else {
            EXPECT_EQ(FTask->GetStatus(item), isSaved);
            EXPECT_EQ(FTask->FinalIndex(item), item);
            EXPECT_EQ(CountOf("GET", c.Target), 1u);
            EXPECT_EQ(Read(Local(c.File)), std::string("<p>") + c.Target + "</p>");
        }
    }
    EXPECT_EQ(FTask->FindUrl("http://user@evil/x.htm"), -1);
    EXPECT_EQ(Read(Local("rel\\b.htm")), "<p>b</p>");
}

// A redirect target is read one way, whichever header carries it: a
// reference that begins with "//" names another host.
TEST_F(RunFixture, LocationAndContentLocationResolveAlike)
{
    const std::string port = std::to_string(FServer.Port());
    FServer.SetRoute("/loc.htm", Redirect("//localhost:" + port + "/loc-target.htm"));
    TTestRoute cl;
    cl.Body = "<p>cl</p>";
    cl.Headers = {{"Content-Location", "//localhost:" + port + "/cl-target.htm"}};
    FServer.SetRoute("/cl.htm", cl);
    FServer.SetFile("/loc-target.htm", "<p>loc target</p>");
    FServer.SetFile("/cl-target.htm", "<p>cl target</p>");
    const int32_t loc = Add(FServer.Url("/loc.htm"));
    const int32_t content = Add(FServer.Url("/cl.htm"));
    RunToEnd(2);
    EXPECT_EQ(FTask->GetFinalUrl(loc), "http://localhost:" + port + "/loc-target.htm");
    EXPECT_EQ(FTask->GetFinalUrl(content), "http://localhost:" + port + "/cl-target.htm");
    EXPECT_EQ(FTask->GetStatus(FTask->FinalIndex(loc)), isSaved);
    EXPECT_EQ(FTask->GetStatus(FTask->FinalIndex(content)), isSaved);
    EXPECT_EQ(Read(FDir.Path() + "localhost\\cl-target.htm"), "<p>cl target</p>");
    EXPECT_EQ(FServer.RequestsFor("//localhost:" + port + "/cl-target.htm").size(), 0u);
}

TEST_F(RunFixture, HttpRedirectOfTheHeadWritesStub)
{
    FServer.SetRoute("/img/old.gif", Redirect("new.gif"));
    FServer.SetFile("/img/new.gif", "NEWGIF");
    const int32_t old = Add(FServer.Url("/img/old.gif"));
    RunToEnd(2);
    EXPECT_EQ(FTask->GetStatus(old), isRedirected);
    const int32_t target = FTask->FindUrl(FServer.Url("/img/new.gif"));
    ASSERT_GE(target, 0);
    EXPECT_EQ(FTask->FinalIndex(old), target);
    EXPECT_EQ(FTask->GetStatus(target), isSaved);
    EXPECT_EQ(CountOf("GET", "/img/old.gif"), 0u);
    EXPECT_EQ(Read(Local("img\\new.gif")), "NEWGIF");
    EXPECT_EQ(Read(Local("img\\old.gif.html")),
              "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" content=\"0;url=new.gif\"> </HEAD> "
              "</HTML>");
    EXPECT_FALSE(FileExists(Local("img\\old.gif")));
}

TEST_F(RunFixture, RedirectDuringTransferClaimsItsTarget)
{
    // The HEAD of t.gif answers 200, its GET redirects to u.gif: the thread
    // that follows the redirect stores u.gif and gives it its state; no other
    // thread fetches u.gif meanwhile.
    FServer.SetRoute("/t.gif", HeadOkGetOther("TTTT", Redirect("/u.gif")));
    FServer.SetFile("/u.gif", "UUUU");
    // A chain c1 -> c2 -> c3 in one GET leaves c2 as an item of its own.
    FServer.SetRoute("/c1.gif", HeadOkGetOther("1", Redirect("/c2.gif")));
    FServer.SetRoute("/c2.gif", Redirect("/c3.gif"));
    FServer.SetFile("/c3.gif", "CCC");
    // A page redirected during its GET goes to the parser under its target.
    FServer.SetRoute("/p.htm", HeadOkGetOther("P", Redirect("/q.htm")));
    FServer.SetFile("/q.htm", "<p>q</p>");
    Add(FServer.Url("/t.gif"));
    Add(FServer.Url("/c1.gif"));
    Add(FServer.Url("/p.htm"));
    RunToEnd(4);

    const int32_t t = FTask->FindUrl(FServer.Url("/t.gif"));
    const int32_t u = FTask->FindUrl(FServer.Url("/u.gif"));
    ASSERT_GE(u, 0);
    EXPECT_EQ(FTask->GetStatus(t), isRedirected);
    EXPECT_EQ(FTask->FinalIndex(t), u);
    EXPECT_EQ(FTask->GetStatus(u), isSaved);
    EXPECT_EQ(CountOf("GET", "/u.gif"), 1u);
    EXPECT_EQ(CountOf("HEAD", "/u.gif"), 0u);
    EXPECT_EQ(Read(Local("u.gif")), "UUUU");
    EXPECT_FALSE(FileExists(Transfer("t.gif")));
    EXPECT_FALSE(FileExists(Transfer("u.gif")));
    EXPECT_EQ(Read(Local("t.gif.html")), RedirectStubText("u.gif"));

    const int32_t c1 = FTask->FindUrl(FServer.Url("/c1.gif"));
    const int32_t c2 = FTask->FindUrl(FServer.Url("/c2.gif"));
    const int32_t c3 = FTask->FindUrl(FServer.Url("/c3.gif"));
    ASSERT_GE(c2, 0);
    ASSERT_GE(c3, 0);
    EXPECT_EQ(FTask->FinalIndex(c1), c3);
    EXPECT_EQ(FTask->GetStatus(c3), isSaved);
    EXPECT_NE(FTask->GetStatus(c2), isDownloading);
    EXPECT_EQ(Read(Local("c3.gif")), "CCC");

    const int32_t q = FTask->FindUrl(FServer.Url("/q.htm"));
    ASSERT_GE(q, 0);
    EXPECT_EQ(FTask->GetStatus(q), isSaved);
    EXPECT_EQ(Read(Local("q.htm")), "<p>q</p>");
    for (int32_t i = 0; i < FTask->GetCount(); ++i)
        if (FTask->IsUrl(i) == 1) {
            EXPECT_NE(FTask->GetStatus(i), isError) << FTask->GetUrl(i);
        }
}

TEST_F(RunFixture, RedirectToTheSameLocalFileMovesNothing)
{
    // Another port of the same host: one local file for both addresses.
    TTestHttpServer other;
    other.SetFile("/same.gif", "OTHER PORT");
    FServer.SetRoute("/same.gif", HeadOkGetOther("x", Redirect(other.Url("/same.gif"))));
    const int32_t item = Add(FServer.Url("/same.gif"));
    ASSERT_EQ(LocalFileOf(FDir.Path(), other.Url("/same.gif")), Local("same.gif"));
    RunToEnd(1);
    const int32_t target = FTask->FindUrl(other.Url("/same.gif"));
    ASSERT_GE(target, 0);
    EXPECT_EQ(FTask->FinalIndex(item), target);
    EXPECT_EQ(FTask->GetStatus(target), isSaved);
    EXPECT_EQ(Read(Local("same.gif")), "OTHER PORT");
    EXPECT_FALSE(FileExists(Local("same.gif.html")));
    EXPECT_FALSE(FileExists(Transfer("same.gif")));
}

// "//x/a.htm" and "/x/a.htm" name one file on disk (an empty level has no
// folder): their transfers take turns, and each saves the whole of its body.
TEST_F(RunFixture, EmptyLevelsOfAPathNameOneLocalFile)
{
    const std::string a = "<html><body>" + Body(60000, 1) + "</body></html>";
    const std::string b = "<html><body>" + Body(40000, 2) + "</body></html>";
    for (const auto& [target, body] : {std::pair<std::string, std::string>{"/x/a.htm", a}, {"//x/a.htm", b}}) {
        TTestRoute r;
        r.Body = body;
        r.ChunkBytes = 4096;
        r.ChunkDelayMs = 2;
        FServer.SetRoute(target, r);
    }
    const int32_t one = Add(FServer.Url("/x/a.htm"));
    const int32_t two = Add(FServer.Url("//x/a.htm"));
    RunToEnd(2);
    EXPECT_EQ(FTask->GetStatus(one), isSaved);
    EXPECT_EQ(FTask->GetStatus(two), isSaved);
    const std::string file = FDir.Path() + "127.0.0.1\\x\\a.htm";
    const std::string saved = Read(file);
    EXPECT_TRUE(saved == a || saved == b) << saved.size() << " bytes";
    EXPECT_FALSE(FileExists(file + "&part"));
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
}

// A redirect from "/y/b.htm" to the saved "//y/b.htm" leads to the file it
// would replace: no stub is written over the saved page.
TEST_F(RunFixture, RedirectToAnEmptyLevelSpellingOfItsOwnFileWritesNoStub)
{
    FServer.SetFile("//y/b.htm", "<p>the page</p>");
    FServer.SetRoute("/y/b.htm", Redirect("//127.0.0.1:" + std::to_string(FServer.Port()) + "//y/b.htm"));
    const int32_t saved = Add(FServer.Url("//y/b.htm"));
    const int32_t item = Add(FServer.Url("/y/b.htm"));
    RunToEnd(1);
    EXPECT_EQ(FTask->GetStatus(saved), isSaved);
    EXPECT_EQ(FTask->GetStatus(item), isRedirected);
    EXPECT_EQ(FTask->FinalIndex(item), saved);
    EXPECT_EQ(CountOf("GET", "//y/b.htm"), 1u);
    EXPECT_EQ(Read(FDir.Path() + "127.0.0.1\\y\\b.htm"), "<p>the page</p>");
    EXPECT_FALSE(FileExists(FDir.Path() + "127.0.0.1\\y\\b.htm.html"));
}

TEST_F(RunFixture, RedirectBackToItselfIsNoRedirect)
{
    // Servers that answer the first request of an address with a redirect to
    // the same address (to set a cookie, say) and then serve it: the item is
    // not redirected to itself, it is fetched and saved, and no stub is written.
    auto onceThenServe = [](const std::string& Method, const std::string& Body) {
        auto first = std::make_shared<std::atomic<bool>>(true);
        TTestRoute r;
        r.Handler = [first, Method, Body](const TTestRequest& q) {
            TTestRoute a;
            if (q.Method == Method && first->exchange(false)) {
                a.Status = 302;
                a.Headers = {{"Location", q.Target}};
            } else {
                a.Body = Body;
            }
            return a;
        };
        return r;
    };
    struct Case {
        const char* Target;
        const char* Method; // the request that is redirected once
        const char* File;
    };
    const std::vector<Case> cases = {{"/head-self.gif", "HEAD", "head-self.gif"},
                                     {"/get-self.gif", "GET", "get-self.gif"},
                                     {"/page-self.htm", "HEAD", "page-self.htm"}};
    for (const Case& c : cases) {
        FServer.SetRoute(c.Target, onceThenServe(c.Method, std::string("BODY") + c.Target));
        Add(FServer.Url(c.Target));
    }
    RunToEnd(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        const std::string url = FServer.Url(c.Target);
        const int32_t item = FTask->FindUrl(url);
        EXPECT_EQ(FTask->GetStatus(item), isSaved);
        EXPECT_EQ(FTask->GetItem(item).RedirectTo, -1);
        EXPECT_EQ(CountOf("GET", c.Target), std::string(c.Method) == "GET" ? 2u : 1u);
        EXPECT_EQ(Read(Local(c.File)), std::string("BODY") + c.Target);
        EXPECT_FALSE(FileExists(Local(c.File) + ".html"));
        EXPECT_TRUE(FReports.Contains(TReportKind::Done, "成功下载" + url));
    }
}

TEST_F(RunFixture, CookiesGoOnlyToTheirHost)
{
    // 127.0.0.1 sets s=1 (also with an error answer), localhost sets t=2; a
    // redirect from 127.0.0.1 to localhost carries only localhost's cookies.
    auto setCookie = [](const std::string& Body, const std::string& Cookie, int Status = 200) {
        TTestRoute r;
        r.Status = Status;
        r.Body = Body;
        r.Headers = {{"Set-Cookie", Cookie}};
        return r;
    };
    FServer.SetRoute("127.0.0.1", "/a.gif", setCookie("A", "s=1; path=/; expires=Wed, 01 Jan 2031 00:00:00 GMT"));
    FServer.SetFile("/b.gif", "B");
    FServer.SetRoute("localhost", "/c.gif", setCookie("C", "t=2"));
    FServer.SetRoute("127.0.0.1", "/d.gif", Redirect(FServer.Url("localhost", "/e.gif")));
    FServer.SetFile("/e.gif", "E");
    TTestRoute err = setCookie("", "u=3", 404);
    FServer.SetRoute("127.0.0.1", "/err.gif", err);
    FServer.SetFile("/f.gif", "F");
    Add(FServer.Url("/a.gif"));
    Add(FServer.Url("/b.gif"));
    Add(FServer.Url("localhost", "/c.gif"));
    Add(FServer.Url("/d.gif"));
    Add(FServer.Url("/err.gif"));
    Add(FServer.Url("/f.gif"));
    RunToEnd(1);

    const std::vector<TTestRequest> all = FServer.Requests();
    ASSERT_FALSE(all.empty());
    bool sawLocalhost = false;
    for (const TTestRequest& q : all) {
        SCOPED_TRACE(q.Method + " " + q.Host + q.Target);
        const bool local = q.Host.rfind("localhost", 0) == 0;
        sawLocalhost = sawLocalhost || local;
        if (local) {
            EXPECT_EQ(q.Cookie.find("s=1"), std::string::npos);
            if (q.Target == "/e.gif") {
                EXPECT_EQ(q.Cookie, "t=2");
            }
        } else if (q.Target == "/a.gif" && q.Method == "HEAD") {
            EXPECT_EQ(q.Cookie, "");
        } else if (q.Target == "/f.gif") {
            EXPECT_EQ(q.Cookie, "s=1; u=3");
        } else {
            EXPECT_EQ(q.Cookie, "s=1");
        }
    }
    EXPECT_TRUE(sawLocalhost);
    EXPECT_EQ(FTask->GetStatus(FTask->FindUrl(FServer.Url("/err.gif"))), isError);
}

namespace {
class TFakeBrowserCookies : public TBrowserCookieSource {
public:
    std::string CookiesFor(const std::string&) override { return "a=1; b=2; c"; }
};
} // namespace

TEST_F(RunFixture, SystemCookiesBelongToTheStartHost)
{
    SetBrowserCookieSource(std::make_shared<TFakeBrowserCookies>());
    Settings().SysCookies = true;
    FServer.SetFile("/start.gif", "S");
    FServer.SetFile("/x.gif", "X");
    Add(FServer.Url("/start.gif"));
    Add(FServer.Url("localhost", "/x.gif"));
    RunToEnd(1);
    SetBrowserCookieSource(nullptr);
    for (const TTestRequest& q : FServer.Requests()) {
        SCOPED_TRACE(q.Method + " " + q.Host + q.Target);
        EXPECT_EQ(q.Cookie, q.Target == "/start.gif" ? "a=1; b=2" : "");
    }
}

TEST_F(RunFixture, StopBetweenPiecesAfterARedirectOfTheGet)
{
    // t.bin's HEAD answers 200, its GET is sent on to u.bin, which comes in
    // pieces; Stop comes between two of them. The target ends as any stopped
    // item does, pending with no failure logged, whether the redirect added
    // it or found it in the task.
    struct Case {
        bool Update;
        bool TargetKnown;
    };
    const std::vector<Case> cases = {{false, false}, {false, true}, {true, false}, {true, true}};
    const std::string big = Body(200000, 7);
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(::testing::Message() << "update " << c.Update << ", target known " << c.TargetKnown);
        SetUp();
        FReports.Clear();
        const std::string dir = "/stop" + std::to_string(n);
        FServer.SetRoute(dir + "/u.bin", SlowFromStartRoute(big, 2048, 20));
        FServer.SetRoute(dir + "/t.bin", HeadOkGetOther(big, Redirect(dir + "/u.bin")));
        const int32_t t = Add(FServer.Url(dir + "/t.bin"), c.Update ? isSaved : isWaiting);
        if (c.Update) FTask->SetSizeAndDate(t, 1, DateOf(kOldDate));
        if (c.TargetKnown) Add(FServer.Url(dir + "/u.bin"));

        TDownloadRun run(*FTask, FReports, 1, c.Update);
        FTask->FParseDone = true;
        run.Start();
        ASSERT_TRUE(FReports.WaitFor(TReportKind::Status, 2, 20000));
        run.Stop();
        ASSERT_TRUE(FReports.WaitFor(TReportKind::TaskFinished, 1, 20000));
        run.Join();

        const int32_t u = FTask->FindUrl(FServer.Url(dir + "/u.bin"));
        ASSERT_GE(u, 0);
        EXPECT_EQ(CountOf("GET", dir + "/u.bin"), 1u);
        EXPECT_EQ(FTask->GetStatus(t), isRedirected);
        EXPECT_EQ(FTask->FinalIndex(t), u);
        EXPECT_EQ(FTask->GetStatus(u), isWaiting);
        EXPECT_FALSE(FReports.Contains(TReportKind::Log, "下载失败")) << FReports.Dump();
        ExpectNoItemLost(*FTask);
    }
}

TEST_F(RunFixture, RedirectOfTheGetLosesNoItem)
{
    // t.bin's HEAD answers 200 and its GET is sent on to u.bin, which comes in
    // pieces; its answer breaks off unless Fails is false. With Via the GET
    // goes through m.bin, an item of the task, on its way to u.bin. Whatever
    // the redirect found in the task is taken up again: u.bin ends as the
    // transfer went, m.bin is fetched and leads to u.bin.
    struct Case {
        bool Update;
        bool TargetKnown;
        bool Via;
        bool Fails;
    };
    const std::vector<Case> cases = {
        {false, true, false, true},  {true, true, false, true},  {false, false, true, true},
        {true, false, true, true},   {false, true, true, true},  {false, false, true, false},
    };
    const std::string big = Body(200000, 8);
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(::testing::Message() << "case " << n);
        SetUp();
        FReports.Clear();
        const std::string dir = "/fail" + std::to_string(n);
        TTestRoute target;
        const bool fails = c.Fails;
        target.Handler = [big, fails](const TTestRequest& q) {
            TTestRoute a;
            a.Body = big;
            if (fails && q.Method == "GET") a.TruncateAt = 50000;
            return a;
        };
        FServer.SetRoute(dir + "/u.bin", target);
        FServer.SetRoute(dir + "/m.bin", Redirect(dir + "/u.bin"));
        FServer.SetRoute(dir + "/t.bin", HeadOkGetOther(big, Redirect(dir + (c.Via ? "/m.bin" : "/u.bin"))));
        const int32_t t = Add(FServer.Url(dir + "/t.bin"), c.Update ? isSaved : isWaiting);
        if (c.Update) FTask->SetSizeAndDate(t, 1, DateOf(kOldDate));
        const int32_t m = c.Via ? Add(FServer.Url(dir + "/m.bin")) : -1;
        if (c.TargetKnown) Add(FServer.Url(dir + "/u.bin"));

        RunToEnd(1, c.Update, false);

        const int32_t u = FTask->FindUrl(FServer.Url(dir + "/u.bin"));
        ASSERT_GE(u, 0);
        EXPECT_EQ(FTask->GetStatus(t), isRedirected);
        EXPECT_EQ(FTask->FinalIndex(t), u);
        EXPECT_EQ(FTask->GetStatus(u), c.Fails ? isError : isSaved);
        if (!c.Fails) {
            EXPECT_TRUE(Read(Local("fail" + std::to_string(n) + "\\u.bin")) == big);
        }
        if (c.Via) {
            EXPECT_EQ(FTask->GetStatus(m), isRedirected);
            EXPECT_EQ(FTask->FinalIndex(m), u);
        }
        ExpectNoItemLost(*FTask);
    }
}

// A redirect's stub never replaces a file that another address saved: /foo's
// stub would be foo.html, the saved page of /foo.html; a.gif's would be
// a.gif.html; /docs/'s would be docs/index.html, the saved page of
// /docs/index.html, its own local file as well. The redirect is recorded and
// the stub skipped with a log line. When the stub comes first, the other
// address's file replaces it.
TEST_F(RunFixture, StubKeepsOffAFileAnotherAddressSaved)
{
    const std::string host = FDir.Path() + "127.0.0.1\\";
    ForceDirs(host);
    WriteFileReplacing(host + "foo.html", "<p>foo.html, saved before</p>");
    WriteFileReplacing(host + "a.gif.html", "<p>a.gif.html, saved before</p>");
    ForceDirs(host + "docs\\");
    WriteFileReplacing(host + "docs\\index.html", "<p>docs/index.html, saved before</p>");
    Add(FServer.Url("/foo.html"), isSaved);
    Add(FServer.Url("/a.gif.html"), isSaved);
    Add(FServer.Url("/docs/index.html"), isSaved);
    FServer.SetRoute("/docs/", Redirect("intro.html"));
    FServer.SetFile("/docs/intro.html", "<p>intro</p>");
    const int32_t docs = Add(FServer.Url("/docs/"));
    FServer.SetRoute("/foo", Redirect("/bar.htm"));
    FServer.SetRoute("/a.gif", Redirect("/b.gif"));
    FServer.SetRoute("/first", Redirect("/bar.htm"));
    FServer.SetFile("/first.html", "<p>first.html</p>");
    FServer.SetFile("/bar.htm", "<p>bar</p>");
    FServer.SetFile("/b.gif", "BGIF");
    const int32_t foo = Add(FServer.Url("/foo"));
    const int32_t gif = Add(FServer.Url("/a.gif"));
    const int32_t first = Add(FServer.Url("/first"));
    Add(FServer.Url("/first.html"));
    RunToEnd(1);

    EXPECT_EQ(Read(host + "foo.html"), "<p>foo.html, saved before</p>");
    EXPECT_EQ(Read(host + "a.gif.html"), "<p>a.gif.html, saved before</p>");
    EXPECT_EQ(Read(host + "first.html"), "<p>first.html</p>");
    EXPECT_EQ(Read(host + "docs\\index.html"), "<p>docs/index.html, saved before</p>");
    EXPECT_EQ(FTask->GetFinalUrl(docs), FServer.Url("/docs/intro.html"));
    EXPECT_EQ(Read(host + "docs\\intro.html"), "<p>intro</p>");
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, "本地文件" + host + "docs\\index.html属于另一个地址,未写重定向页"));
    EXPECT_EQ(FTask->GetFinalUrl(foo), FServer.Url("/bar.htm"));
    EXPECT_EQ(FTask->GetFinalUrl(gif), FServer.Url("/b.gif"));
    EXPECT_EQ(FTask->GetFinalUrl(first), FServer.Url("/bar.htm"));
    EXPECT_EQ(Read(host + "bar.htm"), "<p>bar</p>");
    EXPECT_EQ(Read(host + "b.gif"), "BGIF");
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, "No." + std::to_string(foo) + "-Thread=0,重定向" +
                                                         FServer.Url("/foo") + "到" +
                                                         FServer.Url("/bar.htm") + ",本地文件" + host +
                                                         "foo.html属于另一个地址,未写重定向页"));
    EXPECT_TRUE(FReports.Contains(TReportKind::Log, "本地文件" + host + "a.gif.html属于另一个地址,未写重定向页"));
    EXPECT_FALSE(FReports.Contains(TReportKind::Log, "first.html属于另一个地址"));
    ExpectNoItemLost(*FTask);
}

// A redirect target longer than an item keeps ends the item in state 4 with
// a red line that says so, whether it comes with the HEAD, with the GET or as
// a Content-Location; the long address becomes no item and is not fetched.
// A target of exactly 127 bytes is followed.
TEST_F(RunFixture, RedirectTargetTooLongFailsTheItemWithAReason)
{
    const auto pathOfLength = [&](size_t Length) {
        const size_t fixed = FServer.Url("/").size() + 4;
        return "/" + std::string(Length - fixed, 'x') + ".htm";
    };
    const std::string fits = pathOfLength(127);
    ASSERT_EQ(FServer.Url(fits).size(), 127u);
    const std::string longHead = pathOfLength(3000);
    const std::string longGet = pathOfLength(128);
    const std::string longLocation = pathOfLength(200);
    for (const std::string& p : {fits, longHead, longGet, longLocation}) FServer.SetFile(p, "<p>target</p>");
    FServer.SetRoute("/head302.htm", Redirect(longHead));
    FServer.SetRoute("/get302.htm", HeadOkGetOther("<p>h</p>", Redirect(longGet)));
    TTestRoute cl;
    cl.Body = "<p>cl</p>";
    cl.Headers = {{"Content-Location", FServer.Url(longLocation)}};
    FServer.SetRoute("/cl.htm", cl);
    FServer.SetRoute("/fits.htm", HeadOkGetOther("<p>f</p>", Redirect(fits)));
    struct Case {
        const char* target;
        std::string red;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"/head302.htm", "Head错误信息=重定向目标地址过长(" + std::to_string(FServer.Url(longHead).size()) +
                             "字节,最多127字节),未能下载:" + FServer.Url(longHead).substr(0, 200) + "...",
         "head302.htm"},
        {"/get302.htm", "下载错误信息=重定向目标地址过长(128字节,最多127字节),未能下载:" + FServer.Url(longGet),
         "get302.htm"},
        {"/cl.htm", "Head错误信息=重定向目标地址过长(200字节,最多127字节),未能下载:" + FServer.Url(longLocation),
         "cl.htm"},
    };
    for (const Case& c : cases) Add(FServer.Url(c.target));
    const int32_t fitsItem = Add(FServer.Url("/fits.htm"));
    RunToEnd(2);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const int32_t item = FTask->FindUrl(FServer.Url(c.target));
        EXPECT_EQ(FTask->GetStatus(item), isError);
        EXPECT_EQ(FTask->FinalIndex(item), item);
        EXPECT_TRUE(FReports.Contains(TReportKind::ErrorLog, c.red)) << FReports.Dump();
        EXPECT_FALSE(FileExists(Local(c.file)));
        EXPECT_FALSE(FileExists(Transfer(c.file)));
    }
    for (const std::string& p : {longHead, longGet, longLocation}) {
        EXPECT_EQ(CountOf("GET", p), 0u) << p.size();
        EXPECT_EQ(CountOf("HEAD", p), 0u) << p.size();
    }
    for (int32_t i = 0; i < FTask->GetCount(); ++i) EXPECT_LE(FTask->GetUrl(i).size(), 127u);
    EXPECT_EQ(FTask->GetStatus(FTask->FinalIndex(fitsItem)), isSaved);
    EXPECT_EQ(FTask->GetFinalUrl(fitsItem), FServer.Url(fits));
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), cases.size()) << FReports.Dump();
    ExpectNoItemLost(*FTask);
}

// A redirect target with a raw space goes through the link rule like any
// link: the space becomes %20, and that address is fetched.
TEST_F(RunFixture, RedirectTargetWithASpaceIsEscaped)
{
    FServer.SetRoute("/dir/old.htm", Redirect("new page.htm"));
    TTestRoute cl;
    cl.Body = "<p>cl</p>";
    cl.Headers = {{"Content-Location", "other page.htm"}};
    FServer.SetRoute("/dir/cl.htm", cl);
    FServer.SetFile("/dir/new%20page.htm", "<p>new page</p>");
    FServer.SetFile("/dir/other%20page.htm", "<p>other page</p>");
    const int32_t old = Add(FServer.Url("/dir/old.htm"));
    const int32_t withCl = Add(FServer.Url("/dir/cl.htm"));
    RunToEnd(1);

    const std::string dir = FDir.Path() + "127.0.0.1\\dir\\";
    EXPECT_EQ(FTask->GetFinalUrl(old), FServer.Url("/dir/new%20page.htm"));
    EXPECT_EQ(FTask->GetStatus(FTask->FinalIndex(old)), isSaved);
    EXPECT_EQ(CountOf("GET", "/dir/new%20page.htm"), 1u);
    EXPECT_EQ(Read(dir + "new page.htm"), "<p>new page</p>");
    EXPECT_EQ(Read(dir + "old.htm"), RedirectStubText("new%20page.htm"));
    EXPECT_EQ(FTask->GetFinalUrl(withCl), FServer.Url("/dir/other%20page.htm"));
    EXPECT_EQ(FTask->GetStatus(FTask->FinalIndex(withCl)), isSaved);
    EXPECT_EQ(Read(dir + "other page.htm"), "<p>other page</p>");
    EXPECT_EQ(FReports.Count(TReportKind::ErrorLog), 0u) << FReports.Dump();
}
