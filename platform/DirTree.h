#pragma once
// Deleting a directory tree inside a root folder without ever leaving it.
// Every level is opened by handle, one name at a time, with opens that refuse
// to follow a symbolic link, and every entry is deleted relative to its
// directory's handle: a symbolic link is deleted as a link and never entered,
// so nothing outside the root is touched, whatever the tree holds or becomes
// while the walk runs. Paths in and out are local path texts.
#include <cstdint>
#include <functional>
#include <string>

// The walk's reports. All run on the walking thread, between two entries.
struct TDeleteTreeHooks {
    // A file or symbolic link was deleted; Path is its directory's text + "\" + its name.
    std::function<void(const std::string& Path)> FileDeleted;
    // Right after FileDeleted: where a window lets its pending events run.
    std::function<void()> AfterFile;
    // A directory whose entries have all been examined, and whether removing it
    // then succeeded (it fails while anything is left inside).
    std::function<void(const std::string& Dir, bool Removed)> DirDone;
    // Asked before each entry that would be entered or deleted; true ends the
    // walk: each level then returns without removing its directory or reporting it.
    std::function<bool()> Stopped;
};

enum class TDeleteTreeResult {
    Walked,  // the tree was walked (to its end, or until Stopped)
    Missing, // Dir does not exist or is not a directory: nothing was touched
    Refused, // Dir is not strictly inside Root, or a level on the way to it is a
             // symbolic link or another file system: nothing was touched
    Changed, // Dir is no longer the folder confirmed: nothing was touched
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
