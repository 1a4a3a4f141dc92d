// Requests per second of one HTTP connection, in the cycle a download thread
// makes for each item: HEAD, then GET of the body (whole, or as a ranged
// transfer asks for it: from a byte on to the end, here from byte 10241 of a
// 200000-byte file). Against the local test server, or against any server
// given on the command line (an nginx on loopback, say), whose files must exist:
//   http_driver [--count N] [--small URL] [--piece URL]
// Prints the rate of each cycle and the TCP connections the server saw (only
// for the local test server: one means every request reused the connection).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/HttpConnection.h"
#include "tests/support/TestHttpServer.h"

namespace {

// Throws nothing away: the bytes only count.
class TCountingSink : public THttpSink {
public:
    void Start(int, int64_t, const std::string&) override {}
    void Write(const char*, size_t size) override { Bytes += size; }
    size_t Bytes = 0;
};

void Cycle(const char* Title, THttpConnection& Http, const std::string& Url, int Count, bool Piece,
           const TTestHttpServer* Server)
{
    const int connectionsBefore = Server ? Server->ConnectionCount() : 0;
    TCountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Count; ++i) {
        Http.Referer = "http://127.0.0.1/ref.htm";
        Http.Head(Url);
        Http.ContentRangeStart = Piece ? 10241 : 0;
        Http.Get(Url, sink);
    }
    Http.ContentRangeStart = 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s cycles=%6d  %7.3f s  %8.0f cycles/s  %8.0f requests/s  %7.1f MB/s", Title, Count, seconds,
                Count / seconds, 2 * Count / seconds, sink.Bytes / seconds / 1048576.0);
    if (Server) std::printf("  TCP connections=%d", Server->ConnectionCount() - connectionsBefore);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    int count = 20000;
    std::string small, piece;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--small") == 0) small = argv[i + 1];
        else if (std::strcmp(argv[i], "--piece") == 0) piece = argv[i + 1];
    }

    std::unique_ptr<TTestHttpServer> server;
    if (small.empty() || piece.empty()) {
        server = std::make_unique<TTestHttpServer>();
        server->SetFile("/small.gif", std::string(2048, 's'), TTestHttpServer::HttpDate(1700000000));
        server->SetFile("/big.zip", std::string(200000, 'b'), TTestHttpServer::HttpDate(1700000000));
        if (small.empty()) small = server->Url("/small.gif");
        if (piece.empty()) piece = server->Url("/big.zip");
    }

    THttpConnection http;
    Cycle("HEAD + GET of a 2 KB file", http, small, count, false, server.get());
    Cycle("HEAD + GET of bytes 10241 to end", http, piece, count, true, server.get());
    return 0;
}
