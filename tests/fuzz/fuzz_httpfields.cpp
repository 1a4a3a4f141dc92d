// The answer fields a server controls: a Location value resolved against the
// URL of the hop it came from, and a Last-Modified value. The input is the
// Location and the base separated by the first newline. A resolved reference
// that is not absolute keeps the base's scheme and host; a date is either
// refused or a real instant; the connection refuses a redirect target exactly
// when the URL rules call its host not plain (or it holds a blank or control
// byte), so that both read every host alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HttpConnection.h"
#include "text/UrlHost.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string location = input.substr(0, nl);
    const std::string base = nl == std::string::npos ? "http://h.com/a/b.htm" : input.substr(nl + 1);

    const std::string resolved = ResolveLocation(location, base);
    const std::string host(ReadAuthority(base).Host);
    const bool relative = !location.empty() && (location[0] == '/' || location[0] == '?' || location[0] == '#') &&
                          location.compare(0, 2, "//") != 0;
    if (relative && !host.empty() && base.find_first_of("?#") == std::string::npos)
        Check(ReadAuthority(resolved).Host == host);

    for (const std::string& url : {resolved, "http://" + location}) {
        bool blank = false;
        for (char c : url) blank = blank || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        const std::string why = UrlRefusal(url);
        if (!HostIsPlain(url) || blank)
            Check(!why.empty());
        else
            Check(why.find("read differently") == std::string::npos);
    }

    const std::time_t t = ParseHttpDate(location);
    Check(t == -1 || (t >= -2208988800LL && t < 253402300800LL)); // 1900 to 9999
    return 0;
}
