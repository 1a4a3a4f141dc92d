#include "engine/PathClaims.h"

#include "task/Task.h"

TPathClaims::TPathClaims(TTask& Task) : FTask(Task) {}

bool TPathClaims::ActiveLocked(const THold& Hold) const
{
    if (Hold.Owner >= 0) return true;
    // A page blocks only while a parse of this run can still read its transfer file.
    return !FTask.FParseDone.load() && FTask.GetStatus(Hold.Page) == isDownloaded;
}

TClaimResult TPathClaims::TryClaim(const std::string& Path, int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    if (it == FHolds.end() || it->second.Owner == Owner || !ActiveLocked(it->second)) {
        FHolds[Path] = THold{Owner, -1};
        FWaiting.erase(Owner);
        return TClaimResult::Claimed;
    }
    // Follow the chain holder -> path it waits for -> its holder ...; reaching
    // the caller means that waiting would never end. The chain is at most as
    // long as the number of threads.
    int holder = it->second.Owner;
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
    if (it != FHolds.end() && it->second.Owner == Owner) it->second = THold{-1, Index};
}

THoldNow TPathClaims::TryHoldNow(const std::string& Path, int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    if (it != FHolds.end() && it->second.Owner == Owner) return THoldNow::AlreadyHeld;
    if (it != FHolds.end() && ActiveLocked(it->second)) return THoldNow::Refused;
    FHolds[Path] = THold{Owner, -1};
    return THoldNow::Taken;
}

void TPathClaims::HoldForPage(const std::string& Path, int32_t Index)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FHolds.try_emplace(Path, THold{-1, Index});
}

void TPathClaims::Release(const std::string& Path)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FHolds.erase(Path);
}

void TPathClaims::ReleaseItem(int32_t Index)
{
    std::lock_guard<std::mutex> lock(FMutex);
    std::erase_if(FHolds, [Index](const auto& h) { return h.second.Owner < 0 && h.second.Page == Index; });
}

void TPathClaims::ReleaseAll(int Owner)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FWaiting.erase(Owner);
    std::erase_if(FHolds, [Owner](const auto& h) { return h.second.Owner == Owner; });
}

bool TPathClaims::InUse(const std::string& Path) const
{
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FHolds.find(Path);
    return it != FHolds.end() && ActiveLocked(it->second);
}

size_t TPathClaims::Count() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FHolds.size();
}
