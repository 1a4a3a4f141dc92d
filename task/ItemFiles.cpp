/*
 * Builds an address's file paths by joining text: SplitUrl cuts the address, the directory is
 * compacted in place, and folder, file and transfer path each extend the one before.
 */
#include "task/ItemFiles.h"

namespace {

// Dir without its empty levels: the folders it names on disk.
void DropEmptyLevels(std::string& Dir)
{
    if (Dir.find("\\\\") == std::string::npos && (Dir.empty() || Dir[0] != '\\')) return;
    size_t w = 0;
    for (size_t i = 0; i < Dir.size(); ++i) {
        // Skips a backslash at the start or after a kept one: "\x\" becomes "x\" and "a\\b\"
        // becomes "a\b\".
        if (Dir[i] == '\\' && (w == 0 || Dir[w - 1] == '\\')) continue;
        Dir[w++] = Dir[i];
    }
    Dir.resize(w);
}

} // namespace

std::string SaveRoot(const std::string& SaveDir)
{
    return SaveDir.empty() ? std::string(".\\") : SaveDir;
}

TItemFiles ItemFilesOf(const std::string& SaveDir, const std::string& Url)
{
    TItemFiles f;
    f.Parts = SplitUrl(Url);
    DropEmptyLevels(f.Parts.Dir);
    f.Folder = SaveRoot(SaveDir);
    f.Folder.reserve(f.Folder.size() + f.Parts.Host.size() + 1 + f.Parts.Dir.size());
    f.Folder += f.Parts.Host;
    f.Folder += '\\';
    f.Folder += f.Parts.Dir;
    f.File = f.Folder + f.Parts.FileName;
    f.Transfer = f.File;
    f.Transfer += kTransferSuffix;
    return f;
}
