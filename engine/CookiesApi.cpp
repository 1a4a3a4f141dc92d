#include "engine/CookiesApi.h"

#include "platform/BrowserCookies.h"
#include "platform/HttpConnection.h"
#include "text/StrLib.h"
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
    // Only the first "=" splits, so "a=b=c" is the name "a" with the value "b=c".
    const std::string_view name = TrimBlanksView(std::string_view(Pair).substr(0, eq));
    const std::string_view value = TrimBlanksView(std::string_view(Pair).substr(eq + 1));
    if (name.size() + 1 + value.size() > kMaxCookieBytes)
        return;

    auto host = FHosts.find(Host);
    if (host == FHosts.end()) {
        // Removing a cookie of an unknown host must not create an entry: the total limit below
        // counts on every listed host having a line to drop.
        if (value.empty())
            return;
        host = FHosts.emplace(Host, THostCookies()).first;
        host->second.Age = FHostAge.insert(FHostAge.end(), Host);
    }
    THostCookies& cookies = host->second;
    auto& lines = cookies.Lines;
    size_t line = 0;
    while (line < lines.size() && !SameTextAscii(LineName(lines[line]), name))
        ++line;
    if (value.empty()) {
        if (line < lines.size())
            DropLine(cookies, line);
        // May erase the host, which leaves host, cookies and lines dangling, hence the return.
        DropHostIfEmpty(host);
        return;
    }

    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    if (line < lines.size()) {
        cookies.HeaderBytes = cookies.HeaderBytes - lines[line].size() + text.size();
        lines[line] = std::move(text);
    } else {
        // "a=1" and then "b=22" give 3 and 3 + 2 + 4 = 9, the length of "a=1; b=22".
        cookies.HeaderBytes += (lines.empty() ? 0 : 2) + text.size();
        lines.push_back(std::move(text));
        ++FCount;
    }
    FHostAge.splice(FHostAge.end(), FHostAge, cookies.Age);

    // The cookie just set (at line) stays; the oldest others make room.
    size_t i = 0;
    while ((lines.size() > kMaxPerHost || cookies.HeaderBytes > kMaxHostBytes) && i < lines.size()) {
        if (i == line) {
            ++i;
            continue;
        }
        DropLine(cookies, i);
        if (i < line) --line;
    }
    // 3001 cookies at no more than 50 a host need at least 61 hosts, so the front is never the
    // host just moved to the end.
    while (FCount > kMaxCookies) {
        auto oldest = FHosts.find(FHostAge.front());
        DropLine(oldest->second, 0);
        DropHostIfEmpty(oldest);
    }
}

void TCookieList::DropLine(THostCookies& Cookies, size_t Line)
{
    auto& lines = Cookies.Lines;
    // Needs the line's size, so it comes before the erase. One separator goes too unless the line
    // is the only one: dropping "a=1" from "a=1; b=22" leaves 9 - 5 = 4.
    Cookies.HeaderBytes -= lines[Line].size() + (lines.size() > 1 ? 2 : 0);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(Line));
    --FCount;
}

void TCookieList::DropHostIfEmpty(std::unordered_map<std::string, THostCookies>::iterator Host)
{
    if (!Host->second.Lines.empty())
        return;
    // Age is stored in the map entry, so the list node must go first.
    FHostAge.erase(Host->second.Age);
    FHosts.erase(Host);
}

void TCookieList::Clear()
{
    FHosts.clear();
    FHostAge.clear();
    FCount = 0;
}

std::vector<std::string> TCookieList::LinesOf(const std::string& Host) const
{
    const auto h = FHosts.find(Host);
    return h != FHosts.end() ? h->second.Lines : std::vector<std::string>();
}

std::string TCookieList::HeaderFor(const std::string& Url) const
{
    std::string out;
    const auto h = FHosts.find(HostOf(Url));
    if (h == FHosts.end())
        return out;
    out.reserve(h->second.HeaderBytes);
    for (const auto& line : h->second.Lines) {
        if (!out.empty())
            out += "; ";
        out += TrimBlanksView(line);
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
    // With the closing zero counted, 255 bytes pass and 256 do not.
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
    // Without a ";" the text still has its leading blank here; AddCookiePair trims it.
    Cookies.AddCookiePair(rest, HostOf(AnswerUrl));
}

void ApplySetCookies(const std::vector<std::string>& Headers, const std::string& AnswerUrl, TCookieList& Cookies)
{
    for (const auto& line : Headers) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (SameTextAscii(TrimBlanksView(std::string_view(line).substr(0, colon)), "SET-COOKIE"))
            ApplySetCookie(line, AnswerUrl, Cookies);
    }
}
