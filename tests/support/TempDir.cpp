/*
 * Makes a unique folder with mkdtemp, which needs a writable buffer to fill in, and stores its
 * path twice: native "/tmp/x" becomes local "\tmp\x\". Errors during removal are ignored.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

TTempDir::TTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    FNative = buf.data();
    FLocal = FNative;
    for (char& c : FLocal) {
        if (c == '/') c = '\\';
    }
    FLocal += '\\';
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(FNative, ec);
}
