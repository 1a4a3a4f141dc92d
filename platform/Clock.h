#pragma once
// A monotonic high-resolution counter (the speed meters' clock).
#include <cstdint>

int64_t PerformanceCounter();
int64_t PerformanceFrequency();
// Milliseconds of the monotonic clock.
int64_t TickMs();
