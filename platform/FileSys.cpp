#include "platform/FileSys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/Errors.h"
#include "platform/LocalPath.h"

namespace {

std::string Native(const std::string& p)
{
    return NativePath(p).string();
}

std::string SystemMessage(int err)
{
    return std::strerror(err);
}

struct TFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string TempNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".new";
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

std::string ReadWholeFile(const std::string& path)
{
    const std::string native = Native(path);
    const std::unique_ptr<FILE, TFileCloser> f(std::fopen(native.c_str(), "rb"));
    if (!f) throw EInOutError("无法打开文件 " + path + ": " + SystemMessage(errno));
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
    if (std::ferror(f.get()) != 0) throw EInOutError("无法读取文件 " + path + ": " + SystemMessage(errno));
    return data;
}

void WriteFileReplacing(const std::string& path, const std::string& data)
{
    const std::string temp = TempNameFor(path);
    const std::string native = Native(temp);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw EInOutError("无法创建文件 " + path + ": " + SystemMessage(errno));
    size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(native.c_str(), Native(path).c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(native.c_str());
        throw EInOutError("无法写入文件 " + path + ": " + SystemMessage(err));
    }
}

std::string ExtractFileDir(const std::string& path)
{
    const auto p = path.rfind('\\');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
