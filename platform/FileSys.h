#pragma once
// File-system calls on local path texts ("\"-separated, see LocalPath.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"

[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] bool DirectoryExists(const std::string& path);
// Creates one folder; false when it could not be made (an existing folder is true).
[[nodiscard]] bool CreateDir(const std::string& path);
[[nodiscard]] bool DeleteFileAt(const std::string& path);
// Renames over an existing target in one step (the old target is replaced atomically).
[[nodiscard]] bool RenameFileAt(const std::string& from, const std::string& to);
// Gives the file from a second name (a hard link); false when the file system cannot.
[[nodiscard]] bool HardLinkFileAt(const std::string& from, const std::string& to);
// Size of a file in bytes, -1 when there is none.
[[nodiscard]] int64_t FileSizeAt(const std::string& path);
// The file's modification time as a day count, 0 when there is no file.
[[nodiscard]] TDateTime FileDateAt(const std::string& path);
// Sets the modification time; false when the file cannot be changed.
[[nodiscard]] bool SetFileDateAt(const std::string& path, TDateTime date);
// Free bytes for the user on the drive that holds path, -1 when unknown.
[[nodiscard]] int64_t DiskFreeBytes(const std::string& path);
// Below this many free bytes a disk counts as full: runs stop rather than fill it.
constexpr int64_t kMinFreeDiskBytes = 104857600;

// Reads a whole file; raises EInOutError naming the file.
[[nodiscard]] std::string ReadWholeFile(const std::string& path);
// Reads a whole file of at most maxBytes into data; false (data empty) when
// the file is larger. Raises EInOutError naming the file.
[[nodiscard]] bool ReadFileUpTo(const std::string& path, int64_t maxBytes, std::string& data);
// Writes data over the start of an existing file and cuts the file to its
// length. The file keeps its blocks: emptying it first would have the file
// system push it out to the disk when it is closed. EInOutError on failure.
void OverwriteFile(const std::string& path, const std::string& data);

// The temporary beside path that a replacing write of path fills before it
// renames it into place: path + ".&new". The URL rules make "&" end a level of
// every local name, so no address maps to a temporary.
[[nodiscard]] std::string TemporaryOf(const std::string& path);

// One replacing write of a file: the data go to the file's temporary, which
// the writer holds locked from the moment it takes it to its rename, so the
// file is never seen half written. A second writer of the same file (thread
// or process) waits for the first. The temporary that a writer left behind
// when it ended early (nobody holds its lock) is taken over and so replaced.
// Every failure raises EInOutError naming the file; path is then untouched.
class TReplacingWrite {
public:
    explicit TReplacingWrite(const std::string& path);
    // Without Commit the temporary is removed.
    ~TReplacingWrite();
    TReplacingWrite(const TReplacingWrite&) = delete;
    TReplacingWrite& operator=(const TReplacingWrite&) = delete;

    void Write(const std::string& data);
    // Puts the data on the disk before the rename (fsync).
    void Sync();
    // Renames the temporary over the file.
    void Commit();

private:
    // Cuts the temporary to the bytes written (one taken over may be longer).
    void CutToWritten();

    std::string FPath;
    std::string FTemp;
    int FFd = -1;
    uint64_t FWritten = 0;
    bool FCommitted = false;
};

// Writes data to the file's temporary and renames it over path, without a
// sync of its own: the next SyncFileSystem of its file system makes it durable.
void WriteFileReplacing(const std::string& path, const std::string& data);
// Removes the temporary of path when no writer holds it: one whose writer
// ended before its rename.
void RemoveStaleTemporary(const std::string& path);
// Removes the temporaries of path in the form that earlier versions' replacing
// writes used, path + ".~PID.N.new", whose writer (process PID) no longer runs.
void RemoveOldStaleTemporaries(const std::string& path);
// The names of the entries of folder that contain Mark, folders left out
// (entries whose type the file system does not tell are given); none when the
// folder cannot be read. One pass over the folder's entries.
[[nodiscard]] std::vector<std::string> NamesContaining(const std::string& folder, char Mark);
// One sync of the whole file system that holds folder (syncfs): every file
// written there so far is on the disk once it returns. EInOutError on failure.
void SyncFileSystem(const std::string& folder);
// Why no file can be written in folder, as a save there would write one: makes
// the folder and the missing ones above it, then creates and removes a file of
// its own in it. "" when that worked; else the system's reason. The probe is
// the truth for whoever runs it: permission bits say nothing to root, and a
// read-only mount refuses everyone. An empty folder is the current one.
[[nodiscard]] std::string FolderWriteProblem(const std::string& folder);
// The folder part of a local path text, up to and including its last "\" ("" if none).
[[nodiscard]] std::string ExtractFileDir(const std::string& path);
