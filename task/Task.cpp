#include "task/Task.h"

#include <cstring>
#include <new>

#include "platform/Errors.h"

std::string TShortText::Get() const
{
    // Len is a byte read straight from a record and can say up to 255, so it is capped at the 127
    // bytes that Text has. Text carries no terminator.
    const size_t n = Len <= kMaxRecordText ? Len : kMaxRecordText;
    return std::string(Text, n);
}

void TShortText::Set(const std::string& s)
{
    const size_t n = s.size() <= kMaxRecordText ? s.size() : kMaxRecordText;
    // Records are written to the task file as raw bytes, so what a longer earlier text left behind
    // is wiped first. A 200-byte text is cut to 127.
    std::memset(Text, 0, sizeof Text);
    std::memcpy(Text, s.data(), n);
    Len = static_cast<uint8_t>(n);
}

// Links are zero here too, and zero is a valid index: a zeroed RedirectTo names item 0, while
// "none" is -1.
TTaskItem ZeroItem()
{
    TTaskItem item;
    std::memset(&item, 0, sizeof item);
    return item;
}

TTask::TTask() = default;

namespace {
// Redirect chains are followed at most this many hops, so a loop ends.
constexpr int kMaxRedirectHops = 10;
} // namespace

bool TTask::SetStatus(int32_t Index, int32_t Status)
{
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (!Valid(Index) || FItems[Index].Status == Status) return false;
        FItems[Index].Status = Status;
    }
    // Of all state changes only the one of the item that the parse cursor
    // waits at gives a waiter work, and only once it leaves pending and
    // transfer. A claim, or any other item's change, wakes nobody.
    if (Index == FWatched.load() && Status != isWaiting && Status != isDownloading) FParseWake.Notify();
    return true;
}

int32_t TTask::GetStatus(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The 0 for an index outside the table equals isWaiting; UrlStatus tells the two apart with
    // -1.
    return Valid(Index) ? FItems[Index].Status : 0;
}

int32_t TTask::IsUrl(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].IsUrl : 0;
}

int32_t TTask::UrlStatus(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) && FItems[Index].IsUrl == 1 ? FItems[Index].Status : -1;
}

// Unlike SetStatus, a change of kind wakes no waiter.
bool TTask::SetKind(int32_t Index, int32_t Kind)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!Valid(Index) || FItems[Index].Kind == Kind) return false;
    FItems[Index].Kind = Kind;
    return true;
}

int32_t TTask::GetKind(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].Kind : 0;
}

void TTask::SetSize(int32_t Index, int32_t Size)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Valid(Index)) FItems[Index].Size = Size;
}

int32_t TTask::GetSize(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].Size : 0;
}

double TTask::GetDate(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].Date : 0.0;
}

void TTask::SetSizeAndDate(int32_t Index, int32_t Size, double Date)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!Valid(Index)) return;
    FItems[Index].Size = Size;
    FItems[Index].Date = Date;
}

int32_t TTask::GetLevel(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].Level : 0;
}

std::string TTask::GetUrl(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) ? FItems[Index].Url.Get() : std::string();
}

// Gives -1 only for an invalid Index; an item without a valid redirect is its own final item. In a
// loop 0, 1, 2, 0 the ten hops from item 0 stop at item 1, so the result is then just some member
// of the loop. The caller holds FLock.
int32_t TTask::FinalIndexLocked(int32_t Index) const
{
    if (!Valid(Index)) return -1;
    int32_t cur = Index;
    for (int hop = 0; hop < kMaxRedirectHops; ++hop) {
        const int32_t r = FItems[cur].RedirectTo;
        if (!Valid(r)) break;
        cur = r;
    }
    return cur;
}

int32_t TTask::FinalIndex(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FinalIndexLocked(Index);
}

std::string TTask::GetFinalUrl(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const int32_t f = FinalIndexLocked(Index);
    return f < 0 ? std::string() : FItems[f].Url.Get();
}

TTaskItem TTask::GetItem(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The record is copied whole under one hold, so its fields belong together, which separate
    // getter calls do not promise.
    return Valid(Index) ? FItems[Index] : ZeroItem();
}

int32_t TTask::GetCount() const
{
    return FCount.load();
}

bool TTask::GetUpdateDone(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Valid(Index) && FItems[Index].UpdateDone != 0;
}

// The test and the change share one hold, so of several threads setting the same value only one
// gets true. Any nonzero stored byte counts as set.
bool TTask::SetUpdateDone(int32_t Index, bool Value)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (!Valid(Index) || (FItems[Index].UpdateDone != 0) == Value) return false;
    FItems[Index].UpdateDone = Value ? 1 : 0;
    return true;
}

// Starts from zero under the lock and walks the whole table, so its cost grows with the item
// count. Folder entries and redirected items are left out; states without a counter of their own,
// such as isDownloading, still raise the total.
int32_t TTask::UpdateStatistics()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    ClearStatistics();
    for (int32_t i = 0; i < FCount; ++i) {
        const TTaskItem& it = FItems[i];
        if (it.IsUrl == 0 || it.Status == isRedirected) continue;
        ++FStatTotal;
        switch (it.Status) {
        case isWaiting: ++FStatWaiting; break;
        case isDownloaded: ++FStatDownloaded; break;
        case isSaved: ++FStatSaved; break;
        case isError: ++FStatError; break;
        case isParseError: ++FStatParseError; break;
        default: break;
        }
        // Size holds the low 32 bits of the bytes received: never a negative amount.
        if (it.Status == isDownloaded || it.Status == isSaved) FStatBytes += static_cast<uint32_t>(it.Size);
    }
    if (FStatTotal == 0) return 0;
    // One saved and one failed item of three give 200 / 3 = 66. Parse errors do not count as
    // finished here. The 64-bit product keeps the multiplication by 100 from overflowing on large
    // counts.
    return static_cast<int32_t>((static_cast<int64_t>(FStatSaved) + FStatError) * 100 / FStatTotal);
}

void TTask::ClearStatistics()
{
    FStatTotal = FStatWaiting = FStatSaved = FStatError = FStatParseError = FStatDownloaded = 0;
    FStatBytes = 0;
}

int32_t TTask::PushParse(int32_t Index)
{
    int32_t at;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        try {
            FParseQueue.push_back(Index);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory("内存不足");
        }
        at = static_cast<int32_t>(FParseQueue.size()) - 1;
    }
    FParseWake.Notify();
    return at;
}

// Takes the newest entry, so pages come out in the reverse of the order they were pushed. -1 means
// the queue is empty.
int32_t TTask::PopParse()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FParseQueue.empty()) return -1;
    const int32_t r = FParseQueue.back();
    FParseQueue.pop_back();
    return r;
}

int32_t TTask::SetRedirect(int32_t Index, const std::string& NewUrl, TRedirectPhase Phase)
{
    int32_t r = -1;
    bool newPending = false;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (!Valid(Index)) return -1;
        // A longer address cannot be stored whole, and its cut form is another
        // address: the redirect is recorded without a target.
        if (NewUrl.size() <= kMaxRecordText) {
            TTaskItem rec = ZeroItem();
            rec.Url.Set(NewUrl);
            // During a transfer the redirecting thread fetches the target's body
            // and gives it its final state, so a new target is claimed already.
            rec.Status = Phase == TRedirectPhase::Transfer ? isDownloading : isWaiting;
            rec.ReferId = FItems[Index].ReferId;
            rec.Level = FItems[Index].Level;
            rec.OwnBase = 1;
            bool added = false;
            const int32_t countBefore = FCount;
            r = FindOrAddLocked(rec, &added);
            // A target copied into the table but not filed is no claim of the
            // redirecting thread, which gets -1: left waiting, a thread fetches it.
            if (r < 0 && FCount > countBefore) FItems[countBefore].Status = isWaiting;
            newPending = AddedPendingLocked(countBefore);
            // An existing target found by the HEAD probe keeps its state: nothing
            // else would fetch it.
            if (r >= 0 && !added && Phase == TRedirectPhase::Transfer) FItems[r].Status = isRedirected;
        }
        FItems[Index].RedirectTo = r;
        FItems[Index].Status = isRedirected;
    }
    // A new pending target is work for one download thread; the item, or a
    // target that was a page waiting for its parse, has a new state that the
    // parse cursor or a transfer waiting for the page's path may wait for.
    if (newPending) FNewWork.NotifyOne();
    FParseWake.Notify();
    FPathWake.Notify();
    FlushLog();
    return r;
}

int32_t TTask::RedirectUrl(const std::string& OldUrl, const std::string& NewUrl, TRedirectPhase Phase)
{
    // Items never move, so the index found stays valid for SetRedirect's own hold.
    const int32_t i = FindUrl(OldUrl);
    // This -1 looks the same as SetRedirect's for a target that was not recorded, so the result
    // alone does not tell which happened.
    if (i < 0) return -1;
    return SetRedirect(i, NewUrl, Phase);
}

bool TTask::ResolveUrl(const std::string& Url, std::string& Final) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Final = Url;
    const int32_t i = FindUrlLocked(Url);
    // The index found is valid, so FinalIndexLocked cannot give -1 here. One hold covers the
    // lookup and the hops.
    if (i >= 0) Final = FItems[FinalIndexLocked(i)].Url.Get();
    return Final != Url;
}

size_t TTask::Capacity() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FItems.size();
}

void TTask::SetCapacityLimit(size_t Slots)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Only the number is kept: a table already larger than the limit is not shrunk.
    FCapacityLimit = Slots;
}

void TTask::FlushLog()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        // Swapping takes the lines out in one step, so two threads flushing at once never pass on
        // the same line twice. The callback then runs without this hold, and lines recorded
        // meanwhile wait for the next flush. With no FOnLog set, the lines taken are lost.
        lines.swap(FPendingLog);
    }
    if (!FOnLog) return;
    for (const std::string& line : lines) FOnLog(line);
}

int32_t TTask::GetDirCount() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return static_cast<int32_t>(FDirs.size());
}

std::string TTask::GetDir(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The count and the entry are read under separate holds, and loading a task swaps the list in
    // between them at will, so the range is checked on each call.
    return Index >= 0 && static_cast<size_t>(Index) < FDirs.size() ? FDirs[Index].Dir.Get() : std::string();
}

bool TTask::GetDirChecked(int32_t Index) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Index >= 0 && static_cast<size_t>(Index) < FDirs.size() && FDirs[Index].Checked != 0;
}

void TTask::SetDirChecked(int32_t Index, bool Checked)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Works on the filter entry only and wakes no waiter.
    if (Index >= 0 && static_cast<size_t>(Index) < FDirs.size()) FDirs[Index].Checked = Checked ? 1 : 0;
}
