#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Pacing.h"

namespace {

// Sleeps in small steps until Cond holds (the test's own look, not the code's).
template <typename F>
bool Eventually(F Cond)
{
    for (int i = 0; i < 20000; ++i) {
        if (Cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct TScaleZero {
    TScaleZero() { SetPaceScale(0.0); }
    ~TScaleZero() { SetPaceScale(1.0); }
};

} // namespace

// With the pauses shortened to nothing a paced wait still waits: for the
// change alone. The waiter stays blocked (counted as waiting) until notified.
TEST(ChangeSignal, PacedWaitAtScaleZeroLastsUntilTheChange)
{
    TScaleZero zero;
    TChangeSignal signal;
    const uint32_t seen = signal.Value();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_TRUE(PacedWaitChange(signal, seen, 100));
        returned = true;
    });
    ASSERT_TRUE(Eventually([&] { return signal.Waiters() == 1; }));
    EXPECT_FALSE(returned.load());
    signal.Notify();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(signal.Waiters(), 0);
}

// A change made between the note and the wait is not lost: the wait returns
// at once, also at scale 0 where it has no time limit.
TEST(ChangeSignal, ChangeAfterTheNoteEndsTheWaitAtOnce)
{
    TScaleZero zero;
    TChangeSignal signal;
    const uint32_t seen = signal.Value();
    signal.Notify();
    EXPECT_NE(signal.Value(), seen);
    EXPECT_TRUE(PacedWaitChange(signal, seen, 100));
    EXPECT_FALSE(signal.WaitChange(signal.Value(), std::chrono::milliseconds(1)));
}

// NotifyOne wakes a single waiter: the other sleeps on, though the value it
// noted has moved, until a wake-up of its own; Notify wakes all that wait.
TEST(ChangeSignal, NotifyOneWakesOneWaiterNotifyWakesAll)
{
    TScaleZero zero;
    TChangeSignal signal;
    std::atomic<int> returned{0};
    auto wait = [&] {
        const uint32_t seen = signal.Value();
        EXPECT_TRUE(PacedWaitChange(signal, seen, 100));
        ++returned;
    };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back(wait);
    ASSERT_TRUE(Eventually([&] { return signal.Waiters() == 3; }));
    signal.NotifyOne();
    ASSERT_TRUE(Eventually([&] { return returned.load() == 1; }));
    // Long enough for a second thread to have left had it been woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 1);
    EXPECT_EQ(signal.Waiters(), 2);
    signal.NotifyOne();
    ASSERT_TRUE(Eventually([&] { return returned.load() == 2; }));
    EXPECT_EQ(signal.Waiters(), 1);
    // A waiter that notes the value now waits for a change after it.
    waiters.emplace_back(wait);
    ASSERT_TRUE(Eventually([&] { return signal.Waiters() == 2; }));
    signal.Notify();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(returned.load(), 4);
    EXPECT_EQ(signal.Waiters(), 0);
}

// A wait with a time limit ends when the limit passes without a change.
TEST(ChangeSignal, TimedWaitEndsWithoutAChange)
{
    TChangeSignal signal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(signal.WaitChange(signal.Value(), std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(signal.Waiters(), 0);
}

TEST(Event, WaitEndsWhenSetOrWhenItsCancelFlagIsRaised)
{
    TEvent event;
    std::atomic<bool> cancel{false};
    event.Set();
    EXPECT_TRUE(event.WaitAndResetUnless(cancel));
    EXPECT_FALSE(event.IsSet());

    std::atomic<int> result{-1};
    std::thread waiter([&] { result = event.WaitAndResetUnless(cancel) ? 1 : 0; });
    cancel = true;
    event.Interrupt();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(event.IsSet());
}

// A pause that Stop ends: other changes of its signal leave it waiting; the
// stop (set, then notified) ends it however long it was to last.
TEST(PaceUnless, AStopEndsThePauseOtherChangesDoNot)
{
    TChangeSignal wake;
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};
    TEvent returned;
    std::thread waiter([&] {
        result = PaceUnless(120000, stop, wake) ? 1 : 0;
        returned.Set();
    });
    ASSERT_TRUE(Eventually([&] { return wake.Waiters() == 1; }));
    // Notified without a stop: it looks, and waits again.
    const uint32_t before = wake.Value();
    wake.Notify();
    ASSERT_TRUE(Eventually([&] { return wake.Waiters() == 1 && wake.Value() == before + 1; }));
    EXPECT_EQ(result.load(), -1);
    stop = true;
    wake.Notify();
    // Far sooner than the pause would end.
    EXPECT_TRUE(returned.WaitFor(std::chrono::seconds(20)));
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(wake.Waiters(), 0);
}

TEST(PaceUnless, AStopSetBeforeAndAPauseOfNothingReturnAtOnce)
{
    struct Case {
        double Scale;
        bool Stopped;
        bool Result;
    } cases[] = {
        {1.0, true, false},  // a ten-minute pause of a stopped thread
        {0.0, false, true},  // pauses shortened to nothing
        {0.0, true, false},
    };
    for (const Case& c : cases) {
        SetPaceScale(c.Scale);
        TChangeSignal wake;
        std::atomic<bool> stop{c.Stopped};
        EXPECT_EQ(PaceUnless(600000, stop, wake), c.Result) << c.Scale << " " << c.Stopped;
        EXPECT_EQ(wake.Waiters(), 0);
    }
    SetPaceScale(1.0);
}
