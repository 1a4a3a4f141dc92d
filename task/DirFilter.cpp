// The directory filter of a task kept to the start page's directory: further
// directories offered by the start page's links or typed by the user, each
// with the flag that lets links below it through. Reads take no lock (the
// parse thread, and the window only while the parse thread waits); appends
// hold the task lock because the task file is written under it.
#include <new>

#include "platform/Errors.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

bool HasDir(const std::vector<TDirEntry>& Dirs, const std::string& Dir)
{
    for (const TDirEntry& e : Dirs) {
        if (e.Dir.Get() == Dir) return true;
    }
    return false;
}

void Append(std::vector<TDirEntry>& Dirs, std::recursive_mutex& Lock, const std::string& Dir, bool Checked)
{
    TDirEntry e{};
    e.Dir.Set(Dir);
    e.Checked = Checked ? 1 : 0;
    std::lock_guard<std::recursive_mutex> lock(Lock);
    try {
        Dirs.push_back(e);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("内存不足");
    }
}

} // namespace

bool TTask::AddCandidateDir(const std::string& Url, const std::string& StartUrl)
{
    const std::string d = SplitUrl(Url).Dir;
    if (d.empty()) return false;
    if (InStartDir(Url, StartUrl)) return false;
    if (HasDir(FDirs, d)) return false;
    Append(FDirs, FLock, d, false);
    return true;
}

bool TTask::AddDir(const std::string& Dir, const std::string& StartUrl, bool Checked)
{
    if (Dir.empty()) return false;
    const std::string s = SplitUrl(StartUrl).Dir;
    // An empty start directory holds every directory already.
    if (s.empty() || Dir.starts_with(s)) return false;
    if (HasDir(FDirs, Dir)) return false;
    Append(FDirs, FLock, Dir, Checked);
    return true;
}

bool TTask::DirAllowed(const std::string& Url, const std::string& StartUrl) const
{
    if (InStartDir(Url, StartUrl)) return true;
    const std::string d = SplitUrl(Url).Dir;
    for (const TDirEntry& e : FDirs) {
        if (e.Checked && d.starts_with(e.Dir.Get())) return true;
    }
    return false;
}
