#pragma once
// Writes and removes files inside one trusted folder (the program folder). A
// name is a relative path with "/" between its levels; it is resolved level by
// level from the folder, and no level may be empty, "." or "..", or a symbolic
// link: so no write or removal leaves the folder and none follows a link.
// WriteFileBelow raises EInOutError.
#include <string>

#include "platform/DateTime.h"

// Writes Data under a fresh name in the target's folder and renames it over
// Name, so a reader sees the old file or the new one whole; a symbolic link at
// Name is replaced, never followed. The file gets the last-write time Date
// (unless Date is 0) and the permission bits of Replaces, a further name in
// the same folder (the file this one is to replace later): NewMode when that
// does not exist. When Replaces is a folder the write is refused.
void WriteFileBelow(const std::string& Root, const std::string& Name, const std::string& Data, TDateTime Date,
                    const std::string& Replaces, unsigned NewMode = 0644);
// Removes the file Name (never a folder; a symbolic link itself, not what it
// points to). True when it was removed or was not there.
bool RemoveFileBelow(const std::string& Root, const std::string& Name) noexcept;
