#pragma once
// The online upgrade's own HTTP connection. Unlike the download connections
// it uses the system's proxy (set by the caller from http_proxy), follows
// redirects only when told to (while the new files are downloaded), and reads
// no body beyond a limit that the caller gives with each request.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/HttpConnection.h"

class TUpdateHttp {
public:
    virtual ~TUpdateHttp() = default;
    // The proxy for every later request; an empty host means none.
    virtual void SetProxy(const std::string& Host, int Port) = 0;
    virtual void SetFollowRedirects(bool Follow) = 0;
    // The body of a GET. Raises EHttpError for a failure, an error answer, a
    // redirect that is not followed, and a body longer than MaxBytes.
    virtual std::string Get(const std::string& Url, int64_t MaxBytes) = 0;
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
    std::string Get(const std::string& Url, int64_t MaxBytes) override;
    int64_t Head(const std::string& Url) override;
    void Abort() override;

    int ConnectTimeoutMs = 30000;
    // A transfer slower than 1 byte/s for this long is abandoned.
    int LowSpeedTimeMs = 60000;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The system's proxy setting for plain HTTP: the http_proxy variable, "" when unset.
std::string SystemHttpProxy();
