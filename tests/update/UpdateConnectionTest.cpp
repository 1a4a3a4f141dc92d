// The update connection: body limits, time limits, redirects, the proxy, aborting.
#include <gtest/gtest.h>

#include "platform/Pacing.h"
#include "platform/UpdateConnection.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/UpdateServer.h"
#include "update/OnlineUpgrade.h"

#include <thread>

TEST(UpdateConnection, GetAndHead)
{
    TTestHttpServer server;
    server.SetFile("/f", "0123456789");
    TCurlUpdateHttp http;
    EXPECT_EQ(http.Get(server.Url("/f"), 10, TUpdateFetch::File), "0123456789");
    EXPECT_EQ(http.Head(server.Url("/f")), 10);
    const std::vector<TTestRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(requests[0].Accept, "text/html, */*");
    EXPECT_EQ(requests[1].Method, "HEAD");
    EXPECT_THROW(http.Get(server.Url("/missing"), 100, TUpdateFetch::File), EHttpError);
    EXPECT_THROW(http.Head(server.Url("/missing")), EHttpError);
    EXPECT_THROW(http.Get("ftp://127.0.0.1/f", 100, TUpdateFetch::File), EHttpError);
}

TEST(UpdateConnection, BodiesBeyondTheLimitAreRefused)
{
    TTestHttpServer server;
    server.SetFile("/f", std::string(1000, 'x'));
    TTestRoute noLength;
    noLength.Body = std::string(1000, 'y');
    noLength.NoContentLength = true;
    server.SetRoute("/stream", noLength);
    TCurlUpdateHttp http;
    for (const char* target : {"/f", "/stream"}) {
        SCOPED_TRACE(target);
        try {
            http.Get(server.Url(target), 999, TUpdateFetch::File);
            FAIL() << "no error";
        } catch (const EHttpError& e) {
            EXPECT_NE(std::string(e.what()).find("larger than 999 bytes"), std::string::npos) << e.what();
        }
        EXPECT_EQ(http.Get(server.Url(target), 1000, TUpdateFetch::File).size(), 1000u);
    }
}

TEST(UpdateConnection, BodyLimits)
{
    EXPECT_EQ(UpdateBodyCap(0), 64LL * 1024 * 1024);
    EXPECT_EQ(UpdateBodyCap(10), 10);
    EXPECT_EQ(UpdateBodyCap(-5), 64LL * 1024 * 1024);
    EXPECT_EQ(UpdateBodyCap(100 * 1024 * 1024), 64LL * 1024 * 1024);
}

TEST(UpdateConnection, TimeLimitsEndSlowAnswers)
{
    enum class TAsk { Head, File, List, FollowedFile };
    struct TCase {
        const char* What;
        TTestRoute Route;
        TAsk Ask;
        std::string Error; // the start of the error's message; "" for none
    };
    // The limits are short, but not so short that a busy machine passes them
    // where the server does not mean it to.
    const std::string noHeader = "The server sent no complete answer header within 1 s";
    // 3.3 s in all, six times the lowest speed.
    const TTestRoute steady = DrippingRoute(std::string(24000, 'x'), 2000, 300);
    const TCase cases[] = {
        {"a silent server, GET", SilentRoute(), TAsk::File, noHeader},
        {"a silent server, HEAD", SilentRoute(), TAsk::Head, noHeader},
        {"a header that drips", DrippingRoute("body", 1, 50, true), TAsk::File, noHeader},
        {"a body below the lowest speed", DrippingRoute(std::string(20, 'x'), 1, 200), TAsk::File, "Transfer too slow: "},
        {"a list that does not come within its time", steady, TAsk::List, "The answer did not come whole within 2 s"},
        {"a file that takes as long", steady, TAsk::File, ""},
        {"a redirect followed to a silent server", SilentRoute(), TAsk::FollowedFile, noHeader},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTestHttpServer server;
        server.SetRoute("/r", c.Route);
        server.SetRedirect("/moved", "/r");
        TCurlUpdateHttp http;
        http.HeaderTimeoutMs = 1000;
        http.MinSpeedWindowMs = 300;
        http.ListTimeLimitMs = 2000;
        std::string error;
        try {
            switch (c.Ask) {
            case TAsk::Head:
                http.Head(server.Url("/r"));
                break;
            case TAsk::File:
                EXPECT_EQ(http.Get(server.Url("/r"), 100000, TUpdateFetch::File), c.Route.Body);
                break;
            case TAsk::List:
                http.Get(server.Url("/r"), 100000, TUpdateFetch::List);
                break;
            case TAsk::FollowedFile:
                http.SetFollowRedirects(true);
                http.Get(server.Url("/moved"), 100000, TUpdateFetch::File);
                break;
            }
        } catch (const EHttpError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, c.Error.size()), c.Error);
        EXPECT_EQ(error.empty(), c.Error.empty()) << error;
    }
}

TEST(UpdateConnection, RedirectsOnlyWhenTold)
{
    TTestHttpServer server;
    server.SetRedirect("/old", "/new");
    server.SetFile("/new", "moved");
    TCurlUpdateHttp http;
    EXPECT_THROW(http.Get(server.Url("/old"), 100, TUpdateFetch::File), EHttpError);
    http.SetFollowRedirects(true);
    EXPECT_EQ(http.Get(server.Url("/old"), 100, TUpdateFetch::File), "moved");
    http.SetFollowRedirects(false);
    EXPECT_THROW(http.Get(server.Url("/old"), 100, TUpdateFetch::File), EHttpError);
}

TEST(UpdateConnection, ProxyGetsTheWholeAddress)
{
    TTestHttpServer proxy;
    proxy.SetFile("http://update.corvane.invalid/update/xupdate.txt", "list");
    TCurlUpdateHttp http;
    http.SetProxy("127.0.0.1", proxy.Port());
    EXPECT_EQ(http.Get("http://update.corvane.invalid/update/xupdate.txt", 100, TUpdateFetch::List), "list");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Target, "http://update.corvane.invalid/update/xupdate.txt");
    EXPECT_EQ(proxy.Requests()[0].Host, "update.corvane.invalid");
    EXPECT_THROW(http.SetProxy("bad host", 80), EHttpError);
    http.SetProxy("", 0);
    EXPECT_THROW(http.Get("http://update.corvane.invalid/update/xupdate.txt", 100, TUpdateFetch::List), EHttpError);
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(UpdateConnection, AbortEndsTheRequestAndEveryLaterOne)
{
    TTestHttpServer server;
    TEvent asked;
    server.SetRoute("/slow", HangingRoute(asked));
    server.SetFile("/fast", "x");
    TCurlUpdateHttp http;
    std::thread aborter([&] {
        asked.WaitFor(std::chrono::seconds(60));
        http.Abort();
    });
    EXPECT_THROW(http.Get(server.Url("/slow"), 100, TUpdateFetch::File), EHttpError);
    aborter.join();
    EXPECT_THROW(http.Get(server.Url("/fast"), 100, TUpdateFetch::File), EHttpError);
    EXPECT_TRUE(server.RequestsFor("/fast").empty());
}

TEST(ProxySetting, WithoutUserInfo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"host:8080", "host:8080"},
        {"http://proxy:3128/", "http://proxy:3128/"},
        {"http://user:pass@proxy:3128/", "http://proxy:3128/"},
        {"HTTP://user@proxy:3128", "HTTP://proxy:3128"},
        {"user:pass@proxy:3128", "proxy:3128"},
        {"http://us@er:p/ss@w@proxy:3128", "http://proxy:3128"}, // unescaped "@" and "/" in the password
        {"http://user:pass@", "http://"},
        {"@", ""},
        {"", ""},
    };
    for (const auto& [setting, shown] : cases) EXPECT_EQ(ProxyWithoutUserInfo(setting), shown) << setting;
}

TEST(ProxySetting, Reads)
{
    struct TCase {
        const char* Setting;
        const char* Host;
        int Port;
    };
    const TCase cases[] = {
        {"host:8080", "host", 8080},
        {"http://proxy.example:3128/", "proxy.example", 3128},
        {"HTTP://10.0.0.1:80", "10.0.0.1", 80},
    };
    for (const TCase& c : cases) {
        std::string host;
        int port = 0;
        ParseProxySetting(c.Setting, host, port);
        EXPECT_EQ(host, c.Host) << c.Setting;
        EXPECT_EQ(port, c.Port) << c.Setting;
    }
    for (const char* bad : {"host", "host:", "host:80x", "host:0", "host:65536", "http=h:80;ftp=h:21", "host:-1", ":3128",
                            "http://:3128/", ":", ""}) {
        std::string host;
        int port = 0;
        EXPECT_THROW(ParseProxySetting(bad, host, port), EConvertError) << bad;
    }
}
