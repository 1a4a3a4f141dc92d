// The link scanner on generated pages of 100 KB, 1 MB and 10 MB that are
// dense with links and scripts: bytes per second for single passes, and for a
// whole page parse (load, every pass, script engine, save) by the parse thread.
// Peak memory is reported as a counter (kilobytes of resident set).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "parse/JavaUnit.h"
#include "parse/LinkList.h"
#include "parse/LinkScanner.h"
#include "parse/ParseThreadUnit.h"
#include "platform/FileSys.h"
#include "platform/Pacing.h"
#include "task/ItemFiles.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"

namespace {

const std::string Start = "http://www.h.com/a/b/index.htm";

std::string MakePage(size_t Bytes)
{
    std::string page = "<html><head><script>var base='pics/'; function go(u){ window.open(u); }</script>"
                       "<link rel=stylesheet href=\"/css/site.css?v=3\"></head><body background=\"bg.gif\">\n";
    // The size is tested before each block, so the page ends a little past Bytes: the last block
    // and the closing tags come on top.
    for (size_t i = 0; page.size() < Bytes; ++i) {
        // Names come round again after 5000 paragraphs, so on the larger pages the pictures and
        // the "../up" links repeat. The "/d.../p..." links do not repeat with them, since 37 and
        // 5000 share no factor: paragraph 0 links to /d0/p0.htm and paragraph 5000 to /d5/p0.htm.
        const std::string n = std::to_string(i % 5000);
        page += "<p class=\"t\">Some text of paragraph " + n + " with a <a href=\"/d" + std::to_string(i % 37) +
                "/p" + n + ".htm\">link</a> and <img src=\"img/" + n + ".gif\" alt=\"pic\"> <A HREF=\"../up" + n +
                ".html#s\">up</A></p>\n";
        if (i % 10 == 0)
            page += "<script type=\"text/javascript\">var v" + n + "='x" + n + ".html'; document.write('<b>" + n +
                    "</b>');</script>\n<script src=\"/js/s" + n + ".js\"></script>\n";
        if (i % 25 == 0)
            page += "<table><td background=\"cell" + n + ".gif\">cell</td></table><map><area href=\"/m" + n +
                    ".htm\"></map>\n";
    }
    page += "</body></html>\n";
    return page;
}

const std::string& PageOf(size_t Bytes)
{
    // One page is kept for each size class, built by the first call that falls in it. The
    // registered sizes 102400, 1048576 and 10485760 land in slots 0, 1 and 2. A further size would
    // share a slot and get whichever page was built there first, so it needs a slot of its own.
    static std::string pages[3];
    const int slot = Bytes <= 100 * 1024 ? 0 : Bytes <= 1024 * 1024 ? 1 : 2;
    if (pages[slot].empty())
        pages[slot] = MakePage(Bytes);
    return pages[slot];
}

void PeakMemory(benchmark::State& State)
{
    // This is the high-water mark of the whole process and does not fall again, so a benchmark
    // also shows the peak of those that ran before it. Linux gives it in kilobytes.
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    State.counters["peak_kb"] = static_cast<double>(use.ru_maxrss);
}

enum TPassKind { pImages, pBackgrounds, pScripts, pAnchors, pAllPasses };

void BM_Pass(benchmark::State& State, TPassKind Kind)
{
    const std::string& source = PageOf(static_cast<size_t>(State.range(0)));
    // The task lives through all iterations and is not reset. Addresses admitted in the first
    // iteration are still there in the later ones, which therefore mostly measure finding rather
    // than adding.
    TTask task;
    TTaskItem start = ZeroItem();
    start.Url.Set(Start);
    task.AddUrl(start);
    TJsClass js;
    TScanContext ctx;
    ctx.Task = &task;
    ctx.Js = &js;
    // The rule argument is ignored: whatever address a pass offers goes to the task, so no scope
    // or depth setting narrows the work. The lambda holds the task by reference, which is why the
    // task is declared before the context.
    ctx.Admit = [&](const std::string& Url, TAdmitRule) {
        TTaskItem it = ZeroItem();
        it.Url.Set(Url);
        return task.FindOrAddUrl(it);
    };
    TLinkList links;
    std::string page;
    for (auto _ : State) {
        State.PauseTiming();
        // A fresh copy each time, made off the clock, so that nothing a pass does to the text
        // carries over into the next iteration.
        page = source;
        links.Clear();
        ctx.Decisions.clear();
        // Takes the length of the page, so it has to follow the copy above.
        ctx.BeginPage(page.size());
        js.StartUrl = Start;
        js.BaseUrl = Start;
        // The engine gets a pointer to the same string that the passes receive. The string is
        // assigned to and never replaced, so the pointer holds for the whole run.
        js.Stream = &page;
        js.CurTask = &task;
        js.Clear();
        State.ResumeTiming();
        switch (Kind) {
        case pImages:
            ScanImages(ctx, Start, Start, page, links, false);
            break;
        case pBackgrounds:
            ScanBackgrounds(ctx, Start, Start, page, links, false);
            break;
        case pScripts:
            ScanScripts(ctx, Start, Start, page, links, false);
            break;
        case pAnchors:
            ScanTagAttribute(ctx, Start, Start, page, links, 0, false, "<a ", ">", "href");
            break;
        // The passes run in sequence over one page and one link list, so each meets the text as
        // the earlier ones left it. Variables are read before any link pass, and ResolveAll comes
        // last because it takes the list that the others have filled.
        case pAllPasses: {
            FixHtmlStart(ctx, page);
            js.ParseVars(page);
            ScanImages(ctx, Start, Start, page, links, false);
            ScanBackgrounds(ctx, Start, Start, page, links, false);
            ScanInputs(ctx, Start, Start, page, links, false);
            ScanEmbeds(ctx, Start, Start, page, links, false);
            ScanScripts(ctx, Start, Start, page, links, false);
            ScanLinkTags(ctx, Start, Start, page, links);
            ScanFrames(ctx, Start, Start, page, links);
            ScanIFrames(ctx, Start, Start, page, links);
            ScanMetaRefresh(ctx, Start, Start, page, links);
            std::string name;
            js.ParsePageScripts("window.open", name);
            js.ParsePageScripts("document.location", name);
            ScanTagAttribute(ctx, Start, Start, page, links, 0, false, "<a ", ">", "href");
            ScanAreas(ctx, Start, Start, page, links, 0);
            js.ResolveAll(links);
            break;
        }
        }
        benchmark::DoNotOptimize(page.data());
    }
    // Counted on the source and not on the worked page, so the rate stays comparable even if the
    // passes change the length.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(source.size()));
    PeakMemory(State);
}

// The parse thread's whole work on one page: its transfer file loaded, every pass,
// the script engine, the admission of new items and the save.
void BM_ParsePage(benchmark::State& State)
{
    const std::string& source = PageOf(static_cast<size_t>(State.range(0)));
    // The scale outlives this function, so it is set back to 1 after the loop; otherwise
    // benchmarks run later in the process would go without pauses too.
    SetPaceScale(0.0);
    TTempDir dir;
    TEvent confirmed;
    for (auto _ : State) {
        State.PauseTiming();
        auto task = std::make_unique<TTask>();
        task->FSaveDir = dir.Path();
        task->FLevel = -1;
        task->FPageLink = plHost;
        task->FFiletype = ftPagesAndPictures;
        TTaskItem start = ZeroItem();
        start.Url.Set(Start);
        // The start item is entered as already downloaded, and its transfer file is written below,
        // so the parse thread finds a page ready without any connection.
        start.Status = isDownloaded;
        start.OwnBase = 1;
        task->AddUrl(start);
        // The paths come from the same folder and address as the task's own item. The folder must
        // exist before the file is written, and both are done before the clock starts again.
        const TItemFiles files = ItemFilesOf(dir.Path(), Start);
        ForceDirs(files.Folder);
        WriteFileReplacing(files.Transfer, source);
        TRecordingReports reports;
        State.ResumeTiming();
        {
            // The inner block ends the thread while the task and the reports it refers to are
            // still alive. Starting and stopping it are part of the measured time.
            ParseThread thread(*task, reports, confirmed);
            thread.Start();
            // The first Prompt report is taken as the end of the page's work; only then is the
            // thread told to stop.
            reports.WaitFor(TReportKind::Prompt, 1, 600000);
            thread.Stop();
        }
    }
    SetPaceScale(1.0);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(source.size()));
    PeakMemory(State);
}

} // namespace

// The second argument only names the run, as in BM_Pass/images; the third is handed to BM_Pass as
// its Kind.
BENCHMARK_CAPTURE(BM_Pass, images, pImages)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, backgrounds, pBackgrounds)
    ->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, scripts, pScripts)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, anchors, pAnchors)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, all_passes, pAllPasses)
    ->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePage)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
