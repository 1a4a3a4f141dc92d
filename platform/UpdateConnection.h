#pragma once
// The online upgrade's own HTTP connection. Unlike the download connections
// it uses the system's proxy (set by the caller from http_proxy), follows
// redirects only when told to (while the new files are downloaded), and reads
// no body beyond a limit that the caller gives with each request. Like them it
// gives up on an answer whose header does not come in time and on a body that
// comes too slowly; the list must moreover come whole within a time limit.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/HttpConnection.h"

// What a GET fetches: the update list, which must come whole within the
// list's time limit, or a file (or its signature), which may take as long as
// it keeps coming at the lowest speed.
enum class TUpdateFetch { List, File };

class TUpdateHttp {
public:
    virtual ~TUpdateHttp() = default;
    // The proxy for every later request; an empty host means none.
    virtual void SetProxy(const std::string& Host, int Port) = 0;
    virtual void SetFollowRedirects(bool Follow) = 0;
    // The body of a GET. Raises EHttpError for a failure, an error answer, a
    // redirect that is not followed, a body longer than MaxBytes, and a
    // request that passed one of the connection's time limits.
    virtual std::string Get(const std::string& Url, int64_t MaxBytes, TUpdateFetch What) = 0;
    // The Content-Length of a HEAD answer, 0 when it has none; raises as Get.
    virtual int64_t Head(const std::string& Url) = 0;
    // From any thread: ends the request under way, which then raises, and
    // refuses every later one (the command that owns the connection is over).
    virtual void Abort() = 0;
};

class TCurlUpdateHttp : public TUpdateHttp {
public:
    static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    static constexpr const char* kAccept = "text/html, */*";
    static constexpr int kRecvBufferSize = 1024;
    static constexpr int kRedirectMaximum = 15;

    TCurlUpdateHttp();
    ~TCurlUpdateHttp() override;
    TCurlUpdateHttp(const TCurlUpdateHttp&) = delete;
    TCurlUpdateHttp& operator=(const TCurlUpdateHttp&) = delete;

    void SetProxy(const std::string& Host, int Port) override;
    void SetFollowRedirects(bool Follow) override;
    std::string Get(const std::string& Url, int64_t MaxBytes, TUpdateFetch What) override;
    int64_t Head(const std::string& Url) override;
    void Abort() override;

    // The limits of every request; tests shorten them.
    int ConnectTimeoutMs = 30000;
    // The answer's header must be complete this long after the request (or
    // the redirect it follows) began, however slowly its bytes come.
    int HeaderTimeoutMs = 60000;
    // A body that brings fewer than MinSpeedBytes a second, counted over each
    // window of MinSpeedWindowMs from the header on, is abandoned: a server
    // trickling a byte a second would otherwise hold the command for days.
    int64_t MinSpeedBytes = 1024;
    int MinSpeedWindowMs = 60000;
    // The whole list, from the request to its last byte. A list is a few KB
    // (its reader takes at most 1 MiB): on any working line it comes in seconds.
    int ListTimeLimitMs = 120000;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The system's proxy setting for plain HTTP: the http_proxy variable, "" when unset.
std::string SystemHttpProxy();
