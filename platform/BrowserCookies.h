#pragma once
// The cookies that the system's web browser holds for a URL. There is no
// browser cookie store to read on this platform: the default source reports
// none; tests install a source of their own.
#include <memory>
#include <string>

class TBrowserCookieSource {
public:
    virtual ~TBrowserCookieSource() = default;
    // The cookies for Url as "name=value; name2=value2", or "" when none.
    virtual std::string CookiesFor(const std::string& Url) = 0;
};

// The source the download threads read; never null.
TBrowserCookieSource& BrowserCookies();
// Installs a source (nullptr puts the default back).
void SetBrowserCookieSource(std::shared_ptr<TBrowserCookieSource> source);
