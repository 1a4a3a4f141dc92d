/*
 * Converts path texts between backslash and forward slash byte by byte, so a slash already of the
 * target kind is kept and the folder ending is added only once.
 */
#include "platform/LocalPath.h"

std::string NativePathText(const std::string& localText)
{
    if (localText.empty()) return ".";
    std::string s = localText;
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    return s;
}

std::filesystem::path NativePath(const std::string& localText)
{
    return std::filesystem::path(NativePathText(localText));
}

std::string LocalText(const std::filesystem::path& native, bool AsFolder)
{
    std::string s = native.string();
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    if (AsFolder && (s.empty() || s.back() != '\\')) s += '\\';
    return s;
}
