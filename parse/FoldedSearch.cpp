#include "parse/FoldedSearch.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "task/StrLib.h"

namespace {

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
    const bool letter = first >= 'A' && first <= 'Z';
    const size_t last = Hay.size() - n;
    const char* h = Hay.data();
    size_t i = From;
#ifdef __SSE2__
    // A letter is compared with its 0x20 bit set, which only its two cases have.
    const __m128i want = _mm_set1_epi8(letter ? static_cast<char>(first | 0x20) : first);
    const __m128i fold = _mm_set1_epi8(letter ? 0x20 : 0);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(chunk, fold), want)));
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
