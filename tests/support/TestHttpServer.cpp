/*
 * Answers HTTP requests from a route table over blocking sockets. One thread accepts connections,
 * and each connection gets a thread that repeats ReadRequest, Lookup and Answer until the client
 * leaves, the answer calls for a close or the server stops. Lock guards the routes, the request
 * log and the connection list, but is not held while a handler runs or bytes are sent. Routes are
 * shared constant objects, so an answer under way keeps its route when the table changes. Pauses
 * within answers go through Sleep, which Stop can cut short.
 */
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Pacing.h"

namespace {

// A request head larger than this is refused (the connection is closed).
constexpr size_t kMaxRequestHead = 64 * 1024;

// Changes only A to Z, whatever the locale; other bytes stay as they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

const char* ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Gives a status not listed here a phrase too, so the status line has its usual three parts.
    default: return "Status";
    }
}

// "bytes=a-b" or "bytes=a-": true with first and last (last -1 for an open end).
bool ParseRange(const std::string& value, int64_t& first, int64_t& last)
{
    const std::string v = Trim(value);
    if (v.compare(0, 6, "bytes=") != 0) return false;
    const std::string spec = v.substr(6);
    const size_t dash = spec.find('-');
    // Refuses the suffix form "bytes=-500" and lists such as "bytes=0-1,5-6"; Answer then sends
    // the whole body with 200.
    if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) return false;
    auto digits = [](const std::string& s, int64_t& out) {
        // At most 18 digits keep the value below 10^18, which fits int64_t, so the sum below
        // cannot overflow.
        if (s.empty() || s.size() > 18) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    if (!digits(spec.substr(0, dash), first)) return false;
    const std::string tail = spec.substr(dash + 1);
    if (tail.empty()) {
        last = -1;
        return true;
    }
    // A reversed range such as "bytes=5-2" counts as no range at all.
    return digits(tail, last) && last >= first;
}

using THeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of the header name (any case); null when absent.
const std::string* FindHeader(const THeaders& headers, const std::string& name)
{
    for (const auto& h : headers)
        if (SameNoCase(h.first, name)) return &h.second;
    return nullptr;
}

std::string HeaderOr(const THeaders& headers, const std::string& name)
{
    const std::string* value = FindHeader(headers, name);
    return value ? *value : std::string();
}

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, so the loop moves on by n. With MSG_NOSIGNAL a
        // client that has gone gives an error here instead of a SIGPIPE that would end the whole
        // test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool TTestRequest::HasHeader(const std::string& name) const
{
    return FindHeader(Headers, name) != nullptr;
}

std::string TTestRequest::Header(const std::string& name) const
{
    return HeaderOr(Headers, name);
}

struct TTestHttpServer::TImpl {
    // The connection's thread keeps a reference to its entry. A std::list leaves entries at their
    // address when others come and go or when they are spliced to another list, so the reference
    // holds until the thread is joined.
    struct TConn {
        int Fd = -1;
        int Serial = 0;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    std::string BindAddress;
    int ListenFd = -1;
    int WakeFds[2] = {-1, -1}; // a byte written to [1] ends the accept loop's wait
    int Port = 0;
    std::atomic<bool> Stopping{false};
    std::thread AcceptThread;

    mutable std::mutex Lock; // routes, requests, connections
    std::condition_variable StopCond;
    // key: lower(host) + " " + target, or " " + target. Shared so that a large
    // body is not copied for every request.
    std::map<std::string, std::shared_ptr<const TTestRoute>> Routes;
    std::vector<TTestRequest> Log;
    std::list<TConn> Conns;
    int ConnSerial = 0;

    // Waits ms milliseconds or until the server stops; false when stopping.
    bool Sleep(int ms)
    {
        // A wait of zero still reports a stop, so loops that call this without a delay end as
        // well.
        if (ms <= 0) return !Stopping;
        std::unique_lock<std::mutex> guard(Lock);
        // Lock is released during the wait, so other connections go on. Stop sets Stopping under
        // the same lock, so its signal cannot fall between the test and the sleep.
        StopCond.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Stopping.load(); });
        return !Stopping;
    }

    void Start()
    {
        ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ListenFd < 0) throw std::runtime_error("test server: socket failed");
        int one = 1;
        ::setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the system pick a free one; getsockname reads it back below.
        addr.sin_port = 0;
        if (::inet_pton(AF_INET, BindAddress.c_str(), &addr.sin_addr) != 1) {
            ::close(ListenFd);
            throw std::runtime_error("test server: bad bind address " + BindAddress);
        }
        if (::bind(ListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ListenFd, 128) != 0) {
            ::close(ListenFd);
            throw std::runtime_error("test server: bind/listen failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        Port = ntohs(addr.sin_port);
        if (::pipe2(WakeFds, O_CLOEXEC) != 0) {
            ::close(ListenFd);
            throw std::runtime_error("test server: pipe failed");
        }
        // Started last, because the loop uses ListenFd and WakeFds from its first round.
        AcceptThread = std::thread([this] { AcceptLoop(); });
    }

    // The order matters: set the flag, wake the sleepers, join the accept thread, then join the
    // connections, and close the listening socket and the pipe only when no thread can use them.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Set under Lock to match the second test in AcceptLoop: a new connection is either in
            // Conns already and shut down here, or sees the flag and is closed there.
            Stopping = true;
            for (auto& c : Conns)
                if (!c.Done) ::shutdown(c.Fd, SHUT_RDWR);
        }
        StopCond.notify_all();
        const char wake = 1;
        if (::write(WakeFds[1], &wake, 1) < 0) {
            // The loop still sees Stopping at its next poll timeout.
        }
        if (AcceptThread.joinable()) AcceptThread.join();
        // No new connections now; wake and join every connection thread.
        std::list<TConn> conns;
        {
            std::lock_guard<std::mutex> guard(Lock);
            for (auto& c : Conns)
                if (!c.Done) ::shutdown(c.Fd, SHUT_RDWR);
            // Moved out so that the joins run without Lock; each connection thread needs Lock to
            // close its socket before it can end.
            conns.splice(conns.end(), Conns);
        }
        for (auto& c : conns)
            if (c.Thread.joinable()) c.Thread.join();
        if (ListenFd >= 0) ::close(ListenFd);
        for (int fd : WakeFds)
            if (fd >= 0) ::close(fd);
    }

    // Joins the threads of ended connections, so that they do not pile up during a long run. It is
    // called by the accept thread on each round. The entries leave Conns under Lock and are joined
    // after it is released.
    void ReapFinished()
    {
        std::list<TConn> done;
        {
            std::lock_guard<std::mutex> guard(Lock);
            for (auto it = Conns.begin(); it != Conns.end();) {
                // Taken before the splice, after which the iterator belongs to the other list.
                auto next = std::next(it);
                if (it->Done) done.splice(done.end(), Conns, it);
                it = next;
            }
        }
        for (auto& c : done)
            if (c.Thread.joinable()) c.Thread.join();
    }

    void AcceptLoop()
    {
        while (!Stopping) {
            pollfd p[2] = {{ListenFd, POLLIN, 0}, {WakeFds[0], POLLIN, 0}};
            // The 100 ms limit lets ended connections be joined and a stop be noticed even when no
            // client connects.
            const int r = ::poll(p, 2, 100);
            ReapFinished();
            if (r <= 0 || Stopping || !(p[0].revents & POLLIN)) continue;
            const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Without TCP_NODELAY the system could hold back small pieces and join them, which
            // would blur the pauses made by SendPaced.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> guard(Lock);
            // Stopping may have been set since the test above. A connection added now could miss
            // the first shutdown pass in Stop.
            if (Stopping) {
                ::close(fd);
                break;
            }
            // The entry is placed before its thread starts, since the thread refers to it. Lock
            // stays held until Thread is assigned, so neither Stop nor ReapFinished sees a
            // half-filled entry.
            Conns.emplace_back();
            TConn& conn = Conns.back();
            conn.Fd = fd;
            conn.Serial = ++ConnSerial;
            conn.Thread = std::thread([this, &conn] {
                Serve(conn.Fd, conn.Serial);
                // Closing and marking are one step under Lock. Stop tests Done under the same
                // lock, so it does not shut down a descriptor number that the system has already
                // given to another socket.
                std::lock_guard<std::mutex> g(Lock);
                ::close(conn.Fd);
                conn.Done = true;
            });
        }
    }

    // Reads one request head into req; false when the connection ended or the head is bad.
    bool ReadRequest(int fd, std::string& pending, TTestRequest& req)
    {
        size_t end;
        // The loop reads nothing when pending already holds a full head, as when a client sends
        // several requests in one go.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (pending.size() > kMaxRequestHead) return false;
            char buf[8192];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that the client closed its side or that Stop shut the socket down.
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
        }
        const std::string head = pending.substr(0, end);
        // Drops the head and its four end bytes; what follows is the body or the next request.
        pending.erase(0, end + 4);

        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t s1 = requestLine.find(' ');
        // Searching from the right keeps spaces inside the target: "GET /a b HTTP/1.1" gives "/a
        // b". With a single space both searches meet and the line is refused.
        const size_t s2 = requestLine.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) return false;
        req.Method = requestLine.substr(0, s1);
        req.Target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        req.Version = requestLine.substr(s2 + 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            const std::string line = head.substr(pos, e - pos);
            // May pass the end of head after the last line, which ends the loop.
            pos = e + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            req.Headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
        req.Host = req.Header("Host");
        req.Range = req.Header("Range");
        req.IfRange = req.Header("If-Range");
        req.Referer = req.Header("Referer");
        req.Cookie = req.Header("Cookie");
        req.UserAgent = req.Header("User-Agent");
        req.Accept = req.Header("Accept");
        req.Time = std::chrono::steady_clock::now();

        // Discard a request body; none of our clients send one.
        const std::string cl = req.Header("Content-Length");
        if (!cl.empty()) {
            size_t want = 0;
            try {
                // stoull throws on text without a leading number and on values too large for it;
                // either one closes the connection.
                want = static_cast<size_t>(std::stoull(cl));
            } catch (...) {
                return false;
            }
            while (pending.size() < want) {
                char buf[8192];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return false;
                pending.append(buf, static_cast<size_t>(n));
            }
            // Body bytes left in pending would be read as the next request line.
            pending.erase(0, want);
        }
        return true;
    }

    // The route for a request, or a 404 route.
    std::shared_ptr<const TTestRoute> Lookup(const TTestRequest& req)
    {
        // "LOCALHOST:8080" with "/a" is looked up as "localhost /a" first and then as " /a".
        std::string host = req.Host;
        const size_t colon = host.find(':');
        if (colon != std::string::npos) host.resize(colon);
        {
            std::lock_guard<std::mutex> guard(Lock);
            auto it = Routes.find(Lower(host) + " " + req.Target);
            if (it == Routes.end()) it = Routes.find(" " + req.Target);
            // The shared pointer is copied under Lock, so the route outlives a later SetRoute or
            // ClearRoutes until the answer is sent.
            if (it != Routes.end()) return it->second;
        }
        auto notFound = std::make_shared<TTestRoute>();
        notFound->Status = 404;
        notFound->Body = "<html><body>404 Not Found</body></html>";
        return notFound;
    }

    void Serve(int fd, int serial)
    {
        // Lives as long as the connection, because a read may bring in bytes of the next request.
        std::string pending;
        while (!Stopping) {
            TTestRequest req;
            if (!ReadRequest(fd, pending, req)) return;
            req.Connection = serial;
            {
                std::lock_guard<std::mutex> guard(Lock);
                // Recorded before anything is sent, so a client that has its answer finds the
                // request in the log, and dropped requests are logged too.
                Log.push_back(req);
            }
            std::shared_ptr<const TTestRoute> route = Lookup(req);
            // Runs without Lock, so a handler may change routes or read the log. Handlers can run
            // on several connection threads at once and must guard what they share. A Handler in
            // the returned route is not called.
            if (route->Handler) route = std::make_shared<const TTestRoute>(route->Handler(req));
            if (!Answer(fd, req, *route)) return;
        }
    }

    // Writes the answer; false when the connection is to be closed.
    bool Answer(int fd, const TTestRequest& req, const TTestRoute& route)
    {
        // The delay comes before the drop tests, so a dropped request also waits first.
        if (!Sleep(route.DelayMs)) return false;
        if (route.Drop) return false;
        const bool head = req.Method == "HEAD";
        if (head && route.Head == THeadMode::Drop) return false;

        int status = route.Status;
        std::string reason = route.Reason;
        std::string contentRange;
        size_t offset = 0;
        size_t length = route.Body.size();
        if (head && route.Head == THeadMode::Refuse) {
            status = 405;
            reason.clear();
            length = 0;
        } else if (status == 200 && route.HonourRange && !req.Range.empty()) {
            int64_t first = 0, last = 0;
            const std::string validator = req.IfRange;
            // Compares the If-Range text exactly, without reading dates. An empty value means that
            // the client set no condition.
            const bool rangeApplies = validator.empty() || validator == HeaderOr(route.Headers, "Last-Modified") ||
                                      validator == HeaderOr(route.Headers, "ETag");
            if (rangeApplies && ParseRange(req.Range, first, last)) {
                const int64_t size = static_cast<int64_t>(route.Body.size());
                if (first >= size) {
                    status = 416;
                    reason.clear();
                    length = 0;
                    contentRange = "bytes */" + std::to_string(size);
                } else {
                    // An open or too large end is cut to the last byte: "bytes=90-200" of 100
                    // bytes becomes 90-99, with length 10 and "bytes 90-99/100".
                    if (last < 0 || last >= size) last = size - 1;
                    status = 206;
                    // The route's own phrase belongs to its 200; clearing it lets ReasonOf name
                    // the new status.
                    reason.clear();
                    offset = static_cast<size_t>(first);
                    length = static_cast<size_t>(last - first + 1);
                    contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
                }
            }
        }
        const bool bodyless = status == 405 || status == 416;

        const bool http10 = req.Version == "HTTP/1.0";
        const std::string connHeader = Lower(req.Header("Connection"));
        // HTTP/1.0 clients must ask for a lasting connection, later ones get it unless they send
        // "close".
        bool keepAlive = http10 ? connHeader == "keep-alive" : connHeader != "close";
        // Without a length only the close tells the client where the body ends. A HEAD answer has
        // no body, so its connection may stay open.
        if (route.NoContentLength && !head) keepAlive = false;
        // The announced length is not reached, so a client would wait for the rest if the
        // connection stayed open.
        if (route.TruncateAt >= 0 && !head) keepAlive = false;

        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? ReasonOf(status) : reason) + "\r\n";
        if (!bodyless)
            for (const auto& h : route.Headers) out += h.first + ": " + h.second + "\r\n";
        if (!contentRange.empty()) out += "Content-Range: " + contentRange + "\r\n";
        if (!route.NoContentLength || bodyless) out += "Content-Length: " + std::to_string(length) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        if (!SendPaced(fd, out.data(), out.size(), route.HeaderChunkBytes, route.HeaderChunkDelayMs)) return false;
        if (head || bodyless) return keepAlive;

        size_t toSend = length;
        // Cuts after the header has gone out: with 1000 bytes and TruncateAt 300 the client is
        // told 1000 and gets 300. In a ranged answer the count starts at the first byte of the
        // range.
        if (route.TruncateAt >= 0) toSend = std::min(toSend, static_cast<size_t>(route.TruncateAt));
        if (!SendPaced(fd, route.Body.data() + offset, toSend, route.ChunkBytes, route.ChunkDelayMs)) return false;
        return keepAlive;
    }

    // Sends size bytes in pieces of step bytes (all at once for 0) with a pause between them.
    bool SendPaced(int fd, const char* data, size_t size, size_t step, int delayMs)
    {
        // An empty body leaves step at 0 too, but then the loop below does not run.
        if (step == 0) step = size;
        size_t sent = 0;
        while (sent < size) {
            // Pauses between pieces, not before the first: 250 bytes in steps of 100 go out as
            // 100, 100 and 50 with two pauses.
            if (sent > 0 && !Sleep(delayMs)) return false;
            const size_t n = std::min(step, size - sent);
            if (!SendAll(fd, data + sent, n)) return false;
            sent += n;
        }
        return true;
    }
};

// Throws std::runtime_error when the address cannot be used. On return the socket already listens,
// so clients may connect at once even if the accept thread has not yet run.
TTestHttpServer::TTestHttpServer(const std::string& bindAddress) : FImpl(std::make_unique<TImpl>())
{
    FImpl->BindAddress = bindAddress;
    FImpl->Start();
}

// Blocks until running handlers have returned, so whatever they refer to must outlive the server.
TTestHttpServer::~TTestHttpServer() { FImpl->Stop(); }

int TTestHttpServer::Port() const { return FImpl->Port; }

std::string TTestHttpServer::BaseUrl() const
{
    return "http://" + FImpl->BindAddress + ":" + std::to_string(FImpl->Port);
}

std::string TTestHttpServer::Url(const std::string& target) const { return BaseUrl() + target; }

// The host must resolve to the bind address for the request to arrive here.
std::string TTestHttpServer::Url(const std::string& host, const std::string& target) const
{
    return "http://" + host + ":" + std::to_string(FImpl->Port) + target;
}

void TTestHttpServer::SetRoute(const std::string& target, TTestRoute route)
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // The leading space marks a route for any host. An earlier route of the same target is
    // replaced.
    FImpl->Routes[" " + target] = std::make_shared<const TTestRoute>(std::move(route));
}

void TTestHttpServer::SetRoute(const std::string& host, const std::string& target, TTestRoute route)
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // Give the host without a port, since Lookup cuts the port off before it searches.
    FImpl->Routes[Lower(host) + " " + target] = std::make_shared<const TTestRoute>(std::move(route));
}

void TTestHttpServer::SetFile(const std::string& target, std::string body, const std::string& lastModified)
{
    TTestRoute route;
    route.Body = std::move(body);
    // Without this header a request with If-Range matches nothing and gets the whole body.
    if (!lastModified.empty()) route.Headers.emplace_back("Last-Modified", lastModified);
    SetRoute(target, std::move(route));
}

void TTestHttpServer::SetRedirect(const std::string& target, const std::string& location, int status)
{
    TTestRoute route;
    route.Status = status;
    route.Headers.emplace_back("Location", location);
    route.Body = "<html><body>moved</body></html>";
    SetRoute(target, std::move(route));
}

void TTestHttpServer::RemoveRoute(const std::string& target)
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // Takes out only the route set without a host; one set for a host stays.
    FImpl->Routes.erase(" " + target);
}

void TTestHttpServer::ClearRoutes()
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    FImpl->Routes.clear();
}

std::vector<TTestRequest> TTestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    return FImpl->Log;
}

std::vector<TTestRequest> TTestHttpServer::RequestsFor(const std::string& target) const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    std::vector<TTestRequest> out;
    // Compares the raw target and ignores the host, so requests to different hosts are listed
    // together.
    for (const auto& r : FImpl->Log)
        if (r.Target == target) out.push_back(r);
    return out;
}

size_t TTestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    return FImpl->Log.size();
}

void TTestHttpServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    FImpl->Log.clear();
}

int TTestHttpServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // Counts closed connections too and is not reset by ClearRequests; compare two readings to
    // count the connections of one step.
    return FImpl->ConnSerial;
}

std::string TTestHttpServer::HttpDate(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Fixed English names, because strftime would follow the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0: a time of 0 gives "Thu, 01 Jan 1970 00:00:00
    // GMT".
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

TTestRoute HangingRoute(TEvent& Asked)
{
    TTestRoute route;
    // Holds a reference, so the event must live until the server is destroyed. Stop ends the long
    // wait early, and the connection then closes without an answer.
    route.Handler = [&Asked](const TTestRequest&) {
        Asked.Set();
        TTestRoute answer;
        answer.DelayMs = 600000;
        return answer;
    };
    return route;
}

TTestRoute SlowFromStartRoute(std::string Body, size_t ChunkBytes, int ChunkDelayMs, const std::string& LastModified)
{
    TTestRoute file;
    file.Body = std::move(Body);
    if (!LastModified.empty()) file.Headers.emplace_back("Last-Modified", LastModified);
    TTestRoute route;
    route.Handler = [file = std::move(file), ChunkBytes, ChunkDelayMs](const TTestRequest& Request) {
        TTestRoute answer = file;
        // Only these exact forms are slowed. "bytes=500-" keeps the default of no pieces, and
        // Answer cuts the range out of the full body.
        if (Request.Range.empty() || Request.Range == "bytes=0-") {
            answer.ChunkBytes = ChunkBytes;
            answer.ChunkDelayMs = ChunkDelayMs;
        }
        return answer;
    };
    return route;
}
