#include "platform/ContainedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileDates.h"
#include "platform/LocalPath.h"

namespace {

struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& o) noexcept : Fd(o.Fd) { o.Fd = -1; }
    TFd& operator=(TFd&& o) noexcept
    {
        // The old handle moves into o and is closed by its destructor, so OpenParent holds one
        // folder at a time between levels.
        std::swap(Fd, o.Fd);
        return *this;
    }
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

[[noreturn]] void Fail(const std::string& name, const std::string& why)
{
    throw EInOutError("无法写入文件 " + name + ": " + why);
}

std::vector<std::string> Levels(const std::string& name)
{
    std::vector<std::string> levels;
    size_t from = 0;
    while (true) {
        const size_t slash = name.find('/', from);
        const std::string level = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // "/a", "a//b" and "a/" each yield an empty level and are refused before any folder is
        // opened. A returned list is never empty, so levels.back() is valid.
        if (level.empty() || level == "." || level == ".." || level.find('\\') != std::string::npos)
            Fail(name, "the name does not stay inside the program folder");
        levels.push_back(level);
        if (slash == std::string::npos) return levels;
        from = slash + 1;
    }
}

// The folder that holds the name's last level, opened without following links.
TFd OpenParent(const std::string& root, const std::string& name, const std::vector<std::string>& levels)
{
    TFd dir(::open(NativePathText(root).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (dir.Fd < 0) Fail(name, std::strerror(errno));
    // Stops before the last level: "a/b/c.txt" opens a, then b, while "c.txt" stays at the root.
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        TFd next(::openat(dir.Fd, levels[i].c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Fd < 0) {
            const int err = errno;
            Fail(name, err == ELOOP || err == ENOTDIR ? "a folder on its way is a symbolic link or no folder"
                                                     : std::strerror(err));
        }
        dir = std::move(next);
    }
    return dir;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted write stored nothing and is retried; a short one continues from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void WriteFileBelow(const std::string& Root, const std::string& Name, const std::string& Data, TDateTime Date,
                    const std::string& Replaces, unsigned NewMode)
{
    const std::vector<std::string> levels = Levels(Name);
    const TFd dir = OpenParent(Root, Name, levels);
    const std::string& last = levels.back();

    mode_t mode = static_cast<mode_t>(NewMode & 0777);
    if (!Replaces.empty()) {
        struct stat st{};
        if (::fstatat(dir.Fd, Replaces.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) Fail(Name, Replaces + " is a folder");
            // A link or a missing file leaves NewMode in force.
            if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
        }
    }

    static std::atomic<unsigned> counter{0};
    const std::string temp = "." + last + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // O_EXCL turns a leftover of the same name into an error instead of writing into it.
    const TFd file(::openat(dir.Fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Fd < 0) Fail(Name, std::strerror(errno));
    // fchmod sets the exact bits, which the umask could trim at creation. fsync precedes the
    // rename, so the name does not come to stand for unflushed data.
    const bool written = WriteAll(file.Fd, Data) && ::fchmod(file.Fd, mode) == 0 && ::fsync(file.Fd) == 0;
    const int err = errno;
    if (written && Date != 0) FileSetDateFd(file.Fd, Date);
    if (!written || ::renameat(dir.Fd, temp.c_str(), dir.Fd, last.c_str()) != 0) {
        // Taken before unlinkat, which may overwrite errno.
        const int renameErr = written ? errno : err;
        ::unlinkat(dir.Fd, temp.c_str(), 0);
        Fail(Name, std::strerror(renameErr));
    }
}

bool RemoveFileBelow(const std::string& Root, const std::string& Name) noexcept
{
    try {
        const std::vector<std::string> levels = Levels(Name);
        TFd dir(::open(NativePathText(Root).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        for (size_t i = 0; dir.Fd >= 0 && i + 1 < levels.size(); ++i) {
            const int next = ::openat(dir.Fd, levels[i].c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return errno == ENOENT;
            dir = TFd(next);
        }
        if (dir.Fd < 0) return errno == ENOENT;
        return ::unlinkat(dir.Fd, levels.back().c_str(), 0) == 0 || errno == ENOENT;
    } catch (...) {
        return false;
    }
}
