#include "platform/HttpConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

namespace {

// libcurl's limits for CURLOPT_BUFFERSIZE and CURLOPT_UPLOAD_BUFFERSIZE.
constexpr long kMinRecvBuffer = 1024;
constexpr long kMaxRecvBuffer = 10L * 1024 * 1024;
constexpr long kMinSendBuffer = 16L * 1024;
constexpr long kMaxSendBuffer = 2L * 1024 * 1024;
// Body bytes of a redirect or error answer read (and thrown away) before the
// connection is dropped instead: those bodies are never used.
constexpr int64_t kDiscardLimit = 1024 * 1024;
// Header bytes of one answer beyond which the answer is refused: a server that
// sends header lines without end must not fill the memory.
constexpr size_t kHeaderLimit = 1024 * 1024;

std::atomic<bool> gAbortAll{false};

char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerByte(a[i]) != LowerByte(b[i])) return false;
    return true;
}

bool StartsNoCase(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() >= n && SameNoCase(s.substr(0, n), prefix);
}

std::string TrimSpaces(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal count without sign; -1 when the text is not one.
int64_t ParseCount(const std::string& s)
{
    if (s.empty() || s.size() > 18) return -1;
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return -1;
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

EHttpError Refused(const std::string& why) { return EHttpError("URL refused: " + why, 0); }

// Checks that libcurl would contact exactly the host that the URL rules read
// from Url, and gives curl's parsed form of it. Bytes 0x80-0xFF of the path
// and query are sent percent-encoded, as a browser sends them.
TUrlHandle ParseCheckedUrl(const std::string& url)
{
    if (!StartsNoCase(url, "http://")) throw Refused("not an http:// address");
    for (char c : url) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) throw Refused("space or control character in the address");
    }
    const size_t slash = url.find('/', 7);
    const std::string authority = url.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    const size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    if (host.empty()) throw Refused("no host");
    for (char c : host)
        if (!IsAlpha(c) && !IsDigit(c) && c != '.' && c != '-') throw Refused("the host holds characters a host name cannot have");
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (!port.empty() && (port.size() > 5 || ParseCount(port) < 0 || ParseCount(port) > 65535))
            throw Refused("bad port");
    }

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
    if (rc != CURLUE_OK) throw Refused(curl_url_strerror(rc));
    if (!SameNoCase(UrlPart(u.get(), CURLUPART_SCHEME, rc), "http")) throw Refused("not an http:// address");
    UrlPart(u.get(), CURLUPART_USER, rc);
    if (rc != CURLUE_NO_USER) throw Refused("user name in the address");
    UrlPart(u.get(), CURLUPART_PASSWORD, rc);
    if (rc != CURLUE_NO_PASSWORD) throw Refused("password in the address");
    const std::string curlHost = UrlPart(u.get(), CURLUPART_HOST, rc);
    if (rc != CURLUE_OK || !SameNoCase(curlHost, RuleHostOf(url))) throw Refused("the host is read differently");
    return u;
}

bool IsRedirectCode(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

int MonthOf(const std::string& name)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (SameNoCase(name, kMonths[i])) return i;
    return -1;
}

std::vector<std::string> SplitOn(const std::string& s, const char* separators)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (std::strchr(separators, c)) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool ParseClock(const std::string& s, std::tm& tm)
{
    const auto parts = SplitOn(s, ":");
    if (parts.size() != 3 || s.size() != 8) return false;
    const int64_t h = ParseCount(parts[0]), m = ParseCount(parts[1]), sec = ParseCount(parts[2]);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60) return false;
    tm.tm_hour = static_cast<int>(h);
    tm.tm_min = static_cast<int>(m);
    tm.tm_sec = static_cast<int>(sec);
    return true;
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
    const std::string s = TrimSpaces(text);
    const size_t comma = s.find(',');
    if (comma != std::string::npos) {
        const auto parts = SplitOn(s.substr(comma + 1), " ");
        std::string clock, zone;
        if (parts.size() == 5) { // RFC 1123
            day = ParseCount(parts[0]);
            month = MonthOf(parts[1]);
            year = parts[2].size() == 4 ? ParseCount(parts[2]) : -1;
            clock = parts[3];
            zone = parts[4];
        } else if (parts.size() == 3) { // RFC 850
            const auto dmy = SplitOn(parts[0], "-");
            if (dmy.size() != 3 || dmy[2].size() != 2) return -1;
            day = ParseCount(dmy[0]);
            month = MonthOf(dmy[1]);
            year = ParseCount(dmy[2]);
            if (year >= 0) year += year < 70 ? 2000 : 1900;
            clock = parts[1];
            zone = parts[2];
        } else {
            return -1;
        }
        if (!SameNoCase(zone, "GMT") && !SameNoCase(zone, "UTC")) return -1;
        if (!ParseClock(clock, tm)) return -1;
    } else { // asctime
        const auto parts = SplitOn(s, " ");
        if (parts.size() != 5) return -1;
        month = MonthOf(parts[1]);
        day = ParseCount(parts[2]);
        if (!ParseClock(parts[3], tm)) return -1;
        year = parts[4].size() == 4 ? ParseCount(parts[4]) : -1;
    }
    if (day < 1 || day > 31 || month < 0 || year < 1900 || year > 9999) return -1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_mon = month;
    tm.tm_year = static_cast<int>(year - 1900);
    return timegm(&tm);
}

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
    std::vector<std::string> Headers;
    int64_t ContentLength = 0;
    std::string LastModified, ContentRange, Location;

    size_t HeaderBytes = 0;
    bool WorkBegun = false;
    int64_t Received = 0;
    int64_t Discarded = 0;
    bool DiscardStopped = false; // the connection was dropped after kDiscardLimit
    std::exception_ptr Error;    // thrown by the sink or an event inside a callback
};

struct THttpConnection::TImpl {
    TCurlHandle Curl;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::mutex Lock;
    bool Busy = false;
    std::atomic<bool> AbortRequested{false};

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
        hop.Error = std::make_exception_ptr(EHttpError("The answer's header is too large", 0));
        return 0;
    }
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new answer (after an interim 1xx one): start it afresh.
        hop.HaveStatus = true;
        hop.StatusLine = line;
        hop.Headers.clear();
        hop.ContentLength = 0;
        hop.LastModified.clear();
        hop.ContentRange.clear();
        hop.Location.clear();
        hop.Code = 0;
        const size_t sp = line.find(' ');
        if (sp != std::string::npos && line.size() >= sp + 4) {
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
    if ((line[0] == ' ' || line[0] == '\t') && !hop.Headers.empty()) {
        hop.Headers.back() += " " + TrimSpaces(line);
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    const std::string name = TrimSpaces(line.substr(0, colon));
    const std::string value = TrimSpaces(line.substr(colon + 1));
    hop.Headers.push_back(name + ": " + value);
    if (SameNoCase(name, "Content-Length")) {
        const int64_t length = ParseCount(value);
        hop.ContentLength = length < 0 ? 0 : length;
    } else if (SameNoCase(name, "Last-Modified")) {
        hop.LastModified = value;
    } else if (SameNoCase(name, "Content-Range")) {
        hop.ContentRange = value;
    } else if (SameNoCase(name, "Location") && hop.Location.empty()) {
        hop.Location = value;
    }
    return n;
}

size_t THttpConnection::TImpl::OnBody(char* data, size_t size, size_t count, void* user)
{
    THop& hop = *static_cast<THop*>(user);
    const size_t n = size * count;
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

int THttpConnection::TImpl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const TImpl& impl = *static_cast<const TImpl*>(user);
    return (impl.AbortRequested || gAbortAll) ? 1 : 0;
}

THttpConnection::THttpConnection() : FImpl(std::make_unique<TImpl>())
{
    EnsureCurlReady();
    FImpl->Curl.reset(curl_easy_init());
    if (!FImpl->Curl) throw EHttpError("libcurl could not make a connection handle", 0);
}

THttpConnection::~THttpConnection() = default;

namespace {

void Check(CURLcode rc)
{
    if (rc != CURLE_OK) throw EHttpError(std::string("libcurl option refused: ") + curl_easy_strerror(rc), 0);
}

} // namespace

// Sends one request (no redirect followed) and fills the answer fields.
void THttpConnection::Perform(const std::string& Url, const std::string& Cookie, THttpSink* Sink)
{
    ContentLength = 0;
    LastModified = 0;
    ExtraHeaders.clear();
    ResponseText.clear();
    ResponseCode = 0;
    if (gAbortAll) throw EHttpError("HTTP request aborted: the program is shutting down", 0);

    TUrlHandle url = ParseCheckedUrl(Url);
    for (const std::string* v : std::initializer_list<const std::string*>{&Referer, &Cookie, &IfRange, &UserAgent, &Accept})
        if (HasLineBreak(*v)) throw EHttpError("Request header refused: line break in a header value", 0);
    if (ContentRangeStart < 0 || ContentRangeEnd < 0) throw EHttpError("Request refused: negative byte range", 0);

    TSlist headers;
    auto add = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw EHttpError("Out of memory building the request", 0);
        headers.release();
        headers.reset(next);
    };
    add("Accept:" + (Accept.empty() ? std::string() : " " + Accept));
    if (!Referer.empty()) add("Referer: " + Referer);
    if (!Cookie.empty()) add("Cookie: " + Cookie);
    if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
        std::string range = "Range: bytes=" + std::to_string(ContentRangeStart) + "-";
        if (ContentRangeEnd != 0) range += std::to_string(ContentRangeEnd);
        add(range);
        if (!IfRange.empty()) add("If-Range: " + IfRange);
    }

    CURL* h = FImpl->Curl.get();
    curl_easy_reset(h);
    THop hop;
    hop.Conn = this;
    hop.Sink = Sink;
    FImpl->ErrorBuffer[0] = '\0';
    Check(curl_easy_setopt(h, CURLOPT_CURLU, url.get()));
    Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    Check(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    Check(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    Check(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    Check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, ConnectTimeoutMs))));
    Check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, LowSpeedTimeMs / 1000))));
    Check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, std::clamp<long>(RecvBufferSize, kMinRecvBuffer, kMaxRecvBuffer)));
    Check(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, std::clamp<long>(SendBufferSize, kMinSendBuffer, kMaxSendBuffer)));
    if (!UserAgent.empty()) Check(curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent.c_str()));
    Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    if (Sink)
        Check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    else
        Check(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    Check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader));
    Check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop));
    Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TImpl::OnBody));
    Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop));
    Check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    Check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress));
    Check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, FImpl.get()));
    Check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FImpl->ErrorBuffer));

    const CURLcode rc = curl_easy_perform(h);
    // The handle must not keep pointers to this call's objects.
    curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    if (hop.HaveStatus) {
        ResponseCode = hop.Code;
        ResponseText = hop.StatusLine;
        ExtraHeaders = hop.Headers;
        ContentLength = hop.ContentLength;
        const std::time_t t = hop.LastModified.empty() ? -1 : ParseHttpDate(hop.LastModified);
        LastModified = t == -1 ? 0 : UnixToDateTime(t);
    }
    FLocation = hop.Location;
    if (hop.WorkBegun && OnWorkEnd) OnWorkEnd();
    if (hop.Error) std::rethrow_exception(hop.Error);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw EHttpError("HTTP request aborted", 0);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.DiscardStopped)) {
        std::string message = curl_easy_strerror(rc);
        if (FImpl->ErrorBuffer[0] != '\0') message += std::string(": ") + FImpl->ErrorBuffer;
        throw EHttpError(message, 0);
    }
    if (!hop.HeadersDone) throw EHttpError("No answer from the server", 0);
}

namespace {

// A redirect target is followed only when it would be fetched as a request of
// its own: the event never sees a hop that is refused afterwards.
void RequireFollowable(const std::string& dest, int code)
{
    try {
        ParseCheckedUrl(dest);
    } catch (const EHttpError& e) {
        std::string shown = dest.substr(0, 300);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        throw EHttpError("Redirect to " + shown + " not followed (" + e.what() + ")", code);
    }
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
        std::string dest = ResolveLocation(FLocation, current);
        RequireFollowable(dest, code);
        bool handled = true;
        if (OnRedirect) OnRedirect(dest, handled);
        if (!handled) throw EHttpError(ResponseText, code);
        RequireFollowable(dest, code);
        if (CookieHeaderFor)
            cookie = CookieHeaderFor(dest);
        else if (!SameNoCase(RuleHostOf(dest), RuleHostOf(current)))
            cookie.clear(); // never carry one host's cookies to another
        current = dest;
    }
}

void THttpConnection::Head(const std::string& Url) { Request(Url, nullptr); }

void THttpConnection::Get(const std::string& Url, THttpSink& Sink) { Request(Url, &Sink); }

std::string THttpConnection::HeaderValue(const std::string& Name) const
{
    for (const std::string& line : ExtraHeaders) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && SameNoCase(TrimSpaces(line.substr(0, colon)), Name))
            return TrimSpaces(line.substr(colon + 1));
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

std::string RuleHostOf(const std::string& Url)
{
    if (!StartsNoCase(Url, "http://")) return std::string();
    std::string rest = Url.substr(7);
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.resize(slash);
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) rest.resize(colon);
    return rest;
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
    if (ref.empty() || !IsAlpha(ref[0])) return false;
    for (char c : ref) {
        if (c == ':') return true;
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

} // namespace

std::string ResolveLocation(const std::string& Location, const std::string& Base)
{
    if (HasScheme(Location)) return Location;
    if (Location.compare(0, 2, "//") == 0) return "http:" + Location;

    // Base: "http://" authority, then path, query, fragment.
    const size_t start = StartsNoCase(Base, "http://") ? 7 : 0;
    const size_t pathAt = Base.find_first_of("/?#", start);
    const std::string origin = Base.substr(0, pathAt);
    std::string basePath, baseRest;
    SplitPath(pathAt == std::string::npos ? std::string() : Base.substr(pathAt), basePath, baseRest);
    const std::string baseQuery = baseRest.substr(0, baseRest.find('#'));
    if (basePath.empty()) basePath = "/";

    if (Location.empty()) return origin + basePath + baseQuery;
    if (Location[0] == '#') return origin + basePath + baseQuery + Location;
    if (Location[0] == '?') return origin + basePath + Location;
    std::string path, rest;
    SplitPath(Location, path, rest);
    if (Location[0] == '/') return origin + RemoveDotSegments(path) + rest;
    const std::string dir = basePath.substr(0, basePath.rfind('/') + 1);
    return origin + RemoveDotSegments(dir + path) + rest;
}
