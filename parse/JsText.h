#pragma once
// Text helpers of the script link engine that work on views of the page text
// and report how far they walked, so the engine can bound its work per page.
#include <cstddef>
#include <string>
#include <string_view>

#include "parse/JsExpr.h"

// S without its leading and trailing bytes of code 32 or less.
std::string_view TrimView(std::string_view S);
// Length of S before its first ValueStops entry (";", CR LF, ">", ",", LF).
size_t ValueStopCut(std::string_view S);
// A name as the header and call rules keep it: after its last CR LF, blank, "=", TAB.
std::string ReduceName(std::string_view N);

// ParseCallOrAssign on a view of a longer text; ParenBeyond tells that a ")"
// follows somewhere behind the view, so a "(" unclosed inside it still counts.
bool ParseCallOrAssignIn(std::string_view S, bool ParenBeyond, std::string& Name, std::string& Value);
// The text inside the parentheses opened at S[Open]; with a Cap, parentheses
// that do not close within Cap bytes give nothing. Walked: bytes examined.
void ExtractParenthesizedIn(std::string_view S, size_t Open, size_t Cap, std::string& R, size_t* Walked);
// ParseFunctionHeader with the first "(" of S at Open (npos: none).
bool ParseHeaderIn(std::string_view S, size_t Open, size_t Cap, TFunctionRecord& F, size_t* Walked);

// Position of the next call site of Name at or after From: Name as a whole
// identifier (no identifier byte before it, and no "." unless Name is itself
// dotted), followed after blanks by "(" or, with AllowAssign, "=". npos: none.
size_t FindCallSite(std::string_view T, std::string_view Name, size_t From, bool CaseSensitive, bool AllowAssign);
// Case-insensitive find of Sub in T at or after From; npos when none.
size_t FindNoCase(std::string_view T, std::string_view Sub, size_t From);

// First position of one byte at or after a position, for queries whose
// positions do not go back: the answer of the last query is reused, so a
// whole walk over the text costs one scan.
class TNextByte {
public:
    TNextByte(std::string_view T, char C) : FText(T), FChar(C) {}
    size_t Next(size_t From)
    {
        if (FValid && From >= FFrom && (FFound == std::string_view::npos || From <= FFound)) return FFound;
        FFrom = From;
        FFound = From >= FText.size() ? std::string_view::npos : FText.find(FChar, From);
        FValid = true;
        return FFound;
    }

private:
    std::string_view FText;
    char FChar;
    bool FValid = false;
    size_t FFrom = 0;
    size_t FFound = 0;
};
