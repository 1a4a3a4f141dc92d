#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    const uint64_t seen = signal.Value();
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
    const uint64_t seen = signal.Value();
    signal.Notify();
    EXPECT_NE(signal.Value(), seen);
    EXPECT_TRUE(PacedWaitChange(signal, seen, 100));
    EXPECT_FALSE(signal.WaitChange(signal.Value(), std::chrono::milliseconds(1)));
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
