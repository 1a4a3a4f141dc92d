#pragma once
// Every fixed pause of the download and parse threads goes through Pace, so that
// tests and benchmarks can shorten them; the program keeps the written durations.
#include <chrono>
#include <condition_variable>
#include <mutex>

// Scale applied to every paced duration: 1.0 in the program, smaller in tests.
void SetPaceScale(double scale);
double PaceScale();
// The duration a paced pause of ms milliseconds lasts under the current scale.
std::chrono::milliseconds PacedDuration(int ms);
// Sleeps ms milliseconds, scaled.
void Pace(int ms);

// An event that stays set until reset (a latched signal a thread waits on).
class TEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set or the (unscaled) timeout passes; true when set.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Takes the event: waits until set, then clears it; false on timeout.
    bool WaitAndReset(std::chrono::milliseconds timeout);

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    bool FSet = false;
};

// A paced pause of ms milliseconds that the event ends early.
bool PaceOrEvent(TEvent& event, int ms);
