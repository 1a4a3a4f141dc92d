#pragma once
// The speed meter of one download connection: its work events feed it from the
// download thread; the window's speed timer reads it from the main thread.
// Keeps the last 256 samples in a ring and measures over the last 5000 ms.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class THttpConnection;

struct THttpWorkSample {
    int32_t Kind = 0;   // 0 begin, 2 work, 1 end
    int64_t Time = 0;   // milliseconds of the meter's clock
    int64_t Bytes = 0;  // bytes since the previous sample
};

class THttpWork {
public:
    static constexpr int kRingSize = 256;
    // Work reports closer than this to the latest sample are folded into the next one.
    static constexpr int64_t kMinSampleGapMs = 100;
    static constexpr int64_t kWindowMs = 5000;
    // The shortest span a speed is taken over: one fresh sample after an idle
    // spell must not read as a burst.
    static constexpr int64_t kMinSpanMs = 1000;

    // Clock: milliseconds of a monotonic clock (TickMs by default; tests give their own).
    using TClock = std::function<int64_t()>;
    explicit THttpWork(TClock Clock = {});
    THttpWork(const THttpWork&) = delete;
    THttpWork& operator=(const THttpWork&) = delete;

    // Feeding thread (the connection's work events).
    void WorkBegin(int64_t AWorkCountMax);
    void Work(int64_t AWorkCount);
    void WorkEnd();
    // Main thread: bytes per second over the last 5000 ms.
    double GetSpeed() const;

    // The same with an explicit time (milliseconds of the meter's clock).
    void WorkBegin(int64_t AWorkCountMax, int64_t NowMs);
    void Work(int64_t AWorkCount, int64_t NowMs);
    void WorkEnd(int64_t NowMs);
    double GetSpeed(int64_t NowMs) const;

    // Samples taken since the meter was made, and a copy of the stored ones
    // from the oldest to the newest.
    int64_t SampleCount() const;
    std::vector<THttpWorkSample> Samples() const;

private:
    void Append(int32_t Kind, int64_t Time, int64_t Bytes);
    // The K-th stored sample counted from the oldest (under FLock).
    const THttpWorkSample& OldestLocked(size_t K) const;

    TClock FClock;
    mutable std::mutex FLock;
    int64_t FCount = 0;
    std::vector<THttpWorkSample> FSamples;
    int64_t FLastCount = 0;
    int64_t FMaxCount = 0;
    // The latest count reported, also by a report folded away; the end sample credits it.
    int64_t FReportedCount = 0;
    // Read without the lock by the feeding thread's throttle test.
    std::atomic<int64_t> FLastTime{0};
};

// Binds Http's work events to Work (which must outlive the connection's requests).
void BindHttpWork(THttpConnection& Http, THttpWork& Work);

// A size for display: "1.50MB", "2.00KB", "512B".
std::string FormatSize(int64_t Bytes);
