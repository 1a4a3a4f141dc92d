#include "engine/CookiesApi.h"

#include "platform/BrowserCookies.h"
#include "platform/HttpConnection.h"
#include "task/StrLib.h"
#include "task/UrlLib.h"

namespace {

// The browser's cookie text must fit this buffer with its closing zero byte.
constexpr size_t kSysCookieBuffer = 256;

// The name of a "name=value" line (the text before its first "=").
std::string_view LineName(const std::string& Line)
{
    return std::string_view(Line).substr(0, Line.find('='));
}

} // namespace

void TCookieList::AddCookiePair(const std::string& Pair, const std::string& Host)
{
    const size_t eq = Pair.find('=');
    if (eq == std::string::npos)
        return;
    const std::string name = TrimBlanks(std::string_view(Pair).substr(0, eq));
    const std::string value = TrimBlanks(std::string_view(Pair).substr(eq + 1));

    const size_t host = Find(Host);
    if (host == FHosts.size()) {
        if (value.empty())
            return;
        FHosts.push_back({Host, {}});
    }
    auto& lines = FHosts[host].Lines;
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (!SameTextAscii(LineName(*it), name))
            continue;
        if (value.empty())
            lines.erase(it);
        else
            *it = name + "=" + value;
        return;
    }
    if (!value.empty())
        lines.push_back(name + "=" + value);
}

size_t TCookieList::Find(const std::string& Host) const
{
    size_t i = 0;
    while (i < FHosts.size() && FHosts[i].Host != Host)
        ++i;
    return i;
}

std::vector<std::string> TCookieList::LinesOf(const std::string& Host) const
{
    const size_t h = Find(Host);
    return h < FHosts.size() ? FHosts[h].Lines : std::vector<std::string>();
}

bool TCookieList::Empty() const
{
    for (const auto& h : FHosts)
        if (!h.Lines.empty())
            return false;
    return true;
}

std::string TCookieList::HeaderFor(const std::string& Url) const
{
    std::string out;
    const size_t h = Find(HostOf(Url));
    if (h == FHosts.size())
        return out;
    for (const auto& line : FHosts[h].Lines) {
        if (!out.empty())
            out += "; ";
        out += TrimBlanks(line);
    }
    return out;
}

void LoadSysCookies(const std::string& Url, TCookieList& Cookies)
{
    std::string text = BrowserCookies().CookiesFor(Url);
    // The text ends at its first zero byte, and fails when it does not fit the buffer.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    if (text.empty() || text.size() >= kSysCookieBuffer)
        return;
    text = TrimBlanks(text);
    const std::string host = HostOf(Url);
    size_t start = 0;
    for (size_t sep; (sep = text.find("; ", start)) != std::string::npos; start = sep + 2)
        Cookies.AddCookiePair(text.substr(start, sep - start), host);
    Cookies.AddCookiePair(text.substr(start), host);
}

void SetCookieHeader(THttpConnection& Http, const TCookieList& Cookies, const std::string& Url)
{
    Http.CookieHeader = Cookies.HeaderFor(Url);
    Http.CookieHeaderFor = [&Cookies](const std::string& HopUrl) { return Cookies.HeaderFor(HopUrl); };
}

void ApplySetCookie(const std::string& HeaderLine, const std::string& AnswerUrl, TCookieList& Cookies)
{
    std::string rest = HeaderLine;
    const size_t colon = rest.find(':');
    if (colon != std::string::npos)
        rest.erase(0, colon + 1);
    const size_t semi = rest.find(';');
    if (semi != std::string::npos)
        rest = TrimBlanks(std::string_view(rest).substr(0, semi));
    Cookies.AddCookiePair(rest, HostOf(AnswerUrl));
}

void ApplySetCookies(const std::vector<std::string>& Headers, const std::string& AnswerUrl, TCookieList& Cookies)
{
    for (const auto& line : Headers) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (UpperAscii(TrimBlanks(std::string_view(line).substr(0, colon))) == "SET-COOKIE")
            ApplySetCookie(line, AnswerUrl, Cookies);
    }
}
