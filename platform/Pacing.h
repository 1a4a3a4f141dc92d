#pragma once
// Every fixed pause of the download and parse threads goes through Pace, so that
// tests and benchmarks can shorten them; the program keeps the written durations.
// Waits for something another thread does block on it (TChangeSignal, TEvent):
// a paced length only bounds how long such a wait may last, and at scale 0 the
// wait lasts until its event, so no thread spins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Scale applied to every paced duration: 1.0 in the program, smaller in tests.
void SetPaceScale(double scale);
double PaceScale();
// The duration a paced pause of ms milliseconds lasts under the current scale.
std::chrono::milliseconds PacedDuration(int ms);
// Sleeps ms milliseconds, scaled; returns at once when that is nothing.
void Pace(int ms);

// A count of changes that threads wait on. A waiter notes Value(), then looks
// at what it waits for, then waits until the value moves on: a change made
// after the note is never missed, since the wait compares the value as it
// begins. Each kind of waiter has a signal of its own, and the one who makes
// a change wakes only the waiters it gives work to: Notify wakes every one,
// NotifyOne a single one (the others keep sleeping, though the value moved).
// Both cost no system call while nobody waits. A waiter of a value that moved
// while it slept leaves at its next wake-up, whoever it was meant for.
class TChangeSignal {
public:
    uint32_t Value() const { return std::atomic_ref<uint32_t>(FValue).load(); }
    void Notify();
    void NotifyOne();
    // Waits until Value() differs from Seen or Timeout passes; true on a change.
    bool WaitChange(uint32_t Seen, std::chrono::milliseconds Timeout);
    // Waits until Value() differs from Seen, however long that takes.
    void WaitChange(uint32_t Seen);
    // Threads blocked in WaitChange now (or about to block).
    int Waiters() const { return FWaiters.load(); }

private:
    void Wake(int Count);
    // The futex word: changed through atomic_ref only.
    alignas(4) mutable uint32_t FValue = 0;
    std::atomic<int> FWaiters{0};
};

// A poll of ms milliseconds (scaled) that a change after Seen ends early; at
// scale 0 it lasts until that change. True on a change.
bool PacedWaitChange(TChangeSignal& Signal, uint32_t Seen, int ms);

// A paced pause of ms milliseconds (as Pace) that ends as soon as Stop is set:
// whoever sets Stop notifies Wake afterwards. A thread told to stop thus never
// sits out a pause. False when it ended on Stop.
bool PaceUnless(int ms, const std::atomic<bool>& Stop, TChangeSignal& Wake);

// Names the calling thread (as profilers and debuggers show it; at most 15 bytes).
void NameThisThread(const char* Name);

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
    // Takes the event, or gives false once Cancel is set (Interrupt wakes the
    // wait after Cancel has been set).
    bool WaitAndResetUnless(const std::atomic<bool>& Cancel);
    // Wakes every waiter without setting the event, so it looks at its Cancel flag.
    void Interrupt();

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    bool FSet = false;
};
