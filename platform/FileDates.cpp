/*
 * Converts between file modification times and TDateTime at whole seconds; both setters go through
 * ToTimespec, and only FileAge rounds down to an even second.
 */
#include "platform/FileDates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/LocalPath.h"

namespace {

bool ToTimespec(TDateTime date, timespec times[2])
{
    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(DateTimeToTimePoint(date).time_since_epoch()).count();
    times[0].tv_sec = static_cast<time_t>(secs);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return true;
}

} // namespace

TDateTime FileAge(const std::string& FileName)
{
    struct stat st{};
    if (::stat(NativePathText(FileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::time_t t = st.st_mtim.tv_sec;
    // The second % 2 keeps the remainder non-negative for times before 1970: t = -3 gives -1, then
    // 1, so t becomes -4 and not -2.
    t -= ((t % 2) + 2) % 2;
    return UnixToDateTime(t);
}

bool FileSetDate(const std::string& FileName, TDateTime Date)
{
    timespec times[2];
    return ToTimespec(Date, times) && ::utimensat(AT_FDCWD, NativePathText(FileName).c_str(), times, 0) == 0;
}

bool FileSetDateFd(int Fd, TDateTime Date)
{
    timespec times[2];
    return ToTimespec(Date, times) && ::futimens(Fd, times) == 0;
}
