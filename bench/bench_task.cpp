// The task table: finding and adding addresses in tasks of 10^3 to 10^6
// items, all in one directory or spread over many, and saving and loading a
// task of 10^6 items, also one whose saved files lie on the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "task/ItemFiles.h"
#include "task/Task.h"
#include "task/UrlLib.h"
#include "tests/support/TempDir.h"

namespace {

// The values travel as benchmark arguments and appear in the results under "spread", so 0 and 1
// are part of the output.
enum TShape { kFlat = 0, kSpread = 1 };

std::string UrlOf(TShape Shape, int64_t i)
{
    const std::string n = std::to_string(i);
    if (Shape == kFlat) return "http://www.example.test/files/" + n + ".htm";
    // 1000 and 7 share no factor, so the items fill up to 7000 directories. Item 1234 becomes
    // /d234/e2/1234.htm.
    return "http://www.example.test/d" + std::to_string(i % 1000) + "/e" + std::to_string(i % 7) + "/" + n + ".htm";
}

int32_t AddOne(TTask& t, const std::string& Url)
{
    TTaskItem it = ZeroItem();
    it.Url.Set(Url);
    it.OwnBase = 1;
    return t.AddUrl(it);
}

// Tasks are built once per shape and size and shared by the benchmarks that only read them.
TTask& TaskOf(TShape Shape, int64_t Items)
{
    static std::map<std::pair<int, int64_t>, std::unique_ptr<TTask>> cache;
    // A new pair gets an empty slot, filled once. The task sits behind a pointer, so references
    // handed out earlier stay good as more sizes are added.
    auto& slot = cache[{Shape, Items}];
    if (!slot) {
        slot = std::make_unique<TTask>();
        for (int64_t i = 0; i < Items; ++i) AddOne(*slot, UrlOf(Shape, i));
    }
    return *slot;
}

void BM_FindUrl(benchmark::State& state)
{
    const TShape shape = static_cast<TShape>(state.range(0));
    const int64_t items = state.range(1);
    TTask& t = TaskOf(shape, items);
    std::vector<std::string> probes;
    // The stride jumps about the table instead of walking it in order: with 1000 items the probes
    // are 0, 919, 838 and so on. There are 1024 of them so that the mask in the loop can wrap the
    // index without a division.
    for (int64_t i = 0; i < 1024; ++i) probes.push_back(UrlOf(shape, (i * 7919) % items));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.FindUrl(probes[k++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindUrlMissing(benchmark::State& state)
{
    const TShape shape = static_cast<TShape>(state.range(0));
    TTask& t = TaskOf(shape, state.range(1));
    // Items are numbered from 0 to the count less one, so this number was never added.
    const std::string missing = UrlOf(shape, state.range(1) + 12345);
    for (auto _ : state) benchmark::DoNotOptimize(t.FindUrl(missing));
}

void BM_AddUrl(benchmark::State& state)
{
    const TShape shape = static_cast<TShape>(state.range(0));
    const int64_t items = state.range(1);
    // A task of its own: additions change it.
    TTask t;
    for (int64_t i = 0; i < items; ++i) AddOne(t, UrlOf(shape, i));
    int64_t next = items;
    // The table grows as it is measured, and building the address is part of the time.
    for (auto _ : state) benchmark::DoNotOptimize(AddOne(t, UrlOf(shape, next++)));
    state.SetItemsProcessed(state.iterations());
}

void BM_SaveTask(benchmark::State& state)
{
    TTask& t = TaskOf(kSpread, state.range(0));
    TTempDir dir;
    const std::string file = dir.Path() + "bench.crv";
    for (auto _ : state) t.SaveToFile(file);
    state.SetBytesProcessed(state.iterations() * FileSizeAt(file));
}

void BM_LoadTask(benchmark::State& state)
{
    TTask& t = TaskOf(kSpread, state.range(0));
    TTempDir dir;
    const std::string file = dir.Path() + "bench.crv";
    t.SaveToFile(file);
    for (auto _ : state) {
        // Each iteration loads into an empty task, and destroying that task is timed as well.
        TTask loaded;
        loaded.LoadFromFile(file);
        benchmark::DoNotOptimize(loaded.GetCount());
    }
    state.SetBytesProcessed(state.iterations() * FileSizeAt(file));
}

// Opening a task whose items are all saved, with the site's folders and files
// on the disk beside the task file: what the opening looks at there is paid
// in the file system's lookups, which an absent site would cut short. Spread:
// the items of BM_LoadTask, 7,000 folders of about 143 pages; one a folder:
// every page a folder's index.html, as sites of folder addresses are copied.
// Transfer: the last item is pending and its transfer file waits beside it, as
// a stopped run leaves one, so the owners of that file are looked for.
void BM_OpenTaskOnDisk(benchmark::State& state)
{
    const bool folderEach = state.range(0) != 0;
    const int64_t items = state.range(1);
    const bool transfer = state.range(2) != 0;
    TTempDir dir;
    TTask t;
    for (int64_t i = 0; i < items; ++i) {
        TTaskItem it = ZeroItem();
        it.Url.Set(folderEach ? "http://www.example.test/d" + std::to_string(i % 1000) + "/p" + std::to_string(i) + "/"
                              : UrlOf(kSpread, i));
        it.OwnBase = 1;
        const bool pending = transfer && i + 1 == items;
        it.Status = pending ? isWaiting : isSaved;
        const int32_t index = t.AddUrl(it);
        const TItemFiles files = ItemFilesOf(dir.Path(), t.GetUrl(index));
        // UrlOf's first 7000 addresses reach all of its folders.
        if (folderEach || i < 7000) ForceDirs(files.Folder);
        std::FILE* f = std::fopen(NativePathText(pending ? files.Transfer : files.File).c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot create the site's files");
            return;
        }
        std::fclose(f);
    }
    const std::string file = dir.Path() + "bench.crv";
    t.SaveToFile(file);
    for (auto _ : state) {
        TTask loaded;
        loaded.LoadFromFile(file);
        benchmark::DoNotOptimize(loaded.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int shape : {kFlat, kSpread}) {
        for (int64_t n : {1000, 10000, 100000, 1000000}) b->Args({shape, n});
    }
    b->ArgNames({"spread", "items"});
}

} // namespace

BENCHMARK(BM_FindUrl)->Apply(Sizes);
BENCHMARK(BM_FindUrlMissing)->Apply(Sizes);
BENCHMARK(BM_AddUrl)->Apply(Sizes)->Iterations(20000);
BENCHMARK(BM_SaveTask)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadTask)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenTaskOnDisk)
    ->Args({0, 1000000, 0})
    ->Args({0, 1000000, 1})
    ->Args({1, 100000, 0})
    ->ArgNames({"folder_each", "items", "transfer"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
