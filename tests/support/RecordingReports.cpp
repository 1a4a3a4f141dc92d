/*
 * Turns each report of a run into one record in a shared list and answers questions about that
 * list. The reporting methods go through Add, which appends under FLock and then signals FChanged,
 * so that WaitFor can sleep until enough calls of a kind are there. Readers take the same lock and
 * hand out copies, so a result stays valid while other threads keep reporting. The two calls with
 * hooks record first and run the hook with no lock held.
 */
#include "tests/support/RecordingReports.h"

#include <chrono>
#include <utility>

const char* ReportKindName(TReportKind Kind)
{
    switch (Kind) {
    case TReportKind::Status: return "SyncStatus";
    case TReportKind::Log: return "SyncLog";
    case TReportKind::ErrorLog: return "SyncErrorLog";
    case TReportKind::Done: return "SyncDone";
    case TReportKind::TaskFinished: return "TaskFinished";
    case TReportKind::PostLog: return "PostLog";
    case TReportKind::Prompt: return "ShowPrompt";
    case TReportKind::ParseLog: return "ParseLog";
    case TReportKind::DirConfirm: return "RequestDirConfirm";
    }
    return "?";
}

void TRecordingReports::Add(TReportCall Call)
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FCalls.push_back(std::move(Call));
    }
    // Wakes every waiter, since each may wait for another kind or count. FLock is free by now, so
    // a woken thread can check the list at once.
    FChanged.notify_all();
}

void TRecordingReports::SyncStatus(const std::string& Text) { Add({TReportKind::Status, Text, {}, {}}); }
void TRecordingReports::SyncLog(const std::string& Text) { Add({TReportKind::Log, Text, {}, {}}); }
void TRecordingReports::SyncErrorLog(const std::string& Text) { Add({TReportKind::ErrorLog, Text, {}, {}}); }
void TRecordingReports::SyncDone(const std::string& Text, const TDonePrompt& Prompt)
{
    Add({TReportKind::Done, Text, DonePromptText(Prompt), {}});
}
void TRecordingReports::PostLog(const std::string& Text) { Add({TReportKind::PostLog, Text, {}, {}}); }
void TRecordingReports::ShowPrompt(const std::string& Text) { Add({TReportKind::Prompt, Text, {}, {}}); }
void TRecordingReports::ParseLog(const std::string& Text) { Add({TReportKind::ParseLog, Text, {}, {}}); }
// Shares the kind ErrorLog with SyncErrorLog, so Count, Texts and WaitFor see both; only the last
// field, Parse, tells them apart.
void TRecordingReports::ParseErrorLog(const std::string& Text) { Add({TReportKind::ErrorLog, Text, {}, {}, true}); }

void TRecordingReports::TaskFinished(const TRunSummary& Summary)
{
    // A save error takes the place of the summary text, so a search of Texts finds one or the
    // other.
    Add({TReportKind::TaskFinished, Summary.SaveError.empty() ? SummaryBoxText(Summary) : Summary.SaveError, {},
         Summary});
    // Runs outside FLock, so the hook may call Count or Calls itself. A thread in WaitFor can wake
    // before the hook has ended.
    if (OnTaskFinished)
        OnTaskFinished(Summary);
}

bool TRecordingReports::RequestDirConfirm()
{
    Add({TReportKind::DirConfirm, {}, {}, {}});
    return OnDirConfirm ? OnDirConfirm() : DirConfirmResult;
}

std::vector<TReportCall> TRecordingReports::Calls() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FCalls;
}

std::vector<TReportCall> TRecordingReports::CallsOf(TReportKind Kind) const
{
    std::lock_guard<std::mutex> hold(FLock);
    std::vector<TReportCall> out;
    for (const auto& c : FCalls)
        if (c.Kind == Kind)
            out.push_back(c);
    return out;
}

std::vector<std::string> TRecordingReports::Texts(TReportKind Kind) const
{
    std::lock_guard<std::mutex> hold(FLock);
    std::vector<std::string> out;
    for (const auto& c : FCalls)
        if (c.Kind == Kind)
            out.push_back(c.Text);
    return out;
}

// The caller must hold FLock. WaitFor counts while it owns the mutex, and locking it again there
// would deadlock.
size_t TRecordingReports::CountLocked(TReportKind Kind) const
{
    size_t n = 0;
    for (const auto& c : FCalls)
        n += c.Kind == Kind;
    return n;
}

size_t TRecordingReports::Count(TReportKind Kind) const
{
    std::lock_guard<std::mutex> hold(FLock);
    return CountLocked(Kind);
}

bool TRecordingReports::Contains(TReportKind Kind, const std::string& Fragment) const
{
    std::lock_guard<std::mutex> hold(FLock);
    for (const auto& c : FCalls)
        if (c.Kind == Kind && c.Text.find(Fragment) != std::string::npos)
            return true;
    return false;
}

std::string TRecordingReports::Dump() const
{
    std::lock_guard<std::mutex> hold(FLock);
    std::string out;
    for (const auto& c : FCalls) {
        out += c.Parse ? "ParseErrorLog" : ReportKindName(c.Kind);
        out += ": ";
        out += c.Text;
        if (!c.Prompt.empty()) {
            out += " | ";
            out += c.Prompt;
        }
        out += '\n';
    }
    return out;
}

void TRecordingReports::Clear()
{
    std::lock_guard<std::mutex> hold(FLock);
    // Needs no signal: the counts only fall, so no waiter can be satisfied by it.
    FCalls.clear();
}

bool TRecordingReports::WaitFor(TReportKind Kind, size_t Count, int TimeoutMs) const
{
    std::unique_lock<std::mutex> hold(FLock);
    // The condition is tested before the first sleep, so calls recorded earlier count too, and a
    // Count of 0 returns true at once.
    return FChanged.wait_for(hold, std::chrono::milliseconds(TimeoutMs), [&] { return CountLocked(Kind) >= Count; });
}
