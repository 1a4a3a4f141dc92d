/*
 * Reads the steady clock in nanoseconds, hence the fixed frequency; TickMs truncates, so 1999999
 * counts give 1.
 */
#include "platform/Clock.h"

#include <chrono>

int64_t PerformanceCounter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t PerformanceFrequency()
{
    return 1000000000;
}

int64_t TickMs()
{
    return PerformanceCounter() / 1000000;
}
