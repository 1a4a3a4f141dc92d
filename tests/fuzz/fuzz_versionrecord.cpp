// Version record reader: any bytes give a version or 0.0.0.0 without reading
// outside them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TFileVersion v = ReadVersionRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (VersionText(v).empty()) std::abort();
    return 0;
}
