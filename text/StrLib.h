#pragma once
// Searching and cutting routines shared by the URL rules, the link scanner, the
// script evaluator and the online upgrade. Texts are byte strings; positions
// count bytes from 1 and 0 means not found. Case-insensitive comparisons fold
// only the ASCII letters a-z onto A-Z; every other byte (0x80-0xFF included)
// must be equal.
#include <string>
#include <string_view>

// The byte with ASCII letters folded to upper case.
inline char UpCaseAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char LowCaseAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
// Whether s begins with prefix, ASCII letters folded.
bool StartsTextAscii(std::string_view s, std::string_view prefix);
// Whether s ends with suffix, ASCII letters folded.
bool EndsTextAscii(std::string_view s, std::string_view suffix);

// A byte of code 32 or less (0x80-0xFF are ordinary bytes, never blanks).
inline bool IsBlankByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}
// s without its leading and trailing bytes of code 32 or less.
std::string TrimBlanks(std::string_view s);
// The same as a view into s.
std::string_view TrimBlanksView(std::string_view s);

inline bool IsDigitAscii(char c)
{
    return c >= '0' && c <= '9';
}
inline bool IsLetterAscii(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 1-based position of the first occurrence of Sub in S, letter case counting; 0 when none.
int Pos(std::string_view Sub, std::string_view S);
// Last occurrence of Sub in S, letter case counting (occurrences may overlap); 0 when none.
int LastPos(std::string_view Sub, std::string_view S);
// First occurrence of Sub in S at or after Start, ASCII case folded; 0 when none.
// An empty Sub is found at position 1.
int PosNoCase(std::string_view Sub, std::string_view S, int Start = 1);
// The first exact occurrence of Old is replaced by New; after it, every further
// occurrence in any letter case, searched right after the inserted text.
std::string ReplaceAll(const std::string& S, const std::string& Old, const std::string& New);
// The text between Open and Close (Close searched from the start of S).
std::string ExtractBetween(const std::string& S, const std::string& Open, const std::string& Close);
std::string ExtractBetweenNoCase(const std::string& S, const std::string& Open, const std::string& Close);
// Token := text of S before the first Delimiter (all of S when none); with Cut,
// S loses that text and the Delimiter (or becomes empty).
void SplitToken(std::string& S, const std::string& Delimiter, bool Cut, std::string& Token);
