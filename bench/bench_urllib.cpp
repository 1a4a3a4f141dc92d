// Per-call cost of the URL rules on links as real pages write them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "task/UrlLib.h"

namespace {

// Four directories deep, so the "../" links below have levels to climb: "../../images/logo.png"
// leads to /docs/manual/images/logo.png.
const std::string kBase = "http://www.example.com/docs/manual/chapter3/section2/index.html";

const std::vector<std::string>& Links()
{
    static const std::vector<std::string> links = {
        "intro.html",
        "../chapter4/index.html",
        "../../images/logo.png",
        "/css/site.css?v=20240101",
        "http://cdn.example.net/js/jquery.min.js",
        "search.php?q=offline&amp;page=2",
        "#top",
        "javascript:void(0)",
        "./figures/fig%201.gif",
        "http://www.example.com/docs/manual/chapter3/section2/a%20b/%E4%B8%AD%E6%96%87.htm",
        "mailto:webmaster@example.com",
        "sub\\dir\\page.htm",
    };
    return links;
}

std::vector<std::string> AbsoluteLinks()
{
    std::vector<std::string> out;
    for (const std::string& link : Links()) {
        std::string abs;
        // Links that NormalizeLink turns down are left out, so the list may be shorter than
        // Links(). The callers take an index modulo its size, so at least one link must get
        // through.
        if (NormalizeLink(link, kBase, abs)) out.push_back(abs);
    }
    return out;
}

void BM_SplitUrl(benchmark::State& state)
{
    const std::vector<std::string> urls = AbsoluteLinks();
    size_t i = 0;
    for (auto _ : state) {
        // The calls go round the list, so the reported time is an average over the mix and shifts
        // when links are added or removed.
        TUrlParts p = SplitUrl(urls[i++ % urls.size()]);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_SplitUrl);

void BM_NormalizeLink(benchmark::State& state)
{
    const std::vector<std::string>& links = Links();
    size_t i = 0;
    // Declared outside the loop so that its buffer can carry over from call to call, leaving less
    // allocation in the measured time.
    std::string abs;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NormalizeLink(links[i++ % links.size()], kBase, abs));
        benchmark::DoNotOptimize(abs);
    }
}
BENCHMARK(BM_NormalizeLink);

void BM_MakeLocalLink(benchmark::State& state)
{
    const std::vector<std::string> urls = AbsoluteLinks();
    size_t i = 0;
    std::string rel;
    for (auto _ : state) {
        MakeLocalLink(urls[i++ % urls.size()], kBase, rel);
        benchmark::DoNotOptimize(rel);
    }
}
BENCHMARK(BM_MakeLocalLink);

// A long URL with many levels: the rules stay linear in its length.
void BM_SplitUrlLong(benchmark::State& state)
{
    std::string url = "http://www.example.com";
    // Each level adds about 14 characters, among them an escaped slash between dots. Eight levels
    // make a URL of 147 characters.
    for (int i = 0; i < state.range(0); ++i) url += "/level" + std::to_string(i) + "/..%2F.";
    url += "/file.css?v=1";
    for (auto _ : state) {
        TUrlParts p = SplitUrl(url);
        benchmark::DoNotOptimize(p);
    }
    state.SetComplexityN(state.range(0));
}
// Runs 8, 64, 512 and 4096 levels. Complexity fits a growth curve to the times, using the level
// count passed to SetComplexityN.
BENCHMARK(BM_SplitUrlLong)->RangeMultiplier(8)->Range(8, 8 << 9)->Complexity();

} // namespace
