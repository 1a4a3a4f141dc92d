#pragma once
// A small HTTP/1.1 server for tests and benchmarks. It listens on a loopback
// address with a port the system picks, answers from a table of routes on its
// own threads and records every request it reads. Started by the constructor,
// stopped (all connections closed, all threads joined) by the destructor.
//
// Routes are looked up by the raw request target exactly as the request line
// carries it ("/a/b.htm?x=1", percent escapes untouched); a route given for a
// host as well ("localhost", "127.0.0.1": the Host header without its port,
// any case) wins over one for the target alone. Unknown targets get 404.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One request as the server read it.
struct TTestRequest {
    std::string Method;   // "GET", "HEAD", ...
    std::string Target;   // raw request target as on the request line
    std::string Version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> Headers; // in order, as sent
    // The most used headers ("" when absent).
    std::string Host, Range, IfRange, Referer, Cookie, UserAgent, Accept;
    std::chrono::steady_clock::time_point Time;
    // Serial number of the TCP connection the request came on (keep-alive shows as one number).
    int Connection = 0;

    bool HasHeader(const std::string& name) const;
    // The first value of the header name (any case), "" when absent.
    std::string Header(const std::string& name) const;
};

enum class THeadMode {
    LikeGet,  // the GET answer's status and headers, Content-Length of the body, no body
    Refuse,   // 405 Method Not Allowed
    Drop,     // close the connection without an answer
};

// How the server answers one target.
struct TTestRoute {
    int Status = 200;
    std::string Reason;   // "" -> the usual reason phrase of Status
    std::string Body;
    // Extra header lines ("Last-Modified", "Location", "Set-Cookie", ...); the
    // server adds Content-Length (unless NoContentLength), Connection and,
    // for ranged answers, Content-Range itself.
    std::vector<std::pair<std::string, std::string>> Headers;

    int DelayMs = 0;          // wait before answering at all
    bool Drop = false;        // close the connection without an answer
    THeadMode Head = THeadMode::LikeGet;

    // Range handling for a 200 route: true -> "bytes=a-b" / "bytes=a-" give
    // 206 with Content-Range (416 when a is at or beyond the end); If-Range
    // that does not equal the route's Last-Modified or ETag value gives the
    // whole body with 200. false -> Range is ignored (200, whole body).
    bool HonourRange = true;

    // No Content-Length header: the body ends when the server closes the connection.
    bool NoContentLength = false;
    // Send the headers (with the full Content-Length) and only this many body
    // bytes, then close: a broken transfer. -1 -> whole body.
    int64_t TruncateAt = -1;
    // Send the body in pieces of this many bytes with a pause between them
    // (a slow server; 0 -> all at once).
    size_t ChunkBytes = 0;
    int ChunkDelayMs = 0;
    // The same for the status line and header (0 -> all at once).
    size_t HeaderChunkBytes = 0;
    int HeaderChunkDelayMs = 0;

    // Custom answer: called for each request of the target (on a server
    // thread); the route it returns is answered with the rules above. Unset ->
    // this route itself.
    std::function<TTestRoute(const TTestRequest&)> Handler;
};

class TEvent;

// A server that never answers in time: Asked is set when the request arrives,
// then the answer waits ten minutes (for tests of cancel and abort).
TTestRoute HangingRoute(TEvent& Asked);

// A 200 file whose answers from its start (no Range, or "bytes=0-") send
// ChunkBytes every ChunkDelayMs, so that a stop lands inside the body; an
// answer that resumes it from a later byte comes at once.
TTestRoute SlowFromStartRoute(std::string Body, size_t ChunkBytes, int ChunkDelayMs,
                              const std::string& LastModified = "");

class TTestHttpServer {
public:
    // Listens on bindAddress (a loopback address) with a port chosen by the system.
    explicit TTestHttpServer(const std::string& bindAddress = "127.0.0.1");
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:PORT" (the bind address and port, no slash at the end).
    std::string BaseUrl() const;
    // BaseUrl() + target; with host given: "http://" + host + ":" + PORT + target.
    std::string Url(const std::string& target) const;
    std::string Url(const std::string& host, const std::string& target) const;

    // Route table; may be changed while the server runs.
    void SetRoute(const std::string& target, TTestRoute route);
    void SetRoute(const std::string& host, const std::string& target, TTestRoute route);
    // A 200 route with the body and, when given, a Last-Modified header.
    void SetFile(const std::string& target, std::string body, const std::string& lastModified = "");
    // A redirect answer (301, 302, 303, 307 or 308) with this Location value.
    void SetRedirect(const std::string& target, const std::string& location, int status = 302);
    void RemoveRoute(const std::string& target);
    void ClearRoutes();

    // Copies of the recorded requests, in the order they were read.
    std::vector<TTestRequest> Requests() const;
    std::vector<TTestRequest> RequestsFor(const std::string& target) const;
    size_t RequestCount() const;
    void ClearRequests();
    // Number of TCP connections accepted so far.
    int ConnectionCount() const;

    // An RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT") for a Last-Modified header.
    static std::string HttpDate(std::time_t t);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
