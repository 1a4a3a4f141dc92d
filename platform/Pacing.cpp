#include "platform/Pacing.h"

#include <atomic>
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
    if (d.count() > 0) {
        std::this_thread::sleep_for(d);
    } else {
        std::this_thread::yield();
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

bool PaceOrEvent(TEvent& event, int ms)
{
    const auto d = PacedDuration(ms);
    if (d.count() <= 0) {
        std::this_thread::yield();
        return event.IsSet();
    }
    return event.WaitFor(d);
}
