#pragma once
// A TRunReports that records every call with its kind and texts, for headless
// runs in tests and benchmarks. Thread-safe: any thread may report while
// another reads the record or waits for a call.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ThreadReports.h"

enum class TReportKind {
    Status,       // SyncStatus
    Log,          // SyncLog
    ErrorLog,     // SyncErrorLog and ParseErrorLog (a red log line; Parse tells which)
    Done,         // SyncDone (Text and Prompt)
    TaskFinished, // TaskFinished (Summary, Text = the summary box text)
    PostLog,      // PostLog
    Prompt,       // ShowPrompt
    ParseLog,     // ParseLog
    DirConfirm,   // RequestDirConfirm
};

// The kind's name, for messages of failed tests ("SyncLog", ...).
const char* ReportKindName(TReportKind Kind);

struct TReportCall {
    TReportKind Kind;
    std::string Text;
    std::string Prompt;   // SyncDone only
    TRunSummary Summary;  // TaskFinished only
    bool Parse = false;   // ErrorLog only: given by ParseErrorLog
};

class TRecordingReports : public TRunReports {
public:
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

    // Optional hooks, run in the reporting thread after the call is recorded
    // (set them before the threads start). OnDirConfirm gives RequestDirConfirm's
    // result; without it the result is DirConfirmResult.
    std::function<void(const TRunSummary&)> OnTaskFinished;
    std::function<bool()> OnDirConfirm;
    bool DirConfirmResult = false;

    // Copies of the record.
    std::vector<TReportCall> Calls() const;
    std::vector<TReportCall> CallsOf(TReportKind Kind) const;
    // The texts of the calls of one kind, in order.
    std::vector<std::string> Texts(TReportKind Kind) const;
    size_t Count(TReportKind Kind) const;
    // Whether a call of Kind has a text that contains Fragment.
    bool Contains(TReportKind Kind, const std::string& Fragment) const;
    // Every text of every call, one per line, in order (for failure messages).
    std::string Dump() const;
    void Clear();

    // Waits until at least Count calls of Kind have been recorded; false when
    // TimeoutMs passes first.
    bool WaitFor(TReportKind Kind, size_t Count, int TimeoutMs) const;

private:
    void Add(TReportCall Call);
    size_t CountLocked(TReportKind Kind) const;

    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::vector<TReportCall> FCalls;
};
