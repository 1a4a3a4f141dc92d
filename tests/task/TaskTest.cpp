/*
 * Checks the item table behind TTask by calling it as its working threads would and reading back
 * indexes, states, counters and saved bytes. Addresses enter through Add, are claimed with
 * SetStatus, may be linked on by SetRedirect, and are then looked up, totalled or serialised. An
 * address and the directory nodes made for it share one table, so loops over indexes test IsUrl
 * first. SaveToBytes serves as a snapshot for showing that a refused call left no trace. The last
 * tests cover a full table and the signals that wake waiting threads.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "tests/task/TaskFixtures.h"

namespace {

// Compares the raw memory of two items, so padding bytes would count as well as fields. It suits
// items that start from ZeroItem, as the out-of-range reads here are expected to.
bool SameBytes(const TTaskItem& A, const TTaskItem& B)
{
    return std::memcmp(&A, &B, sizeof A) == 0;
}

} // namespace

// The setters return true only when the stored value really changed. That result lets a caller
// treat a successful SetStatus as taking the item: the second identical call gets false and must
// leave the item alone.
TEST(TaskItems, SetStatusIsAClaim)
{
    TTask t;
    const int32_t i = Add(t, "http://h/a.htm");
    EXPECT_TRUE(t.SetStatus(i, isDownloading));
    EXPECT_FALSE(t.SetStatus(i, isDownloading));
    EXPECT_EQ(t.GetStatus(i), isDownloading);
    EXPECT_TRUE(t.SetKind(i, ikImage));
    EXPECT_FALSE(t.SetKind(i, ikImage));
    EXPECT_EQ(t.GetKind(i), ikImage);

    EXPECT_TRUE(t.SetUpdateDone(i, true));
    EXPECT_FALSE(t.SetUpdateDone(i, true));
    EXPECT_TRUE(t.GetUpdateDone(i));
    const int32_t j = Add(t, "http://h/b.htm");
    // A new item already has the flag off, so writing false changes nothing and reports false.
    EXPECT_FALSE(t.SetUpdateDone(j, false));
}

// The state of an address in one read; folder entries have none.
TEST(TaskItems, UrlStatusIsTheStateOfAnAddressItem)
{
    TTask t;
    struct Case {
        const char* url;
        int32_t status;
    } cases[] = {
        {"http://h/a.htm", isWaiting},   {"http://h/b.htm", isDownloading}, {"http://h/c.htm", isDownloaded},
        {"http://h/d.htm", isSaved},     {"http://h/e.htm", isError},       {"http://h/f.htm", isRedirected},
    };
    for (const Case& c : cases) {
        const int32_t i = Add(t, c.url, c.status);
        EXPECT_EQ(t.UrlStatus(i), c.status) << c.url;
    }
    // Adding the addresses above also created directory nodes. Counting them proves that the loop
    // met some; without the final check it would pass even if no folder entry existed.
    int folders = 0;
    for (int32_t i = 0; i < t.GetCount(); ++i) {
        if (t.IsUrl(i) != 0) continue;
        ++folders;
        EXPECT_EQ(t.UrlStatus(i), -1) << i;
    }
    EXPECT_GT(folders, 0);
}

TEST(TaskItems, IndexesOutsideTheTableChangeNothingAndReadEmpty)
{
    TTask t;
    const int32_t i = Add(t, "http://h/a.htm", isSaved, 2);
    // Gives the item a size and date other than zero, so that a stray write or reset shows up in
    // the snapshot taken next.
    t.SetSizeAndDate(i, 10, 40000.0);
    const std::vector<uint8_t> before = [&] {
        const std::string b = t.SaveToBytes();
        return std::vector<uint8_t>(b.begin(), b.end());
    }();
    // GetCount() itself is the first index past the end, the usual off-by-one. The two extreme
    // values would expose a bounds check that does arithmetic on the index and overflows.
    for (const int32_t bad : {-1, t.GetCount(), t.GetCount() + 7, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(t.SetStatus(bad, isWaiting));
        EXPECT_FALSE(t.SetKind(bad, ikPage));
        EXPECT_FALSE(t.SetUpdateDone(bad, true));
        t.SetSize(bad, 99);
        t.SetSizeAndDate(bad, 99, 1.0);
        EXPECT_EQ(t.GetStatus(bad), 0);
        EXPECT_EQ(t.IsUrl(bad), 0);
        EXPECT_EQ(t.UrlStatus(bad), -1);
        EXPECT_EQ(t.GetKind(bad), 0);
        EXPECT_EQ(t.GetSize(bad), 0);
        EXPECT_EQ(t.GetDate(bad), 0.0);
        EXPECT_EQ(t.GetLevel(bad), 0);
        EXPECT_EQ(t.GetUrl(bad), "");
        EXPECT_EQ(t.GetFinalUrl(bad), "");
        EXPECT_EQ(t.FinalIndex(bad), -1);
        EXPECT_FALSE(t.GetUpdateDone(bad));
        EXPECT_TRUE(SameBytes(t.GetItem(bad), ZeroItem()));
        // A refused source must not leave its target behind either: an added x.htm would make the
        // final byte comparison fail.
        EXPECT_EQ(t.SetRedirect(bad, "http://h/x.htm"), -1);
    }
    const std::string after = t.SaveToBytes();
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), before);
}

// Eight threads walk the same table and try to claim each address. The claim must be atomic: if
// SetStatus tested and wrote in separate steps, two threads could both see isWaiting and both win.
TEST(TaskItems, ConcurrentClaimsGiveEachItemToOneThread)
{
    TTask t;
    constexpr int kItems = 300;
    constexpr int kThreads = 8;
    for (int i = 0; i < kItems; ++i) Add(t, "http://h/" + std::to_string(i) + ".htm");
    // Sized once, before the threads start, with one counter per table entry, directory nodes
    // included. The workers add no items, so their indexes stay inside it.
    std::vector<std::atomic<int>> wins(static_cast<size_t>(t.GetCount()));
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&] {
            for (int32_t i = 0; i < t.GetCount(); ++i) {
                // The counters are atomic so that a double win is recorded as 2 instead of being
                // lost in a race between the increments.
                if (t.IsUrl(i) && t.SetStatus(i, isDownloading)) ++wins[static_cast<size_t>(i)];
            }
        });
    }
    for (auto& th : threads) th.join();
    // An address needs exactly one winner; 0 would mean that a claim was lost. Directory nodes
    // stay at 0 because the workers skip them.
    for (int32_t i = 0; i < t.GetCount(); ++i) EXPECT_EQ(wins[static_cast<size_t>(i)].load(), t.IsUrl(i) ? 1 : 0) << i;
}

TEST(TaskItems, LongUrlIsStoredCut)
{
    TTask t;
    // The prefix is 9 characters, so 191 more make 200. The item keeps the first 127 of them, and
    // the addition still succeeds.
    const std::string url = "http://h/" + std::string(191, 'x');
    ASSERT_EQ(url.size(), 200u);
    const int32_t i = Add(t, url);
    EXPECT_EQ(t.GetUrl(i), url.substr(0, 127));
}

TEST(TaskItems, RedirectChains)
{
    TTask t;
    std::vector<int32_t> chain;
    for (int k = 0; k < 12; ++k) chain.push_back(Add(t, "http://h/c" + std::to_string(k) + ".htm"));
    // Links each item to the next, eleven links in all. SetRedirect returns the index of the
    // target, which for a known address is the existing item.
    for (int k = 0; k + 1 < 12; ++k) ASSERT_EQ(t.SetRedirect(chain[k], t.GetUrl(chain[k + 1])), chain[k + 1]);
    // Ten hops at most: the first item of twelve ends at the eleventh.
    EXPECT_EQ(t.FinalIndex(chain[0]), chain[10]);
    EXPECT_EQ(t.GetFinalUrl(chain[0]), t.GetUrl(chain[10]));
    // From item 5 the end is six hops away, within the limit, so the walk reaches the true last
    // item.
    EXPECT_EQ(t.FinalIndex(chain[5]), chain[11]);
    EXPECT_EQ(t.FinalIndex(chain[11]), chain[11]);

    // A redirect to itself is stored as given, with the item as its own target. The hop limit is
    // what lets FinalIndex return from such a loop.
    const int32_t self = Add(t, "http://h/self.htm");
    EXPECT_EQ(t.SetRedirect(self, "http://h/self.htm"), self);
    EXPECT_EQ(t.GetStatus(self), isRedirected);
    EXPECT_EQ(+t.GetItem(self).RedirectTo, self);
    EXPECT_EQ(t.FinalIndex(self), self);

    // Two items pointing at each other have no end. Ten hops go a, b, a and so on, and land on the
    // starting item again; an odd limit would give the other one.
    const int32_t a = Add(t, "http://h/a.htm");
    const int32_t b = Add(t, "http://h/b.htm");
    t.SetRedirect(a, "http://h/b.htm");
    t.SetRedirect(b, "http://h/a.htm");
    EXPECT_EQ(t.FinalIndex(a), a); // an even number of hops
    EXPECT_EQ(t.FinalIndex(b), b);
}

TEST(TaskItems, SetRedirectToANewAddress)
{
    struct Case {
        TRedirectPhase phase;
        int32_t targetStatus;
    } cases[] = {
        {TRedirectPhase::Head, isWaiting},
        // The transferring thread owns the new target and gives it its state.
        {TRedirectPhase::Transfer, isDownloading},
    };
    for (const auto& c : cases) {
        TTask t;
        Add(t, "http://h/start.htm");
        // Level 3 differs from the fixture's default of 0, so finding it on the target shows that
        // it was copied from the redirected item. ReferId is likewise the source's 0 and not the
        // source's own index.
        const int32_t i = Add(t, "http://h/old.htm", isDownloading, 3, 0);
        const int32_t count = t.GetCount();
        const int32_t r = t.SetRedirect(i, "http://h/new/x.htm", c.phase);
        // A result at or beyond the old count means that a new entry was made. It is not compared
        // for equality, since the new directory takes an entry of its own.
        ASSERT_GE(r, count);
        const TTaskItem target = t.GetItem(r);
        EXPECT_EQ(target.Url.Get(), "http://h/new/x.htm");
        EXPECT_EQ(+target.Status, c.targetStatus);
        EXPECT_EQ(+target.ReferId, 0);
        EXPECT_EQ(+target.Level, 3);
        EXPECT_EQ(+target.OwnBase, 1);
        EXPECT_EQ(+target.RedirectTo, -1);
        EXPECT_EQ(t.GetStatus(i), isRedirected);
        EXPECT_EQ(+t.GetItem(i).RedirectTo, r);
        EXPECT_EQ(t.FinalIndex(i), r);
        EXPECT_EQ(t.FindUrl("http://h/new/x.htm"), r);
    }
}

TEST(TaskItems, SetRedirectToAnExistingItem)
{
    struct Case {
        TRedirectPhase phase;
        // State of the target before and after the redirect; the source ends as isRedirected in
        // each case.
        int32_t before;
        int32_t after;
    } cases[] = {
        // Found by HEAD: nothing else would fetch the target, so it keeps its state.
        {TRedirectPhase::Head, isWaiting, isWaiting},
        {TRedirectPhase::Head, isSaved, isSaved},
        {TRedirectPhase::Transfer, isWaiting, isRedirected},
        {TRedirectPhase::Transfer, isSaved, isRedirected},
    };
    for (const auto& c : cases) {
        TTask t;
        Add(t, "http://h/start.htm");
        const int32_t i = Add(t, "http://h/old.htm");
        const int32_t j = Add(t, "http://h/target.htm", c.before);
        const int32_t count = t.GetCount();
        EXPECT_EQ(t.SetRedirect(i, "http://h/target.htm", c.phase), j);
        EXPECT_EQ(t.GetCount(), count);
        EXPECT_EQ(t.GetStatus(j), c.after);
        // Even a target that was marked isRedirected by the transfer points nowhere itself, so it
        // remains the end of the chain.
        EXPECT_EQ(+t.GetItem(j).RedirectTo, -1);
        EXPECT_EQ(+t.GetItem(i).RedirectTo, j);
        EXPECT_EQ(t.GetStatus(i), isRedirected);
    }
}

// The target has 9 + 130 = 139 characters, over the 127 that an item holds. AddUrl would store it
// cut, but a redirect refuses it, because the cut text would be a different address. The source is
// still marked as redirected, without a target.
TEST(TaskItems, SetRedirectToAnAddressTooLongToStore)
{
    TTask t;
    Add(t, "http://h/start.htm");
    const int32_t i = Add(t, "http://h/old.htm");
    const int32_t count = t.GetCount();
    const std::string longUrl = "http://h/" + std::string(130, 'y');
    EXPECT_EQ(t.SetRedirect(i, longUrl, TRedirectPhase::Transfer), -1);
    EXPECT_EQ(t.GetCount(), count);
    EXPECT_EQ(t.GetStatus(i), isRedirected);
    EXPECT_EQ(+t.GetItem(i).RedirectTo, -1);
    EXPECT_EQ(t.FinalIndex(i), i);
    // Looks for the cut form, to show that no shortened item slipped in.
    EXPECT_EQ(t.FindUrl(longUrl.substr(0, 127)), -1);
}

TEST(TaskItems, RedirectUrlAndResolveUrl)
{
    TTask t;
    Add(t, "http://h/start.htm");
    const int32_t old = Add(t, "http://h/old.htm");
    Add(t, "http://h/plain.htm");
    const std::string before = t.SaveToBytes();
    // The source address is unknown, so the call returns -1 before adding the target; the equal
    // bytes confirm that.
    EXPECT_EQ(t.RedirectUrl("http://h/none.htm", "http://h/x.htm"), -1);
    EXPECT_EQ(t.SaveToBytes(), before);

    const int32_t r = t.RedirectUrl("http://h/old.htm", "http://h/new.htm");
    EXPECT_GE(r, 0);
    EXPECT_EQ(+t.GetItem(old).RedirectTo, r);

    struct Case {
        const char* url;
        const char* final;
        bool differs;
    } cases[] = {
        {"http://h/none.htm", "http://h/none.htm", false},
        {"http://h/old.htm", "http://h/new.htm", true},
        {"http://h/plain.htm", "http://h/plain.htm", false},
    };
    for (const auto& c : cases) {
        // Starts from a wrong value to show that ResolveUrl fills in the result even when it
        // returns false. For an unknown or unredirected address that result is the address passed
        // in.
        std::string final = "junk";
        EXPECT_EQ(t.ResolveUrl(c.url, final), c.differs) << c.url;
        EXPECT_EQ(final, c.final);
    }
}

TEST(TaskItems, Statistics)
{
    {
        // With nothing to count the percentage is 0, and the total of zero must not be used as a
        // divisor.
        TTask t;
        EXPECT_EQ(t.UpdateStatistics(), 0);
        EXPECT_EQ(t.FStatTotal, 0);
    }
    {
        // The table has entries here, but both addresses are redirected and so left out of the
        // totals. This reaches the zero total by another way.
        TTask t;
        const int32_t a = Add(t, "http://h/a.htm");
        const int32_t b = Add(t, "http://h/b.htm");
        t.SetRedirect(a, "http://h/b.htm", TRedirectPhase::Transfer);
        t.SetRedirect(b, "http://h/a.htm", TRedirectPhase::Transfer);
        EXPECT_EQ(t.UpdateStatistics(), 0);
        EXPECT_EQ(t.FStatTotal + t.FStatWaiting + t.FStatSaved + t.FStatError, 0);
        EXPECT_EQ(t.FStatBytes, 0);
    }
    {
        // Directory nodes and a redirected item beside the four counted items.
        TTask t;
        const int32_t saved = Add(t, "http://h/d/s.htm", isSaved);
        Add(t, "http://h/e/f.htm", isError);
        Add(t, "http://h/w1.htm");
        Add(t, "http://h/w2.htm");
        const int32_t red = Add(t, "http://h/r.htm");
        t.SetRedirect(red, "http://h/w1.htm");
        t.SetSize(saved, 100);
        // One saved and one failed item out of four are finished: 2 * 100 / 4 = 50. The redirect
        // to w1.htm leaves that item waiting, hence two waiting.
        EXPECT_EQ(t.UpdateStatistics(), 50);
        EXPECT_EQ(t.FStatTotal, 4);
        EXPECT_EQ(t.FStatSaved, 1);
        EXPECT_EQ(t.FStatError, 1);
        EXPECT_EQ(t.FStatWaiting, 2);
        EXPECT_EQ(t.FStatBytes, 100);
    }
    {
        TTask t;
        Add(t, "http://h/a.htm", isSaved);
        Add(t, "http://h/b.htm", isDownloading);
        Add(t, "http://h/c.htm", isParseError);
        // One finished item of three gives 100 / 3, rounded down to 33. Counting the parse error
        // as finished besides the saved page would give 66.
        EXPECT_EQ(t.UpdateStatistics(), 33);
        EXPECT_EQ(t.FStatParseError, 1);
        EXPECT_EQ(t.FStatTotal, 3);
    }
    {
        // Size holds the low 32 bits: each counts as an unsigned amount.
        TTask t;
        const int32_t a = Add(t, "http://h/a.gif", isSaved);
        const int32_t b = Add(t, "http://h/b.htm", isDownloaded);
        // As unsigned amounts, -1 is 4294967295 and INT32_MIN is 2147483648. Their sum,
        // 6442450943, does not fit in 32 bits, so the total has to be wider than the sizes it
        // adds.
        t.SetSize(a, -1);
        t.SetSize(b, INT32_MIN);
        t.UpdateStatistics();
        EXPECT_EQ(t.FStatBytes, 4294967295LL + 2147483648LL);
        EXPECT_EQ(t.FStatDownloaded, 1);
    }
}

// PushParse returns how many entries were queued before the new one, hence 0, 1, 2. PopParse gives
// -1 once the queue is empty.
TEST(TaskItems, ParseQueueIsLastInFirstOut)
{
    TTask t;
    EXPECT_EQ(t.PushParse(3), 0);
    EXPECT_EQ(t.PushParse(5), 1);
    EXPECT_EQ(t.PushParse(7), 2);
    EXPECT_EQ(t.PopParse(), 7);
    EXPECT_EQ(t.PopParse(), 5);
    EXPECT_EQ(t.PopParse(), 3);
    EXPECT_EQ(t.PopParse(), -1);
}

TEST(TaskItems, TableGrowsInStepsOfTenThousand)
{
    TTask t;
    EXPECT_EQ(t.Capacity(), 0u);
    Add(t, "http://h/a.htm");
    // One address takes three entries: itself and two directory nodes. Later addresses in the same
    // folder take one each.
    EXPECT_EQ(t.GetCount(), 3);
    EXPECT_EQ(t.Capacity(), 10001u);
    while (t.GetCount() < 10001) Add(t, "http://h/" + std::to_string(t.GetCount()) + ".htm");
    // The table is now exactly full and has not grown yet; the next addition needs a slot and
    // brings another 10001.
    EXPECT_EQ(t.Capacity(), 10001u);
    Add(t, "http://h/one-more.htm");
    EXPECT_EQ(t.Capacity(), 20002u);
}

TEST(TaskItems, AdditionThatCannotGrowTheTableChangesNothing)
{
    TTask t;
    std::vector<std::string> log;
    t.FOnLog = [&](const std::string& line) { log.push_back(line); };
    Add(t, "http://h/a.htm");
    while (t.GetCount() < 10001) Add(t, "http://h/" + std::to_string(t.GetCount()) + ".htm");
    // Freezes the table at its present size, so that the next growth fails without using up real
    // memory.
    t.SetCapacityLimit(t.Capacity());
    const std::string before = t.SaveToBytes();
    EXPECT_EQ(Add(t, "http://h/full.htm"), -1);
    EXPECT_EQ(t.GetCount(), 10001);
    EXPECT_EQ(t.SaveToBytes(), before);
    EXPECT_EQ(t.FindUrl("http://h/full.htm"), -1);
    // This refusal is silent, unlike the one where the item fits and its directory does not.
    EXPECT_TRUE(log.empty());
}

TEST(TaskItems, AdditionThatCannotFileItsDirectoryLogsAndIsNotFound)
{
    TTask t;
    std::vector<std::string> log;
    bool lockFreeWhileLogging = false;
    t.FOnLog = [&](const std::string& line) {
        log.push_back(line);
        // The line is handed over after the task lock has been released.
        lockFreeWhileLogging = std::async(std::launch::async, [&] {
                                   // Must run on another thread: the mutex is recursive, so a try
                                   // from the logging thread would succeed even while that thread
                                   // held the lock. Waiting for the result keeps the captured
                                   // references valid.
                                   std::unique_lock<std::recursive_mutex> l(t.Lock(), std::try_to_lock);
                                   return l.owns_lock();
                               }).get();
    };
    Add(t, "http://h/a.htm");
    // Fill the table to one slot below its capacity: the item fits, its new host node does not.
    while (t.GetCount() < 10000) Add(t, "http://h/" + std::to_string(t.GetCount()) + ".htm");
    t.SetCapacityLimit(t.Capacity());
    EXPECT_EQ(Add(t, "http://other/x.htm"), -1);
    // The call returned -1, yet the item took the last slot, index 10000. It stays there with no
    // parent, and neither lookup finds it.
    EXPECT_EQ(t.GetCount(), 10001);
    EXPECT_EQ(t.GetUrl(10000), "http://other/x.htm");
    EXPECT_EQ(t.IsUrl(10000), 1);
    EXPECT_EQ(+t.GetItem(10000).Parent, -1);
    EXPECT_EQ(t.FindUrl("http://other/x.htm"), -1);
    EXPECT_EQ(t.FindUrlInTree("http://other/x.htm"), -1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "内存不足");
    EXPECT_TRUE(lockFreeWhileLogging);

    // A redirect whose target cannot be added is recorded without one.
    EXPECT_EQ(t.SetRedirect(0, "http://h/new.htm"), -1);
    // The source is marked all the same, so it no longer counts as waiting for a download.
    EXPECT_EQ(t.GetStatus(0), isRedirected);
    EXPECT_EQ(+t.GetItem(0).RedirectTo, -1);

    // The unfiled item does not stop the task from being saved and loaded.
    TTask copy;
    copy.LoadFromBytes(t.SaveToBytes(), "full.crv");
    // Loading keeps the unfiled entry, so the indexes of the others do not shift, and it is still
    // not found by address.
    EXPECT_EQ(copy.GetCount(), 10001);
    EXPECT_EQ(copy.FindUrl("http://other/x.htm"), -1);
    EXPECT_EQ(copy.FindUrl("http://h/a.htm"), 0);
}

TEST(TaskItems, RedirectTargetThatCannotBeFiledIsLeftWaiting)
{
    // The target fits in the table, its new host node does not: it stays as an
    // unfiled item, which no thread owns whatever the phase of the redirect.
    for (const TRedirectPhase phase : {TRedirectPhase::Head, TRedirectPhase::Transfer}) {
        TTask t;
        std::vector<std::string> log;
        t.FOnLog = [&](const std::string& line) { log.push_back(line); };
        Add(t, "http://h/a.htm", isDownloading, 2);
        while (t.GetCount() < 10000) Add(t, "http://h/" + std::to_string(t.GetCount()) + ".htm");
        t.SetCapacityLimit(t.Capacity());
        EXPECT_EQ(t.SetRedirect(0, "http://other/x.htm", phase), -1);
        EXPECT_EQ(t.GetStatus(0), isRedirected);
        EXPECT_EQ(+t.GetItem(0).RedirectTo, -1);
        ASSERT_EQ(t.GetCount(), 10001);
        const TTaskItem orphan = t.GetItem(10000);
        EXPECT_EQ(orphan.Url.Get(), "http://other/x.htm");
        // With a target that could be filed, the Transfer phase would give isDownloading. Here the
        // caller gets -1 and no index to work on, so that state would leave the item claimed by
        // nobody.
        EXPECT_EQ(+orphan.Status, isWaiting);
        EXPECT_EQ(+orphan.Parent, -1);
        EXPECT_EQ(t.FindUrl("http://other/x.htm"), -1);
        EXPECT_EQ(log, std::vector<std::string>{"内存不足"});
    }
}

// Each change moves on the signals of the waiters that it gives work to, and
// no other: a change of one item's state wakes at most one waiting thread.
// The moves of NewWork, ParseWake, PathWake and RunWake are counted per change.
TEST(TaskWakeUps, AChangeMovesOnlyTheSignalsOfTheWaitersItGivesWork)
{
    struct Case {
        const char* Change;
        std::function<void(TTask&)> Make;
        // Expected steps in the order NewWork, ParseWake, PathWake, RunWake. For example, {1, 1,
        // 1, 0} for a redirect to a new address means one step on each of the first three and none
        // on RunWake.
        std::array<uint32_t, 4> Moves;
    };
    // Item 0 is the start page (pending); the parse cursor waits at it.
    const std::vector<Case> cases = {
        {"pending address added", [](TTask& t) { Add(t, "http://h/new.htm"); }, {1, 0, 0, 0}},
        {"pending address found again",
         [](TTask& t) { t.FindOrAddUrl(NewItem("http://h/a.htm", isWaiting, 0, 0)); }, {0, 0, 0, 0}},
        {"pending address added by the parse",
         [](TTask& t) { t.FindOrAddUrl(NewItem("http://h/d/new.htm", isWaiting, 0, 0)); }, {1, 0, 0, 0}},
        {"saved address added", [](TTask& t) { Add(t, "http://h/saved.gif", isSaved); }, {0, 0, 0, 0}},
        {"cursor's item claimed", [](TTask& t) { t.SetStatus(0, isDownloading); }, {0, 0, 0, 0}},
        {"cursor's item received", [](TTask& t) { t.SetStatus(0, isDownloaded); }, {0, 1, 0, 0}},
        {"cursor's item saved", [](TTask& t) { t.SetStatus(0, isSaved); }, {0, 1, 0, 0}},
        {"another item saved", [](TTask& t) { t.SetStatus(t.FindUrl("http://h/b.gif"), isSaved); }, {0, 0, 0, 0}},
        {"page queued", [](TTask& t) { t.PushParse(0); }, {0, 1, 0, 0}},
        {"parse finished", [](TTask& t) { t.FParseDone = true; }, {1, 0, 1, 0}},
        {"path released", [](TTask& t) { t.NotifyPathRelease(); }, {0, 0, 1, 0}},
        {"redirect to a new address",
         [](TTask& t) { t.SetRedirect(t.FindUrl("http://h/b.gif"), "http://h/c.gif"); }, {1, 1, 1, 0}},
        {"redirect to a known address",
         [](TTask& t) { t.SetRedirect(t.FindUrl("http://h/b.gif"), "http://h/a.htm"); }, {0, 1, 1, 0}},
        {"a walking thread at the end, one still walking", [](TTask& t) { t.EndWalk(); }, {0, 0, 0, 0}},
        {"pause set or lifted", [](TTask& t) { t.NotifyPause(); }, {0, 0, 0, 1}},
        {"stop", [](TTask& t) { t.NotifyRun(); }, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        TTask t;
        Add(t, "http://h/start.htm");
        Add(t, "http://h/a.htm");
        Add(t, "http://h/b.gif");
        // Two walkers are registered so that the EndWalk case leaves one still going and must wake
        // nobody.
        t.BeginWalk();
        t.BeginWalk();
        // Puts the parse cursor at item 0, which is why a change of that item's state can move
        // ParseWake while saving b.gif does not.
        t.WatchItem(0);
        const std::array<TChangeSignal*, 4> signals = {&t.NewWork(), &t.ParseWake(), &t.PathWake(), &t.RunWake()};
        std::array<uint32_t, 4> before{};
        for (size_t k = 0; k < 4; ++k) before[k] = signals[k]->Value();
        c.Make(t);
        std::array<uint32_t, 4> moves{};
        // Only differences are compared, since the setup has moved the signals already. Unsigned
        // subtraction stays right even if a counter wraps round.
        for (size_t k = 0; k < 4; ++k) moves[k] = signals[k]->Value() - before[k];
        EXPECT_EQ(moves, c.Moves) << c.Change;
    }
    // The last walking thread coming to the end of the table tells the parse thread.
    TTask t;
    // With a single walker, EndWalk brings the number of walking threads to zero, and this time
    // ParseWake must move by one.
    t.BeginWalk();
    const uint32_t before = t.ParseWake().Value();
    t.EndWalk();
    EXPECT_EQ(t.ParseWake().Value() - before, 1u);
}
