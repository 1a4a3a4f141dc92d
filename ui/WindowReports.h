#pragma once
// The window's side of the threads' reports: each output of TRunReports runs
// its body on the UI thread through TUiCalls (blocking outputs wait for it,
// PostLog and RequestDirConfirm only queue it), against a target that shows
// it. After Close every output returns at once and shows nothing.
#include <string>

#include "engine/ThreadReports.h"
#include "ui/UiCalls.h"

// What the reports show; the main window implements it. UI thread only.
class TReportTarget {
public:
    virtual ~TReportTarget() = default;
    virtual void ReportStatus(const std::string& Text) = 0;
    virtual void ReportLog(const std::string& Text) = 0;
    // A line added while the log's text colour is red.
    virtual void ReportErrorLog(const std::string& Text) = 0;
    virtual void ReportDonePrompt(const std::string& Text) = 0;
    virtual void ReportParsePrompt(const std::string& Text) = 0;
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
    void SyncDone(const std::string& Text, const std::string& Prompt) override;
    void TaskFinished(const TRunSummary& Summary) override;
    void PostLog(const std::string& Text) override;
    void ShowPrompt(const std::string& Text) override;
    void ParseLog(const std::string& Text) override;
    bool RequestDirConfirm() override;

private:
    TUiCalls& FCalls;
    TReportTarget& FTarget;
};
