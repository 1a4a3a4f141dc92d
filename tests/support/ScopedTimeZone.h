#pragma once
// Runs a stretch of a test in another local time zone: sets TZ (a POSIX zone
// text such as "CST-8", which needs no zone files) and gives the old value
// back when it ends. Set it before the threads that read local time start.
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

class TScopedTimeZone {
public:
    explicit TScopedTimeZone(const char* Zone)
    {
        if (const char* old = std::getenv("TZ")) FOld = old;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~TScopedTimeZone()
    {
        if (FOld)
            ::setenv("TZ", FOld->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

private:
    std::optional<std::string> FOld;
};

// Zones of the tests, as POSIX texts: UTC, Asia/Shanghai (8 hours ahead, no
// summer time) and America/New_York (5 hours behind, 4 in summer).
inline constexpr const char* kZoneUtc = "UTC0";
inline constexpr const char* kZoneShanghai = "CST-8";
inline constexpr const char* kZoneNewYork = "EST5EDT,M3.2.0,M11.1.0";
