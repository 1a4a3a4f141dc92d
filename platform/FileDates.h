#pragma once
// File dates as the update rules read and set them: local time, to the even
// second (the resolution of the file dates the update list is compared with).
#include <ctime>
#include <string>

#include "platform/DateTime.h"

// The last-write time of the file at a local path text, rounded down to the
// even second; 0 when there is no such file.
TDateTime FileAge(const std::string& FileName);
// Sets the file's last-write (and access) time; false when it cannot be set.
bool FileSetDate(const std::string& FileName, TDateTime Date);
// Sets the times of an open file; false when they cannot be set.
bool FileSetDateFd(int Fd, TDateTime Date);
