#pragma once
// The cookies of one download thread: each cookie belongs to one host (the
// host of the answer that set it, or the start page's host for the browser's
// cookies) and is sent only in requests to that host. Used by its own thread
// alone, so it takes no lock.
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class THttpConnection;

class TCookieList {
public:
    // Limits as browsers keep them (RFC 6265 asks for at least 50 cookies a
    // host, 4096 bytes a cookie and 3000 in all), so that no site can grow the
    // list or the Cookie header without end.
    static constexpr size_t kMaxCookieBytes = 4096; // one "name=value"; a longer one is ignored
    static constexpr size_t kMaxPerHost = 50;
    // The Cookie header of one host stays within the 8 KB header line that
    // common servers accept; a longer one would have every request refused.
    static constexpr size_t kMaxHostBytes = 8000;
    static constexpr size_t kMaxCookies = 3000;

    // Stores one "name=value" text under Host (a host as HostOf gives it).
    // A text without "=" is ignored; an empty value removes the name's cookie.
    // Names are compared without regard to ASCII case; a name set again keeps
    // its place and takes the name as last written. Over a limit, the oldest
    // cookies of the host go first; over the total, those of the host that
    // set a cookie least recently.
    void AddCookiePair(const std::string& Pair, const std::string& Host);
    // The host's cookie lines ("name=value"), in the order they were first set.
    std::vector<std::string> LinesOf(const std::string& Host) const;
    // The Cookie header value for a request to Url: the lines of Url's host,
    // each trimmed, joined with "; "; "" when that host has no cookie.
    std::string HeaderFor(const std::string& Url) const;
    // Whether no host holds a cookie.
    bool Empty() const { return FCount == 0; }
    // The cookies of all hosts.
    size_t Count() const { return FCount; }
    void Clear();

private:
    struct THostCookies {
        std::vector<std::string> Lines;
        size_t HeaderBytes = 0; // length of the Cookie header value of Lines
        std::list<std::string>::iterator Age; // the host's place in FHostAge
    };
    void DropLine(THostCookies& Cookies, size_t Line);
    void DropHostIfEmpty(std::unordered_map<std::string, THostCookies>::iterator Host);

    std::unordered_map<std::string, THostCookies> FHosts;
    std::list<std::string> FHostAge; // hosts, the one that set a cookie least recently first
    size_t FCount = 0;
};

// Adds the browser's cookies for the start page Url under Url's host; nothing
// when the browser holds none (or more than the 256-byte buffer takes).
void LoadSysCookies(const std::string& Url, TCookieList& Cookies);

// Before each HEAD and GET: sets Http.CookieHeader to the cookies of Url's host
// ("" when it has none), and makes Http.CookieHeaderFor give every redirect hop
// the cookies of the hop's own host. Cookies must outlive the request.
void SetCookieHeader(THttpConnection& Http, const TCookieList& Cookies, const std::string& Url);

// The Set-Cookie rule for one answer header line ("Set-Cookie: a=1; path=/"):
// the name=value before the first ";" is stored under the host of AnswerUrl,
// the URL that gave the answer (after any redirect the connection followed).
void ApplySetCookie(const std::string& HeaderLine, const std::string& AnswerUrl, TCookieList& Cookies);
// Applies the rule to every line of Headers whose name, upper-cased, is "SET-COOKIE".
void ApplySetCookies(const std::vector<std::string>& Headers, const std::string& AnswerUrl, TCookieList& Cookies);
