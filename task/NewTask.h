#pragma once
// Making a new task from a start address typed by the user: the rules that the
// New task and Single page commands share.
#include <memory>
#include <stdexcept>
#include <string>

#include "task/Task.h"

// A start address that cannot become a task; the message is shown to the user.
class EBadStartUrl : public std::runtime_error {
public:
    explicit EBadStartUrl(const std::string& message) : std::runtime_error(message) {}
};

// A task file path that no save could write; the message is shown to the user.
class EBadTaskFile : public std::runtime_error {
public:
    explicit EBadTaskFile(const std::string& message) : std::runtime_error(message) {}
};

// The start item: the address as typed, without its fragment, state waiting,
// depth 0, referrer 0, resolving against its own URL. Raises EBadStartUrl for
// an address the program cannot fetch as it stands: one that is not a plain
// "http://" address (see HostIsPlain) or is longer than a record keeps (a cut
// address would fetch another page). The message shows the address with its
// password hidden.
TTaskItem MakeStartItem(const std::string& Typed);

// The address as typed with the password of its "user:password@" replaced by
// "***"; unchanged when it carries none.
std::string HiddenPassword(const std::string& Typed);

// The task file name proposed for a start address: its host (behind a
// "user:password@", before a port) + Ext.
std::string TaskFileNameFor(const std::string& StartUrl, const std::string& Ext = ".crv");

// Refuses (EBadTaskFile, naming the folder and why) a task file path, a local
// path text, that no save could write: an empty name, a folder (a name ending
// in "\" or naming a folder), or a file in a folder where no file can be made
// (read-only, or missing and not makeable). The missing folders are made, as
// the save would make them, and a file is made and removed in the folder.
void CheckTaskFilePath(const std::string& Path);

struct TNewTaskSettings {
    int32_t Level = -1;
    int32_t PageLink = 1;
    int32_t Filetype = 1;
    bool PicAnyWhere = false;
};

// A new task whose item 0 is the start item of Typed, saved as SaveDir +
// FileName (SaveDir ends in "\"), with its copies of the settings.
std::unique_ptr<TTask> MakeNewTask(const std::string& Typed, const std::string& SaveDir, const std::string& FileName,
                                   const TNewTaskSettings& Settings);
