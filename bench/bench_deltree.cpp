// The delete walk on deep and wide trees: time per folder or file, the heap
// the walk holds at its deepest point, and the files it has open there.
// Trees are made (outside the timing) in a fresh folder on a memory file
// system when the system has one, so that a disk's journal does not hide
// the walk's own cost; the first line says which folder.
//   Chain/DEPTH/NAMELEN  a chain of DEPTH folders named by NAMELEN bytes, a file at the bottom
//   EmptyFolders/N       N empty folders side by side
//   Site/F/N             F folders of N files each, two levels below the top
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/DirTree.h"

namespace fs = std::filesystem;

namespace {

// The folder of the trees, removed when the program ends.
class TTreeFolder {
public:
    TTreeFolder()
    {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK | X_OK) != 0) base = fs::temp_directory_path().string();
        std::string pattern = base + "/corvane-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
        std::fprintf(stderr, "trees in %s\n", FPath.c_str());
    }
    ~TTreeFolder()
    {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTreeFolder(const TTreeFolder&) = delete;
    TTreeFolder& operator=(const TTreeFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

const std::string& Base()
{
    static const TTreeFolder folder;
    return folder.Path();
}

std::string Local(const std::string& Native)
{
    std::string s = Native;
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

size_t HeapInUse()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

size_t OpenFiles()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n > 3 ? n - 3 : 0; // ".", ".." and the listing's own handle
}

void MakeChain(const std::string& Top, int64_t Depth, const std::string& Name)
{
    int fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int64_t i = 0; i < Depth && fd >= 0; ++i) {
        ::mkdirat(fd, Name.c_str(), 0700);
        const int next = ::openat(fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) throw std::runtime_error("could not make the chain");
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(fd);
}

void MakeEmptyFolders(const std::string& Top, int64_t Count)
{
    char name[24];
    for (int64_t i = 0; i < Count; ++i) {
        std::snprintf(name, sizeof name, "/d%07lld", static_cast<long long>(i));
        ::mkdir((Top + name).c_str(), 0700);
    }
}

void MakeSite(const std::string& Top, int64_t Folders, int64_t Files)
{
    for (int64_t i = 0; i < Folders; ++i) {
        const std::string folder = Top + "/host/dir" + std::to_string(i);
        fs::create_directories(folder);
        for (int64_t j = 0; j < Files; ++j) {
            const std::string file = folder + "/page" + std::to_string(j) + ".html";
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (::write(fd, "<html></html>", 13) != 13) std::fprintf(stderr, "short write\n");
                ::close(fd);
            }
        }
    }
}

// Walks site/v once per round, the tree made anew before each (untimed).
template <typename Make>
void Walk(benchmark::State& State, Make MakeTree, int64_t Items)
{
    const std::string site = Base() + "/site";
    const std::string top = site + "/v";
    size_t peakHeap = 0;
    size_t peakFiles = 0;
    for (auto _ : State) {
        State.PauseTiming();
        fs::create_directories(top);
        MakeTree(top);
        const size_t before = HeapInUse();
        size_t heap = 0;
        size_t files = 0;
        bool sampled = false;
        TDeleteTreeHooks hooks;
        // The deepest point of a chain is its file; a wide tree's is its first folder.
        const auto sample = [&] {
            const size_t now = HeapInUse();
            heap = std::max(heap, now > before ? now - before : 0);
            if (!sampled) files = OpenFiles();
            sampled = true;
        };
        hooks.FileDeleted = [&](const std::string&) { sample(); };
        hooks.DirDone = [&](const std::string&, std::error_code) {
            if (!sampled) sample();
        };
        State.ResumeTiming();
        const TDeleteTreeResult result = DeleteDirTree(Local(site), Local(top), hooks);
        State.PauseTiming();
        if (result != TDeleteTreeResult::Walked || fs::exists(top)) State.SkipWithError("the tree was not deleted");
        peakHeap = std::max(peakHeap, heap);
        peakFiles = std::max(peakFiles, files);
        State.ResumeTiming();
    }
    State.counters["items/s"] = benchmark::Counter(static_cast<double>(Items), benchmark::Counter::kIsIterationInvariantRate);
    State.counters["peak_heap_KB"] = static_cast<double>(peakHeap) / 1024;
    State.counters["open_files"] = static_cast<double>(peakFiles);
}

void Chain(benchmark::State& State)
{
    const int64_t depth = State.range(0);
    const std::string name(static_cast<size_t>(State.range(1)), 'n');
    Walk(State, [&](const std::string& Top) { MakeChain(Top, depth, name); }, depth);
}

void EmptyFolders(benchmark::State& State)
{
    const int64_t count = State.range(0);
    Walk(State, [&](const std::string& Top) { MakeEmptyFolders(Top, count); }, count);
}

void Site(benchmark::State& State)
{
    const int64_t folders = State.range(0);
    const int64_t files = State.range(1);
    Walk(State, [&](const std::string& Top) { MakeSite(Top, folders, files); }, folders * files);
}

} // namespace

BENCHMARK(Chain)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({4000, 255})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyFolders)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Site)->Args({100, 100})->Args({1000, 100})->Iterations(3)->Unit(benchmark::kMillisecond);
