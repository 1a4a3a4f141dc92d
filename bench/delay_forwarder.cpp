// A loopback forwarder that stands for a slow link: it takes connections on
// 127.0.0.1, waits the delay before it connects each one to the server (the
// connection's set-up), and forwards the bytes both ways, holding the first
// bytes of each request for the delay. Answers go back at once, so each
// request costs its client one delay more than on loopback.
//
//   delay_forwarder --to PORT --delay MS [--port PORT]
//
// Prints "port N" when it listens (N chosen by the system unless --port is
// given) and runs until it is killed. A client's requests are found in the
// stream it sends: a request's head ends with an empty line, and its body
// (Content-Length bytes; GET and HEAD have none) follows; the next byte
// starts the next request. Pipelined requests each wait their own delay from
// when they arrived, and bytes keep their order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// A request head longer than this is not one these clients send; its end is
// still found, only its Content-Length is not read.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kReadBytes = 64 * 1024;

int gUpstreamPort = 0;
TClock::duration gDelay{};

bool WriteAll(int Fd, const char* Data, size_t Size)
{
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

void NoDelay(int Fd)
{
    const int on = 1;
    (void)::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Where the requests of a client's stream begin.
class TRequestBounds {
public:
    // Calls Piece(offset, size, startsRequest) for the pieces of Data in order.
    template <typename F>
    void Split(const char* Data, size_t Size, F&& Piece)
    {
        size_t from = 0;
        size_t at = 0;
        while (at < Size) {
            if (FBodyLeft > 0) {
                const size_t take = std::min(FBodyLeft, Size - at);
                FBodyLeft -= take;
                at += take;
                continue;
            }
            if (FInHead == false) {
                if (at > from) Piece(from, at - from, FStartsAt == from);
                from = at;
                FStartsAt = at;
                FInHead = true;
                FHead.clear();
            }
            const char c = Data[at++];
            if (FHead.size() < kMaxHeadBytes) FHead.push_back(c);
            FTail = (FTail << 8) | static_cast<unsigned char>(c);
            if ((FTail & 0xFFFFFFFFu) == 0x0D0A0D0Au) {
                FInHead = false;
                FTail = 0;
                FBodyLeft = ContentLength();
            }
        }
        if (at > from) Piece(from, at - from, FStartsAt == from);
        FStartsAt = SIZE_MAX;
    }

private:
    size_t ContentLength() const
    {
        static constexpr std::string_view kName = "\r\ncontent-length:";
        std::string lower(FHead);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t p = lower.find(kName);
        if (p == std::string::npos) return 0;
        return static_cast<size_t>(std::strtoull(lower.c_str() + p + kName.size(), nullptr, 10));
    }

    bool FInHead = false;
    size_t FBodyLeft = 0;
    size_t FStartsAt = SIZE_MAX;
    uint32_t FTail = 0;
    std::string FHead;
};

// The client's bytes on their way to the server, each piece with the time
// it may leave.
class TDelayQueue {
public:
    void Push(TClock::time_point Due, std::string Bytes)
    {
        {
            std::lock_guard<std::mutex> hold(FLock);
            // Bytes keep their order: a piece never leaves before the one ahead of it.
            if (!FPieces.empty() && Due < FPieces.back().Due) Due = FPieces.back().Due;
            FPieces.push_back({Due, std::move(Bytes)});
        }
        FChanged.notify_one();
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> hold(FLock);
            FClosed = true;
        }
        FChanged.notify_one();
    }
    // The next piece once it is due; false when the queue is closed and empty.
    bool Pop(std::string& Bytes)
    {
        std::unique_lock<std::mutex> hold(FLock);
        for (;;) {
            if (!FPieces.empty()) {
                const TClock::time_point due = FPieces.front().Due;
                if (TClock::now() >= due) break;
                FChanged.wait_until(hold, due);
                continue;
            }
            if (FClosed) return false;
            FChanged.wait(hold);
        }
        Bytes = std::move(FPieces.front().Bytes);
        FPieces.pop_front();
        return true;
    }

private:
    struct TPiece {
        TClock::time_point Due;
        std::string Bytes;
    };
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TPiece> FPieces;
    bool FClosed = false;
};

int ConnectUpstream()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(gUpstreamPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    NoDelay(fd);
    return fd;
}

// The server's answers, back to the client as they come.
void CopyDown(int From, int To)
{
    char buf[kReadBytes];
    for (;;) {
        const ssize_t n = ::recv(From, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAll(To, buf, static_cast<size_t>(n))) break;
    }
    ::shutdown(To, SHUT_WR);
    ::shutdown(From, SHUT_RD);
}

// The client's requests: read as they come, each request's start held for the delay.
void ReadUp(int From, TDelayQueue& Queue)
{
    TRequestBounds bounds;
    char buf[kReadBytes];
    for (;;) {
        const ssize_t n = ::recv(From, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const TClock::time_point arrived = TClock::now();
        bounds.Split(buf, static_cast<size_t>(n), [&](size_t Offset, size_t Size, bool StartsRequest) {
            Queue.Push(StartsRequest ? arrived + gDelay : arrived, std::string(buf + Offset, Size));
        });
    }
    Queue.Close();
}

void Serve(int Client)
{
    NoDelay(Client);
    // The connection's set-up costs one delay.
    std::this_thread::sleep_for(gDelay);
    const int upstream = ConnectUpstream();
    if (upstream < 0) {
        ::close(Client);
        return;
    }
    TDelayQueue queue;
    std::thread down(CopyDown, upstream, Client);
    std::thread up(ReadUp, Client, std::ref(queue));
    std::string bytes;
    bool open = true;
    while (queue.Pop(bytes)) {
        if (open && !WriteAll(upstream, bytes.data(), bytes.size())) {
            open = false;
            // The server is gone: the client's side ends too.
            ::shutdown(Client, SHUT_RD);
        }
    }
    ::shutdown(upstream, SHUT_WR);
    up.join();
    down.join();
    ::close(upstream);
    ::close(Client);
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: delay_forwarder --to PORT --delay MS [--port PORT]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int listenPort = 0;
    long delayMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Usage();
        if (a == "--to")
            gUpstreamPort = std::atoi(argv[++i]);
        else if (a == "--delay")
            delayMs = std::atol(argv[++i]);
        else if (a == "--port")
            listenPort = std::atoi(argv[++i]);
        else
            Usage();
    }
    if (gUpstreamPort <= 0 || delayMs < 0) Usage();
    gDelay = std::chrono::milliseconds(delayMs);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(listenPort));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 1024) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::perror("delay_forwarder");
        return 1;
    }
    std::printf("port %d\n", ntohs(at.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            std::perror("delay_forwarder: accept");
            return 1;
        }
        std::thread(Serve, client).detach();
    }
}
