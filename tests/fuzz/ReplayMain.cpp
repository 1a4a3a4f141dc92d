// Runs a fuzz target without libFuzzer: every file of the seed folder given on
// the command line, then a fixed series of mutations of each seed (byte flips,
// cuts, insertions, splices), so the sanitizer build exercises the target on
// every test run. The series is deterministic: a failure repeats.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunOne(const std::string& input)
{
    // Copy into an exact-size heap block so the address sanitizer sees reads past the end.
    std::vector<uint8_t> buf(input.begin(), input.end());
    LLVMFuzzerTestOneInput(buf.empty() ? nullptr : buf.data(), buf.size());
}

std::string Mutate(const std::string& seed, const std::vector<std::string>& all, std::mt19937& rng)
{
    std::string s = seed;
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        const size_t n = s.size();
        switch (rng() % 6) {
        case 0:
            if (n) s[rng() % n] = static_cast<char>(rng());
            break;
        case 1:
            if (n) s.resize(rng() % n);
            break;
        case 2: {
            const size_t at = n ? rng() % (n + 1) : 0;
            s.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
            break;
        }
        case 3:
            if (!all.empty()) {
                const std::string& other = all[rng() % all.size()];
                const size_t from = other.empty() ? 0 : rng() % other.size();
                s += other.substr(from);
            }
            break;
        case 4:
            if (n > 1) {
                const size_t a = rng() % n, b = rng() % n;
                std::swap(s[a], s[b]);
            }
            break;
        case 5:
            if (n) s += s.substr(rng() % n);
            break;
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(argv[i], ec)) continue;
        for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    seeds.emplace_back();
    std::mt19937 rng(20261221);
    size_t runs = 0;
    for (const std::string& s : seeds) {
        RunOne(s);
        ++runs;
    }
    constexpr int kMutationsPerSeed = 400;
    for (const std::string& s : seeds) {
        for (int i = 0; i < kMutationsPerSeed; ++i) {
            RunOne(Mutate(s, seeds, rng));
            ++runs;
        }
    }
    std::printf("%zu inputs ran\n", runs);
    return 0;
}
