#pragma once
// The cookies of one download thread: each cookie belongs to one host (the
// host of the answer that set it, or the start page's host for the browser's
// cookies) and is sent only in requests to that host. Used by its own thread
// alone, so it takes no lock.
#include <string>
#include <vector>

class THttpConnection;

class TCookieList {
public:
    // Stores one "name=value" text under Host (a host as HostOf gives it).
    // A text without "=" is ignored; an empty value removes the name's cookie.
    // Names are compared without regard to ASCII case; a name set again keeps
    // its place and takes the name as last written.
    void AddCookiePair(const std::string& Pair, const std::string& Host);
    // The host's cookie lines ("name=value"), in the order they were first set.
    std::vector<std::string> LinesOf(const std::string& Host) const;
    // The Cookie header value for a request to Url: the lines of Url's host,
    // each trimmed, joined with "; "; "" when that host has no cookie.
    std::string HeaderFor(const std::string& Url) const;
    // Whether no host holds a cookie.
    bool Empty() const;
    void Clear() { FHosts.clear(); }

private:
    struct THostCookies {
        std::string Host;
        std::vector<std::string> Lines;
    };
    // The index of Host's entry in FHosts; FHosts.size() when it has none.
    size_t Find(const std::string& Host) const;

    std::vector<THostCookies> FHosts;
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
