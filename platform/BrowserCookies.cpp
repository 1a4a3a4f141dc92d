#include "platform/BrowserCookies.h"

#include <mutex>
#include <vector>

namespace {

// No browser cookie store to read here: every URL has no cookies.
class TNoBrowserCookies : public TBrowserCookieSource {
public:
    std::string CookiesFor(const std::string&) override { return std::string(); }
};

struct TSourceSlot {
    std::mutex Lock;
    std::shared_ptr<TBrowserCookieSource> Current = std::make_shared<TNoBrowserCookies>();
    // BrowserCookies() hands out a reference, so a source that is replaced
    // while a thread may still be reading it is kept until the program ends.
    std::vector<std::shared_ptr<TBrowserCookieSource>> Retired;
};

TSourceSlot& Slot()
{
    static TSourceSlot slot;
    return slot;
}

} // namespace

TBrowserCookieSource& BrowserCookies()
{
    TSourceSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    return *slot.Current;
}

void SetBrowserCookieSource(std::shared_ptr<TBrowserCookieSource> source)
{
    TSourceSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    slot.Retired.push_back(slot.Current);
    slot.Current = source ? std::move(source) : std::make_shared<TNoBrowserCookies>();
}
