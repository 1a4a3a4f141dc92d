#include "text/StrLib.h"

std::string UpperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = UpCaseAscii(c);
    return r;
}

std::string LowerAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = LowCaseAscii(c);
    return r;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpCaseAscii(a[i]) != UpCaseAscii(b[i])) return false;
    }
    return true;
}

bool StartsTextAscii(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

bool EndsTextAscii(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && SameTextAscii(s.substr(s.size() - suffix.size()), suffix);
}

std::string TrimBlanks(std::string_view s)
{
    return std::string(TrimBlanksView(s));
}

std::string_view TrimBlanksView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlankByte(s[b])) ++b;
    while (e > b && IsBlankByte(s[e - 1])) --e;
    return s.substr(b, e - b);
}

int Pos(std::string_view Sub, std::string_view S)
{
    if (Sub.empty()) return 0;
    const size_t p = S.find(Sub);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int LastPos(std::string_view Sub, std::string_view S)
{
    if (Sub.empty() || Sub.size() > S.size()) return 0;
    const size_t p = S.rfind(Sub);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int PosNoCase(std::string_view Sub, std::string_view S, int Start)
{
    if (Sub.empty()) return 1;
    if (Start < 1) Start = 1;
    if (Sub.size() > S.size()) return 0;
    const size_t last = S.size() - Sub.size();
    const char first = UpCaseAscii(Sub[0]);
    for (size_t i = static_cast<size_t>(Start) - 1; i <= last; ++i) {
        if (UpCaseAscii(S[i]) != first) continue;
        size_t k = 1;
        while (k < Sub.size() && UpCaseAscii(S[i + k]) == UpCaseAscii(Sub[k])) ++k;
        if (k == Sub.size()) return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string ReplaceAll(const std::string& S, const std::string& Old, const std::string& New)
{
    if (Old == New || Old.empty()) return S;
    size_t p = S.find(Old);
    if (p == std::string::npos) return S;
    std::string out;
    out.reserve(S.size());
    size_t copied = 0;
    while (p != std::string::npos) {
        out.append(S, copied, p - copied);
        out += New;
        copied = p + Old.size();
        const int next = PosNoCase(Old, S, static_cast<int>(copied) + 1);
        p = next == 0 ? std::string::npos : static_cast<size_t>(next) - 1;
    }
    out.append(S, copied, std::string::npos);
    return out;
}

namespace {

std::string Between(const std::string& S, const std::string& Open, const std::string& Close, bool noCase)
{
    const int a = noCase ? PosNoCase(Open, S, 1) : Pos(Open, S);
    if (a == 0 || Open.empty()) return std::string();
    const int b = noCase ? (Close.empty() ? 0 : PosNoCase(Close, S, 1)) : Pos(Close, S);
    const int from = a + static_cast<int>(Open.size());
    if (from < b) return S.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(b - from));
    return std::string();
}

} // namespace

std::string ExtractBetween(const std::string& S, const std::string& Open, const std::string& Close)
{
    return Between(S, Open, Close, false);
}

std::string ExtractBetweenNoCase(const std::string& S, const std::string& Open, const std::string& Close)
{
    return Between(S, Open, Close, true);
}

void SplitToken(std::string& S, const std::string& Delimiter, bool Cut, std::string& Token)
{
    const size_t p = Delimiter.empty() ? std::string::npos : S.find(Delimiter);
    if (p == std::string::npos) {
        Token = S;
        if (Cut) S.clear();
        return;
    }
    Token = S.substr(0, p);
    if (Cut) S.erase(0, p + Delimiter.size());
}
