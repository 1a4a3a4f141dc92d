#include "text/UrlHost.h"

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

bool IsCanonicalAddress(std::string_view host)
{
    int parts = 0;
    while (true) {
        const size_t dot = host.find('.');
        if (!IsAddressPart(host.substr(0, dot))) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

const char* NameRefusal(std::string_view host)
{
    if (host.size() > kMaxHost) return "the host name is longer than 253 bytes";
    std::string_view rest = host;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty()) return "the host name has an empty label";
        if (label.size() > kMaxLabel) return "a label of the host name is longer than 63 bytes";
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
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
    return HostRefusal(Url) == nullptr;
}

bool HostIsNumeric(std::string_view Host)
{
    std::string_view last = Host.substr(Host.rfind('.') + 1);
    if (last.empty()) return false;
    if (AllOf(last, kDigit)) return true;
    // "0x" alone counts: resolvers read it as 0.
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && AllOf(last.substr(2), kHexDigit);
}
