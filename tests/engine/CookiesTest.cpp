#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/CookiesApi.h"
#include "platform/BrowserCookies.h"
#include "platform/HttpConnection.h"
#include "tests/support/TestHttpServer.h"

namespace {

// A browser cookie source that answers one text for every URL and records the URLs asked.
class TFakeBrowserCookies : public TBrowserCookieSource {
public:
    explicit TFakeBrowserCookies(std::string text) : FText(std::move(text)) {}
    std::string CookiesFor(const std::string& Url) override
    {
        Asked.push_back(Url);
        return FText;
    }
    std::vector<std::string> Asked;

private:
    std::string FText;
};

class CookiesTest : public ::testing::Test {
protected:
    void TearDown() override { SetBrowserCookieSource(nullptr); }
    std::shared_ptr<TFakeBrowserCookies> UseBrowserCookies(const std::string& text)
    {
        auto source = std::make_shared<TFakeBrowserCookies>(text);
        SetBrowserCookieSource(source);
        return source;
    }
};

using Lines = std::vector<std::string>;

TEST_F(CookiesTest, SystemCookiesBelongToTheStartPagesHost)
{
    auto source = UseBrowserCookies("a=1; b=2; c");
    TCookieList list;
    LoadSysCookies("http://www.s.com/start/index.htm", list);
    ASSERT_EQ(source->Asked, Lines{"http://www.s.com/start/index.htm"});
    EXPECT_EQ(list.LinesOf("www.s.com"), (Lines{"a=1", "b=2"}));
    EXPECT_EQ(list.HeaderFor("http://www.s.com/other/x.gif"), "a=1; b=2");
    EXPECT_EQ(list.HeaderFor("http://www.s.com:8080/x.htm"), "a=1; b=2") << "ports play no part";
    EXPECT_EQ(list.HeaderFor("http://img.s.com/x.gif"), "");
    EXPECT_EQ(list.HeaderFor("http://WWW.S.COM/x.gif"), "") << "hosts compare with their letter case";
}

TEST_F(CookiesTest, SystemCookieTextLimits)
{
    struct Case {
        std::string text;
        Lines expected;
    } cases[] = {
        {"", {}},
        {"  \t x=1; y=2 \r\n", {"x=1", "y=2"}},
        {"x=1;y=2", {"x=1;y=2"}},                           // only "; " separates
        {"k=" + std::string(253, 'v'), {"k=" + std::string(253, 'v')}}, // 255 bytes fit
        {"k=" + std::string(254, 'v'), {}},                 // 256 bytes: no room for the zero byte
        {std::string("a=1\0b=2", 7), {"a=1"}},              // the text ends at a zero byte
    };
    for (const auto& c : cases) {
        UseBrowserCookies(c.text);
        TCookieList list;
        LoadSysCookies("http://h.com/", list);
        EXPECT_EQ(list.LinesOf("h.com"), c.expected) << "text of " << c.text.size() << " bytes: " << c.text;
    }
}

TEST_F(CookiesTest, DefaultSourceGivesNoCookies)
{
    TCookieList list;
    LoadSysCookies("http://h.com/", list);
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.HeaderFor("http://h.com/"), "");
}

TEST(CookieList, AddCookiePairRules)
{
    struct Case {
        const char* what;
        Lines pairs;
        Lines expected;
    } cases[] = {
        {"spaces around name and value are trimmed", {"  a = 1  "}, {"a=1"}},
        {"the first = splits", {"a=b=c"}, {"a=b=c"}},
        {"a text without = is skipped", {"a=1", "noequals", "b=2"}, {"a=1", "b=2"}},
        {"a new name goes to the end", {"a=1", "b=2", "c=3"}, {"a=1", "b=2", "c=3"}},
        {"a name set again keeps its place", {"a=1", "b=2", "a=9"}, {"a=9", "b=2"}},
        {"other letter case: one cookie, name as last given", {"sid=1", "b=2", "SID=2"}, {"SID=2", "b=2"}},
        {"an empty value removes the name", {"a=1", "b=2", "A="}, {"b=2"}},
        {"an empty value for an unknown name adds nothing", {"a=", "b=  "}, {}},
        {"bytes above 0x7F are not case-folded", {"\xC4\x81=1", "\xC4\xA1=2"}, {"\xC4\x81=1", "\xC4\xA1=2"}},
    };
    for (const auto& c : cases) {
        TCookieList list;
        for (const auto& p : c.pairs)
            list.AddCookiePair(p, "h.com");
        EXPECT_EQ(list.LinesOf("h.com"), c.expected) << c.what;
    }
}

TEST(CookieList, SetCookieRule)
{
    struct Case {
        const char* what;
        Lines headers;
        Lines expected;
    } cases[] = {
        {"attributes after the first ; are dropped",
         {"Set-Cookie: sid=abc; path=/; expires=Wed, 09 Jun 2021 10:18:14 GMT"},
         {"sid=abc"}},
        {"without attributes", {"Set-Cookie:  a = 1 "}, {"a=1"}},
        {"a value holding : and =", {"Set-Cookie: t=x:y=z; HttpOnly"}, {"t=x:y=z"}},
        {"an existing name given an empty value is removed",
         {"Set-Cookie: a=1", "Set-Cookie: b=2", "Set-Cookie: a=; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         {"b=2"}},
        {"a part without = is ignored", {"Set-Cookie: flag; path=/"}, {}},
        {"the header name in any case",
         {"set-cookie: a=1", "SET-COOKIE: b=2", " Set-Cookie : c=3"},
         {"a=1", "b=2", "c=3"}},
        {"other headers are not cookies",
         {"Content-Type: text/html", "X-Set-Cookie: x=1", "Set-Cookie2: y=2", "Cookie: z=3", "Set-Cookie"},
         {}},
    };
    for (const auto& c : cases) {
        TCookieList list;
        ApplySetCookies(c.headers, "http://h.com/a/b.htm", list);
        EXPECT_EQ(list.LinesOf("h.com"), c.expected) << c.what;
    }
}

TEST(CookieList, AnswerCookiesBelongToTheAnsweringHost)
{
    TCookieList list;
    ApplySetCookies({"Set-Cookie: a=1"}, "http://one.com:81/x", list);
    ApplySetCookies({"Set-Cookie: b=2"}, "http://two.com/y", list);
    ApplySetCookies({"Set-Cookie: a=3"}, "http://two.com/z", list);
    EXPECT_EQ(list.HeaderFor("http://one.com/"), "a=1");
    EXPECT_EQ(list.HeaderFor("http://two.com/"), "b=2; a=3");
    EXPECT_EQ(list.HeaderFor("http://three.com/"), "");
    EXPECT_EQ(list.HeaderFor("mailto:x@one.com"), "");
}

TEST(CookieList, SetCookieHeaderCarriesOnlyTheRequestHostsCookies)
{
    TCookieList list;
    list.AddCookiePair("a=1", "one.com");
    list.AddCookiePair("b=2", "one.com");
    THttpConnection http;
    SetCookieHeader(http, list, "http://one.com/p.htm");
    EXPECT_EQ(http.CookieHeader, "a=1; b=2");
    SetCookieHeader(http, list, "http://two.com/p.htm");
    EXPECT_EQ(http.CookieHeader, "") << "no Cookie header right after a host with cookies";
    ASSERT_TRUE(http.CookieHeaderFor);
    EXPECT_EQ(http.CookieHeaderFor("http://one.com/next"), "a=1; b=2");
    EXPECT_EQ(http.CookieHeaderFor("http://two.com/next"), "");
    // The hop function reads the list as it is when the hop is made.
    list.AddCookiePair("c=3", "two.com");
    EXPECT_EQ(http.CookieHeaderFor("http://two.com/next"), "c=3");
}

// Over the wire: 127.0.0.1 and localhost are two hosts of one local server. A
// redirect from one to the other must not carry the first host's cookies.
TEST(CookieList, CookiesNeverCrossToAnotherHostOnARedirect)
{
    TTestHttpServer server;
    server.SetRedirect("/from", server.Url("localhost", "/to"));
    server.SetRedirect("/back", server.Url("127.0.0.1", "/end"));
    server.SetFile("/to", "to");
    server.SetFile("/end", "end");

    TCookieList list;
    ApplySetCookies({"Set-Cookie: sid=1"}, server.Url("/x"), list);
    THttpConnection http;
    TStringSink sink;
    SetCookieHeader(http, list, server.Url("/from"));
    http.Get(server.Url("/from"), sink);
    EXPECT_EQ(sink.Data, "to");

    list.AddCookiePair("lh=2", "localhost");
    TStringSink sink2;
    SetCookieHeader(http, list, server.Url("localhost", "/back"));
    http.Get(server.Url("localhost", "/back"), sink2);
    EXPECT_EQ(sink2.Data, "end");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Target, "/from");
    EXPECT_EQ(requests[0].Cookie, "sid=1");
    EXPECT_EQ(requests[1].Target, "/to");
    EXPECT_FALSE(requests[1].HasHeader("Cookie")) << requests[1].Cookie;
    EXPECT_EQ(requests[2].Target, "/back");
    EXPECT_EQ(requests[2].Cookie, "lh=2");
    EXPECT_EQ(requests[3].Target, "/end");
    EXPECT_EQ(requests[3].Cookie, "sid=1");
}

} // namespace
