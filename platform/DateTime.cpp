#include "platform/DateTime.h"

#include <cmath>

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

// Seconds that local time is ahead of UTC at the instant t.
long LocalOffsetAt(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

} // namespace

TDateTime UnixToDateTime(std::time_t t, int milliseconds)
{
    const double local = static_cast<double>(t) + static_cast<double>(LocalOffsetAt(t)) + milliseconds / 1000.0;
    return kUnixEpochDays + local / 86400.0;
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point tp)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(std::floor(ms / 1000.0));
    return UnixToDateTime(secs, static_cast<int>(ms - static_cast<long long>(secs) * 1000));
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime d)
{
    using namespace std::chrono;
    // Local wall-clock milliseconds since the epoch; the offset is that of the
    // instant itself, found by a second look-up around changes of daylight time.
    const long long localMs = std::llround((d - kUnixEpochDays) * 86400000.0);
    const std::time_t guess = static_cast<std::time_t>(localMs / 1000);
    long offset = LocalOffsetAt(guess - LocalOffsetAt(guess));
    const long long utcMs = localMs - static_cast<long long>(offset) * 1000;
    return system_clock::time_point(milliseconds(utcMs));
}

TDateTime Now()
{
    return TimePointToDateTime(std::chrono::system_clock::now());
}
