#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/HttpWork.h"

namespace {

// A meter on a clock the test moves by hand.
struct MeterOnFakeClock {
    int64_t now = 1000000;
    THttpWork meter{[this] { return now; }};
};

TEST(HttpWork, NewMeterAndStaleSamplesGiveZero)
{
    MeterOnFakeClock m;
    EXPECT_EQ(m.meter.GetSpeed(), 0.0);
    m.meter.WorkBegin(1000);
    m.now += 200;
    m.meter.Work(1000);
    m.meter.WorkEnd();
    m.now += 5001;
    EXPECT_EQ(m.meter.GetSpeed(), 0.0);
}

TEST(HttpWork, SpeedOverTheWindow)
{
    MeterOnFakeClock m;
    const int64_t t = m.now;
    m.meter.WorkBegin(0, t);
    m.meter.Work(10240, t + 2000);
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(t + 2500), 4096.0);
    EXPECT_EQ(FormatSize(static_cast<int64_t>(m.meter.GetSpeed(t + 2500))), "4.00KB");
    // Once the begin sample leaves the window, the work sample alone spans 3001 ms.
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(t + 5001), 10240.0 * 1000 / 3001);
    EXPECT_EQ(m.meter.GetSpeed(t + 7001), 0.0);
}

TEST(HttpWork, OneFreshSampleAfterIdleIsNotABurst)
{
    MeterOnFakeClock m;
    const int64_t t = m.now;
    m.meter.WorkBegin(0, t);
    m.meter.Work(5000, t + 60000);
    // Only the fresh sample is in the window; its age is 0 or 10 ms.
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(t + 60000), 5000.0);
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(t + 60010), 5000.0);
    // From 1000 ms on the real span counts.
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(t + 62000), 2500.0);
}

TEST(HttpWork, WorkReportsCloserThan100MsFoldIntoTheNextSample)
{
    MeterOnFakeClock m;
    const int64_t t = m.now;
    m.meter.WorkBegin(100000, t);
    for (int k = 1; k <= 10; ++k)
        m.meter.Work(1000 * k, t + 30 * k); // every 30 ms
    // Samples at t (begin), t+120 (4000 bytes), t+240 (4000 more); the rest wait.
    auto samples = m.meter.Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].Kind, 2);
    EXPECT_EQ(samples[1].Time, t + 120);
    EXPECT_EQ(samples[1].Bytes, 4000);
    EXPECT_EQ(samples[2].Time, t + 240);
    EXPECT_EQ(samples[2].Bytes, 4000);

    // Equal time, and a clock that steps back less than 100 ms: no sample.
    m.meter.Work(11000, t + 240);
    m.meter.Work(12000, t + 150);
    EXPECT_EQ(m.meter.SampleCount(), 3);
    // Exactly 100 ms later is a sample, carrying everything since the last one.
    m.meter.Work(13000, t + 340);
    samples = m.meter.Samples();
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[3].Bytes, 5000);
}

TEST(HttpWork, EndSampleCreditsTheBytesReallyReceived)
{
    struct Case {
        const char* what;
        int64_t expected;  // announced count
        int64_t sampled;   // count at the latest work sample
        int64_t reported;  // latest count reported (folded away when closer than 100 ms)
        int64_t endBytes;
    } cases[] = {
        {"announced 10000, all came", 10000, 8000, 10000, 2000},
        {"announced 10000, the transfer broke at 8000", 10000, 8000, 8000, 0},
        {"length not announced", 0, 5000, 7000, 2000},
        {"nothing reported after the sample", 0, 5000, 5000, 0},
    };
    for (const auto& c : cases) {
        MeterOnFakeClock m;
        const int64_t t = m.now;
        m.meter.WorkBegin(c.expected, t);
        m.meter.Work(c.sampled, t + 500);
        m.meter.Work(c.reported, t + 550);
        m.meter.WorkEnd(t + 560);
        const auto samples = m.meter.Samples();
        ASSERT_EQ(samples.size(), 3u) << c.what;
        EXPECT_EQ(samples[2].Kind, 1) << c.what;
        EXPECT_EQ(samples[2].Bytes, c.endBytes) << c.what;
        // The next transfer starts counting from zero again.
        m.meter.WorkBegin(0, t + 1000);
        m.meter.Work(300, t + 1200);
        EXPECT_EQ(m.meter.Samples().back().Bytes, 300) << c.what;
    }
}

TEST(HttpWork, RingKeepsTheLatest256Samples)
{
    MeterOnFakeClock m;
    m.meter.WorkBegin(0, m.now);
    for (int k = 1; k <= 256; ++k)
        m.meter.Work(k, m.now + 100 * k);
    EXPECT_EQ(m.meter.SampleCount(), 257);
    const auto samples = m.meter.Samples();
    ASSERT_EQ(samples.size(), 256u);
    // The 257th sample took slot 0, replacing the begin sample: the oldest left is the first work sample.
    EXPECT_EQ(samples.front().Kind, 2);
    EXPECT_EQ(samples.front().Time, m.now + 100);
    EXPECT_EQ(samples.back().Time, m.now + 25600);
    // Window: the samples of the last 5000 ms, 51 of 1 byte, over a span of 5000 ms.
    EXPECT_DOUBLE_EQ(m.meter.GetSpeed(m.now + 25600), 51 * 1000.0 / 5000);
}

TEST(HttpWork, FeedingAndReadingFromTwoThreads)
{
    THttpWork meter; // the real clock
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done)
            EXPECT_GE(meter.GetSpeed(), 0.0);
    });
    for (int transfer = 0; transfer < 50; ++transfer) {
        meter.WorkBegin(1000);
        for (int k = 1; k <= 100; ++k)
            meter.Work(10 * k);
        meter.WorkEnd();
    }
    done = true;
    reader.join();
    EXPECT_GE(meter.SampleCount(), 100);
}

TEST(HttpWork, FormatSize)
{
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},           {1024, "1024B"},          {1025, "1.00KB"},    {1048576, "1024.00KB"},
        {1048577, "1.00MB"}, {104857600, "100.00MB"},  {-5, "-5B"},         {1536, "1.50KB"},
        {5368709120LL, "5120.00MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

} // namespace
