// Reading the update list: a list of N files with a small section each (the
// usual shape), and the worst a server can send within the limits: N entries
// whose sections all hold one block of fields with a description of ~900 KB
// of "[<", so that every search for a tag meets a near miss at every byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "update/Update.h"

namespace {

class TNoFiles : public TLocalFiles {
public:
    bool Exists(const std::string&) const override { return false; }
    TFileVersion Version(const std::string&) const override { return {}; }
    TDateTime Age(const std::string&) const override { return 0; }
};

std::string NameOf(int64_t i)
{
    char name[24];
    std::snprintf(name, sizeof name, "dir/f%05lld.bin", static_cast<long long>(i));
    return name;
}

std::string PlainList(int64_t Files)
{
    std::string names, sections;
    for (int64_t i = 0; i < Files; ++i) {
        const std::string name = NameOf(i);
        names += (i ? "," : "") + name;
        sections += "[corvane/" + name + "]<ver>1.0.0.0</ver><date>2025/3/1</date><url>http://h/" + name +
                    "</url><description>File " + name + "</description>[/corvane/" + name + "]\n";
    }
    return "[updatelist]<corvane>" + names + "</corvane>[/updatelist]\n" + sections;
}

std::string SharedSectionsList(int64_t Files)
{
    std::string names, opens, closes;
    for (int64_t i = 0; i < Files; ++i) {
        const std::string name = NameOf(i);
        names += (i ? "," : "") + name;
        opens += "[corvane/" + name + "]";
        closes += "[/corvane/" + name + "]";
    }
    std::string padding;
    while (padding.size() < 900000) padding += "[<";
    return "[updatelist]<corvane>" + names + "</corvane>[/updatelist]\n" + opens +
           "<ver>1.0.0.0</ver><date>2025/3/1</date><url>http://h/all</url><description>" + padding +
           "</description>" + closes;
}

void Check(benchmark::State& State, const std::string& List)
{
    const TNoFiles files;
    for (auto _ : State) {
        std::vector<TUpdateList> items;
        benchmark::DoNotOptimize(CheckUpdates(List, "Corvane", files, items));
        benchmark::DoNotOptimize(items.data());
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
    State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(List.size()));
}

void BM_CheckUpdates_Plain(benchmark::State& State) { Check(State, PlainList(State.range(0))); }
void BM_CheckUpdates_SharedSections(benchmark::State& State) { Check(State, SharedSectionsList(State.range(0))); }

} // namespace

BENCHMARK(BM_CheckUpdates_Plain)->RangeMultiplier(4)->Range(16, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckUpdates_SharedSections)->RangeMultiplier(4)->Range(16, 1024)->Unit(benchmark::kMillisecond);
