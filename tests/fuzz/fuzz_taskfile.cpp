// Task file loader: any bytes either load or are refused with EInOutError. A
// file that loads is used the way a run uses it, and must save to bytes that
// load again and save unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Errors.h"
#include "task/Task.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TTask t;
    try {
        t.LoadFromBytes(bytes, "fuzz.crv");
    } catch (const EInOutError&) {
        Check(t.GetCount() == 0);
        return 0;
    }
    const int32_t n = t.GetCount();
    for (int32_t i = 0; i < n; ++i) {
        const std::string url = t.GetUrl(i);
        if (t.IsUrl(i)) Check(t.FindUrl(url) == t.FindUrlInTree(url));
        const int32_t f = t.FinalIndex(i);
        Check(f >= 0 && f < n);
        t.GetFinalUrl(i);
        const TTaskItem it = t.GetItem(i);
        t.GetUrl(it.ReferId);
        std::string final;
        t.ResolveUrl(url, final);
    }
    const int32_t percent = t.UpdateStatistics();
    Check(percent >= 0 && percent <= 100);
    for (const TDirEntry& e : t.FDirs) t.DirAllowed("http://h/" + e.Dir.Get() + "x.htm", "http://h/s/index.htm");

    const std::string saved = t.SaveToBytes();
    TTask again;
    again.LoadFromBytes(saved, "fuzz.crv");
    Check(again.SaveToBytes() == saved);

    // The loaded tree takes new addresses, and finds them.
    if (n >= 2) {
        TTaskItem rec = ZeroItem();
        rec.Url.Set("http://h/s/new.htm");
        const int32_t r = again.FindOrAddUrl(rec);
        Check(r >= 0 && again.FindUrl("http://h/s/new.htm") == r && again.FindUrlInTree("http://h/s/new.htm") == r);
        again.SetRedirect(0, "http://h/s/other.htm", TRedirectPhase::Transfer);
        TTask third;
        third.LoadFromBytes(again.SaveToBytes(), "fuzz.crv");
    }
    return 0;
}
