#include "platform/UpdateConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

// Header bytes of one answer beyond which it is refused.
constexpr size_t kHeaderLimit = 64 * 1024;
// Body bytes of an error or redirect answer read (and dropped) before the
// connection is closed instead.
constexpr int64_t kDiscardLimit = 64 * 1024;

struct TCurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using TClock = std::chrono::steady_clock;

std::string DurationText(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int Positive(int ms) { return std::max(1, ms); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// prefix must be in lower case, as only s is lowered; an s shorter than prefix gives false.
bool StartsNoCase(const std::string& s, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || Lower(s[i]) != prefix[i]) return false;
    return true;
}

// The time limits of one request.
struct TLimits {
    int HeaderTimeoutMs = 0;
    int64_t MinSpeedBytes = 0;
    int MinSpeedWindowMs = 0;
    int WholeLimitMs = 0; // 0: none
};

// One request's answer as the callbacks see it; redirects followed by curl
// start it afresh at each status line.
struct TAnswer {
    // Most body bytes accepted; -1, used by Head, turns off the Content-Length check.
    int64_t MaxBytes = 0;
    int Code = 0;
    std::string StatusLine;
    // Not reset at a status line, so the limit covers the headers of the whole request, redirects
    // included.
    size_t HeaderBytes = 0;
    int64_t Discarded = 0;
    std::string Body;
    // An exception must not pass through curl's C code, so a callback stores it here for Perform.
    std::exception_ptr Error;
    const std::atomic<bool>* Aborted = nullptr;

    TLimits Limits;
    bool Follow = false;
    TClock::time_point WholeDeadline;
    // Until the header of the answer that carries the body is complete.
    bool HeaderDone = false;
    TClock::time_point HeaderDeadline;
    // The speed floor counts the body bytes of each window from the first
    // complete header on, the bodies of redirects included.
    bool Counting = false;
    TClock::time_point WindowFrom;
    int64_t BodyBytes = 0;
    int64_t WindowStartBytes = 0;

    void Fail(const std::string& why) { Error = std::make_exception_ptr(EHttpError(why, 0)); }
};

bool Success(int code) { return code >= 200 && code < 300; }

// The blank line that ends a header.
void HeaderEnded(TAnswer& a)
{
    // An interim answer (100 Continue) is followed by the real one.
    if (a.Code >= 100 && a.Code < 200) return;
    const TClock::time_point now = TClock::now();
    if (!a.Counting) {
        a.Counting = true;
        a.WindowFrom = now;
        a.WindowStartBytes = a.BodyBytes;
    }
    // A redirect that is followed: the next answer's header has its own time.
    if (a.Follow && a.Code >= 300 && a.Code < 400) {
        a.HeaderDeadline = now + std::chrono::milliseconds(Positive(a.Limits.HeaderTimeoutMs));
        return;
    }
    a.HeaderDone = true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    TAnswer& a = *static_cast<TAnswer*>(user);
    const size_t n = size * count;
    a.HeaderBytes += n;
    if (a.HeaderBytes > kHeaderLimit) {
        a.Error = std::make_exception_ptr(EHttpError("The answer's header is too large", 0));
        return 0;
    }
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) {
        HeaderEnded(a);
        return n;
    }
    if (line.compare(0, 5, "HTTP/") == 0) {
        a.StatusLine = line;
        a.Code = 0;
        a.Discarded = 0;
        const size_t sp = line.find(' ');
        if (sp != std::string::npos && line.size() >= sp + 4 && IsDigit(line[sp + 1]) && IsDigit(line[sp + 2]) &&
            IsDigit(line[sp + 3]))
            a.Code = (line[sp + 1] - '0') * 100 + (line[sp + 2] - '0') * 10 + (line[sp + 3] - '0');
        return n;
    }
    if (Success(a.Code) && StartsNoCase(line, "content-length:")) {
        std::string v = line.substr(15);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        bool digits = !v.empty() && v.size() <= 18;
        for (char c : v) digits = digits && IsDigit(c);
        if (digits && a.MaxBytes >= 0 && std::strtoll(v.c_str(), nullptr, 10) > a.MaxBytes) {
            a.Error = std::make_exception_ptr(
                EHttpError("The answer is larger than " + std::to_string(a.MaxBytes) + " bytes", a.Code));
            return 0;
        }
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    TAnswer& a = *static_cast<TAnswer*>(user);
    const size_t n = size * count;
    a.BodyBytes += static_cast<int64_t>(n);
    if (!Success(a.Code)) {
        a.Discarded += static_cast<int64_t>(n);
        return a.Discarded > kDiscardLimit ? 0 : n;
    }
    if (static_cast<int64_t>(a.Body.size() + n) > a.MaxBytes) {
        a.Error = std::make_exception_ptr(
            EHttpError("The answer is larger than " + std::to_string(a.MaxBytes) + " bytes", a.Code));
        return 0;
    }
    a.Body.append(data, n);
    return n;
}

// libcurl calls this at least once a second during a request, also while no
// byte comes: the place for the abort flag and the time limits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    TAnswer& a = *static_cast<TAnswer*>(user);
    if (a.Aborted->load()) return 1;
    const TClock::time_point now = TClock::now();
    const TLimits& limits = a.Limits;
    // Both may have passed since the last call: the one that passed first is told.
    const bool headerLate = !a.HeaderDone && now >= a.HeaderDeadline;
    const bool wholeLate = limits.WholeLimitMs > 0 && now >= a.WholeDeadline;
    if (headerLate && (!wholeLate || a.HeaderDeadline <= a.WholeDeadline)) {
        a.Fail("The server sent no complete answer header within " + DurationText(limits.HeaderTimeoutMs));
        return 1;
    }
    if (wholeLate) {
        a.Fail("The answer did not come whole within " + DurationText(limits.WholeLimitMs));
        return 1;
    }
    if (!a.Counting) return 0;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - a.WindowFrom).count();
    if (elapsed < Positive(limits.MinSpeedWindowMs)) return 0;
    const int64_t bytes = a.BodyBytes - a.WindowStartBytes;
    if (bytes * 1000 < limits.MinSpeedBytes * elapsed) {
        a.Fail("Transfer too slow: " + std::to_string(bytes) + " bytes in " +
               DurationText(static_cast<int>(elapsed)) + ", less than " + std::to_string(limits.MinSpeedBytes) +
               " bytes a second");
        return 1;
    }
    a.WindowFrom = now;
    a.WindowStartBytes = a.BodyBytes;
    return 0;
}

void Check(CURLcode rc)
{
    if (rc != CURLE_OK) throw EHttpError(std::string("libcurl option refused: ") + curl_easy_strerror(rc), 0);
}

void EnsureCurlReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw EHttpError("libcurl could not be initialised", 0);
    });
}

} // namespace

struct TCurlUpdateHttp::TImpl {
    std::unique_ptr<CURL, TCurlDeleter> Curl;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    std::string Proxy; // "" or "http://host:port"
    bool Follow = false;
    std::atomic<bool> Aborted{false};

    void Perform(const std::string& url, bool head, TAnswer& answer, int connectTimeoutMs);
};

TCurlUpdateHttp::TCurlUpdateHttp() : FImpl(std::make_unique<TImpl>())
{
    EnsureCurlReady();
    FImpl->Curl.reset(curl_easy_init());
    if (!FImpl->Curl) throw EHttpError("libcurl could not make a connection handle", 0);
}

TCurlUpdateHttp::~TCurlUpdateHttp() = default;

void TCurlUpdateHttp::SetProxy(const std::string& Host, int Port)
{
    if (Host.empty()) {
        FImpl->Proxy.clear();
        return;
    }
    // These characters keep a port, user name or path from slipping into the proxy address built
    // below.
    for (char c : Host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '-';
        if (!ok) throw EHttpError("The proxy host " + Host + " is no host name", 0);
    }
    if (Port < 1 || Port > 65535) throw EHttpError("The proxy port " + std::to_string(Port) + " is no port", 0);
    FImpl->Proxy = "http://" + Host + ":" + std::to_string(Port);
}

void TCurlUpdateHttp::SetFollowRedirects(bool Follow) { FImpl->Follow = Follow; }

void TCurlUpdateHttp::TImpl::Perform(const std::string& url, bool head, TAnswer& answer, int connectTimeoutMs)
{
    TImpl& impl = *this;
    const std::string& proxy = Proxy;
    const bool follow = Follow;
    if (impl.Aborted) throw EHttpError("HTTP request aborted", 0);
    if (!StartsNoCase(url, "http://")) throw EHttpError("URL refused: not an http:// address: " + url.substr(0, 300), 0);
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            throw EHttpError("URL refused: space or control character in the address", 0);
    answer.Aborted = &impl.Aborted;
    answer.Follow = follow;
    const TClock::time_point start = TClock::now();
    answer.HeaderDeadline = start + std::chrono::milliseconds(Positive(answer.Limits.HeaderTimeoutMs));
    answer.WholeDeadline = start + std::chrono::milliseconds(Positive(answer.Limits.WholeLimitMs));

    std::unique_ptr<curl_slist, TSlistDeleter> headers(curl_slist_append(nullptr, (std::string("Accept: ") + TCurlUpdateHttp::kAccept).c_str()));
    if (!headers) throw EHttpError("Out of memory building the request", 0);

    CURL* h = impl.Curl.get();
    curl_easy_reset(h);
    impl.ErrorBuffer[0] = '\0';
    Check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L));
    Check(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(TCurlUpdateHttp::kRedirectMaximum)));
    // An empty proxy also keeps libcurl from reading the proxy variables itself.
    Check(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()));
    if (proxy.empty()) Check(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    Check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    Check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Positive(connectTimeoutMs))));
    Check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(TCurlUpdateHttp::kRecvBufferSize)));
    Check(curl_easy_setopt(h, CURLOPT_USERAGENT, TCurlUpdateHttp::kUserAgent));
    Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    Check(curl_easy_setopt(h, head ? CURLOPT_NOBODY : CURLOPT_HTTPGET, 1L));
    Check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader));
    Check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer));
    Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody));
    Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer));
    Check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    Check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress));
    Check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &answer));
    Check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl.ErrorBuffer));

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (answer.Error) std::rethrow_exception(answer.Error);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw EHttpError("HTTP request aborted", 0);
    const bool droppedErrorBody = rc == CURLE_WRITE_ERROR && !Success(answer.Code);
    if (rc != CURLE_OK && !droppedErrorBody) {
        std::string message = curl_easy_strerror(rc);
        if (impl.ErrorBuffer[0] != '\0') message += std::string(": ") + impl.ErrorBuffer;
        throw EHttpError(message, answer.Code);
    }
    if (!Success(answer.Code))
        throw EHttpError(answer.StatusLine.empty() ? "No answer from the server" : answer.StatusLine, answer.Code);
}

std::string TCurlUpdateHttp::Get(const std::string& Url, int64_t MaxBytes, TUpdateFetch What)
{
    TAnswer answer;
    answer.MaxBytes = MaxBytes < 0 ? 0 : MaxBytes;
    answer.Limits = {HeaderTimeoutMs, MinSpeedBytes, MinSpeedWindowMs,
                     What == TUpdateFetch::List ? Positive(ListTimeLimitMs) : 0};
    FImpl->Perform(Url, false, answer, ConnectTimeoutMs);
    return std::move(answer.Body);
}

int64_t TCurlUpdateHttp::Head(const std::string& Url)
{
    TAnswer answer;
    answer.MaxBytes = -1;
    answer.Limits = {HeaderTimeoutMs, MinSpeedBytes, MinSpeedWindowMs, 0};
    FImpl->Perform(Url, true, answer, ConnectTimeoutMs);
    curl_off_t length = -1;
    if (curl_easy_getinfo(FImpl->Curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return 0;
    return static_cast<int64_t>(length);
}

// The flag is atomic, so another thread may set it; a running transfer sees it at curl's next
// progress call.
void TCurlUpdateHttp::Abort() { FImpl->Aborted = true; }

std::string SystemHttpProxy()
{
    const char* value = std::getenv("http_proxy");
    return value ? std::string(value) : std::string();
}
