#pragma once
// Reports for the benchmark drivers: the red lines and a failed save go to
// standard error, everything else is dropped; Wait returns once the run's
// end-of-run steps have come.
#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/ThreadReports.h"

class TDriverReports : public TRunReports {
public:
    void SyncStatus(const std::string&) override {}
    void SyncLog(const std::string&) override {}
    void SyncErrorLog(const std::string& Text) override;
    void SyncDone(const std::string&, const TDonePrompt&) override {}
    void TaskFinished(const TRunSummary& Summary) override;
    void PostLog(const std::string&) override {}
    void ShowPrompt(const std::string&) override {}
    void ParseLog(const std::string&) override {}
    void ParseErrorLog(const std::string& Text) override { SyncErrorLog(Text); }
    bool RequestDirConfirm() override { return false; }

    void Wait();

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone = false;
};
