#include "parse/FoldedSearch.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "task/StrLib.h"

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
