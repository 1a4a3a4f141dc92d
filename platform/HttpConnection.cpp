#include "platform/HttpConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string_view>

#include "text/StrLib.h"
#include "text/UrlHost.h"

namespace {

using TClock = std::chrono::steady_clock;

// libcurl's limits for CURLOPT_BUFFERSIZE and CURLOPT_UPLOAD_BUFFERSIZE.
constexpr long kMinRecvBuffer = 1024;
constexpr long kMaxRecvBuffer = 10L * 1024 * 1024;
constexpr long kMinSendBuffer = 16L * 1024;
constexpr long kMaxSendBuffer = 2L * 1024 * 1024;
// Body bytes of a redirect or error answer read (and thrown away) before the
// connection is dropped instead: those bodies are never used.
constexpr int64_t kDiscardLimit = 1024 * 1024;
// Header bytes of one answer beyond which the answer is refused: a server that
// sends header lines without end must not fill the memory. Below libcurl's own
// limit (300 KB), so that the refusal says what happened.
constexpr size_t kHeaderLimit = 256 * 1024;
// libcurl's limit for one header line; a longer line fails the transfer.
constexpr size_t kCurlHeaderLineLimit = 100 * 1024;

std::atomic<bool> gAbortAll{false};

// "60 s", or "250 ms" for a time that is no whole number of seconds.
std::string DurationText(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A decimal count without sign; -1 when the text is not one.
int64_t ParseCount(std::string_view s)
{
    if (s.empty() || s.size() > 18) return -1;
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigitAscii(c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

void EnsureCurlReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw EHttpError("libcurl could not be initialised", 0);
    });
}

struct TCurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;
using TUrlHandle = std::unique_ptr<CURLU, TUrlDeleter>;

// A part of a parsed URL; "" with the code when curl has none.
std::string UrlPart(CURLU* u, CURLUPart part, CURLUcode& rc)
{
    char* value = nullptr;
    rc = curl_url_get(u, part, &value, 0);
    std::string out = (rc == CURLUE_OK && value) ? value : "";
    curl_free(value);
    return out;
}

// Why url is not fetched ("" when it is); curl's parsed form of it in parsed.
// The host must be plain by the one host reading of the URL rules, and curl
// must read exactly that host and port. Bytes 0x80-0xFF of the path and query
// are sent percent-encoded, as a browser sends them.
std::string CheckUrl(const std::string& url, TUrlHandle& parsed)
{
    if (!StartsTextAscii(url, "http://")) return "not an http:// address";
    for (char c : url) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return "space or control character in the address";
    }
    if (const char* why = HostRefusal(url)) return why;
    const TUrlAuthority authority = ReadAuthority(url);

    const size_t slash = url.find('/', 7);
    std::string prepared = url.substr(0, slash == std::string::npos ? url.size() : slash);
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = prepared.size(); i < url.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(url[i]);
        if (b >= 0x80) {
            prepared += '%';
            prepared += kHex[b >> 4];
            prepared += kHex[b & 15];
        } else {
            prepared += url[i];
        }
    }

    TUrlHandle u(curl_url());
    if (!u) throw EHttpError("Out of memory parsing the address", 0);
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, prepared.c_str(), CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) return curl_url_strerror(rc);
    const std::string curlHost = UrlPart(u.get(), CURLUPART_HOST, rc);
    if (rc != CURLUE_OK || !SameTextAscii(curlHost, authority.Host)) return "the host is read differently";
    const std::string curlPort = UrlPart(u.get(), CURLUPART_PORT, rc);
    if (authority.HasPort ? ParseCount(curlPort) != ParseCount(authority.Port) : rc != CURLUE_NO_PORT)
        return "the port is read differently";
    parsed = std::move(u);
    return std::string();
}

EHttpError Refused(const std::string& why) { return EHttpError("URL refused: " + why, 0); }

bool IsRedirectCode(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool HasLineBreak(const std::string& s)
{
    for (char c : s)
        if (c == '\r' || c == '\n') return true;
    return false;
}

int MonthOf(std::string_view name)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (SameTextAscii(name, kMonths[i])) return i;
    return -1;
}

// Splits s at each separator byte, dropping empty parts, into at most N parts;
// the count, or N + 1 when s has more.
template <size_t N>
size_t SplitOn(std::string_view s, std::string_view separators, std::string_view (&parts)[N])
{
    size_t count = 0;
    while (!s.empty()) {
        const size_t start = s.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        s.remove_prefix(start);
        const size_t end = s.find_first_of(separators);
        if (count == N) return N + 1;
        parts[count++] = s.substr(0, end);
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    return count;
}

bool ParseClock(std::string_view s, std::tm& tm)
{
    std::string_view parts[3];
    if (SplitOn(s, ":", parts) != 3 || s.size() != 8) return false;
    const int64_t h = ParseCount(parts[0]), m = ParseCount(parts[1]), sec = ParseCount(parts[2]);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60) return false;
    tm.tm_hour = static_cast<int>(h);
    tm.tm_min = static_cast<int>(m);
    tm.tm_sec = static_cast<int>(sec);
    return true;
}

// Seconds since the epoch of a UTC date (month 0-11) and the clock of Tm, as
// timegm counts them (a day past the month's end runs on into the next), by
// the civil calendar's day count: timegm looks up the time zone every call.
std::time_t UtcSeconds(int64_t year, int month, int64_t day, const std::tm& tm)
{
    const int64_t m = month + 1;
    const int64_t y = m <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return static_cast<std::time_t>(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

// Two decimal digits at S, -1 when they are not.
int TwoDigits(const char* S)
{
    return IsDigitAscii(S[0]) && IsDigitAscii(S[1]) ? (S[0] - '0') * 10 + (S[1] - '0') : -1;
}

// The form every server of today writes, "Sun, 06 Nov 1994 08:49:37 GMT",
// read at its fixed places: the date of the answer, or -2 when S is not
// exactly of that form (the whole reading then decides).
std::time_t FixedHttpDate(std::string_view s)
{
    if (s.size() != 29 || !IsLetterAscii(s[0]) || !IsLetterAscii(s[1]) || !IsLetterAscii(s[2]) || s[3] != ',' ||
        s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' || s[22] != ':' ||
        s[25] != ' ' || s.substr(26) != "GMT")
        return -2;
    const int day = TwoDigits(&s[5]);
    const int month = MonthOf(s.substr(8, 3));
    const int century = TwoDigits(&s[12]);
    const int decade = TwoDigits(&s[14]);
    std::tm tm{};
    tm.tm_hour = TwoDigits(&s[17]);
    tm.tm_min = TwoDigits(&s[20]);
    tm.tm_sec = TwoDigits(&s[23]);
    if (day < 0 || century < 0 || decade < 0 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0) return -2;
    const int year = century * 100 + decade;
    if (day < 1 || day > 31 || month < 0 || year < 1900 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return -1;
    return UtcSeconds(year, month, day, tm);
}

} // namespace

// The three date forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Gives the
// seconds since the epoch, or -1 for any other text.
std::time_t ParseHttpDate(const std::string& text)
{
    std::tm tm{};
    int64_t day = -1, year = -1;
    int month = -1;
    const std::string_view s = TrimBlanksView(text);
    if (const std::time_t fixed = FixedHttpDate(s); fixed != -2) return fixed;
    const size_t comma = s.find(',');
    std::string_view parts[5];
    if (comma != std::string_view::npos) {
        const size_t count = SplitOn(s.substr(comma + 1), " ", parts);
        std::string_view clock, zone;
        if (count == 5) { // RFC 1123
            day = ParseCount(parts[0]);
            month = MonthOf(parts[1]);
            year = parts[2].size() == 4 ? ParseCount(parts[2]) : -1;
            clock = parts[3];
            zone = parts[4];
        } else if (count == 3) { // RFC 850
            std::string_view dmy[3];
            if (SplitOn(parts[0], "-", dmy) != 3 || dmy[2].size() != 2) return -1;
            day = ParseCount(dmy[0]);
            month = MonthOf(dmy[1]);
            year = ParseCount(dmy[2]);
            if (year >= 0) year += year < 70 ? 2000 : 1900;
            clock = parts[1];
            zone = parts[2];
        } else {
            return -1;
        }
        if (!SameTextAscii(zone, "GMT") && !SameTextAscii(zone, "UTC")) return -1;
        if (!ParseClock(clock, tm)) return -1;
    } else { // asctime
        if (SplitOn(s, " ", parts) != 5) return -1;
        month = MonthOf(parts[1]);
        day = ParseCount(parts[2]);
        if (!ParseClock(parts[3], tm)) return -1;
        year = parts[4].size() == 4 ? ParseCount(parts[4]) : -1;
    }
    if (day < 1 || day > 31 || month < 0 || year < 1900 || year > 9999) return -1;
    return UtcSeconds(year, month, day, tm);
}

namespace {

// The Last-Modified value of an answer as a local day count, 0 when it has none.
TDateTime AnswerDate(const std::string& Value)
{
    const std::time_t t = Value.empty() ? -1 : ParseHttpDate(Value);
    return t == -1 ? 0 : UnixToDateTime(t);
}

} // namespace

void TStringSink::Start(int code, int64_t, const std::string&) { Code = code; }
void TStringSink::Write(const char* data, size_t size) { Data.append(data, size); }

// State of one request to one URL (one hop), shared with libcurl's callbacks.
struct THop {
    THttpConnection* Conn = nullptr;
    THttpSink* Sink = nullptr; // null for HEAD

    bool HaveStatus = false;
    bool HeadersDone = false;
    bool Deliver = false;      // a 2xx answer to a GET: its body goes to the sink
    int Code = 0;
    std::string StatusLine;
    // The header lines of the answer are the first HeaderCount of Headers;
    // the strings after them are kept from an earlier request, to be
    // written over without a new allocation.
    std::vector<std::string> Headers;
    size_t HeaderCount = 0;
    int64_t ContentLength = 0;
    std::string LastModified, ContentRange, Location;

    size_t HeaderBytes = 0;
    bool WorkBegun = false;
    int64_t Received = 0;
    int64_t Discarded = 0;
    bool DiscardStopped = false; // the connection was dropped after kDiscardLimit
    std::exception_ptr Error;    // thrown by the sink or an event inside a callback
    bool Aborted = false;        // ended by Abort or AbortAll

    // The header deadline, and since when and up to which body byte this
    // hop counts in the speed floor's window.
    TClock::time_point HeaderDeadline;
    bool Counting = false;
    TClock::time_point CountFrom;
    int64_t BodyBytes = 0;
    int64_t Counted = 0;
};

// The speed floor's window: the body bytes that came in it and the time of
// the requests before the one under way (a window spans requests only between
// BeginSpeedWindow and EndSpeedWindow).
struct TSpeedWindow {
    bool Spans = false;
    TClock::duration Before{};
    int64_t Bytes = 0;
};

struct THttpConnection::TImpl {
    // curl's parse of the last URL fetched: HEAD and GET of an item share it.
    std::string ParsedUrl;
    TUrlHandle Parsed;
    // Made afresh after a failed transfer: libcurl may keep state of a failed
    // transfer in the handle that makes it refuse options of the next one.
    TCurlHandle Curl;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::mutex Lock;
    bool Busy = false;
    std::atomic<bool> AbortRequested{false};
    TSpeedWindow Window;
    // The header list of the last request and the fields it was made of: a
    // request with the same fields (an item's GET after its HEAD, the next
    // item of the same page) sends it again instead of building a new one.
    struct THeaderList {
        bool Valid = false;
        std::string UserAgent, Accept, Referer, Cookie, IfRange;
        int64_t RangeStart = 0, RangeEnd = 0;
        bool RangeFromStart = false;
        TSlist List;
    } Headers;
    // The values of the options below as the current handle has them (-1:
    // not set since the handle was made): set only when they change.
    long ConnectTimeoutSet = -1, RecvBufferSet = -1, SendBufferSet = -1;

    // The handle, made and given the options that hold for every request
    // when there is none.
    CURL* Handle();
    CURLU* ParseChecked(const std::string& url)
    {
        if (!Parsed || url != ParsedUrl) {
            Parsed.reset();
            TUrlHandle u;
            const std::string why = CheckUrl(url, u);
            if (!why.empty()) throw Refused(why);
            Parsed = std::move(u);
            ParsedUrl = url;
        }
        return Parsed.get();
    }

    // The header list of a request with Conn's fields and Cookie: the last
    // one when they are those of the last request, else one made afresh
    // (its values checked first). Owned here; valid until the next call.
    curl_slist* HeaderLines(const THttpConnection& Conn, const std::string& Cookie);

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

size_t THttpConnection::TImpl::OnHeader(char* data, size_t size, size_t count, void* user)
{
    THop& hop = *static_cast<THop*>(user);
    const size_t n = size * count;
    if (hop.HeadersDone) return n; // trailers of a chunked body
    hop.HeaderBytes += n;
    if (hop.HeaderBytes > kHeaderLimit) {
        hop.Error = std::make_exception_ptr(
            EHttpError("The answer's header is too long (over " + std::to_string(kHeaderLimit) + " bytes)", 0));
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new answer (after an interim 1xx one): start it afresh.
        hop.HaveStatus = true;
        hop.StatusLine.assign(line);
        hop.HeaderCount = 0;
        hop.ContentLength = 0;
        hop.LastModified.clear();
        hop.ContentRange.clear();
        hop.Location.clear();
        hop.Code = 0;
        const size_t sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            const int64_t code = ParseCount(line.substr(sp + 1, 3));
            hop.Code = code < 0 ? 0 : static_cast<int>(code);
        }
        return n;
    }
    if (!hop.HaveStatus) return n;
    if (line.empty()) {
        if (hop.Code >= 100 && hop.Code < 200) {
            hop.HaveStatus = false;
            return n;
        }
        hop.HeadersDone = true;
        hop.Conn->LastModified = AnswerDate(hop.LastModified);
        if (!hop.Counting) {
            hop.Counting = true;
            hop.CountFrom = TClock::now();
        }
        hop.Deliver = hop.Sink && hop.Code >= 200 && hop.Code < 300;
        if (hop.Deliver) {
            try {
                hop.WorkBegun = true;
                if (hop.Conn->OnWorkBegin) hop.Conn->OnWorkBegin(hop.ContentLength);
                hop.Sink->Start(hop.Code, hop.ContentLength, hop.ContentRange);
            } catch (...) {
                hop.Error = std::current_exception();
                return 0;
            }
        }
        return n;
    }
    if ((line[0] == ' ' || line[0] == '\t') && hop.HeaderCount > 0) {
        std::string& last = hop.Headers[hop.HeaderCount - 1];
        last += ' ';
        last += TrimBlanksView(line);
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = TrimBlanksView(line.substr(0, colon));
    const std::string_view value = TrimBlanksView(line.substr(colon + 1));
    if (hop.HeaderCount == hop.Headers.size()) hop.Headers.emplace_back();
    std::string& header = hop.Headers[hop.HeaderCount++];
    header.clear();
    header.reserve(name.size() + 2 + value.size());
    header.append(name).append(": ", 2).append(value);
    // Told apart by their lengths first: every line of every answer comes here.
    using namespace std::string_view_literals;
    switch (name.size()) {
    case 14:
        if (SameTextAscii(name, "Content-Length"sv)) {
            const int64_t length = ParseCount(value);
            hop.ContentLength = length < 0 ? 0 : length;
        }
        break;
    case 13:
        if (SameTextAscii(name, "Last-Modified"sv))
            hop.LastModified.assign(value);
        else if (SameTextAscii(name, "Content-Range"sv))
            hop.ContentRange.assign(value);
        break;
    case 8:
        if (SameTextAscii(name, "Location"sv) && hop.Location.empty()) hop.Location.assign(value);
        break;
    default: break;
    }
    return n;
}

size_t THttpConnection::TImpl::OnBody(char* data, size_t size, size_t count, void* user)
{
    THop& hop = *static_cast<THop*>(user);
    const size_t n = size * count;
    hop.BodyBytes += static_cast<int64_t>(n);
    if (!hop.Deliver) {
        hop.Discarded += static_cast<int64_t>(n);
        if (hop.Discarded > kDiscardLimit) {
            hop.DiscardStopped = true;
            return 0;
        }
        return n;
    }
    try {
        hop.Sink->Write(data, n);
        hop.Received += static_cast<int64_t>(n);
        if (hop.Conn->OnWork) hop.Conn->OnWork(hop.Received);
    } catch (...) {
        hop.Error = std::current_exception();
        return 0;
    }
    return n;
}

// libcurl calls this at least once a second during a transfer, also while no
// byte comes: the place for the abort flags, the header deadline and the
// speed floor.
int THttpConnection::TImpl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    THop& hop = *static_cast<THop*>(user);
    const THttpConnection& conn = *hop.Conn;
    TSpeedWindow& window = conn.FImpl->Window;
    if (conn.FImpl->AbortRequested || gAbortAll) {
        hop.Aborted = true;
        return 1;
    }
    const TClock::time_point now = TClock::now();
    if (!hop.HeadersDone && now >= hop.HeaderDeadline) {
        hop.Error = std::make_exception_ptr(
            EHttpError("The server sent no complete answer header within " + DurationText(conn.HeaderTimeoutMs), 0));
        return 1;
    }
    if (!hop.Counting) return 0;
    window.Bytes += hop.BodyBytes - hop.Counted;
    hop.Counted = hop.BodyBytes;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(window.Before + (now - hop.CountFrom)).count();
    if (elapsed < std::max(1, conn.MinSpeedWindowMs)) return 0;
    if (window.Bytes * 1000 < conn.MinSpeedBytes * elapsed) {
        hop.Error = std::make_exception_ptr(EHttpError("Transfer too slow: " + std::to_string(window.Bytes) +
                                                           " bytes in " + DurationText(static_cast<int>(elapsed)) +
                                                           ", less than " + std::to_string(conn.MinSpeedBytes) +
                                                           " bytes a second",
                                                       0));
        return 1;
    }
    // The next window.
    window.Before = TClock::duration::zero();
    window.Bytes = 0;
    hop.CountFrom = now;
    return 0;
}

namespace {

void Check(CURLcode rc)
{
    if (rc != CURLE_OK) throw EHttpError(std::string("libcurl option refused: ") + curl_easy_strerror(rc), 0);
}

} // namespace

// Set once per handle, not per request: options that no request changes.
// What a request may change (its URL, its header lines, HEAD or GET, the
// buffers and the connect timeout, the data of the callbacks) each request
// sets itself, so nothing of an earlier request stays in force.
CURL* THttpConnection::TImpl::Handle()
{
    if (Curl) return Curl.get();
    TCurlHandle made(curl_easy_init());
    if (!made) throw EHttpError("libcurl could not make a connection handle", 0);
    CURL* h = made.get();
    Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    Check(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    Check(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    Check(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    Check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader));
    Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TImpl::OnBody));
    Check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    Check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress));
    Check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ErrorBuffer));
    ConnectTimeoutSet = RecvBufferSet = SendBufferSet = -1;
    Curl = std::move(made);
    return h;
}

THttpConnection::THttpConnection() : FImpl(std::make_unique<TImpl>())
{
    EnsureCurlReady();
    FImpl->Handle();
}

THttpConnection::~THttpConnection() = default;

namespace {

void CheckHeaderValue(const char* name, const std::string& value)
{
    if (HasLineBreak(value))
        throw EHttpError(std::string("Request refused: line break in the ") + name + " header", 0);
    if (value.size() <= THttpConnection::kMaxHeaderValue) return;
    const std::string size = std::to_string(value.size());
    if (std::strcmp(name, "Cookie") == 0)
        throw EHttpError("Request refused: too many cookies (a Cookie header of " + size + " bytes)", 0);
    throw EHttpError(std::string("Request refused: the ") + name + " header is too long (" + size + " bytes)", 0);
}

// The message of a failed transfer: what happened, in the words of the fault.
std::string TransferError(CURLcode rc, const THop& hop, const char* detail, const std::string& url)
{
    if (rc == CURLE_COULDNT_RESOLVE_HOST) return "Host not found: " + std::string(ReadAuthority(url).Host);
    // libcurl reports a header line over its limit as a failed allocation.
    if (rc == CURLE_OUT_OF_MEMORY && !hop.HeadersDone)
        return "The answer's header is too long (a header line over " + std::to_string(kCurlHeaderLineLimit) + " bytes)";
    std::string message = curl_easy_strerror(rc);
    if (detail[0] != '\0') message += std::string(": ") + detail;
    return message;
}

} // namespace

curl_slist* THttpConnection::TImpl::HeaderLines(const THttpConnection& Conn, const std::string& Cookie)
{
    THeaderList& last = Headers;
    if (last.Valid && last.RangeStart == Conn.ContentRangeStart && last.RangeEnd == Conn.ContentRangeEnd &&
        last.RangeFromStart == Conn.RangeFromStart && last.Referer == Conn.Referer && last.Cookie == Cookie &&
        last.IfRange == Conn.IfRange && last.UserAgent == Conn.UserAgent && last.Accept == Conn.Accept)
        return last.List.get();
    last.Valid = false;

    CheckHeaderValue("Referer", Conn.Referer);
    CheckHeaderValue("Cookie", Cookie);
    CheckHeaderValue("If-Range", Conn.IfRange);
    CheckHeaderValue("User-Agent", Conn.UserAgent);
    CheckHeaderValue("Accept", Conn.Accept);
    if (Conn.ContentRangeStart < 0 || Conn.ContentRangeEnd < 0)
        throw EHttpError("Request refused: negative byte range", 0);

    TSlist headers;
    auto add = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw EHttpError("Out of memory building the request", 0);
        headers.release();
        headers.reset(next);
    };
    // The User-Agent goes with the other header lines: libcurl writes a line
    // of the list into the request once, its own User-Agent option twice.
    if (!Conn.UserAgent.empty()) add("User-Agent: " + Conn.UserAgent);
    add("Accept:" + (Conn.Accept.empty() ? std::string() : " " + Conn.Accept));
    if (!Conn.Referer.empty()) add("Referer: " + Conn.Referer);
    if (!Cookie.empty()) add("Cookie: " + Cookie);
    if (Conn.ContentRangeStart != 0 || Conn.ContentRangeEnd != 0 || Conn.RangeFromStart) {
        std::string range = "Range: bytes=" + std::to_string(Conn.ContentRangeStart) + "-";
        if (Conn.ContentRangeEnd != 0) range += std::to_string(Conn.ContentRangeEnd);
        add(range);
        if (!Conn.IfRange.empty()) add("If-Range: " + Conn.IfRange);
    }

    last.List = std::move(headers);
    last.UserAgent = Conn.UserAgent;
    last.Accept = Conn.Accept;
    last.Referer = Conn.Referer;
    last.Cookie = Cookie;
    last.IfRange = Conn.IfRange;
    last.RangeStart = Conn.ContentRangeStart;
    last.RangeEnd = Conn.ContentRangeEnd;
    last.RangeFromStart = Conn.RangeFromStart;
    last.Valid = true;
    return last.List.get();
}

// Sends one request (no redirect followed) and fills the answer fields.
void THttpConnection::Perform(const std::string& Url, const std::string& Cookie, THttpSink* Sink)
{
    ContentLength = 0;
    LastModified = 0;
    // The last answer's lines lend their strings to this one's.
    std::vector<std::string> lines;
    lines.swap(ExtraHeaders);
    ResponseText.clear();
    ResponseCode = 0;
    if (gAbortAll) throw EHttpAborted("HTTP request aborted: the program is shutting down");
    // An abort between two hops of one request ends it before the next.
    if (FImpl->AbortRequested) throw EHttpAborted("HTTP request aborted");

    CURLU* url = FImpl->ParseChecked(Url);
    curl_slist* headers = FImpl->HeaderLines(*this, Cookie);

    THop hop;
    hop.Headers = std::move(lines);
    hop.Conn = this;
    hop.Sink = Sink;
    hop.HeaderDeadline = TClock::now() + std::chrono::milliseconds(std::max(1, HeaderTimeoutMs));
    // A window of its own starts with the answer's body; one that spans the
    // requests counts each of them whole, the wait for its header included.
    TSpeedWindow& window = FImpl->Window;
    if (window.Spans) {
        hop.Counting = true;
        hop.CountFrom = TClock::now();
    } else {
        window = TSpeedWindow{};
    }
    FImpl->ErrorBuffer[0] = '\0';

    // The handle keeps only the options that hold for every request (Handle);
    // this request sets all of its own, so no Range, If-Range, Referer,
    // Cookie or HEAD of an earlier one stays. A handle that failed a transfer
    // is never used again.
    CURLcode rc = CURLE_OK;
    CURL* h = nullptr;
    try {
        h = FImpl->Handle();
        Check(curl_easy_setopt(h, CURLOPT_CURLU, url));
        const long connectTimeout = std::max(1, ConnectTimeoutMs);
        if (connectTimeout != FImpl->ConnectTimeoutSet) {
            Check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout));
            FImpl->ConnectTimeoutSet = connectTimeout;
        }
        const long recvBuffer = std::clamp<long>(RecvBufferSize, kMinRecvBuffer, kMaxRecvBuffer);
        if (recvBuffer != FImpl->RecvBufferSet) {
            Check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, recvBuffer));
            FImpl->RecvBufferSet = recvBuffer;
        }
        const long sendBuffer = std::clamp<long>(SendBufferSize, kMinSendBuffer, kMaxSendBuffer);
        if (sendBuffer != FImpl->SendBufferSet) {
            Check(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, sendBuffer));
            FImpl->SendBufferSet = sendBuffer;
        }
        Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
        if (Sink)
            Check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        else
            Check(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
        Check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop));
        Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop));
        Check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop));
        rc = curl_easy_perform(h);
    } catch (...) {
        FImpl->Curl.reset();
        throw;
    }
    if (rc == CURLE_OK) {
        // The handle must not keep pointers to this call's objects.
        curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    } else {
        FImpl->Curl.reset();
    }

    if (hop.HaveStatus) {
        ResponseCode = hop.Code;
        ResponseText = std::move(hop.StatusLine);
        hop.Headers.resize(hop.HeaderCount);
        ExtraHeaders = std::move(hop.Headers);
        ContentLength = hop.ContentLength;
        LastModified = AnswerDate(hop.LastModified);
    }
    FLocation = std::move(hop.Location);
    if (window.Spans && hop.Counting) {
        window.Bytes += hop.BodyBytes - hop.Counted;
        window.Before += TClock::now() - hop.CountFrom;
    }
    if (hop.WorkBegun && OnWorkEnd) OnWorkEnd();
    // An abort is told apart from every failure by the flag that the abort
    // itself set; each other callback that ends a request leaves its reason.
    if (hop.Aborted) throw EHttpAborted("HTTP request aborted");
    if (hop.Error) std::rethrow_exception(hop.Error);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw EHttpError("HTTP request ended by a callback", 0);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.DiscardStopped))
        throw EHttpError(TransferError(rc, hop, FImpl->ErrorBuffer, Url), 0);
    if (!hop.HeadersDone) throw EHttpError("No answer from the server", 0);
}

namespace {

// A redirect target is followed only when it would be fetched as a request of
// its own.
void RequireFollowable(const std::string& dest, int code)
{
    const std::string why = UrlRefusal(dest);
    if (why.empty()) return;
    std::string shown = dest.substr(0, 300);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    throw EHttpError("Redirect to " + shown + " not followed (URL refused: " + why + ")", code);
}

} // namespace

void THttpConnection::Request(const std::string& Url, THttpSink* Sink)
{
    {
        std::lock_guard<std::mutex> guard(FImpl->Lock);
        FImpl->Busy = true;
        FImpl->AbortRequested = false;
    }
    struct TIdle {
        TImpl& Impl;
        ~TIdle()
        {
            std::lock_guard<std::mutex> guard(Impl.Lock);
            Impl.Busy = false;
            Impl.AbortRequested = false;
        }
    } idle{*FImpl};

    std::string current = Url;
    std::string cookie = CookieHeader;
    for (int hops = 0;; ++hops) {
        Perform(current, cookie, Sink);
        const int code = ResponseCode;
        if (code >= 200 && code < 300) return;
        if (!IsRedirectCode(code) || !HandleRedirects) throw EHttpError(ResponseText, code);
        if (FLocation.empty()) throw EHttpError(ResponseText + " (redirect without a Location)", code);
        if (hops >= kRedirectMaximum)
            throw EHttpError("Too many redirects (more than " + std::to_string(kRedirectMaximum) + ")", code);
        // The handler sees the target as the server gave it (it normalises
        // it the way links are); only what it leaves is checked.
        std::string dest = ResolveLocation(FLocation, current);
        bool handled = true;
        if (OnRedirect) OnRedirect(dest, handled);
        if (!handled) throw EHttpError(ResponseText, code);
        RequireFollowable(dest, code);
        if (CookieHeaderFor)
            cookie = CookieHeaderFor(dest);
        else if (!SameTextAscii(ReadAuthority(dest).Host, ReadAuthority(current).Host))
            cookie.clear(); // never carry one host's cookies to another
        current = dest;
    }
}

void THttpConnection::BeginSpeedWindow() { FImpl->Window = TSpeedWindow{true, {}, 0}; }

void THttpConnection::EndSpeedWindow() { FImpl->Window = TSpeedWindow{}; }

void THttpConnection::Head(const std::string& Url) { Request(Url, nullptr); }

void THttpConnection::Get(const std::string& Url, THttpSink& Sink) { Request(Url, &Sink); }

std::string THttpConnection::HeaderValue(const std::string& Name) const
{
    for (const std::string& line : ExtraHeaders) {
        // Most lines are told apart by their first letter, before the colon is looked for.
        if (!Name.empty() && !line.empty() && static_cast<unsigned char>(line[0]) > ' ' &&
            UpCaseAscii(line[0]) != UpCaseAscii(Name[0]))
            continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && SameTextAscii(TrimBlanksView(std::string_view(line).substr(0, colon)), Name))
            return TrimBlanks(std::string_view(line).substr(colon + 1));
    }
    return std::string();
}

void THttpConnection::Abort()
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    if (FImpl->Busy) FImpl->AbortRequested = true;
}

void THttpConnection::AbortAll() { gAbortAll = true; }

void THttpConnection::ResetAbortAll() { gAbortAll = false; }

std::string UrlRefusal(const std::string& Url)
{
    TUrlHandle parsed;
    return CheckUrl(Url, parsed);
}

namespace {

// RFC 3986 section 5.2.4 on a path that begins with "/".
std::string RemoveDotSegments(const std::string& path)
{
    std::vector<std::string> out;
    size_t pos = 1;
    while (true) {
        const size_t slash = path.find('/', pos);
        const bool last = slash == std::string::npos;
        const std::string seg = path.substr(pos, last ? std::string::npos : slash - pos);
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (seg == ".") {
            if (last) out.emplace_back();
        } else {
            out.push_back(seg);
        }
        if (last) break;
        pos = slash + 1;
    }
    std::string result;
    for (const std::string& seg : out) result += "/" + seg;
    return result.empty() ? "/" : result;
}

// Splits a reference into its path and the rest (query and fragment).
void SplitPath(const std::string& ref, std::string& path, std::string& rest)
{
    const size_t end = ref.find_first_of("?#");
    path = ref.substr(0, end);
    rest = end == std::string::npos ? std::string() : ref.substr(end);
}

bool HasScheme(const std::string& ref)
{
    if (ref.empty() || !IsLetterAscii(ref[0])) return false;
    for (char c : ref) {
        if (c == ':') return true;
        if (!IsLetterAscii(c) && !IsDigitAscii(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

} // namespace

std::string ResolveLocation(const std::string& Location, const std::string& Base)
{
    if (HasScheme(Location)) return Location;
    if (Location.compare(0, 2, "//") == 0) return "http:" + Location;

    // Base: "http://" authority, then path, query, fragment.
    const size_t start = StartsTextAscii(Base, "http://") ? 7 : 0;
    const size_t pathAt = Base.find_first_of("/?#", start);
    const std::string origin = Base.substr(0, pathAt);
    std::string basePath, baseRest;
    SplitPath(pathAt == std::string::npos ? std::string() : Base.substr(pathAt), basePath, baseRest);
    const std::string baseQuery = baseRest.substr(0, baseRest.find('#'));
    if (basePath.empty()) basePath.push_back('/');

    if (Location.empty()) return origin + basePath + baseQuery;
    if (Location[0] == '#') return origin + basePath + baseQuery + Location;
    if (Location[0] == '?') return origin + basePath + Location;
    std::string path, rest;
    SplitPath(Location, path, rest);
    if (Location[0] == '/') return origin + RemoveDotSegments(path) + rest;
    const std::string dir = basePath.substr(0, basePath.rfind('/') + 1);
    return origin + RemoveDotSegments(dir + path) + rest;
}
