#pragma once
// The files of one address below a task's save folder: its local file, the
// folder that holds it and its transfer file. Every part of the program that
// touches these files takes their paths from here.
//
// The paths are canonical: an empty level of the local path rule's Dir
// ("//x/a.htm" gives "\x\", "/a///b/" gives "a\\b\") names no folder on disk,
// so it is dropped here, as the relative links drop it. Two addresses whose
// files are one file on disk therefore have equal path texts, which the path
// claims and the redirect stubs compare.
//
// The transfer file is the local file's name followed by kTransferSuffix. The
// local path rule turns "&" into a folder level, so no address has a local
// file (or folder) of that name: a transfer never writes over another
// address's file, and one local file has exactly one transfer file.
#include <string>
#include <string_view>

#include "task/UrlLib.h"

inline constexpr std::string_view kTransferSuffix = "&part";

struct TItemFiles {
    TUrlParts Parts;      // as SplitUrl gives them, but Dir without empty levels
    std::string Folder;   // save folder + Host + "\" + Dir
    std::string File;     // Folder + FileName
    std::string Transfer; // File + kTransferSuffix
};

// The folder that local paths start from: SaveDir, or ".\" (the current
// folder) when the task has none.
std::string SaveRoot(const std::string& SaveDir);
// The files of Url below SaveDir.
TItemFiles ItemFilesOf(const std::string& SaveDir, const std::string& Url);
