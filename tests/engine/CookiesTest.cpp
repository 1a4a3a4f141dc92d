/*
 * Checks how cookies enter a TCookieList and which of them a request to a given URL carries. They
 * come in from a browser cookie source, as single name=value texts or from Set-Cookie header
 * lines, and are filed under a host name. They are read back per host with LinesOf, in stored
 * order, or as the joined text of HeaderFor, and SetCookieHeader hands them to a connection. Most
 * rules are tables run against a fresh list, while the last two tests send real requests to a
 * local server. The browser source is installed globally, so tests that depend on it use the
 * fixture that resets it.
 */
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

// Fixture for the tests that depend on the installed browser cookie source. That source outlives a
// single test, so TearDown puts the default back; otherwise DefaultSourceGivesNoCookies could see
// the text of a fake installed earlier.
class CookiesTest : public ::testing::Test {
protected:
    void TearDown() override { SetBrowserCookieSource(nullptr); }
    // Installs a fake answering text and also returns it, so that a test can read Asked after the
    // load. A second call replaces the source installed by the first.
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
    // The source is asked exactly once and with the whole start URL, although the cookies are then
    // filed under the host alone.
    ASSERT_EQ(source->Asked, Lines{"http://www.s.com/start/index.htm"});
    // The piece "c" has no "=", so it yields no cookie.
    EXPECT_EQ(list.LinesOf("www.s.com"), (Lines{"a=1", "b=2"}));
    EXPECT_EQ(list.HeaderFor("http://www.s.com/other/x.gif"), "a=1; b=2");
    EXPECT_EQ(list.HeaderFor("http://www.s.com:8080/x.htm"), "a=1; b=2") << "ports play no part";
    EXPECT_EQ(list.HeaderFor("http://img.s.com/x.gif"), "");
    EXPECT_EQ(list.HeaderFor("http://WWW.S.COM/x.gif"), "") << "hosts compare with their letter case";
}

TEST_F(CookiesTest, SystemCookieTextLimits)
{
    // The text is split only at "; ", so "x=1;y=2" is a single cookie x with the value "1;y=2". A
    // text of 256 bytes is dropped whole rather than cut to fit: its case expects no cookie, not a
    // shortened one.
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
    // The last case uses names whose second bytes, 0x81 and 0xA1, differ by 0x20, just as ASCII
    // upper-case and lower-case letters do. Case folding that simply set that bit would merge the
    // two cookies into one.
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
    // Expiry dates play no part: the first cookie is stored although its date lies in 2021, and
    // "a=" is removed because its value is empty, not because of the 1970 date. Names must match
    // whole, so "Set-Cookie2" and "X-Set-Cookie" are passed over, as is a line without a colon.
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

// Cookies are filed under the host of the answering URL without its port, so one set by one.com:81
// is also sent to one.com. The name "a" exists on both hosts with separate values, and a mailto
// address has no host and therefore gets nothing.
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
    // The list is declared before the connection and so is destroyed after it. That order matters
    // because the function stored in CookieHeaderFor goes on reading this list after
    // SetCookieHeader has returned.
    TCookieList list;
    list.AddCookiePair("a=1", "one.com");
    list.AddCookiePair("b=2", "one.com");
    THttpConnection http;
    SetCookieHeader(http, list, "http://one.com/p.htm");
    EXPECT_EQ(http.CookieHeader, "a=1; b=2");
    SetCookieHeader(http, list, "http://two.com/p.htm");
    EXPECT_EQ(http.CookieHeader, "") << "no Cookie header right after a host with cookies";
    ASSERT_TRUE(http.CookieHeaderFor);
    // The function answers for the URL passed to it, not for the one SetCookieHeader was last
    // called with, which was on two.com.
    EXPECT_EQ(http.CookieHeaderFor("http://one.com/next"), "a=1; b=2");
    EXPECT_EQ(http.CookieHeaderFor("http://two.com/next"), "");
    // The hop function reads the list as it is when the hop is made.
    list.AddCookiePair("c=3", "two.com");
    EXPECT_EQ(http.CookieHeaderFor("http://two.com/next"), "c=3");
}

TEST(CookieList, LimitsPerCookieAndPerHost)
{
    // With "a=" in front this makes 4096 bytes, exactly the limit for one cookie; one more "v"
    // passes it.
    const std::string v4094(4094, 'v');
    // Each such pair is 3002 bytes. Three joined by "; " need 9010 bytes, over the 8000 allowed,
    // while two need 6006 and fit. In the last case b grows to 4096 bytes, which makes 10104 in
    // all; dropping a leaves 7100, so c can stay.
    const std::string v3000(3000, 'v');
    struct Case {
        const char* what;
        Lines pairs;
        Lines expected;
    } cases[] = {
        {"a cookie of 4096 bytes is kept", {"a=" + v4094}, {"a=" + v4094}},
        {"a cookie of 4097 bytes is ignored", {"a=1", "b=" + v4094 + "v"}, {"a=1"}},
        {"blanks around name and value do not count", {"  a = " + v4094 + "  "}, {"a=" + v4094}},
        {"the header would pass 8000 bytes: the oldest goes", {"a=" + v3000, "b=" + v3000, "c=" + v3000},
         {"b=" + v3000, "c=" + v3000}},
        {"an oversized value for a known name leaves the old one", {"a=1", "b=2", "b=" + v4094 + "v"}, {"a=1", "b=2"}},
        {"a value grown in place keeps its place and pushes out older ones, never itself",
         {"a=" + v3000, "b=1", "c=" + v3000, "b=" + v4094}, {"b=" + v4094, "c=" + v3000}},
    };
    for (const auto& c : cases) {
        TCookieList list;
        for (const auto& p : c.pairs)
            list.AddCookiePair(p, "h.com");
        EXPECT_EQ(list.LinesOf("h.com"), c.expected) << c.what;
        // Only one host is used, so the total must equal its lines. A difference would mean that
        // the count was not kept in step when cookies were replaced or pushed out.
        EXPECT_EQ(list.Count(), c.expected.size()) << c.what;
        EXPECT_LE(list.HeaderFor("http://h.com/").size(), TCookieList::kMaxHostBytes) << c.what;
    }

    // Fifty cookies a host: the fifty-first pushes out the first set.
    TCookieList list;
    for (int i = 0; i < 51; ++i)
        list.AddCookiePair("c" + std::to_string(i) + "=1", "h.com");
    // Setting c1 again replaces it in place, so the host stays at 50 and nothing else is pushed
    // out. c1 also remains the first line, as c0 has already gone.
    list.AddCookiePair("c1=2", "h.com");
    const Lines lines = list.LinesOf("h.com");
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "c1=2");
    EXPECT_EQ(lines.back(), "c50=1");
    list.AddCookiePair("c1=", "h.com");
    EXPECT_EQ(list.LinesOf("h.com").front(), "c2=1");
    EXPECT_EQ(list.Count(), 49u);
}

TEST(CookieList, AllHostsTogetherHoldAtMost3000)
{
    TCookieList list;
    // 61 hosts with 50 cookies each make 3050, which is 50 over the total limit. That is exactly
    // what h0 holds, so h0 ends up empty and h1 keeps all of its own.
    for (int h = 0; h < 61; ++h)
        for (int i = 0; i < 50; ++i)
            list.AddCookiePair("c" + std::to_string(i) + "=1", "h" + std::to_string(h) + ".com");
    EXPECT_EQ(list.Count(), 3000u);
    // The host that set its cookies longest ago gave them up.
    EXPECT_EQ(list.HeaderFor("http://h0.com/"), "");
    EXPECT_EQ(list.LinesOf("h1.com").size(), 50u);
    EXPECT_EQ(list.LinesOf("h60.com").size(), 50u);

    // A host that sets a cookie again is young again.
    list.AddCookiePair("fresh=1", "h1.com");
    // The list is full again at 3000, so this cookie costs another host one of its own. h1 has
    // just been refreshed, which leaves h2 as the host that set cookies longest ago, and it drops
    // to 49.
    list.AddCookiePair("x=1", "new.com");
    EXPECT_EQ(list.LinesOf("h1.com").size(), 50u);
    EXPECT_EQ(list.LinesOf("h2.com").size(), 49u);
    EXPECT_EQ(list.LinesOf("new.com"), Lines{"x=1"});

    list.Clear();
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.HeaderFor("http://h1.com/"), "");
}

// Twelve answers of 4000 cookies each once grew the Cookie header to a
// megabyte, after which every request of the thread failed.
TEST(CookieList, AFloodOfCookiesKeepsRequestsGoing)
{
    TTestHttpServer server;
    int answer = 0;
    TTestRoute flood;
    // Numbering goes on across answers, from c0 to c47999 over twelve of them, so no cookie
    // replaces an earlier one and the list is under pressure throughout.
    flood.Handler = [&answer](const TTestRequest&) {
        TTestRoute r;
        r.Body = "page";
        for (int i = 0; i < 4000; ++i)
            r.Headers.emplace_back("Set-Cookie", "c" + std::to_string(answer * 4000 + i) + "=" +
                                                     std::string(20, 'v') + "; path=/");
        ++answer;
        return r;
    };
    server.SetRoute("/flood", flood);
    server.SetFile("/next", "next");

    TCookieList list;
    THttpConnection http;
    for (int i = 0; i < 12; ++i) {
        // The header is set again before each request because CookieHeader is a text made from the
        // list at that moment; cookies taken from the previous answer would otherwise not be sent.
        SetCookieHeader(http, list, server.Url("/flood"));
        http.Head(server.Url("/flood"));
        ApplySetCookies(http.ExtraHeaders, server.Url("/flood"), list);
    }
    SetCookieHeader(http, list, server.Url("/next"));
    TStringSink sink;
    http.Get(server.Url("/next"), sink);
    EXPECT_EQ(sink.Data, "next");

    // The fifty newest cookies.
    const std::string cookie = server.RequestsFor("/next").at(0).Cookie;
    // Each pair is 27 bytes, so fifty of them with their separators take 1448. Here the limit on
    // the number of cookies does the trimming, well before the byte limit is reached.
    EXPECT_LE(cookie.size(), TCookieList::kMaxHostBytes);
    const Lines lines = list.LinesOf("127.0.0.1");
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "c47950=" + std::string(20, 'v'));
    EXPECT_EQ(lines.back(), "c47999=" + std::string(20, 'v'));
    // 31 bytes cover the first pair (27), the separator (2) and the start of the next name, which
    // shows that the header begins with the oldest cookie kept.
    EXPECT_EQ(cookie.substr(0, 31), "c47950=" + std::string(20, 'v') + "; c4");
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

    // Added only after the first transfer, so that localhost had no cookies when /to was
    // requested.
    list.AddCookiePair("lh=2", "localhost");
    TStringSink sink2;
    SetCookieHeader(http, list, server.Url("localhost", "/back"));
    http.Get(server.Url("localhost", "/back"), sink2);
    EXPECT_EQ(sink2.Data, "end");

    const auto requests = server.Requests();
    // Each Get follows its redirect itself, which gives two requests per call.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Target, "/from");
    EXPECT_EQ(requests[0].Cookie, "sid=1");
    EXPECT_EQ(requests[1].Target, "/to");
    // The header must be absent altogether, not merely empty.
    EXPECT_FALSE(requests[1].HasHeader("Cookie")) << requests[1].Cookie;
    EXPECT_EQ(requests[2].Target, "/back");
    EXPECT_EQ(requests[2].Cookie, "lh=2");
    EXPECT_EQ(requests[3].Target, "/end");
    EXPECT_EQ(requests[3].Cookie, "sid=1");
}

} // namespace
