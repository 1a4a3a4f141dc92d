/*
 * Keeps a table of held local paths, each held by a thread slot or by a page index, with
 * per-holder path lists beside it. A transfer claims its path and then either releases it or hands
 * it to the received page, whose hold lasts until it is released or taken over. A thread that
 * finds its path busy is recorded as waiting; the release methods look for such a record to decide
 * whether to wake the task. One mutex guards all four maps, and methods ending in Locked expect it
 * to be held already.
 */
#include "engine/PathClaims.h"

#include <algorithm>

#include "task/Task.h"

TPathClaims::TPathClaims(TTask& Task) : FTask(Task) {}

// A page's hold can stop blocking without being erased: it stays in FHolds until a release or the
// next claimant removes it.
bool TPathClaims::ActiveLocked(const THold& Hold) const
{
    if (Hold.Owner >= 0) return true;
    // A page blocks only while a parse of this run can still read its transfer file.
    return !FTask.FParseDone.load() && FTask.GetStatus(Hold.Page) == isDownloaded;
}

void TPathClaims::Unlist(std::vector<std::string>& Paths, const std::string& Path)
{
    const auto at = std::find(Paths.begin(), Paths.end(), Path);
    if (at != Paths.end()) Paths.erase(at);
}

void TPathClaims::EraseLocked(THolds::iterator It)
{
    const THold& h = It->second;
    if (h.Owner >= 0) {
        const auto list = FOwnerPaths.find(h.Owner);
        if (list != FOwnerPaths.end()) Unlist(list->second, It->first);
    } else {
        const auto list = FPagePaths.find(h.Page);
        if (list != FPagePaths.end()) Unlist(list->second, It->first);
    }
    // Erased last, because the Unlist calls above still read the path through It->first.
    FHolds.erase(It);
}

TClaimResult TPathClaims::TryClaim(const std::string& Path, int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    if (it == FHolds.end() || it->second.Owner == Owner || !ActiveLocked(it->second)) {
        // A repeated claim by the same slot skips this, so the path is not listed twice for it.
        if (it == FHolds.end() || it->second.Owner != Owner) {
            // A lapsed page hold has to go first: emplace would leave an existing entry unchanged.
            if (it != FHolds.end()) EraseLocked(it);
            FHolds.emplace(Path, THold{Owner, -1});
            FOwnerPaths[Owner].push_back(Path);
        }
        FWaiting.erase(Owner);
        return TClaimResult::Claimed;
    }
    // Follow the chain holder -> path it waits for -> its holder ...; reaching
    // the caller means that waiting would never end. The chain is at most as
    // long as the number of threads.
    int holder = it->second.Owner;
    // Example: slot 1 holds A and waits for B; slot 2 holds B and asks for A. The holder goes from
    // 1 through B to 2, the caller, so the result is Deadlock. A page as holder (-1) ends the walk
    // with Busy, and the step limit ends a cycle that leaves the caller out.
    for (size_t steps = 0; holder >= 0 && steps <= FWaiting.size(); ++steps) {
        if (holder == Owner) {
            FWaiting.erase(Owner);
            return TClaimResult::Deadlock;
        }
        auto w = FWaiting.find(holder);
        if (w == FWaiting.end()) break;
        auto h = FHolds.find(w->second);
        if (h == FHolds.end()) break;
        holder = h->second.Owner;
    }
    // Recorded under the same lock as the check, so of two threads about to wait for each other
    // the second sees the first one's wait.
    FWaiting[Owner] = Path;
    return TClaimResult::Busy;
}

void TPathClaims::StopWaiting(int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FWaiting.erase(Owner);
}

void TPathClaims::HandToPage(const std::string& Path, int Owner, int32_t Index)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    if (it == FHolds.end() || it->second.Owner != Owner) return;
    Unlist(FOwnerPaths[Owner], Path);
    FPagePaths[Index].push_back(Path);
    // The hold changes hands under one lock, so the path is never free in between and no waiter
    // needs waking.
    it->second = THold{-1, Index};
}

// Leaves FWaiting alone, unlike TryClaim.
THoldNow TPathClaims::TryHoldNow(const std::string& Path, int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    if (it != FHolds.end() && it->second.Owner == Owner) return THoldNow::AlreadyHeld;
    if (it != FHolds.end() && ActiveLocked(it->second)) return THoldNow::Refused;
    if (it != FHolds.end()) EraseLocked(it);
    FHolds.emplace(Path, THold{Owner, -1});
    FOwnerPaths[Owner].push_back(Path);
    return THoldNow::Taken;
}

void TPathClaims::HoldForPage(const std::string& Path, int32_t Index)
{
    std::lock_guard<std::mutex> lock(FMutex);
    // An existing hold wins: a second page with the same path gets neither the hold nor a list
    // entry.
    if (FHolds.try_emplace(Path, THold{-1, Index}).second) FPagePaths[Index].push_back(Path);
}

bool TPathClaims::AwaitedLocked(const std::string& Path) const
{
    // At most one entry per download thread.
    for (const auto& [slot, path] : FWaiting)
        if (path == Path) return true;
    return false;
}

void TPathClaims::Release(const std::string& Path)
{
    bool awaited;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        auto it = FHolds.find(Path);
        if (it == FHolds.end()) return;
        EraseLocked(it);
        awaited = AwaitedLocked(Path);
    }
    // Called after the lock's scope has closed, so the task is not entered with FMutex held.
    if (awaited) FTask.NotifyPathRelease();
}

void TPathClaims::ReleaseItem(int32_t Index)
{
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        auto list = FPagePaths.find(Index);
        if (list == FPagePaths.end()) return;
        for (const std::string& path : list->second) {
            auto it = FHolds.find(path);
            if (it != FHolds.end() && it->second.Owner < 0 && it->second.Page == Index) {
                // Erased directly, since EraseLocked would change the list that this loop walks.
                FHolds.erase(it);
                awaited = awaited || AwaitedLocked(path);
            }
        }
        FPagePaths.erase(list);
    }
    if (awaited) FTask.NotifyPathRelease();
}

void TPathClaims::ReleaseAll(int Owner)
{
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FWaiting.erase(Owner);
        auto list = FOwnerPaths.find(Owner);
        if (list == FOwnerPaths.end()) return;
        for (const std::string& path : list->second) {
            auto it = FHolds.find(path);
            // The hold must still name this slot, so a list entry cannot end another holder's
            // claim.
            if (it != FHolds.end() && it->second.Owner == Owner) {
                FHolds.erase(it);
                awaited = awaited || AwaitedLocked(path);
            }
        }
        list->second.clear();
    }
    if (awaited) FTask.NotifyPathRelease();
}

bool TPathClaims::InUse(const std::string& Path) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    return it != FHolds.end() && ActiveLocked(it->second);
}

// Also counts page holds that no longer block anyone.
size_t TPathClaims::Count() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FHolds.size();
}
