#pragma once
// The window's side of the threads' reports. The outputs that only show a
// text (status bar, log lines, the two progress labels) go into a backlog
// that the window takes and puts on screen a few times a second: a thread
// waits only while the backlog is full, not for a round trip to the UI thread
// per text, so a run at full speed is not held back by the window. The end of
// the run (its summary box) and the directory confirmation run their bodies
// on the UI thread through TUiCalls: TaskFinished waits for its body. After
// Close every output returns at once and shows nothing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ThreadReports.h"
#include "ui/UiCalls.h"

// What the threads reported and the window has not shown yet, in order.
class TReportBacklog {
public:
    enum class TKind : uint8_t { Status, Log, ErrorLog, DonePrompt, ParsePrompt };
    struct TEntry {
        TKind Kind;
        std::string Text;
    };
    // Texts the window may owe before a reporting thread waits for it to catch up.
    static constexpr size_t kMaxEntries = 50000;

    // Any thread. Appends Entries together; with MayWait, first waits while
    // the backlog is full (the caller must hold no lock that the UI thread
    // may need). WasEmpty: the backlog held nothing before, so the window
    // needs a wake-up. False, with nothing added, once closed.
    bool Add(std::vector<TEntry> Entries, bool MayWait, bool& WasEmpty);
    // UI thread: everything reported so far, oldest first.
    std::vector<TEntry> Take();
    // Lets every waiting thread go; later texts are dropped.
    void Close();
    // The threads that wait in Add for room now.
    size_t Waiting() const;
    // Waits until at least Count threads wait in Add; false when Timeout passes first.
    bool WaitUntilWaiting(size_t Count, std::chrono::milliseconds Timeout) const;

private:
    mutable std::mutex FLock;
    std::condition_variable FRoom;
    mutable std::condition_variable FWaitingChanged;
    size_t FWaiting = 0;
    std::vector<TEntry> FEntries;
    bool FClosed = false;
};

// What the reports need of the window; the main window implements it. UI thread only.
class TReportTarget {
public:
    virtual ~TReportTarget() = default;
    // The backlog has texts to show (called once when it stops being empty).
    virtual void ReportsWaiting() = 0;
    // The end-of-run steps after the task file has been saved (or failed to).
    virtual void RunFinished(const TRunSummary& Summary) = 0;
    // The directory confirmation; must end by letting the parse thread go on.
    virtual void ConfirmDirsRequested() = 0;
};

class TWindowReports : public TRunReports {
public:
    TWindowReports(TUiCalls& Calls, TReportTarget& Target) : FCalls(Calls), FTarget(Target) {}

    void SyncStatus(const std::string& Text) override;
    void SyncLog(const std::string& Text) override;
    void SyncErrorLog(const std::string& Text) override;
    void SyncDone(const std::string& Text, const TDonePrompt& Prompt) override;
    void TaskFinished(const TRunSummary& Summary) override;
    void PostLog(const std::string& Text) override;
    void ShowPrompt(const std::string& Text) override;
    void ParseLog(const std::string& Text) override;
    void ParseErrorLog(const std::string& Text) override;
    bool RequestDirConfirm() override;

    // UI thread: the texts not shown yet; Close: when the window goes.
    std::vector<TReportBacklog::TEntry> TakeBacklog() { return FBacklog.Take(); }
    void Close() { FBacklog.Close(); }
    // Any thread: the figures of the latest progress prompt reported (none
    // before the first), which the end of a run shows again with its own counts.
    std::optional<TDonePrompt> LastDonePrompt() const;

private:
    void Add(std::vector<TReportBacklog::TEntry> Entries, bool MayWait = true);

    TUiCalls& FCalls;
    TReportTarget& FTarget;
    TReportBacklog FBacklog;
    mutable std::mutex FPromptLock;
    std::optional<TDonePrompt> FLastDonePrompt;
};
