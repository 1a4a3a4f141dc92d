#include "parse/JsText.h"

#include <algorithm>

#include "parse/FoldedSearch.h"
#include "text/StrLib.h"

std::string_view TrimView(std::string_view S)
{
    size_t b = 0, e = S.size();
    while (b < e && IsBlankByte(S[b])) ++b;
    while (e > b && IsBlankByte(S[e - 1])) --e;
    return S.substr(b, e - b);
}

size_t ValueStopCut(std::string_view S)
{
    // Cutting at each stop in turn ends at the leftmost of them, so one walk that returns at the
    // first hit gives the same length. A CR counts only with an LF behind it.
    for (size_t i = 0; i < S.size(); ++i) {
        const char c = S[i];
        if (c == ';' || c == '>' || c == ',' || c == '\n') return i;
        if (c == '\r' && i + 1 < S.size() && S[i + 1] == '\n') return i;
    }
    return S.size();
}

std::string ReduceName(std::string_view N)
{
    // Each cut works on what the one before it left: "x=function go" is already down to "go" after
    // the blank.
    size_t p = N.rfind("\r\n");
    if (p != std::string_view::npos) N = N.substr(p + 2);
    p = N.rfind(' ');
    if (p != std::string_view::npos) N = N.substr(p + 1);
    p = N.rfind('=');
    if (p != std::string_view::npos) N = N.substr(p + 1);
    p = N.rfind('\t');
    if (p != std::string_view::npos) N = N.substr(p + 1);
    return std::string(N);
}

bool ParseCallOrAssignIn(std::string_view S, bool ParenBeyond, std::string& Name, std::string& Value)
{
    Name.clear();
    Value.clear();
    const size_t P = S.find('(');
    const size_t Q = S.find('=');
    if (P == std::string_view::npos && Q == std::string_view::npos) return false;
    std::string_view V, N;
    // Whichever of "(" and "=" comes first decides: "go('a=b')" is a call with the value 'a=b',
    // while "x=f(1)" is an assignment with the value f(1).
    if (P != std::string_view::npos && (Q == std::string_view::npos || Q > P)) {
        const size_t Close = S.find(')');
        if (Close != std::string_view::npos) {
            if (P + 1 < Close) V = S.substr(P + 1, Close - P - 1);
        } else if (ParenBeyond) {
            V = S.substr(P + 1);
        }
        N = S.substr(0, P);
    } else {
        V = S.substr(Q + 1);
        N = S.substr(0, Q);
    }
    V = V.substr(0, ValueStopCut(V));
    if (V.empty()) return false;
    Name = ReduceName(N);
    Value = std::string(V);
    return !Name.empty();
}

void ExtractParenthesizedIn(std::string_view S, size_t Open, size_t Cap, std::string& R, size_t* Walked)
{
    R.clear();
    if (Walked) *Walked = 0;
    if (Open == std::string_view::npos || Open >= S.size()) return;
    // A Cap of npos means no limit; it is kept out of the sum, which would wrap around.
    const size_t Limit = Cap == std::string_view::npos ? S.size() : std::min(S.size(), Open + 1 + Cap);
    size_t Depth = 1;
    size_t KeptAtBracket = 0; // result length at the last bracket
    size_t i = Open + 1;
    for (; i < Limit && Depth > 0; ++i) {
        const char c = S[i];
        if (c == '(' || c == ')') {
            Depth += c == '(' ? 1 : -1;
            KeptAtBracket = R.size();
        } else {
            R += c;
        }
    }
    if (Walked) *Walked = i - Open;
    if (Depth == 0) return;
    if (Limit < S.size()) {
        R.clear(); // not closed within the cap: not taken
        return;
    }
    // No bracket left: the text behind the last one is not part of the
    // result, and each open level takes one more byte off its end.
    R.resize(KeptAtBracket);
    // For "(a,b(cd" Depth is 2 and "a,b" was kept at the last bracket, so two more bytes go and
    // "a" remains. The test keeps the unsigned subtraction from wrapping.
    R.resize(R.size() > Depth ? R.size() - Depth : 0);
}

bool ParseHeaderIn(std::string_view S, size_t Open, size_t Cap, TFunctionRecord& F, size_t* Walked)
{
    F.Name.clear();
    F.Paras.clear();
    std::string I;
    ExtractParenthesizedIn(S, Open, Cap, I, Walked);
    // Empty brackets give no header. This also ends the case where Open is npos, before Open is
    // used to cut the name.
    if (I.empty()) return false;
    std::string N = ReduceName(S.substr(0, Open));
    if (N.empty()) return false;
    TParas Paras;
    size_t From = 0;
    while (true) {
        const size_t Comma = I.find(',', From);
        if (Comma == std::string::npos) {
            // An empty last argument is dropped, but empty ones between commas stay so that
            // positions still match: "a,,b" gives three entries, "a," gives one.
            std::string Last = TrimBlanks(std::string_view(I).substr(From));
            if (!Last.empty()) Paras.push_back(std::move(Last));
            break;
        }
        Paras.push_back(TrimBlanks(std::string_view(I).substr(From, Comma - From)));
        if (Paras.size() > kMaxArgs) return false;
        From = Comma + 1;
    }
    if (Paras.size() > kMaxArgs) return false;
    F.Name = std::move(N);
    F.Paras = std::move(Paras);
    return true;
}

namespace {

bool IsIdentByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

} // namespace

size_t FindNoCase(std::string_view T, std::string_view Sub, size_t From)
{
    if (Sub.empty() || From >= T.size()) return std::string_view::npos;
    return FindNoCaseText(T, Sub, From);
}

size_t FindCallSite(std::string_view T, std::string_view Name, size_t From, bool CaseSensitive, bool AllowAssign)
{
    if (Name.empty()) return std::string_view::npos;
    const bool Dotted = Name.find('.') != std::string_view::npos;
    while (From < T.size()) {
        const size_t K = CaseSensitive ? T.find(Name, From) : FindNoCase(T, Name, From);
        if (K == std::string_view::npos) return K;
        From = K + 1;
        if (K > 0) {
            const char Before = T[K - 1];
            if (IsIdentByte(Before) || (Before == '.' && !Dotted)) continue;
        }
        // A longer identifier needs no test of its own: with "go" in "gone(" the byte behind the
        // match is "n", neither "(" nor "=".
        size_t After = K + Name.size();
        while (After < T.size() && IsBlankByte(T[After])) ++After;
        if (After < T.size() && (T[After] == '(' || (AllowAssign && T[After] == '='))) return K;
    }
    return std::string_view::npos;
}
