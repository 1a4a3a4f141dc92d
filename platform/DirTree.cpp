#include "platform/DirTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/LocalPath.h"

namespace {

// Opens a level below a directory handle: a directory, never through a link.
constexpr int kLevelOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& Other) noexcept : FFd(Other.FFd) { Other.FFd = -1; }
    TFd& operator=(TFd&& Other) noexcept
    {
        std::swap(FFd, Other.FFd);
        return *this;
    }
    int Get() const { return FFd; }
    bool Ok() const { return FFd >= 0; }

private:
    int FFd;
};

// The levels of a normal absolute native path ("/a/b" -> a, b).
std::vector<std::string> Levels(const std::string& Normal)
{
    std::vector<std::string> out;
    const std::filesystem::path p = NativePath(Normal);
    for (const auto& part : p.relative_path()) {
        if (!part.empty()) out.push_back(part.string());
    }
    return out;
}

// The levels of Dir below Root; empty when Dir is not strictly inside Root.
std::vector<std::string> LevelsBelow(const std::string& Root, const std::string& Dir)
{
    const std::vector<std::string> root = Levels(NormalDirText(Root));
    std::vector<std::string> dir = Levels(NormalDirText(Dir));
    if (dir.size() <= root.size() || !std::equal(root.begin(), root.end(), dir.begin())) return {};
    dir.erase(dir.begin(), dir.begin() + static_cast<std::ptrdiff_t>(root.size()));
    return dir;
}

// The names in a directory but "." and "..", in byte order, so that a walk
// goes the same way on every file system.
bool ListNames(int Fd, std::vector<std::string>& Names)
{
    // fdopendir takes over the handle it is given; the walk keeps its own.
    const int copy = ::dup(Fd);
    if (copy < 0) return false;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> hold(d, &::closedir);
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") Names.push_back(name);
    }
    if (errno != 0) return false;
    std::sort(Names.begin(), Names.end());
    return true;
}

// Deletes what lies below the open directory Fd, the level Name of Parent,
// then the directory; Text is its path for the reports, Dev the file system
// of the walk.
void DeleteOpenLevel(int Fd, int Parent, const std::string& Name, const std::string& Text, dev_t Dev,
                     const TDeleteTreeHooks& Hooks);

// The same for a level not opened yet.
void DeleteLevel(int Parent, const std::string& Name, const std::string& Text, dev_t Dev,
                 const TDeleteTreeHooks& Hooks)
{
    const TFd fd(::openat(Parent, Name.c_str(), kLevelOpen));
    if (!fd.Ok()) return;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_dev != Dev) return;
    DeleteOpenLevel(fd.Get(), Parent, Name, Text, Dev, Hooks);
}

void DeleteOpenLevel(int Fd, int Parent, const std::string& Name, const std::string& Text, dev_t Dev,
                     const TDeleteTreeHooks& Hooks)
{
    std::vector<std::string> names;
    if (!ListNames(Fd, names)) return;

    for (const std::string& name : names) {
        struct stat es {};
        if (::fstatat(Fd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isDir = S_ISDIR(es.st_mode) && es.st_dev == Dev;
        const bool isFile = S_ISREG(es.st_mode) || S_ISLNK(es.st_mode);
        if (!isDir && !isFile) continue;
        if (Hooks.Stopped && Hooks.Stopped()) return;
        const std::string path = Text + "\\" + name;
        if (isDir) {
            DeleteLevel(Fd, name, path, Dev, Hooks);
        } else if (::unlinkat(Fd, name.c_str(), 0) == 0) {
            if (Hooks.FileDeleted) Hooks.FileDeleted(path);
            if (Hooks.AfterFile) Hooks.AfterFile();
        }
    }
    const bool removed = ::unlinkat(Parent, Name.c_str(), AT_REMOVEDIR) == 0;
    if (Hooks.DirDone) Hooks.DirDone(Text, removed);
}

// The way down from Root to Dir: At ends as the handle of Dir's parent and
// Dev as the file system of Root; Walked when Dir's last level is a folder there.
TDeleteTreeResult OpenParent(const std::string& Root, const std::string& Dir, TFd& At, std::string& Last, dev_t& Dev)
{
    const std::vector<std::string> levels = LevelsBelow(Root, Dir);
    if (levels.empty()) return TDeleteTreeResult::Refused;

    At = TFd(::open(NativePath(NormalDirText(Root)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!At.Ok()) return TDeleteTreeResult::Missing;
    struct stat st {};
    if (::fstat(At.Get(), &st) != 0) return TDeleteTreeResult::Missing;
    Dev = st.st_dev;

    // Each level on the way down is looked at before it is opened, so that a
    // link is told from a missing folder; the open itself refuses links too.
    for (size_t i = 0; i < levels.size(); ++i) {
        const char* name = levels[i].c_str();
        if (::fstatat(At.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return TDeleteTreeResult::Missing;
        if (S_ISLNK(st.st_mode)) return TDeleteTreeResult::Refused;
        if (!S_ISDIR(st.st_mode)) return TDeleteTreeResult::Missing;
        if (st.st_dev != Dev) return TDeleteTreeResult::Refused;
        if (i + 1 == levels.size()) break;
        TFd next(::openat(At.Get(), name, kLevelOpen));
        if (!next.Ok()) return TDeleteTreeResult::Missing;
        At = std::move(next);
    }
    Last = levels.back();
    return TDeleteTreeResult::Walked;
}

TDirIdentity IdentityOf(const struct stat& St)
{
    return {true, static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

} // namespace

std::string NormalDirText(const std::string& Path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(NativePath(Path), ec);
    if (ec) p = NativePath(Path);
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return LocalText(std::filesystem::path(s), false);
}

bool DirStrictlyInside(const std::string& Root, const std::string& Dir)
{
    return !LevelsBelow(Root, Dir).empty();
}

bool DirsOverlap(const std::string& A, const std::string& B)
{
    const std::vector<std::string> a = Levels(NormalDirText(A));
    const std::vector<std::string> b = Levels(NormalDirText(B));
    const size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

TDirIdentity DirIdentityOf(const std::string& Root, const std::string& Dir)
{
    TFd at(-1);
    std::string last;
    dev_t dev = 0;
    if (OpenParent(Root, Dir, at, last, dev) != TDeleteTreeResult::Walked) return {};
    const TFd fd(::openat(at.Get(), last.c_str(), kLevelOpen));
    struct stat st {};
    if (!fd.Ok() || ::fstat(fd.Get(), &st) != 0) return {};
    return IdentityOf(st);
}

bool NameHoldsLevelSeparator(const std::string& Name)
{
    return Name.find('\\') != std::string::npos;
}

TDeleteTreeResult DeleteDirTree(const std::string& Root, const std::string& Dir, const TDeleteTreeHooks& Hooks,
                                const TDirIdentity* Confirmed)
{
    TFd at(-1);
    std::string last;
    dev_t dev = 0;
    const TDeleteTreeResult way = OpenParent(Root, Dir, at, last, dev);
    if (way == TDeleteTreeResult::Missing || way == TDeleteTreeResult::Refused) return way;

    // The folder is opened once and then known by its handle: what is checked
    // is what is walked.
    const TFd fd(::openat(at.Get(), last.c_str(), kLevelOpen));
    struct stat st {};
    if (!fd.Ok() || ::fstat(fd.Get(), &st) != 0) return TDeleteTreeResult::Missing;
    if (st.st_dev != dev) return TDeleteTreeResult::Refused;
    // Another folder in its place, or one that has appeared since a
    // confirmation that found none, is not the folder confirmed.
    if (Confirmed && !(IdentityOf(st) == *Confirmed)) return TDeleteTreeResult::Changed;
    DeleteOpenLevel(fd.Get(), at.Get(), last, NormalDirText(Dir), dev, Hooks);
    return TDeleteTreeResult::Walked;
}
