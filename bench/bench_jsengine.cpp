// The script link engine over generated pages: the engine's whole share of a
// page parse (variables, attribute expressions, function registration, the
// call-site passes and the variable rewrites), in bytes per second, on pages
// with many scripts and call sites, and on a hostile page of nested calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parse/JavaUnit.h"

namespace {

const std::string kStart = "http://bench.test/";
const std::string kBase = "http://bench.test/a/b/page.html";

// Script blocks with wrappers and variables, anchors that call them, and
// pictures whose sources are expressions, repeated up to Size bytes.
std::string ScriptPage(size_t Size)
{
    std::string p = "<html><head><script>var base='/pics/'; var home=\"/index.html\";\n"
                    "function go(u){ window.open(u); }\n"
                    "function show(id){ window.open('/show.asp?id='+id); }\n"
                    "function pic(n){ document.location='/p/'+n+'.html'; }\n</script></head><body>\n";
    for (int i = 0; p.size() < Size; ++i) {
        const std::string n = std::to_string(i);
        p += "<p>Paragraph " + n + " with some ordinary text to read.</p>\n";
        p += "<a href=\"#\" onclick=\"go('/pages/" + n + ".html')\">open " + n + "</a>\n";
        p += "<a href=\"#\" onclick=\"show('" + n + "')\">show " + n + "</a>\n";
        p += "<img src=\"'/thumbs/'+id+'.jpg'\" alt=\"x\">\n";
        if (i % 10 == 0) p += "<script>var v" + n + "='/v/" + n + ".html'; window.open(v" + n + ");</script>\n";
    }
    p += "</body></html>\n";
    return p;
}

std::string NestedCalls(size_t Size)
{
    std::string p = "<script>function f(a){ window.open('/p/'+a) } ";
    while (p.size() < Size) p += "f(a+'";
    return p + "</script>";
}

void RunEngine(TJsClass& Js, std::string& Page, const std::vector<std::string>& Attrs)
{
    Js.Clear();
    Js.ParseVars(Page);
    for (const std::string& a : Attrs) {
        TFunctionRecord rec;
        rec.Expr = a;
        if (Js.EvalLinkExpression(rec)) Js.AddFunction(rec, true);
    }
    std::string name;
    Js.ParsePageScripts("window.open", name);
    Js.ParsePageScripts("document.location", name);
    TLinkList links;
    Js.ResolveAll(links);
    benchmark::DoNotOptimize(links.Count());
}

void Measure(benchmark::State& State, const std::string& Source, size_t Attrs)
{
    TJsClass js;
    js.StartUrl = kStart;
    js.BaseUrl = kBase;
    const std::vector<std::string> attrs(Attrs, "'/thumbs/'+id+'.jpg'");
    std::string page;
    for (auto _ : State) {
        State.PauseTiming();
        page = Source;
        js.Stream = &page;
        State.ResumeTiming();
        RunEngine(js, page, attrs);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Source.size()));
    State.counters["growth"] = static_cast<double>(page.size()) / static_cast<double>(Source.size());
}

void BM_ScriptPage(benchmark::State& State)
{
    const std::string source = ScriptPage(static_cast<size_t>(State.range(0)));
    Measure(State, source, source.size() / 200);
}

void BM_NestedCalls(benchmark::State& State)
{
    Measure(State, NestedCalls(static_cast<size_t>(State.range(0))), 0);
}

} // namespace

BENCHMARK(BM_ScriptPage)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedCalls)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
