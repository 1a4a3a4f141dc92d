#include "platform/Pacing.h"

#include <pthread.h>

#include <cmath>
#include <thread>

namespace {
std::atomic<double> gPaceScale{1.0};
}

void SetPaceScale(double scale)
{
    gPaceScale.store(scale < 0 ? 0 : scale);
}

double PaceScale()
{
    return gPaceScale.load();
}

std::chrono::milliseconds PacedDuration(int ms)
{
    return std::chrono::milliseconds(static_cast<long long>(std::llround(ms * gPaceScale.load())));
}

void Pace(int ms)
{
    const auto d = PacedDuration(ms);
    if (d.count() > 0)
        std::this_thread::sleep_for(d);
}

void TChangeSignal::Notify()
{
    FValue.fetch_add(1);
    // A waiter registers before it looks at the value, so either it sees the
    // new value or it is counted here; the mutex then orders this wake after
    // its look.
    if (FWaiters.load() == 0)
        return;
    { std::lock_guard<std::mutex> hold(FMutex); }
    FCond.notify_all();
}

bool TChangeSignal::WaitChange(uint64_t Seen, std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> hold(FMutex);
    FWaiters.fetch_add(1);
    const bool changed = FCond.wait_for(hold, Timeout, [&] { return FValue.load() != Seen; });
    FWaiters.fetch_sub(1);
    return changed;
}

void TChangeSignal::WaitChange(uint64_t Seen)
{
    std::unique_lock<std::mutex> hold(FMutex);
    FWaiters.fetch_add(1);
    FCond.wait(hold, [&] { return FValue.load() != Seen; });
    FWaiters.fetch_sub(1);
}

bool PacedWaitChange(TChangeSignal& Signal, uint64_t Seen, int ms)
{
    const auto d = PacedDuration(ms);
    if (d.count() > 0)
        return Signal.WaitChange(Seen, d);
    Signal.WaitChange(Seen);
    return true;
}

bool PaceUnless(int ms, const std::atomic<bool>& Stop, TChangeSignal& Wake)
{
    const auto d = PacedDuration(ms);
    if (d.count() <= 0)
        return !Stop.load();
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        // Noted before Stop is read: a stop set after this note moves the
        // value on, so the wait below cannot miss it.
        const uint64_t seen = Wake.Value();
        if (Stop.load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        // Other changes of the signal wake it too; it then goes on waiting.
        Wake.WaitChange(seen, std::chrono::ceil<std::chrono::milliseconds>(end - now));
    }
}

void TEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSet = true;
    }
    FCond.notify_all();
}

void TEvent::Reset()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSet = false;
}

bool TEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FSet;
}

bool TEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(FMutex);
    return FCond.wait_for(lock, timeout, [this] { return FSet; });
}

bool TEvent::WaitAndReset(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(FMutex);
    if (!FCond.wait_for(lock, timeout, [this] { return FSet; })) return false;
    FSet = false;
    return true;
}

bool TEvent::WaitAndResetUnless(const std::atomic<bool>& Cancel)
{
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [&] { return FSet || Cancel.load(); });
    if (!FSet) return false;
    FSet = false;
    return true;
}

void TEvent::Interrupt()
{
    { std::lock_guard<std::mutex> lock(FMutex); }
    FCond.notify_all();
}

void NameThisThread(const char* Name)
{
    pthread_setname_np(pthread_self(), Name);
}
