#include "text/UrlHost.h"

#include <string>

#include "text/StrLib.h"

namespace {

constexpr std::string_view kHttp = "http://";
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxHost = 253;

// The byte tests AllOf takes.
constexpr auto kDigit = [](char c) { return IsDigitAscii(c); };
constexpr auto kHexDigit = [](char c) { return IsDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };

// A template, so that the test of each byte is inlined: the URL rules ask
// for every link.
template <typename TPred>
bool AllOf(std::string_view s, TPred pred)
{
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

// A decimal part of a canonical dotted address: 0-255, no leading zero.
bool IsAddressPart(std::string_view part)
{
    if (part.empty() || part.size() > 3 || !AllOf(part, kDigit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    int v = 0;
    for (char c : part) v = v * 10 + (c - '0');
    return v <= 255;
}

// The labels of a host are walked byte by byte: a host is short, and a
// search call per dot cost more than the walk (every link is tested).
bool IsCanonicalAddress(std::string_view host)
{
    int parts = 0;
    size_t start = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') continue;
        if (!IsAddressPart(host.substr(start, i - start))) return false;
        ++parts;
        start = i + 1;
    }
    return parts == 4;
}

const char* NameRefusal(std::string_view host)
{
    if (host.size() > kMaxHost) return "the host name is longer than 253 bytes";
    size_t start = 0;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') continue;
        if (i == start) return "the host name has an empty label";
        if (i - start > kMaxLabel) return "a label of the host name is longer than 63 bytes";
        start = i + 1;
    }
    if (HostIsNumeric(host) && !IsCanonicalAddress(host))
        return "a numeric host that is not a dotted address of four decimal parts";
    return nullptr;
}

} // namespace

TUrlAuthority ReadAuthority(std::string_view Url)
{
    TUrlAuthority a;
    if (!StartsWithHttp(Url)) return a;
    a.IsHttp = true;
    std::string_view auth = Url.substr(kHttp.size());
    auth = auth.substr(0, auth.find('/'));
    const size_t colon = auth.find(':');
    a.Host = auth.substr(0, colon);
    if (colon != std::string_view::npos) {
        a.HasPort = true;
        a.Port = auth.substr(colon + 1);
    }
    return a;
}

const char* HostRefusal(std::string_view Url)
{
    const TUrlAuthority a = ReadAuthority(Url);
    if (!a.IsHttp) return "not an http:// address";
    if (a.Host.empty()) return "no host";
    for (char c : a.Host)
        if (!IsLetterAscii(c) && !IsDigitAscii(c) && c != '.' && c != '-') return "the host holds characters a host name cannot have";
    if (const char* why = NameRefusal(a.Host)) return why;
    if (a.HasPort) {
        if (a.Port.empty() || a.Port.size() > 5 || !AllOf(a.Port, kDigit)) return "bad port";
        long v = 0;
        for (char c : a.Port) v = v * 10 + (c - '0');
        if (v > 65535) return "bad port";
    }
    return nullptr;
}

bool HostIsPlain(std::string_view Url)
{
    // The answer depends on the authority alone, and the links of a page
    // mostly share one: the last plain authority is kept (one per thread),
    // and an address with the same is plain without the rules again.
    thread_local std::string lastPlain;
    if (!StartsWithHttp(Url)) return false;
    std::string_view auth = Url.substr(kHttp.size());
    auth = auth.substr(0, auth.find('/'));
    if (!lastPlain.empty() && auth == lastPlain) return true;
    if (HostRefusal(Url) != nullptr) return false;
    lastPlain.assign(auth);
    return true;
}

bool HostIsNumeric(std::string_view Host)
{
    std::string_view last = Host.substr(Host.rfind('.') + 1);
    if (last.empty()) return false;
    if (AllOf(last, kDigit)) return true;
    // "0x" alone counts: resolvers read it as 0.
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && AllOf(last.substr(2), kHexDigit);
}
