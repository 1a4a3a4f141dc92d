/*
 * Carries texts from the working threads to the window through one locked list. The output that
 * finds the list empty posts a wake-up; the window then takes the whole list, which also lets
 * threads waiting for room go on. The end of a run and the directory confirmation bypass the list
 * and go to the window as calls of their own, so texts may still be waiting when these arrive.
 */
#include "ui/WindowReports.h"

using TKind = TReportBacklog::TKind;

bool TReportBacklog::Add(std::vector<TEntry> Entries, bool MayWait, bool& WasEmpty)
{
    std::unique_lock<std::mutex> hold(FLock);
    // Room is judged before the group is added, and the group is never split: 49999 entries plus a
    // group of three make 50002. Being closed counts as room, so that Close ends the wait.
    const auto room = [this] { return FClosed || FEntries.size() < kMaxEntries; };
    if (MayWait && !room()) {
        ++FWaiting;
        FWaitingChanged.notify_all();
        FRoom.wait(hold, room);
        --FWaiting;
        FWaitingChanged.notify_all();
    }
    // Tested after the wait, because Close may be what ended it.
    if (FClosed)
        return false;
    // Read under the same lock as the append, so two threads cannot both find the list empty and
    // both post a wake-up.
    WasEmpty = FEntries.empty();
    for (TEntry& e : Entries)
        FEntries.push_back(std::move(e));
    return true;
}

std::vector<TReportBacklog::TEntry> TReportBacklog::Take()
{
    std::vector<TEntry> out;
    {
        std::lock_guard<std::mutex> hold(FLock);
        // Swapping keeps the lock short and leaves the list empty, so the next Add asks for a
        // wake-up again.
        out.swap(FEntries);
    }
    // Wakes all waiters, since the whole capacity is free again; each tests for room anew under
    // the lock.
    FRoom.notify_all();
    return out;
}

void TReportBacklog::Close()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FClosed = true;
        FEntries.clear();
    }
    FRoom.notify_all();
}

size_t TReportBacklog::Waiting() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FWaiting;
}

bool TReportBacklog::WaitUntilWaiting(size_t Count, std::chrono::milliseconds Timeout) const
{
    std::unique_lock<std::mutex> hold(FLock);
    return FWaitingChanged.wait_for(hold, Timeout, [&] { return FWaiting >= Count; });
}

void TWindowReports::Add(std::vector<TReportBacklog::TEntry> Entries, bool MayWait)
{
    bool wasEmpty = false;
    // One wake-up covers all texts added until the next Take. If the window did not take the list
    // after it, later texts would find it filled and post nothing.
    if (FBacklog.Add(std::move(Entries), MayWait, wasEmpty) && wasEmpty)
        FCalls.Post([this] { FTarget.ReportsWaiting(); });
}

void TWindowReports::SyncStatus(const std::string& Text)
{
    Add({{TKind::Status, Text}});
}

void TWindowReports::SyncLog(const std::string& Text)
{
    Add({{TKind::Status, Text}, {TKind::Log, Text}});
}

void TWindowReports::SyncErrorLog(const std::string& Text)
{
    Add({{TKind::ErrorLog, Text}, {TKind::Status, Text}});
}

void TWindowReports::SyncDone(const std::string& Text, const TDonePrompt& Prompt)
{
    {
        // The lock is released before Add, which may wait for room; held longer, it would block
        // LastDonePrompt for all that time.
        std::lock_guard<std::mutex> hold(FPromptLock);
        FLastDonePrompt = Prompt;
    }
    Add({{TKind::Status, Text}, {TKind::Log, Text}, {TKind::DonePrompt, DonePromptText(Prompt)}});
}

std::optional<TDonePrompt> TWindowReports::LastDonePrompt() const
{
    std::lock_guard<std::mutex> hold(FPromptLock);
    return FLastDonePrompt;
}

void TWindowReports::TaskFinished(const TRunSummary& Summary)
{
    // Bodies copy what they show: a caller let go by Close may return first.
    FCalls.Blocking([this, s = Summary] { FTarget.RunFinished(s); });
}

void TWindowReports::PostLog(const std::string& Text)
{
    // The caller may hold the task lock: never wait.
    Add({{TKind::Log, Text}}, false);
}

void TWindowReports::ShowPrompt(const std::string& Text)
{
    Add({{TKind::ParsePrompt, Text}});
}

void TWindowReports::ParseLog(const std::string& Text)
{
    Add({{TKind::Log, Text}});
}

void TWindowReports::ParseErrorLog(const std::string& Text)
{
    Add({{TKind::ErrorLog, Text}});
}

bool TWindowReports::RequestDirConfirm()
{
    // The result tells only what Post returned, not what the user chose.
    return FCalls.Post([this] { FTarget.ConfirmDirsRequested(); });
}
