#include "platform/LocalPath.h"

std::filesystem::path NativePath(const std::string& localText)
{
    if (localText.empty()) return std::filesystem::path(".");
    std::string s = localText;
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    return std::filesystem::path(s);
}
