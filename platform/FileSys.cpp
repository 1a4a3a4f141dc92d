#include "platform/FileSys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/LocalPath.h"

namespace {

std::string Native(const std::string& p)
{
    return NativePathText(p);
}

std::string SystemMessage(int err)
{
    return std::strerror(err);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd still is the file at native (not renamed or removed since it was opened).
bool StillNamed(int fd, const std::string& native)
{
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(native.c_str(), &named) == 0 && SameFile(held, named);
}

int LockFile(int fd, int how)
{
    int r;
    do {
        r = ::flock(fd, how);
    } while (r != 0 && errno == EINTR);
    return r;
}

bool LocksUnsupported(int err)
{
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS;
}

} // namespace

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st{};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path)
{
    if (::mkdir(Native(path).c_str(), 0777) == 0) return true;
    return errno == EEXIST && DirectoryExists(path);
}

bool DeleteFileAt(const std::string& path)
{
    return ::unlink(Native(path).c_str()) == 0;
}

bool RenameFileAt(const std::string& from, const std::string& to)
{
    return ::rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

bool HardLinkFileAt(const std::string& from, const std::string& to)
{
    return ::link(Native(from).c_str(), Native(to).c_str()) == 0;
}

int64_t FileSizeAt(const std::string& path)
{
    struct stat st{};
    if (::stat(Native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

TDateTime FileDateAt(const std::string& path)
{
    struct stat st{};
    if (::stat(Native(path).c_str(), &st) != 0) return 0;
    using namespace std::chrono;
    const auto tp = system_clock::time_point(seconds(st.st_mtim.tv_sec)) +
                    duration_cast<system_clock::duration>(nanoseconds(st.st_mtim.tv_nsec));
    return TimePointToDateTime(tp);
}

bool SetFileDateAt(const std::string& path, TDateTime date)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(DateTimeToTimePoint(date).time_since_epoch()).count();
    struct timespec times[2];
    long long secs = ms / 1000;
    long long rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    times[0].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = static_cast<long>(rem * 1000000);
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, Native(path).c_str(), times, 0) == 0;
}

int64_t DiskFreeBytes(const std::string& path)
{
    struct statvfs vs{};
    if (::statvfs(Native(path).c_str(), &vs) != 0) return -1;
    return static_cast<int64_t>(vs.f_bavail) * static_cast<int64_t>(vs.f_frsize);
}

namespace {

struct TFdCloser {
    int Fd;
    ~TFdCloser() { ::close(Fd); }
};

// Reads fd to its end into data, sized by the file's length at the start (a
// file that grows meanwhile is read on to its end).
void ReadToEnd(int fd, const std::string& path, size_t expected, std::string& data)
{
    data.resize(expected + 1);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            data.clear();
            throw EInOutError("无法读取文件 " + path + ": " + SystemMessage(err));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    data.resize(have);
}

} // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::string data;
    if (!ReadFileUpTo(path, INT64_MAX, data)) data.clear();
    return data;
}

bool ReadFileUpTo(const std::string& path, int64_t maxBytes, std::string& data)
{
    data.clear();
    const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EInOutError("无法打开文件 " + path + ": " + SystemMessage(errno));
    const TFdCloser closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw EInOutError("无法读取文件 " + path + ": " + SystemMessage(errno));
    if (static_cast<int64_t>(st.st_size) > maxBytes) return false;
    ReadToEnd(fd, path, static_cast<size_t>(st.st_size), data);
    return true;
}

void OverwriteFile(const std::string& path, const std::string& data)
{
    const int fd = ::open(Native(path).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw EInOutError("无法写入文件 " + path + ": " + SystemMessage(errno));
    const TFdCloser closer{fd};
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw EInOutError("无法写入文件 " + path + ": " + SystemMessage(errno));
        }
        done += static_cast<size_t>(w);
    }
    // Only a file that was longer is cut: a cut to the length it has still
    // costs the file system a journalled change of the file.
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw EInOutError("无法写入文件 " + path + ": " + SystemMessage(errno));
    if (static_cast<uint64_t>(st.st_size) > data.size() && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0)
        throw EInOutError("无法写入文件 " + path + ": " + SystemMessage(errno));
}

std::string TemporaryOf(const std::string& path)
{
    return path + ".&new";
}

TReplacingWrite::TReplacingWrite(const std::string& path) : FPath(path), FTemp(Native(TemporaryOf(path)))
{
    // The lock is taken on the file the name gives; when that file was
    // renamed into place or removed while this writer waited, the name now
    // gives another file (or none), and the writer starts again with it.
    for (;;) {
        FFd = ::open(FTemp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (FFd < 0) throw EInOutError("无法创建文件 " + FPath + ": " + SystemMessage(errno));
        if (LockFile(FFd, LOCK_EX) != 0) {
            const int err = errno;
            // A file system without locks: the write goes on unguarded.
            if (LocksUnsupported(err)) break;
            ::close(FFd);
            FFd = -1;
            throw EInOutError("无法创建文件 " + FPath + ": " + SystemMessage(err));
        }
        if (StillNamed(FFd, FTemp)) break;
        ::close(FFd);
    }
    // A temporary taken over keeps its bytes beyond the new data until
    // CutToWritten: emptying it here would have the file system push it out
    // to the disk when it is closed.
}

void TReplacingWrite::CutToWritten()
{
    struct stat st{};
    if (::fstat(FFd, &st) != 0) throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
    if (static_cast<uint64_t>(st.st_size) > FWritten && ::ftruncate(FFd, static_cast<off_t>(FWritten)) != 0)
        throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
}

TReplacingWrite::~TReplacingWrite()
{
    if (!FCommitted) ::unlink(FTemp.c_str());
    ::close(FFd);
}

void TReplacingWrite::Write(const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(FFd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
        }
        done += static_cast<size_t>(w);
    }
    FWritten += data.size();
}

void TReplacingWrite::Sync()
{
    CutToWritten();
    if (::fsync(FFd) != 0) throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
}

void TReplacingWrite::Commit()
{
    CutToWritten();
    if (::rename(FTemp.c_str(), Native(FPath).c_str()) != 0)
        throw EInOutError("无法写入文件 " + FPath + ": " + SystemMessage(errno));
    FCommitted = true;
}

void WriteFileReplacing(const std::string& path, const std::string& data)
{
    TReplacingWrite out(path);
    out.Write(data);
    out.Commit();
}

void RemoveStaleTemporary(const std::string& path)
{
    const std::string temp = Native(TemporaryOf(path));
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st{};
    // A writer that holds the lock is still running; the removal happens
    // under the lock, so no writer takes the file meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockFile(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, temp))
        ::unlink(temp.c_str());
    ::close(fd);
}

namespace {

// The writer's process of an earlier version's temporary "<Name>.~PID.N.new"
// of the file Name; 0 when Entry is no such name.
pid_t OldTemporaryWriter(const std::string& Entry, const std::string& Name)
{
    const std::string head = Name + ".~";
    constexpr std::string_view kTail = ".new";
    if (Entry.size() <= head.size() + kTail.size() || Entry.compare(0, head.size(), head) != 0 ||
        !Entry.ends_with(kTail))
        return 0;
    const std::string_view middle =
        std::string_view(Entry).substr(head.size(), Entry.size() - head.size() - kTail.size());
    const size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == middle.size()) return 0;
    long long pid = 0;
    for (size_t i = 0; i < middle.size(); ++i) {
        const char c = middle[i];
        if (i == dot) continue;
        if (c < '0' || c > '9') return 0;
        if (i < dot) {
            pid = pid * 10 + (c - '0');
            if (pid > std::numeric_limits<pid_t>::max()) return 0;
        }
    }
    return static_cast<pid_t>(pid);
}

} // namespace

void RemoveOldStaleTemporaries(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path native = NativePath(path);
    const std::string name = native.filename().string();
    if (name.empty()) return;
    const fs::path folder = native.has_parent_path() ? native.parent_path() : fs::path(".");
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = OldTemporaryWriter(it->path().filename().string(), name);
        // A process that runs, also one of another user, may still be writing.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH && it->is_regular_file(ec)) stale.push_back(it->path());
    }
    for (const fs::path& p : stale) ::unlink(p.c_str());
}

std::vector<std::string> NamesContaining(const std::string& folder, char Mark)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(Native(folder).c_str());
    if (!d) return names;
    while (const struct dirent* e = ::readdir(d)) {
        if (e->d_type == DT_DIR || !std::strchr(e->d_name, Mark)) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

void SyncFileSystem(const std::string& folder)
{
    const int fd = ::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EInOutError("无法写入文件 " + folder + ": " + SystemMessage(errno));
    const int r = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) throw EInOutError("无法写入文件 " + folder + ": " + SystemMessage(err));
}

std::string FolderWriteProblem(const std::string& folder)
{
    // Each level is made in turn, so the reason is that of the first level
    // that cannot be made ("Not a directory" below a file, "Read-only file
    // system"), not the "No such file" of the probe after it.
    for (size_t p = folder.find('\\'); p != std::string::npos; p = folder.find('\\', p + 1)) {
        const std::string level = folder.substr(0, p + 1);
        if (::mkdir(Native(level).c_str(), 0777) != 0 && errno != EEXIST) return SystemMessage(errno);
    }
    const std::string base = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
    if (!folder.empty() && ::mkdir(Native(base).c_str(), 0777) != 0 && errno != EEXIST) return SystemMessage(errno);
    static std::atomic<unsigned> probes{0};
    const std::string probe = base + ".corvane-probe-" + std::to_string(::getpid()) + "-" +
                              std::to_string(probes.fetch_add(1));
    const int fd = ::open(Native(probe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return SystemMessage(errno);
    ::close(fd);
    ::unlink(Native(probe).c_str());
    return "";
}

std::string ExtractFileDir(const std::string& path)
{
    const auto p = path.rfind('\\');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
