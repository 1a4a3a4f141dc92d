/*
 * Measures the transfer speed of a connection from a ring of timed byte counts. BindHttpWork ties
 * the connection's callbacks to WorkBegin, Work and WorkEnd, which append samples, and GetSpeed
 * adds up the recent ones. A lock guards the ring, so the speed can be read while another thread
 * feeds it.
 */
#include "engine/HttpWork.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/Clock.h"
#include "platform/HttpConnection.h"

THttpWork::THttpWork(TClock Clock) : FClock(Clock ? std::move(Clock) : TClock(TickMs))
{
}

// The caller holds FLock. FCount counts every sample ever added, so once the ring is full, FCount
// % kRingSize is the slot of the oldest one, which is overwritten.
void THttpWork::Append(int32_t Kind, int64_t Time, int64_t Bytes)
{
    const THttpWorkSample sample{Kind, Time, Bytes};
    if (FSamples.size() < static_cast<size_t>(kRingSize))
        FSamples.push_back(sample);
    else
        FSamples[static_cast<size_t>(FCount % kRingSize)] = sample;
    ++FCount;
}

void THttpWork::WorkBegin(int64_t AWorkCountMax) { WorkBegin(AWorkCountMax, FClock()); }
void THttpWork::Work(int64_t AWorkCount) { Work(AWorkCount, FClock()); }
void THttpWork::WorkEnd() { WorkEnd(FClock()); }
double THttpWork::GetSpeed() const { return GetSpeed(FClock()); }

void THttpWork::WorkBegin(int64_t AWorkCountMax, int64_t NowMs)
{
    std::lock_guard<std::mutex> hold(FLock);
    FMaxCount = AWorkCountMax;
    Append(0, NowMs, 0);
    FLastCount = 0;
    FReportedCount = 0;
    FLastTime.store(NowMs, std::memory_order_relaxed);
}

void THttpWork::Work(int64_t AWorkCount, int64_t NowMs)
{
    // Only the feeding thread writes these, so the throttle needs no lock.
    FReportedCount = AWorkCount;
    // Bytes of a skipped call are not lost: with the last sample at 1000, a skipped 1500 and then
    // 2200, the next sample holds 1200.
    if (std::llabs(NowMs - FLastTime.load(std::memory_order_relaxed)) < kMinSampleGapMs)
        return;
    std::lock_guard<std::mutex> hold(FLock);
    Append(2, NowMs, AWorkCount - FLastCount);
    FLastCount = AWorkCount;
    FLastTime.store(NowMs, std::memory_order_relaxed);
}

void THttpWork::WorkEnd(int64_t NowMs)
{
    // The end sample credits what was really received since the latest sample:
    // the expected count may be unknown (0) or more than came.
    std::lock_guard<std::mutex> hold(FLock);
    Append(1, NowMs, FReportedCount - FLastCount);
    FLastCount = FReportedCount;
    FLastTime.store(NowMs, std::memory_order_relaxed);
}

const THttpWorkSample& THttpWork::OldestLocked(size_t K) const
{
    // FSamples must not be empty, or the modulo divides by zero; both callers loop only below its
    // size.
    const size_t first = FCount > kRingSize ? static_cast<size_t>(FCount % kRingSize) : 0;
    return FSamples[(first + K) % FSamples.size()];
}

double THttpWork::GetSpeed(int64_t NowMs) const
{
    std::lock_guard<std::mutex> hold(FLock);
    int64_t sum = 0;
    int64_t span = -1;
    for (size_t k = 0; k < FSamples.size(); ++k) {
        const THttpWorkSample& s = OldestLocked(k);
        const int64_t age = std::llabs(NowMs - s.Time);
        if (age > kWindowMs)
            continue;
        // Samples come oldest first, so the first one inside the window sets the span for the
        // whole sum.
        if (span < 0)
            span = age;
        sum += s.Bytes;
    }
    if (span < 0)
        return 0;
    // Keeps a sample taken just now from giving a division by zero or a huge speed. 30000 bytes
    // over a span of 2000 ms give 15000 bytes per second.
    if (span < kMinSpanMs)
        span = kMinSpanMs;
    return static_cast<double>(sum) * 1000.0 / static_cast<double>(span);
}

int64_t THttpWork::SampleCount() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FCount;
}

std::vector<THttpWorkSample> THttpWork::Samples() const
{
    std::lock_guard<std::mutex> hold(FLock);
    std::vector<THttpWorkSample> out;
    out.reserve(FSamples.size());
    for (size_t k = 0; k < FSamples.size(); ++k)
        out.push_back(OldestLocked(k));
    return out;
}

// The callbacks hold Work by reference, so it must outlive their last call.
void BindHttpWork(THttpConnection& Http, THttpWork& Work)
{
    Http.OnWorkBegin = [&Work](int64_t Expected) { Work.WorkBegin(Expected); };
    Http.OnWork = [&Work](int64_t CountSoFar) { Work.Work(CountSoFar); };
    Http.OnWorkEnd = [&Work] { Work.WorkEnd(); };
}

std::string FormatSize(int64_t Bytes)
{
    char buf[64];
    // The bounds are exclusive: 1024 gives "1024B", 1536 gives "1.50KB" and 1048576 gives
    // "1024.00KB".
    if (Bytes > 1048576)
        std::snprintf(buf, sizeof buf, "%.2fMB", static_cast<double>(Bytes) / 1048576.0);
    else if (Bytes > 1024)
        std::snprintf(buf, sizeof buf, "%.2fKB", static_cast<double>(Bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%lldB", static_cast<long long>(Bytes));
    return buf;
}
