#pragma once
// One HTTP connection (one libcurl handle, kept alive from request to request),
// used by one thread at a time: HEAD and GET with the request fields and answer
// fields the download engine needs.
// Only "http://" URLs are fetched. Redirects are followed here, hop by hop, so
// that the engine sees every hop (OnRedirect) and can give each hop the cookies
// of its own host (CookieHeaderFor).
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"

// An answer with an error status, or no usable answer at all. The message is
// the status line ("HTTP/1.1 404 Not Found") or the transport error's text.
class EHttpError : public std::runtime_error {
public:
    EHttpError(const std::string& message, int code) : std::runtime_error(message), FCode(code) {}
    // The status code, 0 when no answer came.
    int Code() const { return FCode; }

private:
    int FCode;
};

// A request ended by Abort or AbortAll, or refused while AbortAll holds: no
// answer of the server's and no failure of what was asked for, only the
// caller's own decision to end it.
class EHttpAborted : public EHttpError {
public:
    explicit EHttpAborted(const std::string& message) : EHttpError(message, 0) {}
};

// Where a GET puts the body. Start is called once for the final answer (after
// any redirects), before its first body byte; Write then receives the bytes as
// they arrive. An exception thrown by either aborts the request and reaches
// the caller of Get.
class THttpSink {
public:
    virtual ~THttpSink() = default;
    // code: the status code; contentRange: the Content-Range value or "".
    virtual void Start(int code, int64_t contentLength, const std::string& contentRange) = 0;
    virtual void Write(const char* data, size_t size) = 0;
};

// A sink that keeps the body in memory (small answers, tests).
class TStringSink : public THttpSink {
public:
    void Start(int code, int64_t contentLength, const std::string& contentRange) override;
    void Write(const char* data, size_t size) override;
    std::string Data;
    int Code = 0;
};

class THttpConnection {
public:
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0; MyIE2";
    static constexpr const char* kAccept = "text/html, */*";
    static constexpr int kRedirectMaximum = 15;

    THttpConnection();
    ~THttpConnection();
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;

    // --- request fields (kept between requests, like a component's properties) ---
    std::string Referer;      // no Referer header when empty
    std::string CookieHeader; // value of the Cookie header; none when empty
    // Range: both 0 -> no Range header; End 0 -> "bytes=Start-"; else "bytes=Start-End" (inclusive).
    int64_t ContentRangeStart = 0;
    int64_t ContentRangeEnd = 0;
    // With both 0: "bytes=0-", a file asked for as a range from its start.
    bool RangeFromStart = false;
    std::string IfRange;      // If-Range value sent with a Range; none when empty
    std::string UserAgent = kUserAgent;
    std::string Accept = kAccept;
    bool HandleRedirects = true;
    int Tag = 0;              // the connection slot of its thread
    int RecvBufferSize = 102400;
    int SendBufferSize = 10240;
    int ConnectTimeoutMs = 30000;
    // The answer's header must be complete this long after the request began,
    // however slowly its bytes come.
    int HeaderTimeoutMs = 60000;
    // A body that brings fewer than MinSpeedBytes a second, counted over a
    // window of MinSpeedWindowMs, is abandoned: a server trickling a byte a
    // second would otherwise hold the thread for hours. The window is each
    // request's own, from its answer's header on, unless BeginSpeedWindow
    // made it span the requests.
    int64_t MinSpeedBytes = 1024;
    int MinSpeedWindowMs = 60000;
    // Longest value of one request header; a longer Cookie means too many cookies.
    static constexpr size_t kMaxHeaderValue = 64 * 1024;

    // --- answer fields of the last request (cleared when a request starts) ---
    int64_t ContentLength = 0;   // 0 when the answer had no Content-Length
    // Local day count, exactly 0 when absent or unreadable. Set once the
    // header of an answer is complete: a sink sees its answer's from Start on.
    TDateTime LastModified = 0;
    std::vector<std::string> ExtraHeaders; // header lines "Name: value" of the last answer
    std::string ResponseText;    // status line of the last answer
    int ResponseCode = 0;

    // --- events, all called in the thread that makes the request ---
    // Before each redirect hop: Dest holds the target resolved against the hop
    // it came from, exactly as the server wrote it otherwise (a raw space
    // included); the handler may change it. Handled false stops. The target the
    // handler leaves is then checked like any requested URL, and a redirect to
    // one that would not be fetched raises.
    std::function<void(std::string& Dest, bool& Handled)> OnRedirect;
    // Gives the Cookie header for a hop's URL (called for every hop after the first).
    std::function<std::string(const std::string& Url)> CookieHeaderFor;
    std::function<void(int64_t Expected)> OnWorkBegin;
    std::function<void(int64_t CountSoFar)> OnWork;
    std::function<void()> OnWorkEnd;

    // Raise EHttpError for an error answer (status 400 or above), a redirect
    // that cannot be followed, a refused URL, or a transport failure, and
    // EHttpAborted (only) for a request that Abort or AbortAll ended. The
    // answer fields then describe the last answer that came (if any).
    void Head(const std::string& Url);
    void Get(const std::string& Url, THttpSink& Sink);
    // From BeginSpeedWindow to EndSpeedWindow the speed floor's window spans
    // every request made, each counted whole (the wait for its header
    // included, the time between requests not): the requests of one ranged
    // transfer (a server that answers each with less than the rest of the
    // file) are held to the floor together, since each of them may end well
    // inside a window of its own while the transfer crawls.
    void BeginSpeedWindow();
    void EndSpeedWindow();
    // Reads the header value Name (any case) from ExtraHeaders; "" when absent.
    std::string HeaderValue(const std::string& Name) const;

    // Ends a request under way from another thread (shutdown); the request
    // raises EHttpAborted. No effect when no request is under way.
    void Abort();
    // Ends every request under way in the process and refuses new ones until
    // ResetAbortAll; each raises EHttpAborted.
    static void AbortAll();
    static void ResetAbortAll();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FLocation; // Location of the last answer

    // Head and Get: one request with its redirects followed.
    void Request(const std::string& Url, THttpSink* Sink);
    // One hop: sends the request and fills the answer fields.
    void Perform(const std::string& Url, const std::string& Cookie, THttpSink* Sink);
};

// Why Head and Get refuse Url without sending anything ("" when they would
// fetch it): another scheme, a blank or control byte, or a host that is not
// plain (HostIsPlain), the one host reading that the URL rules use too.
std::string UrlRefusal(const std::string& Url);
// Resolves a Location value against the URL of the answer that gave it.
std::string ResolveLocation(const std::string& Location, const std::string& Base);
// An HTTP date (RFC 1123, RFC 850 or asctime form) as seconds since the epoch;
// -1 when the text is none of them.
std::time_t ParseHttpDate(const std::string& Text);
