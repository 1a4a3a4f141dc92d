#pragma once
// Deleting a directory tree inside a root folder without ever leaving it.
// Every level is opened by handle, one name at a time, with opens that refuse
// to follow a symbolic link, and every entry is deleted relative to its
// directory's handle: a symbolic link is deleted as a link and never entered.
// The walk keeps no recursion and no path text per level: it holds each level's
// name, device and inode and the names still to handle there, and keeps the
// handles of only the deepest few levels open; a level above them is opened
// again through ".." and must be the folder recorded. While it deletes it checks
// now and then that the folder it works in is still inside the root (the
// chain of ".." up to the root, level by level, device and inode), and ends
// when a folder of the tree was moved away. Paths in and out are local path texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

// The walk's reports. All run on the walking thread, between two entries.
struct TDeleteTreeHooks {
    // A file or symbolic link was deleted; Path is its directory's text + "\" + its name.
    std::function<void(const std::string& Path)> FileDeleted;
    // A directory whose entries have all been examined, and why removing it
    // then failed (the system's error; none when it was removed). It fails
    // while anything is left inside.
    std::function<void(const std::string& Dir, std::error_code Error)> DirDone;
    // Asked before each entry that would be entered or deleted; true ends the
    // walk: each level then returns without removing its directory or reporting it.
    std::function<bool()> Stopped;
};

// The paths of the reports are shown whole up to this many bytes. A longer
// one (the system names no folder by a path that long) is shown as its first
// levels, "\…", and its last levels, each side at most half of it, so that a
// report costs the same at any depth; its deleted folder's text and its own
// name are always kept.
constexpr size_t kReportPathMax = 1024;

enum class TDeleteTreeResult {
    Walked,  // the tree was walked (to its end, or until Stopped)
    Missing, // Dir does not exist or is not a directory: nothing was touched
    Refused, // Dir is not strictly inside Root, or a level on the way to it is a
             // symbolic link or another file system: nothing was touched
    Changed, // Dir is no longer the folder confirmed: nothing was touched
    Moved,   // during the walk a folder of the tree was moved or renamed, or
             // could not be shown to be still inside Root: the walk ended there
             // (nothing more deleted, no further report)
};

// Which folder a path names at one moment (its file system and inode), so
// that a deletion confirmed for it touches no other folder put in its place.
struct TDirIdentity {
    bool Found = false; // false: the walk would find no folder there
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    bool operator==(const TDirIdentity&) const = default;
};
// The folder Dir names now, reached from Root as DeleteDirTree reaches it.
TDirIdentity DirIdentityOf(const std::string& Root, const std::string& Dir);
// Whether a native folder name holds "\", which the local path texts use
// between levels: such a folder cannot be named by a local path text.
bool NameHoldsLevelSeparator(const std::string& Name);

// Path made absolute (against the current folder), "." and ".." levels
// resolved by their text alone, without a trailing "\" (but the top "\" itself).
std::string NormalDirText(const std::string& Path);
// Whether Dir lies strictly inside Root, comparing their normal texts level by level.
bool DirStrictlyInside(const std::string& Root, const std::string& Dir);
// Whether A and B are one folder or one lies inside the other.
bool DirsOverlap(const std::string& A, const std::string& B);

// How often the walk checks that the folder it deletes in is still inside
// Root: before a deletion, once this many entries have been deleted since the
// last check, or as many as the folder lies levels below Root when that is
// more (a check costs one step per level, so checks cost at most one step
// per deletion). A folder moved away loses at most that many more entries.
constexpr size_t kInsideCheckSteps = 16;

// Deletes every file, symbolic link and directory below Dir, then Dir itself,
// in the byte order of the names of each directory. Plain files and symbolic
// links are deleted; plain directories are entered; anything else (sockets,
// pipes, devices, a folder where another file system is mounted) is passed
// over, so the directories that hold it are not removed. A sub-directory that
// cannot be opened is passed over the same way. Root is trusted as given; Dir
// must lie strictly inside it and is reached from it one level at a time.
// Confirmed (when given): what DirIdentityOf gave when the user confirmed;
// the walk then deletes Dir only while it is still that folder.
TDeleteTreeResult DeleteDirTree(const std::string& Root, const std::string& Dir, const TDeleteTreeHooks& Hooks,
                                const TDirIdentity* Confirmed = nullptr);
