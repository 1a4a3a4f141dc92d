#include "parse/FoldedSearch.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVANE_FOLDED_AVX2 1
#endif

#include "text/StrLib.h"

namespace {

bool IsUpperLetter(char C)
{
    return C >= 'A' && C <= 'Z';
}

#ifdef __SSE2__
// A byte to compare 16 page bytes with: a letter with its 0x20 bit set on
// both sides, which only its two cases have; any other byte as it is.
struct TFoldedByte {
    __m128i Want;
    __m128i Fold;
};

TFoldedByte FoldedByte(char C)
{
    const bool letter = IsUpperLetter(C);
    return {_mm_set1_epi8(letter ? static_cast<char>(C | 0x20) : C), _mm_set1_epi8(letter ? 0x20 : 0)};
}
#endif

bool MatchesFoldedAt(const char* At, std::string_view UpNeedle)
{
    for (size_t k = 1; k < UpNeedle.size(); ++k)
        if (UpCaseAscii(At[k]) != UpNeedle[k])
            return false;
    return true;
}

#ifdef CORVANE_FOLDED_AVX2
bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// The places among the 32 from At where both the needle's first and its
// last byte stand (a bit each, the first place lowest).
struct TFolded32 {
    __m256i HeadWant, HeadFold, TailWant, TailFold;
};

__attribute__((target("avx2"))) inline uint32_t Candidates32(const TFolded32& F, const char* At, size_t N)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At + N - 1));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, F.HeadFold), F.HeadWant),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(b, F.TailFold), F.TailWant));
    return static_cast<uint32_t>(_mm256_movemask_epi8(both));
}

// The 16-place step of FindFolded, 32 places at a time, on processors that
// have AVX2: the link passes spend most of the parse in this loop. Moves I
// past the places it has looked at; the match, or npos.
__attribute__((target("avx2"))) size_t FindFolded32(const char* H, std::string_view UpNeedle, size_t& I,
                                                       size_t Last)
{
    const size_t n = UpNeedle.size();
    const char first = UpNeedle[0];
    const char final = UpNeedle[n - 1];
    const TFolded32 f{_mm256_set1_epi8(IsUpperLetter(first) ? static_cast<char>(first | 0x20) : first),
                      _mm256_set1_epi8(IsUpperLetter(first) ? 0x20 : 0),
                      _mm256_set1_epi8(IsUpperLetter(final) ? static_cast<char>(final | 0x20) : final),
                      _mm256_set1_epi8(IsUpperLetter(final) ? 0x20 : 0)};
    // 64 places a turn while they last: most turns have no candidate, which
    // one test of both halves' bits tells.
    for (; I + 64 <= Last + 1; I += 64) {
        uint64_t bits = Candidates32(f, H + I, n) | static_cast<uint64_t>(Candidates32(f, H + I + 32, n)) << 32;
        while (bits != 0) {
            const size_t at = I + static_cast<size_t>(__builtin_ctzll(bits));
            if (MatchesFoldedAt(H + at, UpNeedle))
                return at;
            bits &= bits - 1;
        }
    }
    for (; I + 32 <= Last + 1; I += 32) {
        uint32_t bits = Candidates32(f, H + I, n);
        while (bits != 0) {
            const size_t at = I + static_cast<size_t>(__builtin_ctz(bits));
            if (MatchesFoldedAt(H + at, UpNeedle))
                return at;
            bits &= bits - 1;
        }
    }
    return std::string_view::npos;
}
#endif

} // namespace

size_t FindFolded(std::string_view Hay, std::string_view UpNeedle, size_t From)
{
    const size_t n = UpNeedle.size();
    if (n == 0 || From > Hay.size() || Hay.size() - From < n)
        return std::string_view::npos;
    const char first = UpNeedle[0];
    const bool letter = IsUpperLetter(first);
    const size_t last = Hay.size() - n;
    const char* h = Hay.data();
    size_t i = From;
#ifdef CORVANE_FOLDED_AVX2
    if (HasAvx2()) {
        const size_t at = FindFolded32(h, UpNeedle, i, last);
        if (at != std::string_view::npos)
            return at;
    }
#endif
#ifdef __SSE2__
    // 16 places at a time, each a candidate only where both the needle's
    // first and its last byte stand (a page has few such pairs, far fewer
    // than bytes equal to the first alone).
    const TFoldedByte head = FoldedByte(first);
    const TFoldedByte tail = FoldedByte(UpNeedle[n - 1]);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, head.Fold), head.Want),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, tail.Fold), tail.Want));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (bits != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
            if (MatchesFoldedAt(h + at, UpNeedle))
                return at;
            bits &= bits - 1;
        }
    }
#endif
    const char firstLow = letter ? LowCaseAscii(first) : first;
    for (; i <= last; ++i) {
        const char c = h[i];
        if ((c == first || c == firstLow) && MatchesFoldedAt(h + i, UpNeedle))
            return i;
    }
    return std::string_view::npos;
}

size_t FindNoCaseText(std::string_view Hay, std::string_view Needle, size_t From)
{
    return FindFolded(Hay, UpperAscii(Needle), From);
}
