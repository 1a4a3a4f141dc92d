#include "platform/DirTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Levels of the walk whose handles stay open; a walk back up past them opens
// each level again through "..", which costs one open per level.
constexpr size_t kOpenLevels = 16;

struct TIdent {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    bool operator==(const TIdent&) const = default;
};

TIdent IdentOf(const struct stat& St)
{
    return {static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// The names in a directory but "." and "..", in reverse byte order (the next
// one to handle last), so that a walk goes the same way on every file system.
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
        const char* name = e->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) Names.emplace_back(name);
    }
    if (errno != 0) return false;
    std::sort(Names.begin(), Names.end(), std::greater<>());
    return true;
}

// One level of the walk: what is needed to come back to it, remove it and
// name it in a report, and nothing that grows with its depth.
struct TLevel {
    std::string Name; // in the level above
    TIdent Id;
    TFd Fd{-1};                     // open for the deepest levels only
    std::vector<std::string> Left;  // names not handled yet, the next one last
    size_t At = 0;                  // where "\" + Name begins in the walk's path text
};

// The walk below one folder (the top level), already opened and checked.
class TTreeWalk {
public:
    // Above: the folders from Root down to the top's parent, whose handle At is.
    TTreeWalk(const TDeleteTreeHooks& Hooks, std::vector<TIdent> Above, int At, dev_t Dev, std::string TopText)
        : FHooks(Hooks), FAbove(std::move(Above)), FAt(At), FDev(Dev), FPath(std::move(TopText))
    {
    }

    TDeleteTreeResult Run(TFd Top, const std::string& Name, TIdent Id);

private:
    enum class TStep {
        Go,    // on with the deepest level
        End,   // Stopped: the deepest level returns without being removed
        Moved, // the walk ends: a folder is not where it was found
    };

    TStep Entry();
    TStep EnterLevel(const std::string& Name);
    // Leaves the deepest level: removes it (Remove) and reports it, or only returns from it.
    TStep LeaveLevel(bool Remove);
    // The handle of the level above the deepest one (At for the top), opened
    // again through ".." when it was closed.
    int ParentHandle();
    // Before each deletion: the check that the folder at chain place Place
    // (handle Fd) is still inside Root, when it is due.
    bool InsideBeforeDeleting(int Fd, size_t Place);
    bool StillInside(int Fd, size_t Place) const;
    const TIdent& ChainAt(size_t Place) const
    {
        return Place < FAbove.size() ? FAbove[Place] : FLevels[Place - FAbove.size()].Id;
    }
    // The report text of the deepest level, or of the entry Name inside it.
    std::string PathText(const std::string* Name) const;

    const TDeleteTreeHooks& FHooks;
    const std::vector<TIdent> FAbove;
    const int FAt;
    const dev_t FDev;
    std::vector<TLevel> FLevels;
    // The open handles are those of FLevels[FLowOpen..].
    size_t FLowOpen = 0;
    // The deepest level's whole path text: one text for the walk, which grows
    // and shrinks at its end as the walk goes down and up.
    std::string FPath;
    size_t FDeletedSinceCheck = 0;
};

TDeleteTreeResult TTreeWalk::Run(TFd Top, const std::string& Name, TIdent Id)
{
    TLevel top;
    top.Name = Name;
    top.Id = Id;
    // A folder that cannot be read is left as it is, without a report.
    if (!ListNames(Top.Get(), top.Left)) return TDeleteTreeResult::Walked;
    top.Fd = std::move(Top);
    FLevels.push_back(std::move(top));
    while (!FLevels.empty()) {
        const TStep step = FLevels.back().Left.empty() ? LeaveLevel(true) : Entry();
        if (step == TStep::Moved) return TDeleteTreeResult::Moved;
        if (step == TStep::End) {
            if (LeaveLevel(false) == TStep::Moved) return TDeleteTreeResult::Moved;
        }
    }
    return TDeleteTreeResult::Walked;
}

TTreeWalk::TStep TTreeWalk::Entry()
{
    TLevel& level = FLevels.back();
    const std::string name = std::move(level.Left.back());
    level.Left.pop_back();
    const int fd = level.Fd.Get();
    struct stat es {};
    if (::fstatat(fd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) return TStep::Go;
    const bool isDir = S_ISDIR(es.st_mode) && es.st_dev == FDev;
    const bool isFile = S_ISREG(es.st_mode) || S_ISLNK(es.st_mode);
    if (!isDir && !isFile) return TStep::Go;
    if (FHooks.Stopped && FHooks.Stopped()) return TStep::End;
    if (isDir) return EnterLevel(name);
    if (!InsideBeforeDeleting(fd, FAbove.size() + FLevels.size() - 1)) return TStep::Moved;
    if (::unlinkat(fd, name.c_str(), 0) == 0 && FHooks.FileDeleted) FHooks.FileDeleted(PathText(&name));
    return TStep::Go;
}

TTreeWalk::TStep TTreeWalk::EnterLevel(const std::string& Name)
{
    TLevel level;
    level.Fd = TFd(::openat(FLevels.back().Fd.Get(), Name.c_str(), kLevelOpen));
    if (!level.Fd.Ok()) return TStep::Go;
    struct stat st {};
    if (::fstat(level.Fd.Get(), &st) != 0 || st.st_dev != FDev) return TStep::Go;
    if (!ListNames(level.Fd.Get(), level.Left)) return TStep::Go;
    level.Name = Name;
    level.Id = IdentOf(st);
    level.At = FPath.size();
    FLevels.push_back(std::move(level));
    FPath.append("\\").append(Name);
    if (FLevels.size() - FLowOpen > kOpenLevels) FLevels[FLowOpen++].Fd = TFd(-1);
    return TStep::Go;
}

int TTreeWalk::ParentHandle()
{
    const size_t n = FLevels.size();
    if (n == 1) return FAt;
    TLevel& parent = FLevels[n - 2];
    if (!parent.Fd.Ok()) {
        // ".." is the folder that holds this one now: it must be the one recorded.
        TFd up(::openat(FLevels[n - 1].Fd.Get(), "..", kLevelOpen));
        struct stat st {};
        if (!up.Ok() || ::fstat(up.Get(), &st) != 0 || !(IdentOf(st) == parent.Id)) return -1;
        parent.Fd = std::move(up);
        FLowOpen = n - 2;
    }
    return parent.Fd.Get();
}

TTreeWalk::TStep TTreeWalk::LeaveLevel(bool Remove)
{
    const int parent = ParentHandle();
    if (parent < 0) return TStep::Moved;
    TLevel& level = FLevels.back();
    if (Remove) {
        // The name must still be this folder: it was not renamed or moved meanwhile.
        struct stat st {};
        if (::fstatat(parent, level.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !(IdentOf(st) == level.Id))
            return TStep::Moved;
        if (!InsideBeforeDeleting(parent, FAbove.size() + FLevels.size() - 2)) return TStep::Moved;
        std::error_code error;
        if (::unlinkat(parent, level.Name.c_str(), AT_REMOVEDIR) != 0) error = LastError();
        if (FHooks.DirDone) FHooks.DirDone(PathText(nullptr), error);
    }
    if (FLevels.size() > 1) FPath.resize(level.At);
    FLevels.pop_back();
    return TStep::Go;
}

bool TTreeWalk::InsideBeforeDeleting(int Fd, size_t Place)
{
    ++FDeletedSinceCheck;
    if (FDeletedSinceCheck <= std::max(kInsideCheckSteps, Place)) return true;
    FDeletedSinceCheck = 0;
    return StillInside(Fd, Place);
}

bool TTreeWalk::StillInside(int Fd, size_t Place) const
{
    TFd up(-1);
    int at = Fd;
    for (size_t place = Place; place > 0; --place) {
        // A handle that only names the folder: cheaper to open, and enough to go on from.
        TFd next(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!next.Ok() || ::fstat(next.Get(), &st) != 0 || !(IdentOf(st) == ChainAt(place - 1))) return false;
        up = std::move(next);
        at = up.Get();
    }
    return true;
}

std::string TTreeWalk::PathText(const std::string* Name) const
{
    const size_t whole = FPath.size() + (Name ? 1 + Name->size() : 0);
    // Place i (1 to last): where the i-th name after the top's text begins
    // (at its "\"); place last is the end of the whole. The places grow with i.
    const size_t levels = FLevels.size();
    const size_t last = levels + (Name ? 1 : 0);
    const auto boundary = [&](size_t i) {
        return i < levels ? FLevels[i].At : i == levels ? FPath.size() : whole;
    };
    std::string out;
    if (whole > kReportPathMax && last >= 2) {
        const size_t half = kReportPathMax / 2;
        // The first i in [From, To) whose place is past Limit (To when none).
        const auto firstPast = [&](size_t From, size_t To, size_t Limit) {
            while (From < To) {
                const size_t mid = From + (To - From) / 2;
                if (boundary(mid) <= Limit) From = mid + 1;
                else To = mid;
            }
            return From;
        };
        // The head ends at the last place within half (after the top's text
        // at least); the tail begins at the first place from which at most
        // half is left, but before the last name.
        const size_t headEnd = boundary(std::max<size_t>(1, firstPast(1, last + 1, half) - 1));
        const size_t tailBegin = boundary(std::min(firstPast(1, last, whole - half - 1), last - 1));
        if (tailBegin > headEnd) {
            out.reserve(headEnd + 4 + (whole - tailBegin));
            out.assign(FPath, 0, headEnd);
            out.append("\\\u2026");
            if (tailBegin < FPath.size()) out.append(FPath, tailBegin);
            if (Name) out.append("\\").append(*Name);
            return out;
        }
    }
    out.reserve(whole);
    out = FPath;
    if (Name) out.append("\\").append(*Name);
    return out;
}

// The way down from Root to Dir: At ends as the handle of Dir's parent and
// Dev as the file system of Root; Walked when Dir's last level is a folder
// there. Above (when given) gets the folders from Root down to Dir's parent.
TDeleteTreeResult OpenParent(const std::string& Root, const std::string& Dir, TFd& At, std::string& Last, dev_t& Dev,
                             std::vector<TIdent>* Above = nullptr)
{
    const std::vector<std::string> levels = LevelsBelow(Root, Dir);
    if (levels.empty()) return TDeleteTreeResult::Refused;

    At = TFd(::open(NativePath(NormalDirText(Root)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!At.Ok()) return TDeleteTreeResult::Missing;
    struct stat st {};
    if (::fstat(At.Get(), &st) != 0) return TDeleteTreeResult::Missing;
    Dev = st.st_dev;
    if (Above) Above->push_back(IdentOf(st));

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
        if (!next.Ok() || ::fstat(next.Get(), &st) != 0) return TDeleteTreeResult::Missing;
        if (st.st_dev != Dev) return TDeleteTreeResult::Refused;
        if (Above) Above->push_back(IdentOf(st));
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
    std::vector<TIdent> above;
    const TDeleteTreeResult way = OpenParent(Root, Dir, at, last, dev, &above);
    if (way == TDeleteTreeResult::Missing || way == TDeleteTreeResult::Refused) return way;

    // The folder is opened once and then known by its handle: what is checked
    // is what is walked.
    TFd fd(::openat(at.Get(), last.c_str(), kLevelOpen));
    struct stat st {};
    if (!fd.Ok() || ::fstat(fd.Get(), &st) != 0) return TDeleteTreeResult::Missing;
    if (st.st_dev != dev) return TDeleteTreeResult::Refused;
    // Another folder in its place, or one that has appeared since a
    // confirmation that found none, is not the folder confirmed.
    if (Confirmed && !(IdentityOf(st) == *Confirmed)) return TDeleteTreeResult::Changed;
    TTreeWalk walk(Hooks, std::move(above), at.Get(), dev, NormalDirText(Dir));
    return walk.Run(std::move(fd), last, IdentOf(st));
}
