// Throughput of whole download runs against the local test server over
// loopback: items per second and bytes per second for 1, 4 and 10 connections
// and for small (2 KB) and large (10 MB) files, with the requests each item
// cost, the pauses shortened to nothing; items per second of 10 connections
// over tasks of 10^3, 10^4 and 10^5 pages that all stay waiting for a parse
// (their local paths held), which must not fall as the task grows; then a few
// items with the pauses as the program keeps them, which bound such a run.
// Prints the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/DownloadRun.h"
#include "engine/ThreadReports.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "tests/support/DriverReports.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

namespace {

long PeakRssKb()
{
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct TResult {
    double Seconds = 0;
    int Saved = 0;
    int Errors = 0;
    int Downloaded = 0;
};

TResult RunOnce(TTestHttpServer& Server, int Items, int Threads, const std::string& Tag,
                const std::string& Ext = ".bin")
{
    TTempDir dir;
    TTask task;
    task.FSaveDir = dir.Path();
    task.FFileName = "bench.crv";
    for (int i = 0; i < Items; ++i) {
        TTaskItem item = ZeroItem();
        item.Url.Set(Server.Url("/" + Tag + "/f" + std::to_string(i) + Ext));
        task.AddUrl(item);
    }
    TDriverReports reports;
    const auto start = std::chrono::steady_clock::now();
    {
        TDownloadRun run(task, reports, Threads, false);
        // No parse thread: the items are all there from the start.
        task.FParseDone = true;
        run.Start();
        reports.Wait();
        // The master's summary comes when its own walk ends; the others may
        // still be transferring their last items.
        run.Join();
    }
    TResult r;
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    task.UpdateStatistics();
    r.Saved = task.FStatSaved;
    r.Errors = task.FStatError;
    r.Downloaded = task.FStatDownloaded;
    return r;
}

void Table(TTestHttpServer& Server, const char* Title, int Items, size_t Size, const std::string& Tag)
{
    std::string body(Size, 'z');
    for (size_t i = 0; i < Size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    for (int i = 0; i < Items; ++i) Server.SetFile("/" + Tag + "/f" + std::to_string(i) + ".bin", body);
    for (int threads : {1, 4, 10}) {
        Server.ClearRequests();
        const TResult r = RunOnce(Server, Items, threads, Tag);
        const double bytes = static_cast<double>(Size) * r.Saved;
        std::printf("%-28s threads=%2d items=%4d  %8.3f s  %9.1f items/s  %9.2f MB/s  %6.1f requests/item  saved=%d "
                    "errors=%d\n",
                    Title, threads, Items, r.Seconds, r.Saved / r.Seconds, bytes / r.Seconds / 1048576.0,
                    static_cast<double>(Server.RequestCount()) / Items, r.Saved, r.Errors);
    }
    Server.ClearRoutes();
    Server.ClearRequests();
}

// Pages that no parse thread takes: each stays received with its local path
// held for the parse, so the claims hold as many paths as pages fetched.
void GrowingTasks(TTestHttpServer& Server)
{
    const std::string body = "<html><body><p>a page</p></body></html>\n";
    for (int items : {1000, 10000, 100000}) {
        for (int i = 0; i < items; ++i) Server.SetFile("/grow/f" + std::to_string(i) + ".htm", body);
        const TResult r = RunOnce(Server, items, 10, "grow", ".htm");
        std::printf("pages waiting for a parse      threads=10 items=%6d  %8.3f s  %9.1f items/s  received=%d\n", items,
                    r.Seconds, items / r.Seconds, r.Downloaded);
        Server.ClearRoutes();
        Server.ClearRequests();
    }
}

} // namespace

int main()
{
    Settings().SysCookies = false;
    TTestHttpServer server;

    SetPaceScale(0.0);
    std::printf("-- pauses shortened to nothing --\n");
    Table(server, "small files (2 KB)", 400, 2048, "small");
    Table(server, "large files (10 MB)", 4, 10 * 1048576, "large");
    GrowingTasks(server);
    std::printf("peak resident memory: %ld KB\n", PeakRssKb());

    SetPaceScale(1.0);
    std::printf("-- pauses as the program keeps them --\n");
    Table(server, "small files (2 KB), paced", 8, 2048, "paced");
    std::printf("peak resident memory: %ld KB\n", PeakRssKb());
    return 0;
}
