#include "task/ItemFiles.h"

std::string SaveRoot(const std::string& SaveDir)
{
    return SaveDir.empty() ? std::string(".\\") : SaveDir;
}

TItemFiles ItemFilesOf(const std::string& SaveDir, const std::string& Url)
{
    TItemFiles f;
    f.Parts = SplitUrl(Url);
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
