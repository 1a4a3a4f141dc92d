#pragma once
// Searches of page text without regard to ASCII letter case, comparing the
// page in place (no copy of it is folded). The candidates for a match's first
// byte are found 16 bytes at a time (32 where the processor has AVX2): the
// link passes and the script engine begin most of their work with such a
// search over a whole page.
#include <cstddef>
#include <string_view>

// Position of UpNeedle (already upper-cased) in Hay at or after From, ASCII
// letters of Hay folded; npos when none or UpNeedle is empty.
size_t FindFolded(std::string_view Hay, std::string_view UpNeedle, size_t From);
// The same for a needle in any letter case.
size_t FindNoCaseText(std::string_view Hay, std::string_view Needle, size_t From);
