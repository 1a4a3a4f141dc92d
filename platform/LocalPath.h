#pragma once
// The program writes local paths as text with levels separated by "\" (the form
// the task file and every path rule use). This is the one place where such a
// text becomes a path of the file system; every file-system call goes through it.
#include <filesystem>
#include <string>

// "a\b\c.htm" -> a/b/c.htm; ".\x" -> ./x; "" -> "." (the current folder).
// Bytes are kept as they are: names are byte strings in the system code page.
std::filesystem::path NativePath(const std::string& localText);
// The same native path as a plain text, for the system calls that take one:
// no path object is built and split into its levels.
std::string NativePathText(const std::string& localText);
// The inverse: a native path as a local path text; a folder (AsFolder) ends in "\".
std::string LocalText(const std::filesystem::path& native, bool AsFolder = true);
