/*
 * Prints error texts to standard error and lets a driver block until the run ends; FDone stays set
 * under FLock, so a late Wait returns at once.
 */
#include "tests/support/DriverReports.h"

#include <cstdio>

void TDriverReports::SyncErrorLog(const std::string& Text)
{
    std::fprintf(stderr, "%s\n", Text.c_str());
}

void TDriverReports::TaskFinished(const TRunSummary& Summary)
{
    if (!Summary.SaveError.empty()) std::fprintf(stderr, "%s\n", Summary.SaveError.c_str());
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
    FCond.notify_all();
}

void TDriverReports::Wait()
{
    std::unique_lock<std::mutex> lock(FLock);
    FCond.wait(lock, [this] { return FDone; });
}
