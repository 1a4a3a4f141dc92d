#pragma once
// Dates are day counts since 30 December 1899 in local time, the fraction being
// the time of day (the form stored in the task file and compared with the
// servers' Last-Modified).
#include <chrono>
#include <ctime>

using TDateTime = double;

// A day count at or below this counts as no date.
constexpr TDateTime kNoDateLimit = 1.0 / 3.0;

TDateTime Now();
TDateTime UnixToDateTime(std::time_t t, int milliseconds = 0);
// The seconds since the epoch of a day count, rounded to whole milliseconds.
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime d);
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point tp);
