#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/BrowserCookies.h"
#include "platform/DateTime.h"
#include "platform/HttpConnection.h"
#include "platform/Pacing.h"
#include "task/UrlLib.h"
#include "tests/support/TestHttpServer.h"

namespace {

// Compares whole "Name: value" lines byte for byte, so letter case and the single space after the
// colon count. HeaderValue is the lookup that disregards the case of the name.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// Records what a GET hands to its sink.
class TRecordingSink : public THttpSink {
public:
    void Start(int code, int64_t contentLength, const std::string& contentRange) override
    {
        ++Starts;
        Code = code;
        Length = contentLength;
        Range = contentRange;
    }
    void Write(const char* data, size_t size) override
    {
        ++Writes;
        Data.append(data, size);
    }
    // Starts tells "no body was offered" from "an empty body was offered": Data is empty in both
    // cases, but Starts stays 0 when the answer was an error page or a redirect that could not be
    // followed.
    int Starts = 0, Writes = 0, Code = 0;
    // Starts at -1 because 0 could be mistaken for a length the connection had passed on.
    int64_t Length = -1;
    std::string Range, Data;
};

// Builds a body whose bytes depend on their index alone, so a shorter pattern is the beginning of
// a longer one and the expected part of a range can be cut out with substr.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    // Index 0 gives 'a', 1 gives 'h', 2 gives 'o'. The step of 7 alone would repeat after 26
    // bytes; i / 251 shifts the sequence by one letter every 251 bytes, so index 251 gives 'q'
    // where it would have been 'p'. A piece taken from a wrong offset therefore shows up more
    // readily in a comparison.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A URL whose port nobody listens on.
std::string DeadUrl()
{
    int port;
    {
        // The server lives just for this inner block: it obtains a port, the number is copied out,
        // and its destructor gives the port up before the URL is built. Without the block the
        // server would still be listening while the string is put together.
        TTestHttpServer gone;
        port = gone.Port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

} // namespace

TEST(ResolveLocation, ResolvesReferencesAgainstTheHopTheyCameFrom)
{
    // The base has a path, a query and a fragment so that the rows show which of them survive:
    // "?z=2" keeps the path and replaces the query, "#g" keeps the query as well, and an empty
    // location loses just the fragment. "../new.htm" starts from /a/b/ and gives /a/new.htm;
    // surplus ".." levels stop at the root.
    const std::string base = "http://h.com/a/b/c.htm?q=1#f";
    struct Case {
        const char* location;
        const char* expected;
    } cases[] = {
        {"http://x.com/new.htm", "http://x.com/new.htm"},
        {"HTTP://x.com/../n", "HTTP://x.com/../n"},
        {"https://x.com/", "https://x.com/"},
        {"ftp://x.com/f", "ftp://x.com/f"},
        {"//x.com/p", "http://x.com/p"},
        {"/p/q.htm", "http://h.com/p/q.htm"},
        {"/p/../q.htm?z", "http://h.com/q.htm?z"},
        {"?z=2", "http://h.com/a/b/c.htm?z=2"},
        {"#g", "http://h.com/a/b/c.htm?q=1#g"},
        {"", "http://h.com/a/b/c.htm?q=1"},
        {"new.htm", "http://h.com/a/b/new.htm"},
        {"./new.htm", "http://h.com/a/b/new.htm"},
        {"../new.htm", "http://h.com/a/new.htm"},
        {"../../../../new.htm", "http://h.com/new.htm"},
        {"d/", "http://h.com/a/b/d/"},
        {"..", "http://h.com/a/"},
        {"x.htm?a=b/c", "http://h.com/a/b/x.htm?a=b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveLocation(c.location, base), c.expected) << c.location;

    // A base without a path still needs a slash between host and file. In the next check the query
    // follows the port directly, and must be cut off there rather than be taken as part of the
    // host.
    EXPECT_EQ(ResolveLocation("x.htm", "http://h.com"), "http://h.com/x.htm");
    EXPECT_EQ(ResolveLocation("x.htm", "http://h.com:81?q"), "http://h.com:81/x.htm");
    EXPECT_EQ(ResolveLocation("/y", "http://h.com:81/a/b"), "http://h.com:81/y");
}

// Text that cannot be read gives -1. The checks are on form and ranges, not on whether the
// calendar agrees: "S1n" passes as a weekday, and day 31 is accepted for February while day 32 is
// refused for any month shown.
TEST(ParseHttpDate, ReadsTheThreeHttpFormsAndNothingElse)
{
    const std::time_t t = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    // Second 60 is accepted and runs on: 23:59:60 on 3 March 2025 gives 1741046400, midnight of 4
    // March. The year 1900 is the earliest taken here and 1899 is refused. A two-digit year is
    // valid in the form with dashes ("06-Nov-94" is 1994) but not in the form with blanks.
    struct Case {
        const char* text;
        std::time_t expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", t},
        {"  Sun, 06 Nov 1994 08:49:37 GMT ", t},
        {"Sunday, 06-Nov-94 08:49:37 GMT", t},
        {"Sun Nov  6 08:49:37 1994", t},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Mon, 03 Mar 2025 23:59:60 GMT", 1741046400},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Fri, 31 Feb 2023 00:00:00 GMT", 1677801600}, // runs on into March, as timegm counts
        {"Mon, 01 Jan 1900 00:00:00 GMT", -2208988800},
        {"Mon, 01 Mar 2100 00:00:00 GMT", 4107542400},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        // The usual form in other letter cases or with UTC, and near misses of it.
        {"sun, 06 nov 1994 08:49:37 gmt", t},
        {"Sun, 06 Nov 1994 08:49:37 UTC", t},
        {"Sun, 6 Nov 1994 08:49:37 GMT", t},
        {"Sun, 06 Nov 1994 08:49:37  GMT", t},
        {"Sun, 0x Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:3a GMT", -1},
        {"Sun, 00 Nov 1994 08:49:37 GMT", -1},
        {"S1n, 06 Nov 1994 08:49:37 GMT", t},
        {"", -1},
        {"yesterday", -1},
        {"Sun, 06 Nov 1994 08:49:37 PST", -1},
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Nov 94 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:49 GMT", -1},
        {"1994-11-06T08:49:37Z", -1},
        {"Sun, 06 Nov 1899 08:49:37 GMT", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.expected) << c.text;
}

TEST(HttpConnection, HeadGivesSizeDateAndHeaderLines)
{
    TTestHttpServer server;
    const std::time_t t = 1700000000;
    TTestRoute route;
    route.Body = Pattern(12345);
    // No Content-Length is given here; the server adds one from the body's size, which is how the
    // HEAD below can report 12345 without receiving any body.
    route.Headers = {{"Last-Modified", TTestHttpServer::HttpDate(t)},
                     {"Set-Cookie", "sid=42; path=/; HttpOnly"},
                     {"Content-Location", "http://127.0.0.1/other.htm"}};
    server.SetRoute("/a.htm", route);

    THttpConnection http;
    http.Head(server.Url("/a.htm"));
    EXPECT_EQ(http.ResponseCode, 200);
    EXPECT_EQ(http.ResponseText, "HTTP/1.1 200 OK");
    EXPECT_EQ(http.ContentLength, 12345);
    // LastModified is a TDateTime, not Unix seconds, so the expected value has to go through
    // UnixToDateTime as well. A direct comparison with t would compare different scales.
    EXPECT_EQ(http.LastModified, UnixToDateTime(t));
    EXPECT_TRUE(HasLine(http.ExtraHeaders, "Set-Cookie: sid=42; path=/; HttpOnly"));
    EXPECT_TRUE(HasLine(http.ExtraHeaders, "Content-Location: http://127.0.0.1/other.htm"));
    // The route spells the name "Content-Location"; the lookup in small letters must find it all
    // the same. A header that is absent gives an empty string and raises nothing.
    EXPECT_EQ(http.HeaderValue("content-location"), "http://127.0.0.1/other.htm");
    EXPECT_EQ(http.HeaderValue("X-None"), "");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "HEAD");
    EXPECT_EQ(requests[0].Target, "/a.htm");
}

// The answer's date is there as soon as its header is complete: a sink sees
// it from Start on, while the body still comes (a redirect's is not taken for
// its target's), and an answer without one gives 0.
TEST(HttpConnection, TheAnswersDateIsKnownFromTheSinksStart)
{
    TTestHttpServer server;
    const std::time_t t = 1700000000;
    server.SetFile("/dated", Pattern(5000), TTestHttpServer::HttpDate(t));
    server.SetFile("/undated", Pattern(5000));
    // The redirect carries a date while its target has none. If the date of the first hop were
    // kept, "/moved" would report t instead of 0.
    TTestRoute moved;
    moved.Status = 302;
    moved.Headers = {{"Location", "/undated"}, {"Last-Modified", TTestHttpServer::HttpDate(t)}};
    server.SetRoute("/moved", moved);

    THttpConnection http;
    // Looks at the connection from inside Start, at the moment the body is about to come. It holds
    // a reference, so the connection has to outlive the sink, and it passes the call on to
    // TStringSink so that the base still records the answer.
    class TDateSink : public TStringSink {
    public:
        explicit TDateSink(const THttpConnection& Http) : FHttp(Http) {}
        void Start(int code, int64_t length, const std::string& range) override
        {
            TStringSink::Start(code, length, range);
            AtStart = FHttp.LastModified;
        }
        // The initial -1 differs from 0, the value of an undated answer, so a Start that was not
        // called cannot pass for an answer without a date.
        TDateTime AtStart = -1;

    private:
        const THttpConnection& FHttp;
    };
    struct Case {
        const char* Path;
        TDateTime Date;
    } cases[] = {{"/dated", UnixToDateTime(t)}, {"/undated", 0}, {"/moved", 0}};
    // The connection is shared by the three rows and "/undated" follows "/dated" on purpose: its 0
    // also shows that the date of the request before is gone.
    for (const Case& c : cases) {
        TDateSink sink(http);
        http.Get(server.Url(c.Path), sink);
        EXPECT_EQ(sink.AtStart, c.Date) << c.Path;
        EXPECT_EQ(http.LastModified, c.Date) << c.Path;
    }
}

// Fills the answer fields from "/dated", then makes requests whose answers lack one thing or
// another. A field that kept its former value would look like part of the new answer, for instance
// as a cookie that this server answer did not set.
TEST(HttpConnection, AnswerFieldsAreClearedForEveryRequest)
{
    TTestHttpServer server;
    TTestRoute dated;
    dated.Body = "x";
    dated.Headers = {{"Last-Modified", TTestHttpServer::HttpDate(1600000000)}, {"Set-Cookie", "a=1"}};
    server.SetRoute("/dated", dated);
    TTestRoute bare;
    bare.Body = "hello";
    bare.NoContentLength = true;
    server.SetRoute("/bare", bare);
    TTestRoute badDate;
    badDate.Body = "y";
    badDate.Headers = {{"Last-Modified", "not a date"}};
    server.SetRoute("/baddate", badDate);

    THttpConnection http;
    http.Head(server.Url("/dated"));
    // Asserted rather than expected: the zero and empty values further down prove that fields are
    // cleared only if this request had filled them.
    ASSERT_GT(http.LastModified, kNoDateLimit);
    ASSERT_EQ(http.HeaderValue("Set-Cookie"), "a=1");

    http.Head(server.Url("/bare"));
    EXPECT_EQ(http.ContentLength, 0);
    EXPECT_EQ(http.LastModified, 0.0);
    EXPECT_EQ(http.HeaderValue("Set-Cookie"), "");

    // A Last-Modified that cannot be read counts as none. ParseHttpDate gives -1 for such text,
    // yet the field shows 0, the same as for an answer without the header.
    http.Head(server.Url("/baddate"));
    EXPECT_EQ(http.LastModified, 0.0);
    EXPECT_EQ(http.ContentLength, 1);

    // A transport failure leaves nothing of the previous answer.
    http.Head(server.Url("/dated"));
    // The "/dated" answer just before has set the code, the status text, the header lines and the
    // date again. The empty values that follow can therefore come only from the failing request.
    EXPECT_THROW(http.Head(DeadUrl()), EHttpError);
    EXPECT_EQ(http.ResponseCode, 0);
    EXPECT_EQ(http.ResponseText, "");
    EXPECT_TRUE(http.ExtraHeaders.empty());
    EXPECT_EQ(http.LastModified, 0.0);
}

// Each answer's header lines are exactly its own, whether the answer before
// had more lines, fewer, or folded ones.
TEST(HttpConnection, HeaderLinesAreThoseOfTheLastAnswer)
{
    TTestHttpServer server;
    TTestRoute many;
    many.Body = "m";
    many.Headers = {{"X-A", "1"}, {"X-B", "a longer value than a short string holds"}, {"X-C", "3"}};
    server.SetRoute("/many", many);
    TTestRoute few;
    few.Body = "f";
    few.Headers = {{"X-D", "4"}};
    server.SetRoute("/few", few);
    TTestRoute folded;
    folded.Body = "g";
    // The value is sent as two lines, the second starting with blanks. The client must join them:
    // the line break and the blanks after it become one space, giving "X-E: first second" as a
    // single entry and not two.
    folded.Headers = {{"X-E", "first\r\n  second"}, {"X-F", "6"}};
    server.SetRoute("/folded", folded);

    // The order matters: three lines, then one, then a folded one, then three again, so the list
    // has to shrink and to grow between answers. The Content-Length and Connection lines at the
    // end are the server's own additions.
    struct Step {
        const char* path;
        std::vector<std::string> lines;
    } steps[] = {
        {"/many",
         {"X-A: 1", "X-B: a longer value than a short string holds", "X-C: 3", "Content-Length: 1",
          "Connection: keep-alive"}},
        {"/few", {"X-D: 4", "Content-Length: 1", "Connection: keep-alive"}},
        {"/folded", {"X-E: first second", "X-F: 6", "Content-Length: 1", "Connection: keep-alive"}},
        {"/many",
         {"X-A: 1", "X-B: a longer value than a short string holds", "X-C: 3", "Content-Length: 1",
          "Connection: keep-alive"}},
    };
    THttpConnection http;
    for (const Step& step : steps) {
        // HEAD and GET of the same path must give the same lines. Making both for each step also
        // changes the method between answers on one connection.
        http.Head(server.Url(step.path));
        EXPECT_EQ(http.ExtraHeaders, step.lines) << step.path;
        TStringSink sink;
        http.Get(server.Url(step.path), sink);
        EXPECT_EQ(http.ExtraHeaders, step.lines) << step.path;
    }
}

TEST(HttpConnection, ErrorAnswerRaisesWithStatusLineAndKeepsItsHeaders)
{
    TTestHttpServer server;
    TTestRoute gone;
    gone.Status = 404;
    gone.Body = "<html>missing</html>";
    gone.Headers = {{"Set-Cookie", "seen=1; path=/"}};
    server.SetRoute("/gone.htm", gone);
    TTestRoute refuseHead;
    refuseHead.Body = "body";
    // This route refuses HEAD but serves GET, as the end of the test uses: a 405 to the HEAD says
    // nothing about whether the GET of the same address will work.
    refuseHead.Head = THeadMode::Refuse;
    server.SetRoute("/nohead", refuseHead);

    THttpConnection http;
    // Both methods have to raise alike. The sink is created for the HEAD round too, where it is
    // not passed on, so that the checks after the try block can be the same for both.
    for (bool head : {true, false}) {
        TRecordingSink sink;
        try {
            if (head)
                http.Head(server.Url("/gone.htm"));
            else
                http.Get(server.Url("/gone.htm"), sink);
            ADD_FAILURE() << "no exception";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Code(), 404);
            EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
        }
        EXPECT_EQ(http.ResponseCode, 404);
        // The exception does not wipe the answer: status and header lines can still be read after
        // the catch, so a cookie set by an error page is not lost.
        EXPECT_EQ(http.HeaderValue("Set-Cookie"), "seen=1; path=/");
        // The error page never reaches the sink (it would land in a transfer file).
        EXPECT_EQ(sink.Starts, 0);
        EXPECT_EQ(sink.Data, "");
    }

    try {
        http.Head(server.Url("/nohead"));
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Code(), 405);
    }
    TStringSink body;
    http.Get(server.Url("/nohead"), body);
    EXPECT_EQ(body.Data, "body");
}

TEST(HttpConnection, TransportFailuresRaiseWithCodeZero)
{
    TTestHttpServer server;
    TTestRoute drop;
    drop.Drop = true;
    server.SetRoute("/drop", drop);
    TTestRoute cut;
    cut.Body = Pattern(50000);
    // The body breaks off after 1000 of its 50000 bytes, when the answer has already begun. Even
    // so the code is 0: a positive code is kept for answers refused because of their status, not
    // for transfers that broke.
    cut.TruncateAt = 1000;
    server.SetRoute("/cut", cut);

    THttpConnection http;
    for (const std::string& url : {DeadUrl(), server.Url("/drop"), server.Url("/cut")}) {
        TStringSink sink;
        try {
            http.Get(url, sink);
            ADD_FAILURE() << "no exception for " << url;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Code(), 0) << url;
            EXPECT_NE(std::string(e.what()), "") << url;
            // A handler for EHttpError catches EHttpAborted too, since the one derives from the
            // other. The cast is what tells a broken transfer from one that was stopped on
            // request.
            EXPECT_EQ(dynamic_cast<const EHttpAborted*>(&e), nullptr) << url << ": a failure is no abort";
        }
    }
}

TEST(HttpConnection, GetStreamsTheBodyWithWorkEvents)
{
    TTestHttpServer server;
    const std::string body = Pattern(300000);
    TTestRoute route;
    route.Body = body;
    // At 16384 bytes a chunk the 300000 bytes go out in 19 chunks with a pause between them. The
    // body thus cannot arrive in one go, which the check for more than one Write relies on.
    route.ChunkBytes = 16384;
    route.ChunkDelayMs = 2;
    server.SetRoute("/big.zip", route);

    THttpConnection http;
    std::vector<std::string> events;
    int64_t expected = -1, last = 0;
    bool increasing = true;
    http.OnWorkBegin = [&](int64_t e) {
        expected = e;
        events.push_back("begin");
    };
    // The argument is the running total, not the size of the last piece, so it has to rise with
    // every call and finish at 300000.
    http.OnWork = [&](int64_t n) {
        increasing = increasing && n > last;
        last = n;
        // Consecutive work events are stored as one, because their number depends on how the data
        // arrives. This leaves "begin, work, end" to compare. events.back() needs a non-empty
        // list, so OnWorkBegin has to run before the first OnWork.
        if (events.back() != "work") events.push_back("work");
    };
    http.OnWorkEnd = [&] { events.push_back("end"); };

    TRecordingSink sink;
    http.Get(server.Url("/big.zip"), sink);
    EXPECT_EQ(sink.Starts, 1);
    EXPECT_EQ(sink.Code, 200);
    EXPECT_EQ(sink.Length, 300000);
    EXPECT_EQ(sink.Range, "");
    EXPECT_GT(sink.Writes, 1); // handed over as it arrived
    EXPECT_TRUE(sink.Data == body);
    EXPECT_EQ(expected, 300000);
    EXPECT_EQ(last, 300000);
    EXPECT_TRUE(increasing);
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "work", "end"}));
    EXPECT_EQ(http.ContentLength, 300000);

    // A body without Content-Length: expected count 0, the body still complete.
    TTestRoute open;
    open.Body = "until the server closes";
    open.NoContentLength = true;
    server.SetRoute("/open", open);
    TStringSink plain;
    // The callbacks are still installed, so this request overwrites expected with 0. The variable
    // last still holds 300000 from the request before, which makes increasing meaningless from
    // here on; it is not checked again.
    http.Get(server.Url("/open"), plain);
    EXPECT_EQ(expected, 0);
    EXPECT_EQ(plain.Data, "until the server closes");
    EXPECT_EQ(plain.Code, 200);
}

TEST(HttpConnection, SinkFailureEndsTheRequestWithItsOwnException)
{
    TTestHttpServer server;
    server.SetFile("/f.bin", Pattern(200000));
    class TFailingSink : public THttpSink {
    public:
        void Start(int, int64_t, const std::string&) override {}
        // Stands for a target that cannot take the data, such as a full disk. The exception is
        // thrown in the middle of a transfer and must come out of Get with its own type and text,
        // not turned into an EHttpError.
        void Write(const char*, size_t) override { throw std::runtime_error("disk full"); }
    } sink;
    THttpConnection http;
    int ends = 0;
    http.OnWorkEnd = [&] { ++ends; };
    try {
        http.Get(server.Url("/f.bin"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError&) {
        ADD_FAILURE() << "the sink's exception was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    // The end event comes once on the failing path too, so callers can pair it with the begin
    // event. The count is taken before the next Get, which brings an end event of its own.
    EXPECT_EQ(ends, 1);
    TStringSink ok;
    http.Get(server.Url("/f.bin"), ok);
    EXPECT_EQ(ok.Data.size(), 200000u);
}

TEST(HttpConnection, RangeAndRequestHeadersAreSentAsSet)
{
    TTestHttpServer server;
    const std::string body = Pattern(1000);
    const std::string date = TTestHttpServer::HttpDate(1650000000);
    TTestRoute route;
    route.Body = body;
    route.Headers = {{"Last-Modified", date}};
    server.SetRoute("/r.bin", route);

    // Both positions are inclusive and an end of 0 leaves the range open: 10 and 19 ask for 10
    // bytes, 100 and 0 for the last 900 of 1000. Two zeros ask for no range at all unless
    // fromStart is set, which then sends "bytes=0-". If-Range goes out only together with a range;
    // a date other than the file's brings back the whole file with code 200.
    struct Case {
        int64_t start, end;
        const char* ifRange;
        const char* range;       // expected Range header ("" = none)
        const char* sentIfRange; // expected If-Range header
        int code;
        const char* contentRange;
        size_t offset, length;
        bool fromStart = false;
    } cases[] = {
        {0, 0, "", "", "", 200, "", 0, 1000},
        {0, 0, "ignored without a range", "", "", 200, "", 0, 1000},
        {0, 0, "", "bytes=0-", "", 206, "bytes 0-999/1000", 0, 1000, true},
        {0, 0, "SAME", "bytes=0-", "SAME", 206, "bytes 0-999/1000", 0, 1000, true},
        {0, 99, "", "bytes=0-99", "", 206, "bytes 0-99/1000", 0, 100, true},
        {100, 0, "", "bytes=100-", "", 206, "bytes 100-999/1000", 100, 900, true},
        {100, 0, "", "bytes=100-", "", 206, "bytes 100-999/1000", 100, 900},
        {0, 99, "", "bytes=0-99", "", 206, "bytes 0-99/1000", 0, 100},
        {10, 19, "", "bytes=10-19", "", 206, "bytes 10-19/1000", 10, 10},
        {500, 0, "SAME", "bytes=500-", "SAME", 206, "bytes 500-999/1000", 500, 500},
        {500, 0, "Mon, 01 Jan 2001 00:00:00 GMT", "bytes=500-", "Mon, 01 Jan 2001 00:00:00 GMT", 200, "", 0, 1000},
    };
    THttpConnection http;
    for (const auto& c : cases) {
        server.ClearRequests();
        http.ContentRangeStart = c.start;
        http.ContentRangeEnd = c.end;
        http.RangeFromStart = c.fromStart;
        // "SAME" in a row stands for the file's own date, which is computed at run time and so
        // cannot be written into the table. The expected header further down is translated in the
        // same way.
        http.IfRange = std::string(c.ifRange) == "SAME" ? date : c.ifRange;
        TRecordingSink sink;
        http.Get(server.Url("/r.bin"), sink);
        const auto req = server.Requests().at(0);
        const std::string label = std::to_string(c.start) + "-" + std::to_string(c.end) + " " + c.ifRange +
                                  (c.fromStart ? " from start" : "");
        EXPECT_EQ(req.Range, c.range) << label;
        // An absent header and one with an empty value both read as "" in req.Range. HasHeader
        // tells them apart, so an empty Range line would be noticed.
        EXPECT_EQ(req.HasHeader("Range"), *c.range != '\0') << label;
        EXPECT_EQ(req.IfRange, std::string(c.sentIfRange) == "SAME" ? date : c.sentIfRange) << label;
        EXPECT_EQ(sink.Code, c.code) << label;
        EXPECT_EQ(sink.Range, c.contentRange) << label;
        EXPECT_EQ(sink.Data, body.substr(c.offset, c.length)) << label;
        // The length given to the sink is that of the part being sent, not of the whole file: 10
        // for bytes 10-19, with the total of 1000 appearing in the Content-Range text alone.
        EXPECT_EQ(sink.Length, static_cast<int64_t>(c.length)) << label;
    }

    // Positions beyond 32 bits are sent whole.
    server.ClearRequests();
    http.RangeFromStart = false;
    // Larger than 4294967296, the number of values 32 bits can hold. Cut to 32 bits the start
    // would be sent as 705032704. The file has just 1000 bytes, so the request must fail; the
    // check is on the header the server received.
    http.ContentRangeStart = 5000000000LL;
    http.ContentRangeEnd = 5000010240LL;
    http.IfRange.clear();
    TStringSink sink;
    EXPECT_THROW(http.Get(server.Url("/r.bin"), sink), EHttpError); // 416 from the server
    EXPECT_EQ(server.Requests().at(0).Range, "bytes=5000000000-5000010240");
}

TEST(HttpConnection, SendsRefererCookieUserAgentAcceptAndNothingElseUnasked)
{
    TTestHttpServer server;
    server.SetFile("/p.htm", "<html></html>");
    THttpConnection http;
    TStringSink sink;
    // Made before any field is set, so it shows the defaults. The HEAD after it goes out with four
    // fields filled in, and the log holds the two requests in that order.
    http.Get(server.Url("/p.htm"), sink);
    http.Referer = "http://127.0.0.1/from.htm";
    http.CookieHeader = "a=1; b=2";
    http.UserAgent = "Agent/1.0";
    http.Accept = "*/*";
    http.Head(server.Url("/p.htm"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const TTestRequest& plain = requests[0];
    EXPECT_EQ(plain.UserAgent, THttpConnection::kUserAgent);
    EXPECT_EQ(plain.Accept, THttpConnection::kAccept);
    EXPECT_FALSE(plain.HasHeader("Referer"));
    EXPECT_FALSE(plain.HasHeader("Cookie"));
    // The client offers no compression by itself, so nothing here asks the server for a body in
    // another form than the stored bytes.
    EXPECT_FALSE(plain.HasHeader("Accept-Encoding"));
    EXPECT_FALSE(plain.HasHeader("Range"));
    EXPECT_EQ(plain.Host, "127.0.0.1:" + std::to_string(server.Port()));

    const TTestRequest& set = requests[1];
    EXPECT_EQ(set.Referer, "http://127.0.0.1/from.htm");
    EXPECT_EQ(set.Cookie, "a=1; b=2");
    EXPECT_EQ(set.UserAgent, "Agent/1.0");
    EXPECT_EQ(set.Accept, "*/*");
    // HEAD and GET shared one kept-alive connection.
    EXPECT_EQ(set.Connection, plain.Connection);

    // A line break inside a value would end the Referer line and start a header of its own. Such a
    // value must be refused before anything is sent, hence the request count that stays at 2.
    http.Referer = "http://a/\r\nX-Injected: 1";
    EXPECT_THROW(http.Head(server.Url("/p.htm")), EHttpError);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// One connection, one request after another: each carries exactly the fields
// set for it, whatever the request before it sent or whether it failed.
TEST(HttpConnection, NoRequestInheritsTheFieldsOfTheOneBefore)
{
    TTestHttpServer server;
    TTestRoute route;
    route.Body = Pattern(3000);
    route.Headers = {{"Last-Modified", "Sat, 15 Apr 2022 05:20:00 GMT"}};
    server.SetRoute("/f.bin", route);
    // A row holds the complete set of request fields, followed by what the server should have
    // seen. The order of the rows is the test: rows with fields stand before rows without, ranges
    // before plain requests, and one failing request stands between good ones, so anything left
    // over appears in the next row.
    struct Step {
        bool get;
        const char* referer;
        const char* cookie;
        int64_t start, end;
        const char* ifRange;
        const char* path;    // "" -> a host that does not resolve (the request fails)
        const char* range;   // expected Range header ("" = none)
        size_t bodyBytes;    // bytes the sink received
        bool fromStart = false;
    } steps[] = {
        {false, "http://127.0.0.1/a.htm", "a=1", 0, 0, "", "/f.bin", "", 0},
        {true, "", "", 0, 0, "", "/f.bin", "", 3000},
        {true, "http://127.0.0.1/b.htm", "b=2", 100, 199, "Sat, 15 Apr 2022 05:20:00 GMT", "/f.bin", "bytes=100-199",
         100},
        {false, "", "", 0, 0, "", "/f.bin", "", 0},
        {true, "", "", 2000, 0, "", "", "", 0},
        {true, "", "", 0, 0, "", "/f.bin", "", 3000},
        {true, "", "", 0, 0, "Sat, 15 Apr 2022 05:20:00 GMT", "/f.bin", "bytes=0-", 3000, true},
        {false, "", "c=3", 0, 0, "", "/f.bin", "", 0},
        {true, "", "", 0, 0, "", "/f.bin", "", 3000},
        // The same fields again, then one of them changed alone.
        {false, "http://127.0.0.1/c.htm", "d=4", 0, 0, "", "/f.bin", "", 0},
        {true, "http://127.0.0.1/c.htm", "d=4", 0, 0, "", "/f.bin", "", 3000},
        {true, "http://127.0.0.1/c.htm", "d=5", 0, 0, "", "/f.bin", "", 3000},
        {true, "http://127.0.0.1/e.htm", "d=5", 0, 0, "", "/f.bin", "", 3000},
        {true, "http://127.0.0.1/e.htm", "d=5", 100, 199, "", "/f.bin", "bytes=100-199", 100},
        {true, "http://127.0.0.1/e.htm", "d=5", 100, 149, "", "/f.bin", "bytes=100-149", 50},
        {true, "http://127.0.0.1/e.htm", "d=5", 0, 0, "", "/f.bin", "", 3000},
        {false, "http://127.0.0.1/e.htm", "", 0, 0, "", "/f.bin", "", 0},
        {false, "", "", 0, 0, "", "/f.bin", "", 0},
    };
    THttpConnection http;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        server.ClearRequests();
        http.Referer = s.referer;
        http.CookieHeader = s.cookie;
        http.ContentRangeStart = s.start;
        http.ContentRangeEnd = s.end;
        http.RangeFromStart = s.fromStart;
        http.IfRange = s.ifRange;
        TStringSink sink;
        // The host name does not resolve, so the server logs nothing and the checks below have no
        // request to look at. The row still does its work: it sets a start of 2000, which must not
        // show in the row after it.
        if (*s.path == '\0') {
            EXPECT_THROW(http.Get("http://nohost.invalid/f.bin", sink), EHttpError) << "step " << i;
            continue;
        }
        if (s.get)
            http.Get(server.Url(s.path), sink);
        else
            http.Head(server.Url(s.path));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << "step " << i;
        const TTestRequest& req = requests[0];
        EXPECT_EQ(req.Method, s.get ? "GET" : "HEAD") << "step " << i;
        EXPECT_EQ(req.Referer, s.referer) << "step " << i;
        EXPECT_EQ(req.HasHeader("Referer"), *s.referer != '\0') << "step " << i;
        EXPECT_EQ(req.Cookie, s.cookie) << "step " << i;
        EXPECT_EQ(req.HasHeader("Cookie"), *s.cookie != '\0') << "step " << i;
        EXPECT_EQ(req.Range, s.range) << "step " << i;
        EXPECT_EQ(req.HasHeader("Range"), *s.range != '\0') << "step " << i;
        // If-Range is expected only in rows that also expect a Range.
        EXPECT_EQ(req.IfRange, *s.range != '\0' ? s.ifRange : "") << "step " << i;
        EXPECT_EQ(req.UserAgent, THttpConnection::kUserAgent) << "step " << i;
        EXPECT_EQ(req.Accept, THttpConnection::kAccept) << "step " << i;
        EXPECT_EQ(sink.Data.size(), s.bodyBytes) << "step " << i;
        // With a start, the length is that of the closed range: 100 to 199 gives 100, 100 to 149
        // gives 50. Rows that start at 0 give the full 3000, "bytes=0-" included. The formula does
        // not cover an open range with a start; the one row that has it fails earlier and skips
        // this line.
        EXPECT_EQ(http.ContentLength, static_cast<int64_t>(s.start ? s.end - s.start + 1 : 3000)) << "step " << i;
    }
}

TEST(HttpConnection, AChangedUserAgentOrAcceptIsSentWithTheNextRequest)
{
    TTestHttpServer server;
    TTestRoute route;
    route.Body = "x";
    server.SetRoute("/a.htm", route);
    // The first two rows are equal, to see that unchanged values are sent again. After that one
    // value changes at a time, and each finally returns to its default, so a value held over from
    // an earlier request would differ from its row.
    struct Step {
        const char* userAgent;
        const char* accept;
    } steps[] = {
        {THttpConnection::kUserAgent, THttpConnection::kAccept},
        {THttpConnection::kUserAgent, THttpConnection::kAccept},
        {"Other/1.0", THttpConnection::kAccept},
        {"Other/1.0", "text/plain"},
        {THttpConnection::kUserAgent, "text/plain"},
        {THttpConnection::kUserAgent, THttpConnection::kAccept},
    };
    THttpConnection http;
    // Set once, outside the loop: a change of the agent or of Accept must not cost the request its
    // other headers.
    http.Referer = "http://127.0.0.1/index.htm";
    for (size_t i = 0; i < std::size(steps); ++i) {
        server.ClearRequests();
        http.UserAgent = steps[i].userAgent;
        http.Accept = steps[i].accept;
        http.Head(server.Url("/a.htm"));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << "step " << i;
        EXPECT_EQ(requests[0].UserAgent, steps[i].userAgent) << "step " << i;
        EXPECT_EQ(requests[0].Accept, steps[i].accept) << "step " << i;
        EXPECT_EQ(requests[0].Referer, "http://127.0.0.1/index.htm") << "step " << i;
    }
}

TEST(HttpConnection, PathIsSentAsWrittenAndHighBytesEncoded)
{
    TTestHttpServer server;
    // The path goes out as written: dot levels stay, "%41" is not decoded, and even "%zz", no
    // valid escape, is left alone. Bytes above 0x7F are escaped one by one, so C3 A9 becomes
    // "%C3%A9". The fragment is dropped, as it is not part of a request.
    struct Case {
        const char* path;
        const char* target;
    } cases[] = {
        {"/a/../b.htm", "/a/../b.htm"},
        {"/./x/./y", "/./x/./y"},
        {"/q.asp?id=1&x=%41%2f", "/q.asp?id=1&x=%41%2f"},
        {"/\xE4\xB8\xAD\xE6\x96\x87.htm", "/%E4%B8%AD%E6%96%87.htm"},
        {"/a.htm?k=\xC3\xA9", "/a.htm?k=%C3%A9"},
        {"/a.htm#frag", "/a.htm"},
        {"/a{b}|c^\"<>`", "/a{b}|c^\"<>`"},
        {"/a\\b.htm", "/a\\b.htm"},
        {"/%2e%2e/x;p=1?y=[1]&z=%zz", "/%2e%2e/x;p=1?y=[1]&z=%zz"},
    };
    THttpConnection http;
    for (const auto& c : cases) {
        server.ClearRequests();
        // The file is stored under the expected target alone. If the client sent another spelling,
        // the request would find no route and raise.
        server.SetFile(c.target, "ok");
        TStringSink sink;
        http.Get(server.Url(c.path), sink);
        EXPECT_EQ(server.Requests().at(0).Target, c.target) << c.path;
        EXPECT_EQ(sink.Data, "ok") << c.path;
    }
    server.SetFile("/", "root");
    TStringSink root;
    http.Get(server.BaseUrl(), root);
    EXPECT_EQ(root.Data, "root");
}

TEST(HttpConnection, RefusesUrlsWhoseHostCurlWouldReadDifferently)
{
    TTestHttpServer server;
    server.SetFile("/ok", "ok");
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> refused = {
        "http://user@127.0.0.1:" + port + "/ok",
        "http://user:pw@127.0.0.1:" + port + "/ok",
        "http://evil.com@127.0.0.1:" + port + "/ok",
        "http://127.0.0.1:" + port + "@evil.com/ok",
        "http://127.0.0.1:" + port + "?/ok",
        "http://127.0.0.1:" + port + "#/ok",
        "http://127.0.0.1:" + port + "\\@evil/ok",
        "http://2130706433:" + port + "/ok",
        "http://0x7f.0.0.1:" + port + "/ok",
        "http://127.1:" + port + "/ok",
        "http://[::1]:" + port + "/ok",
        "http://127.0.0.1:99999/ok",
        "http://127.0.0.1:" + port + "x/ok",
        "http:///ok",
        "http://:" + port + "/ok",
        "https://127.0.0.1:" + port + "/ok",
        "ftp://127.0.0.1:" + port + "/ok",
        "127.0.0.1:" + port + "/ok",
        "//127.0.0.1:" + port + "/ok",
        "http://127.0.0.1:" + port + "/o k",
        "http://127.0.0.1:" + port + "/o\tk",
        "http://127.0.0.1:" + port + "/o\r\nHost: evil",
        "http://127.0.0.1:" + port + "/o\x7Fk",
        std::string("http://127.0.0.1:") + port + "/o" + '\0' + "k",
        "http://127.0.0.1\xC2\xA0:" + port + "/ok",
    };
    THttpConnection http;
    for (const auto& url : refused) {
        TStringSink sink;
        try {
            http.Get(url, sink);
            ADD_FAILURE() << "fetched " << url;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Code(), 0) << url;
        }
        EXPECT_THROW(http.Head(url), EHttpError) << url;
    }
    // The refusals have to come before any request is sent. A client that sent first and raised
    // afterwards would pass the checks in the loop but not this one.
    EXPECT_EQ(server.RequestCount(), 0u);

    // Letter case of scheme and host does not matter.
    for (const std::string& url : {"HTTP://127.0.0.1:" + port + "/ok", "http://LocalHost:" + port + "/ok"}) {
        TStringSink sink;
        http.Get(url, sink);
        EXPECT_EQ(sink.Data, "ok") << url;
    }
}

TEST(HttpConnection, FollowsRedirectsHopByHopWithEachHostsCookies)
{
    TTestHttpServer server;
    const std::string port = std::to_string(server.Port());
    // The three redirects differ in form: a path on the same host, a full address on another host,
    // and a bare file name. The last must be resolved against "/sub/r3", the hop that gave it, and
    // not against the address first asked for.
    server.SetRedirect("/r1", "/r2", 302);
    server.SetRedirect("/r2", "http://localhost:" + port + "/sub/r3", 301);
    server.SetRedirect("/sub/r3", "final.htm", 307);
    TTestRoute final;
    final.Body = "the final body";
    final.Headers = {{"Last-Modified", TTestHttpServer::HttpDate(1500000000)}};
    server.SetRoute("/sub/final.htm", final);

    THttpConnection http;
    std::vector<std::string> hops;
    // The event receives the resolved, absolute target and handled already set to true, so a
    // handler that does nothing lets the hop go ahead.
    http.OnRedirect = [&](std::string& dest, bool& handled) {
        hops.push_back(dest);
        EXPECT_TRUE(handled);
    };
    // Asked with the address of each hop. The first request takes its cookies from CookieHeader
    // instead, so both are set to the same form here and the expected values follow the host
    // alone.
    http.CookieHeaderFor = [](const std::string& url) { return "host=" + HostOf(url); };
    http.CookieHeader = "host=127.0.0.1";
    http.Referer = "http://127.0.0.1/ref.htm";

    for (bool head : {false, true}) {
        server.ClearRequests();
        hops.clear();
        TRecordingSink sink;
        if (head)
            http.Head(server.Url("/r1"));
        else
            http.Get(server.Url("/r1"), sink);
        EXPECT_EQ(hops, (std::vector<std::string>{server.Url("/r2"), "http://localhost:" + port + "/sub/r3",
                                                  "http://localhost:" + port + "/sub/final.htm"}));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 4u);
        const char* targets[] = {"/r1", "/r2", "/sub/r3", "/sub/final.htm"};
        const char* cookies[] = {"host=127.0.0.1", "host=127.0.0.1", "host=localhost", "host=localhost"};
        const char* hosts[] = {"127.0.0.1", "127.0.0.1", "localhost", "localhost"};
        for (size_t i = 0; i < 4; ++i) {
            // The method is kept on the way: a HEAD stays a HEAD through the 302, 301 and 307
            // answers, and a GET stays a GET.
            EXPECT_EQ(requests[i].Method, head ? "HEAD" : "GET");
            EXPECT_EQ(requests[i].Target, targets[i]);
            EXPECT_EQ(requests[i].Cookie, cookies[i]) << targets[i];
            EXPECT_EQ(requests[i].Host, std::string(hosts[i]) + ":" + port);
            EXPECT_EQ(requests[i].Referer, "http://127.0.0.1/ref.htm");
        }
        // The answer fields describe the last hop; only its body reached the sink.
        EXPECT_EQ(http.ResponseCode, 200);
        EXPECT_EQ(http.LastModified, UnixToDateTime(1500000000));
        EXPECT_EQ(http.HeaderValue("Location"), "");
        if (!head) {
            EXPECT_EQ(sink.Starts, 1);
            EXPECT_EQ(sink.Data, "the final body");
        }
    }
    // The connection's own Cookie field is left as the caller set it.
    EXPECT_EQ(http.CookieHeader, "host=127.0.0.1");
}

TEST(HttpConnection, RedirectEventMayChangeOrRefuseTheHop)
{
    TTestHttpServer server;
    server.SetRedirect("/old", "/elsewhere", 303);
    server.SetFile("/chosen", "chosen");
    THttpConnection http;
    // Writing to dest replaces the target. "/elsewhere" must then not be requested at all, which
    // the empty log for that path shows.
    http.OnRedirect = [&](std::string& dest, bool&) { dest = server.Url("/chosen"); };
    TStringSink sink;
    http.Get(server.Url("/old"), sink);
    EXPECT_EQ(sink.Data, "chosen");
    EXPECT_TRUE(server.RequestsFor("/elsewhere").empty());

    server.ClearRequests();
    // With handled set to false the redirect counts as the final answer: the call raises with the
    // redirect's own code, 303, and no second request is made.
    http.OnRedirect = [](std::string&, bool& handled) { handled = false; };
    try {
        http.Head(server.Url("/old"));
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Code(), 303);
    }
    EXPECT_EQ(server.RequestCount(), 1u);

    // The event sees a target as the server wrote it, a raw space included,
    // and what it makes of it is fetched.
    server.ClearRequests();
    server.SetRedirect("/spaced", "new page.htm");
    server.SetFile("/new%20page.htm", "escaped");
    std::vector<std::string> seen;
    http.OnRedirect = [&](std::string& dest, bool&) {
        seen.push_back(dest);
        // Replaces one blank per round and looks again from the start. The loop comes to an end
        // because "%20" holds no blank itself.
        for (size_t p; (p = dest.find(' ')) != std::string::npos;) dest.replace(p, 1, "%20");
    };
    TStringSink spaced;
    http.Get(server.Url("/spaced"), spaced);
    EXPECT_EQ(seen, std::vector<std::string>{server.Url("/new page.htm")});
    EXPECT_EQ(spaced.Data, "escaped");

    // Without a cookie callback a hop to another host goes without the cookies.
    server.ClearRequests();
    server.SetRedirect("/tohost", server.Url("localhost", "/chosen"));
    http.OnRedirect = nullptr;
    http.CookieHeader = "secret=1";
    http.Head(server.Url("/tohost"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Cookie, "secret=1");
    EXPECT_FALSE(requests[1].HasHeader("Cookie"));
}

TEST(HttpConnection, RedirectsThatCannotBeFollowedRaise)
{
    TTestHttpServer server;
    const std::string port = std::to_string(server.Port());
    server.SetRedirect("/secure", "https://127.0.0.1:" + port + "/x");
    server.SetRedirect("/ftp", "ftp://127.0.0.1/x", 301);
    server.SetRedirect("/userinfo", "http://me@127.0.0.1:" + port + "/x");
    TTestRoute noLocation;
    noLocation.Status = 302;
    server.SetRoute("/nolocation", noLocation);
    // Points at itself, so only the limit on hops can end it. That gives the first request plus
    // kRedirectMaximum further ones, and one event for each hop taken.
    server.SetRedirect("/loop", "/loop");
    TTestRoute other3xx;
    // Not every 3xx answer is a redirect to follow: 300 raises without an event, even though it
    // has a Location.
    other3xx.Status = 300;
    other3xx.Headers = {{"Location", "/x"}};
    server.SetRoute("/multiple", other3xx);
    server.SetFile("/x", "x");

    server.SetRedirect("/dots", "http://../x");
    server.SetRedirect("/numeric", "http://0x7f.1:" + port + "/x");
    server.SetRedirect("/short", "http://127.1:" + port + "/x");
    server.SetRedirect("/space", "/x y");

    struct Case {
        const char* path;
        size_t requests;
        int events; // the event sees every target before it is checked
        std::string refusal; // the message of a target refused after the event
    } cases[] = {
        {"/secure", 1, 1, "Redirect to https://127.0.0.1:" + port + "/x not followed (URL refused: not an http:// address)"},
        {"/ftp", 1, 1, "Redirect to ftp://127.0.0.1/x not followed (URL refused: not an http:// address)"},
        {"/userinfo", 1, 1,
         "Redirect to http://me@127.0.0.1:" + port +
             "/x not followed (URL refused: the host holds characters a host name cannot have)"},
        {"/nolocation", 1, 0, ""},
        {"/loop", 1 + THttpConnection::kRedirectMaximum, THttpConnection::kRedirectMaximum, ""},
        {"/multiple", 1, 0, ""},
        {"/dots", 1, 1, "Redirect to http://../x not followed (URL refused: the host name has an empty label)"},
        {"/numeric", 1, 1,
         "Redirect to http://0x7f.1:" + port +
             "/x not followed (URL refused: a numeric host that is not a dotted address of four decimal parts)"},
        {"/short", 1, 1,
         "Redirect to http://127.1:" + port +
             "/x not followed (URL refused: a numeric host that is not a dotted address of four decimal parts)"},
        {"/space", 1, 1,
         "Redirect to http://127.0.0.1:" + port +
             "/x y not followed (URL refused: space or control character in the address)"},
    };
    THttpConnection http;
    int events = 0;
    // Counts and leaves handled as it is, so a hop that is not taken was refused by the connection
    // and not by this handler.
    http.OnRedirect = [&](std::string&, bool&) { ++events; };
    for (const auto& c : cases) {
        server.ClearRequests();
        events = 0;
        TRecordingSink sink;
        try {
            http.Get(server.Url(c.path), sink);
            ADD_FAILURE() << "followed " << c.path;
        } catch (const EHttpError& e) {
            // The code differs between the rows and is not pinned down; the refusal texts, where a
            // row has one, are compared in full.
            EXPECT_GE(e.Code(), 0) << c.path;
            if (!c.refusal.empty()) {
                EXPECT_EQ(e.what(), c.refusal) << c.path;
            }
        }
        EXPECT_EQ(server.RequestCount(), c.requests) << c.path;
        EXPECT_EQ(events, c.events) << c.path;
        EXPECT_EQ(sink.Starts, 0) << c.path;
        // "/x" is a real file on this server and the target in several rows. A redirect followed
        // by mistake would therefore be answered and leave an entry here.
        EXPECT_TRUE(server.RequestsFor("/x").empty()) << c.path;
    }

    // Fifteen hops are followed.
    for (int i = 0; i < THttpConnection::kRedirectMaximum; ++i)
        server.SetRedirect("/h" + std::to_string(i), "/h" + std::to_string(i + 1));
    // The chain has kRedirectMaximum redirects, "/h0" to "/h1" and so on, and the file stands
    // behind the last of them. One redirect more would exceed the limit.
    server.SetFile("/h" + std::to_string(THttpConnection::kRedirectMaximum), "end");
    TStringSink sink;
    http.Get(server.Url("/h0"), sink);
    EXPECT_EQ(sink.Data, "end");

    // HandleRedirects off: the redirect answer raises, no event, no hop.
    server.ClearRequests();
    events = 0;
    http.HandleRedirects = false;
    try {
        http.Head(server.Url("/h0"));
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Code(), 302);
        EXPECT_STREQ(e.what(), "HTTP/1.1 302 Found");
    }
    EXPECT_EQ(events, 0);
    EXPECT_EQ(server.RequestCount(), 1u);
    // The header is kept as the server wrote it, "/h1" without a host. Resolving it is left to a
    // caller that turned the following of redirects off.
    EXPECT_EQ(http.HeaderValue("Location"), "/h1");
}

TEST(HttpConnection, EnvironmentProxyIsNotUsed)
{
    TTestHttpServer server;
    server.SetFile("/direct", "direct");
    // A proxy address where nobody answers: if the client took it from the environment, the
    // request below would fail instead of reaching the server.
    const std::string dead = DeadUrl();
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* n : names) setenv(n, dead.c_str(), 1);
    // An exemption for local addresses set outside the test would bypass the proxy and make the
    // test pass for the wrong reason.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // Created after the variables are set, so that it would see them whether they are read on
    // creation or on the request.
    THttpConnection http;
    TStringSink sink;
    EXPECT_NO_THROW(http.Get(server.Url("/direct"), sink));
    // EXPECT_NO_THROW lets the test go on after a failure, so this cleanup still runs and the dead
    // proxy does not stay set for later tests.
    for (const char* n : names) unsetenv(n);
    EXPECT_EQ(sink.Data, "direct");
    EXPECT_EQ(server.RequestsFor("/direct").size(), 1u);
}

// The limits are shortened here; the program keeps a minute for each.
TEST(HttpConnection, SlowServersEndWithAClearError)
{
    TTestHttpServer server;
    TTestRoute silent;
    silent.Body = "late";
    silent.DelayMs = 30000;
    server.SetRoute("/silent", silent);
    TTestRoute slowHeader; // ten header bytes a second
    slowHeader.Body = "x";
    // Bytes keep coming, so a limit on silence alone would not end this request. The limit has to
    // apply to the header as a whole.
    slowHeader.HeaderChunkBytes = 1;
    slowHeader.HeaderChunkDelayMs = 100;
    server.SetRoute("/slowheader", slowHeader);
    TTestRoute trickle; // ten body bytes a second
    trickle.Body = Pattern(300);
    trickle.ChunkBytes = 1;
    trickle.ChunkDelayMs = 100;
    server.SetRoute("/trickle", trickle);
    TTestRoute stalls;
    stalls.Body = Pattern(1000);
    stalls.ChunkBytes = 500;
    // The first 500 bytes come at once and then nothing for 30 seconds. The trickle above never
    // stops for long, this one does; the speed floor has to end both.
    stalls.ChunkDelayMs = 30000;
    server.SetRoute("/stalls", stalls);
    server.SetFile("/fast", Pattern(300000));

    THttpConnection http;
    http.HeaderTimeoutMs = 500;
    http.MinSpeedBytes = 1000;
    http.MinSpeedWindowMs = 500;
    struct Case {
        const char* path;
        const char* message; // the start of the error's text
    } cases[] = {
        {"/silent", "The server sent no complete answer header within 500 ms"},
        {"/slowheader", "The server sent no complete answer header within 500 ms"},
        {"/trickle", "Transfer too slow: "},
        {"/stalls", "Transfer too slow: "},
    };
    for (const auto& c : cases) {
        TStringSink sink;
        try {
            http.Get(server.Url(c.path), sink);
            ADD_FAILURE() << "no exception for " << c.path;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Code(), 0) << c.path;
            // rfind with position 0 can match only at the very start, so this is a "begins with"
            // test. What follows in the message is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.path << ": " << e.what();
            // Ended by the same callback as an abort, and no abort.
            EXPECT_EQ(dynamic_cast<const EHttpAborted*>(&e), nullptr) << c.path;
        }
    }
    // A HEAD waits for its header alike.
    EXPECT_THROW(http.Head(server.Url("/slowheader")), EHttpError);

    // A transfer above the floor is not touched by it.
    TStringSink fast;
    http.Get(server.Url("/fast"), fast);
    EXPECT_EQ(fast.Data.size(), 300000u);
}

// The requests of one ranged transfer (a server that answers each with a
// short part of the file) each end well inside the floor's window; held to
// the floor together they fail once the window has passed. The limits are
// shortened here.
TEST(HttpConnection, ASpeedWindowSpansTheRequestsOfOneTransfer)
{
    TTestHttpServer server;
    TTestRoute pieces; // at most 25000 bytes a second
    pieces.Body = Pattern(60000);
    // A piece of 1000 bytes is two chunks and takes some 20 to 40 ms, far less than the window of
    // 1000 ms. At 25000 bytes a second the whole file needs about 2.4 seconds, so the window runs
    // out while the pieces are still being fetched.
    pieces.ChunkBytes = 500;
    pieces.ChunkDelayMs = 20;
    server.SetRoute("/pieces", pieces);

    THttpConnection http;
    http.MinSpeedBytes = 1000000;
    http.MinSpeedWindowMs = 1000;
    std::string error;
    int64_t pos = 0;
    // Has to come before the first piece: from here the requests share one window, where otherwise
    // each would start its own and finish before it could be judged.
    http.BeginSpeedWindow();
    for (; pos < 60000 && error.empty(); pos += 1000) {
        http.ContentRangeStart = pos;
        http.ContentRangeEnd = pos + 999;
        TStringSink sink;
        try {
            http.Get(server.Url("/pieces"), sink);
        } catch (const EHttpError& e) {
            error = e.what();
        }
    }
    http.EndSpeedWindow();
    EXPECT_EQ(error.rfind("Transfer too slow: ", 0), 0u) << error;
    // The loop adds 1000 even after the piece that failed, so this holds if the error came before
    // the last of the 60 pieces. An error on piece 60 would leave pos at 60000.
    EXPECT_LT(pos, 60000);

    // Afterwards each request has its window again.
    http.ContentRangeStart = 0;
    http.ContentRangeEnd = 999;
    TStringSink one;
    // The same slow piece as in the loop. It passes now, which shows that EndSpeedWindow really
    // ended the shared window.
    EXPECT_NO_THROW(http.Get(server.Url("/pieces"), one));
    EXPECT_EQ(one.Data, Pattern(60000).substr(0, 1000));
}

TEST(HttpConnection, AbortEndsARequestUnderWay)
{
    TTestHttpServer server;
    TTestRoute slow;
    slow.Body = Pattern(100000);
    slow.ChunkBytes = 1000;
    // 100 chunks with 200 ms between them take about 20 seconds, long enough for an abort to come
    // in the middle of the transfer.
    slow.ChunkDelayMs = 200;
    server.SetRoute("/slow", slow);
    server.SetFile("/quick", "quick");

    THttpConnection http;
    // Written by the callback of the request and read by the stopper thread, hence atomic. The
    // stopper waits for it because an Abort without a request under way has no effect, and the
    // slow transfer would then run to its end.
    std::atomic<bool> started{false};
    http.OnWork = [&](int64_t) { started = true; };
    std::thread stopper([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        http.Abort();
    });
    TStringSink sink;
    try {
        http.Get(server.Url("/slow"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpAborted& e) {
        EXPECT_EQ(e.Code(), 0);
        EXPECT_NE(std::string(e.what()).find("aborted"), std::string::npos) << e.what();
    }
    stopper.join();
    EXPECT_LT(sink.Data.size(), 100000u);

    // A HEAD that waits for its answer's header ends alike.
    TEvent asked;
    server.SetRoute("/hanging", HangingRoute(asked));
    std::thread headStopper([&] {
        // The wait has a limit, so a request that does not arrive delays the test but cannot hold
        // this thread for good.
        asked.WaitFor(std::chrono::seconds(20));
        http.Abort();
    });
    EXPECT_THROW(http.Head(server.Url("/hanging")), EHttpAborted);
    headStopper.join();

    // The abort was for that request only.
    http.OnWork = nullptr;
    http.Abort(); // nothing under way: no effect
    TStringSink next;
    http.Get(server.Url("/quick"), next);
    EXPECT_EQ(next.Data, "quick");

    // AbortAll ends every connection's request and refuses new ones until reset.
    THttpConnection other;
    std::thread all([&] {
        // Leaves the request time to start; the slow body lasts far longer than 300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        THttpConnection::AbortAll();
    });
    TStringSink partial;
    EXPECT_THROW(other.Get(server.Url("/slow"), partial), EHttpAborted);
    all.join();
    // This connection was idle when AbortAll was called and is refused just the same: the state
    // belongs to the class and not to a single connection.
    EXPECT_THROW(http.Head(server.Url("/quick")), EHttpAborted);
    // Needed for more than the next line: without it, requests in the tests that follow in this
    // process would end as aborted too.
    THttpConnection::ResetAbortAll();
    EXPECT_NO_THROW(http.Head(server.Url("/quick")));
}

// After any failure, the same connection goes on serving requests: a failed
// name lookup once left the handle refusing every later request's options.
TEST(HttpConnection, AFailedRequestLeavesTheConnectionUsable)
{
    TTestHttpServer server;
    server.SetFile("/ok", Pattern(50000));
    TTestRoute cut;
    cut.Body = Pattern(50000);
    cut.TruncateAt = 1000;
    server.SetRoute("/cut", cut);
    TTestRoute longLine;
    longLine.Body = "x";
    longLine.Headers = {{"X-Long", std::string(200000, 'h')}};
    server.SetRoute("/longline", longLine);
    TTestRoute drop;
    drop.Drop = true;
    server.SetRoute("/drop", drop);

    // The failures happen at different points: name lookup, connecting, in the body, in the header
    // and before any answer. The last one joins an unknown host with the port of the running
    // server.
    const std::vector<std::string> failing = {"http://nohost.invalid/x", DeadUrl(), server.Url("/cut"),
                                              server.Url("/longline"), server.Url("/drop"),
                                              "http://nohost.invalid:" + std::to_string(server.Port()) + "/x"};
    THttpConnection http;
    for (const std::string& url : failing) {
        TStringSink broken;
        EXPECT_THROW(http.Get(url, broken), EHttpError) << url;

        // A HEAD, a plain GET and a ranged GET follow each failure, since a connection could
        // recover for one kind of request and not for another.
        http.Head(server.Url("/ok"));
        EXPECT_EQ(http.ContentLength, 50000) << "after " << url;
        TStringSink whole;
        http.Get(server.Url("/ok"), whole);
        EXPECT_EQ(whole.Data.size(), 50000u) << "after " << url;
        http.ContentRangeStart = 100;
        http.ContentRangeEnd = 199;
        TRecordingSink piece;
        http.Get(server.Url("/ok"), piece);
        // The range stays set until it is changed. Without this line the next failing request, and
        // the HEAD and the full GET after it, would ask for bytes 100-199 as well.
        http.ContentRangeStart = http.ContentRangeEnd = 0;
        EXPECT_EQ(piece.Range, "bytes 100-199/50000") << "after " << url;
        EXPECT_EQ(piece.Data, Pattern(50000).substr(100, 100)) << "after " << url;
    }
}

TEST(HttpConnection, ErrorsNameWhatHappened)
{
    TTestHttpServer server;
    server.SetFile("/ok", "ok");
    TTestRoute longLine;
    longLine.Body = "x";
    longLine.Headers = {{"X-Long", std::string(1000000, 'h')}};
    server.SetRoute("/longline", longLine);
    TTestRoute flood;
    flood.Body = "x";
    // Each line is short, at most 117 bytes with its line end, so the limit for one line is not
    // touched. Together they come to about 584000 bytes, more than the 262144 allowed for the
    // whole header.
    for (int i = 0; i < 5000; ++i) flood.Headers.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'f'));
    server.SetRoute("/flood", flood);

    // The sizes in the cookie messages include the "c=" in front: 65535 letters make 65537 bytes,
    // one more than the largest header accepted.
    struct Case {
        std::string url;
        std::string cookie;
        const char* message;
    } cases[] = {
        {"http://nohost.invalid/x", "", "Host not found: nohost.invalid"},
        {server.Url("/longline"), "", "The answer's header is too long (a header line over 102400 bytes)"},
        {server.Url("/flood"), "", "The answer's header is too long (over 262144 bytes)"},
        {server.Url("/ok"), "c=" + std::string(2000000, 'v'), "Request refused: too many cookies (a Cookie header of 2000002 bytes)"},
        {server.Url("/ok"), "c=" + std::string(65535, 'v'), "Request refused: too many cookies (a Cookie header of 65537 bytes)"},
    };
    THttpConnection http;
    for (const auto& c : cases) {
        http.CookieHeader = c.cookie;
        TStringSink sink;
        try {
            http.Get(c.url, sink);
            ADD_FAILURE() << "no exception for " << c.url;
        } catch (const EHttpError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The refused Cookie requests were never sent; a Cookie header at the limit is.
    EXPECT_TRUE(server.RequestsFor("/ok").empty());
    // 2 + 65534 gives 65536 bytes, exactly the limit, so this one is sent. Together with the
    // refused 65537 above it fixes the border from both sides.
    http.CookieHeader = "c=" + std::string(65534, 'v');
    TStringSink sink;
    http.Get(server.Url("/ok"), sink);
    EXPECT_EQ(server.RequestsFor("/ok").size(), 1u);
}

TEST(HttpConnection, OneTcpConnectionCarriesEveryRequest)
{
    TTestHttpServer server;
    server.SetFile("/a.htm", "page", TTestHttpServer::HttpDate(1600000000));
    server.SetFile("/b.bin", Pattern(30000));
    server.SetRedirect("/moved", "/a.htm");
    THttpConnection http;
    // One round makes seven requests, as the redirect counts for two. The second round starts
    // right after an error answer, so it shows that the connection is reused after one as well.
    for (int i = 0; i < 2; ++i) {
        TStringSink page, piece, moved, missing;
        http.Head(server.Url("/a.htm"));
        http.Get(server.Url("/a.htm"), page);
        http.Head(server.Url("/b.bin"));
        // Both ends belong to the range: 10241 to 20481 is 10241 bytes, the size checked below.
        http.ContentRangeStart = 10241;
        http.ContentRangeEnd = 20481;
        http.Get(server.Url("/b.bin"), piece);
        http.ContentRangeStart = http.ContentRangeEnd = 0;
        http.Get(server.Url("/moved"), moved);
        EXPECT_THROW(http.Get(server.Url("/missing"), missing), EHttpError);
        EXPECT_EQ(page.Data, "page");
        EXPECT_EQ(piece.Data.size(), 10241u);
        EXPECT_EQ(moved.Data, "page");
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 14u);
    // Connection is the server's number for the link a request came in on. Comparing each with the
    // first names the request that opened a new one, which the total below could not do.
    for (const auto& r : requests) EXPECT_EQ(r.Connection, requests[0].Connection) << r.Method << " " << r.Target;
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// The URL rules and the connection read a host alike: what the rules call
// plain is fetched from the host its text names, and what they refuse is
// never sent.
TEST(HttpConnection, RefusesExactlyTheHostsTheUrlRulesRefuse)
{
    TTestHttpServer server;
    server.SetFile("/ok", "ok");
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string host;
        bool plain;
    } cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.1", false},
        {"2130706433", false},
        {"0x7f.0.0.1", false},
        {"0x7f.1", false},
        {"0177.0.0.1", false},
        {"127.0.0.01", false},
        {"127.0.0.1.", false},
        {"127.0.0.0x1", false},
        {"..", false},
        {".", false},
        {"local..host", false},
        {".localhost", false},
        {"0x", false},
    };
    THttpConnection http;
    for (const auto& c : cases) {
        const std::string url = "http://" + c.host + ":" + port + "/ok";
        // Three judgements must agree for each row: HostIsPlain, UrlRefusal and what the
        // connection does. If one of them is changed alone, a host could pass the rules and then
        // fail to be fetched, or the other way round.
        EXPECT_EQ(HostIsPlain(url), c.plain) << c.host;
        EXPECT_EQ(UrlRefusal(url).empty(), c.plain) << c.host << ": " << UrlRefusal(url);
        server.ClearRequests();
        TStringSink sink;
        if (c.plain) {
            http.Get(url, sink);
            EXPECT_EQ(sink.Data, "ok") << c.host;
            // Asserted because the next line takes the first entry of the log, which would not
            // exist if nothing had arrived.
            ASSERT_EQ(server.RequestCount(), 1u) << c.host;
            EXPECT_EQ(server.Requests()[0].Host, c.host + ":" + port);
        } else {
            EXPECT_THROW(http.Get(url, sink), EHttpError) << c.host;
            EXPECT_EQ(server.RequestCount(), 0u) << c.host;
        }
    }
}

// Links holding control bytes in their path or query become addresses that
// the connection sends: the link rule escapes them, as it does blanks.
TEST(HttpConnection, SendsTheAddressesOfLinksWithControlBytes)
{
    TTestHttpServer server;
    // A control byte becomes "%" and two capital hex digits: a tab is "%09", 0x7F is "%7F". Two of
    // the links are written as joined literals because a hex escape takes in every hex digit after
    // it, so "\x01b" would be one character and swallow the "b".
    struct Case {
        const char* link;
        const char* target; // as the server receives it
    } cases[] = {
        {"a\tb.htm", "/d/a%09b.htm"},
        {"a\nb.htm", "/d/a%0Ab.htm"},
        {"a\rb.htm", "/d/a%0Db.htm"},
        {"a\x01" "b.htm", "/d/a%01b.htm"},
        {"a\x7F" "b.htm", "/d/a%7Fb.htm"},
        {"p.htm?q=\t1", "/d/p.htm?q=%091"},
    };
    THttpConnection http;
    for (const auto& c : cases) {
        // The body is the target's own text, so the comparison at the end also shows that the
        // right one of the files was served.
        server.SetFile(c.target, c.target);
        std::string abs;
        // The link is relative to "/d/page.htm", so the results lie under "/d/". Asserted because
        // abs is of use only when the link was accepted.
        ASSERT_TRUE(NormalizeLink(c.link, server.Url("/d/page.htm"), abs)) << c.target;
        EXPECT_EQ(abs, server.Url(c.target));
        // UrlRefusal turns down raw control bytes, so an empty answer here shows that the escaping
        // left none behind.
        EXPECT_EQ(UrlRefusal(abs), "") << c.target;
        TStringSink sink;
        EXPECT_NO_THROW(http.Get(abs, sink)) << c.target;
        EXPECT_EQ(sink.Data, c.target);
    }
}

TEST(BrowserCookies, DefaultSourceHasNoneAndTestsCanInstallOne)
{
    EXPECT_EQ(BrowserCookies().CookiesFor("http://www.a.com/"), "");
    class TFake : public TBrowserCookieSource {
    public:
        std::string CookiesFor(const std::string& url) override { return url == "http://a/" ? "a=1; b=2" : ""; }
    };
    // Replaces the source for the whole process, not for one connection, and shares ownership of
    // the fake.
    SetBrowserCookieSource(std::make_shared<TFake>());
    EXPECT_EQ(BrowserCookies().CookiesFor("http://a/"), "a=1; b=2");
    EXPECT_EQ(BrowserCookies().CookiesFor("http://b/"), "");
    // A null source brings back the default, which has no cookies. Without this step later tests
    // would go on using the fake.
    SetBrowserCookieSource(nullptr);
    EXPECT_EQ(BrowserCookies().CookiesFor("http://a/"), "");
}

TEST(HttpConnection, HostileAnswersEndInBoundedWork)
{
    TTestHttpServer server;
    TTestRoute flood;
    flood.Body = "x";
    // Some 2.3 million bytes of header, far over the limit. The request has to end with an error
    // of code 0 before the sink is given anything.
    for (int i = 0; i < 20000; ++i) flood.Headers.emplace_back("X-Filler-" + std::to_string(i), std::string(100, 'f'));
    server.SetRoute("/flood", flood);
    TTestRoute heavyRedirect;
    heavyRedirect.Status = 302;
    heavyRedirect.Headers = {{"Location", "/light"}};
    // Three megabytes attached to a redirect. None of it may reach the sink, which in the end
    // holds just the five bytes of "/light".
    heavyRedirect.Body = Pattern(3 * 1024 * 1024);
    server.SetRoute("/heavy", heavyRedirect);
    server.SetFile("/light", "light");

    THttpConnection http;
    TStringSink sink;
    try {
        http.Get(server.Url("/flood"), sink);
        ADD_FAILURE() << "no exception";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Code(), 0);
    }
    EXPECT_EQ(sink.Data, "");

    // The body of a redirect answer is never read to its end, and never kept.
    TStringSink light;
    http.Get(server.Url("/heavy"), light);
    EXPECT_EQ(light.Data, "light");
}

TEST(TestHttpServer, HostRoutesAndHandlers)
{
    TTestHttpServer server;
    server.SetFile("/p", "any host");
    // The lambda is called on the spot and hands over a finished route. It is registered for one
    // host, written "LocalHost", must match a request to "localhost", and takes precedence there
    // over the route for any host.
    server.SetRoute("LocalHost", "/p", [] {
        TTestRoute r;
        r.Body = "localhost only";
        return r;
    }());
    int calls = 0;
    TTestRoute counted;
    // The handler makes an answer for each request and counts through a reference to calls, so
    // that variable has to live as long as the route can be asked.
    counted.Handler = [&calls](const TTestRequest& req) {
        TTestRoute r;
        r.Body = req.Method + " " + std::to_string(++calls);
        r.Headers = {{"X-Seen-Range", req.Range}};
        return r;
    };
    server.SetRoute("/count", counted);

    THttpConnection http;
    TStringSink a, b, c, d;
    http.Get(server.Url("/p"), a);
    http.Get(server.Url("localhost", "/p"), b);
    http.Get(server.Url("/count"), c);
    // Start 2 with an end of 0 is an open range, sent as "bytes=2-". The handler's body is "GET
    // 2"; from its third byte on that is "T 2".
    http.ContentRangeStart = 2;
    http.Get(server.Url("/count"), d);
    EXPECT_EQ(a.Data, "any host");
    EXPECT_EQ(b.Data, "localhost only");
    EXPECT_EQ(c.Data, "GET 1");
    EXPECT_EQ(d.Data, "T 2"); // the handler's answer still honours the Range
    EXPECT_EQ(http.HeaderValue("X-Seen-Range"), "bytes=2-");

    server.RemoveRoute("/count");
    TStringSink gone;
    EXPECT_THROW(http.Get(server.Url("/count"), gone), EHttpError);
    // Two requests for "/p" and three for "/count": the one made after the route was removed is
    // logged too, although it got an error.
    EXPECT_EQ(server.RequestCount(), 5u);
    // Both hosts are counted together, since the log is searched by path alone.
    EXPECT_EQ(server.RequestsFor("/p").size(), 2u);
}
