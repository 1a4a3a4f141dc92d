#pragma once
// File-system calls on local path texts ("\"-separated, see LocalPath.h).
#include <cstdint>
#include <string>

#include "platform/DateTime.h"

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one folder; false when it could not be made (an existing folder is true).
bool CreateDir(const std::string& path);
bool DeleteFileAt(const std::string& path);
// Renames over an existing target in one step (the old target is replaced atomically).
bool RenameFileAt(const std::string& from, const std::string& to);
// Gives the file from a second name (a hard link); false when the file system cannot.
bool HardLinkFileAt(const std::string& from, const std::string& to);
// Size of a file in bytes, -1 when there is none.
int64_t FileSizeAt(const std::string& path);
// The file's modification time as a day count, 0 when there is no file.
TDateTime FileDateAt(const std::string& path);
// Sets the modification time; false when the file cannot be changed.
bool SetFileDateAt(const std::string& path, TDateTime date);
// Free bytes for the user on the drive that holds path, -1 when unknown.
int64_t DiskFreeBytes(const std::string& path);
// Below this many free bytes a disk counts as full: runs stop rather than fill it.
constexpr int64_t kMinFreeDiskBytes = 104857600;

// Reads a whole file; raises EInOutError naming the file.
std::string ReadWholeFile(const std::string& path);
// Writes data under a temporary name in the same folder, flushes it to disk
// and renames it over path; on failure path is untouched and EInOutError is raised.
void WriteFileReplacing(const std::string& path, const std::string& data);
// The folder part of a local path text, up to and including its last "\" ("" if none).
std::string ExtractFileDir(const std::string& path);
