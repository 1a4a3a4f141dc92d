#include "platform/Pacing.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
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
    std::atomic_ref<uint32_t>(FValue).fetch_add(1);
    // A waiter counts itself before the kernel compares the value, so either
    // it sees the new value or it is counted here.
    if (FWaiters.load() > 0)
        Wake(INT_MAX);
}

void TChangeSignal::NotifyOne()
{
    std::atomic_ref<uint32_t>(FValue).fetch_add(1);
    if (FWaiters.load() > 0)
        Wake(1);
}

void TChangeSignal::Wake(int Count)
{
    syscall(SYS_futex, &FValue, FUTEX_WAKE_PRIVATE, Count, nullptr, nullptr, 0);
}

bool TChangeSignal::WaitChange(uint32_t Seen, std::chrono::milliseconds Timeout)
{
    const std::atomic_ref<uint32_t> value(FValue);
    const auto end = std::chrono::steady_clock::now() + Timeout;
    FWaiters.fetch_add(1);
    bool changed = value.load() != Seen;
    while (!changed) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(s.count());
        ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - s).count());
        // Returns at once when the value is no longer Seen; a wake-up meant
        // for a change, a signal or the timeout end it otherwise.
        syscall(SYS_futex, &FValue, FUTEX_WAIT_PRIVATE, Seen, &ts, nullptr, 0);
        changed = value.load() != Seen;
    }
    FWaiters.fetch_sub(1);
    return changed;
}

void TChangeSignal::WaitChange(uint32_t Seen)
{
    const std::atomic_ref<uint32_t> value(FValue);
    FWaiters.fetch_add(1);
    while (value.load() == Seen)
        syscall(SYS_futex, &FValue, FUTEX_WAIT_PRIVATE, Seen, nullptr, nullptr, 0);
    FWaiters.fetch_sub(1);
}

bool PacedWaitChange(TChangeSignal& Signal, uint32_t Seen, int ms)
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
        const uint32_t seen = Wake.Value();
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
