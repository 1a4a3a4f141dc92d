// The link scanner with the script engine on a hostile page: every pass of a
// page parse, in its order, over the input. Whatever the page holds, each
// pass ends, the rewritten page stays within its growth cap, the scanner's
// buffer is empty between passes, and every collected address is an absolute
// "http://" URL with a plain host that the task can store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parse/JavaUnit.h"
#include "parse/LinkList.h"
#include "parse/LinkScanner.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

const std::string Start = "http://www.h.com/a/b/page.htm";

void CheckLinks(const TLinkList& Links)
{
    for (const std::string& url : Links) {
        Check(StartsTextAscii(url, "http://")); // the scheme keeps the letter case it was written in
        Check(HostIsPlain(url));
        Check(url.find('#') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string page(reinterpret_cast<const char*>(data), size);
    const size_t cap = size * 4 + TScanContext::kGrowthSlack;

    TTask task;
    TTaskItem start = ZeroItem();
    start.Url.Set(Start);
    task.AddUrl(start);

    TJsClass js;
    js.StartUrl = Start;
    js.BaseUrl = Start;
    js.Stream = &page;
    js.CurTask = &task;
    TScanContext ctx;
    ctx.Task = &task;
    ctx.Js = &js;
    ctx.BeginPage(page.size());
    // Every other new address is refused, so both rewrites (local and absolute) occur.
    int turn = 0;
    ctx.Admit = [&](const std::string& Url, TAdmitRule) -> int32_t {
        Check(Url.size() <= kMaxRecordText);
        if (++turn % 2) return -1;
        TTaskItem it = ZeroItem();
        it.Url.Set(Url);
        return task.FindOrAddUrl(it);
    };
    TLinkList links;
    auto passDone = [&] {
        Check(ctx.ScanOutput.empty());
        Check(page.size() <= cap);
        CheckLinks(links);
    };

    js.Clear();
    FixHtmlStart(ctx, page);
    js.ParseVars(page);
    ScanImages(ctx, Start, Start, page, links, false);
    ScanBackgrounds(ctx, Start, Start, page, links, true);
    ScanInputs(ctx, Start, Start, page, links, false);
    ScanEmbeds(ctx, Start, Start, page, links, false);
    passDone();
    links.Clear();
    ctx.Decisions.clear();
    ScanScripts(ctx, Start, Start, page, links, false);
    ScanLinkTags(ctx, Start, Start, page, links);
    ScanFrames(ctx, Start, Start, page, links);
    ScanIFrames(ctx, Start, Start, page, links);
    ScanMetaRefresh(ctx, Start, Start, page, links);
    passDone();
    links.Clear();
    ctx.Decisions.clear();

    std::string name;
    if (size % 2) {
        std::string text = page;
        js.ParseScriptFunctions(text, text, "window.open", name);
        js.ParseScriptFunctions(text, text, "document.location", name);
        page.swap(text);
    } else {
        js.ParsePageScripts("window.open", name);
        js.ParsePageScripts("document.location", name);
    }
    ScanTagAttribute(ctx, Start, Start, page, links, 0, false, "<a ", ">", "href");
    ScanAreas(ctx, Start, Start, page, links, 1);
    passDone();
    // Script-built links are decided too: every third one is refused.
    int scriptTurn = 0;
    js.Admits = [&](const std::string& Url) {
        Check(StartsTextAscii(Url, "http://"));
        return ++scriptTurn % 3 != 0;
    };
    js.ResolveAll(links);
    js.Admits = nullptr;
    Check(page.size() <= cap);
    CheckLinks(links);
    return 0;
}
