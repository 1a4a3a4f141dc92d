#include "engine/TaskFinished.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "task/Task.h"

TRunSummary RunTaskFinished(TTask& Task, TRunReports& Reports)
{
    TRunSummary s;
    s.Percent = Task.UpdateStatistics();
    std::string fileName;
    {
        std::lock_guard<std::recursive_mutex> hold(Task.Lock());
        s.Total = Task.FStatTotal;
        s.Waiting = Task.FStatWaiting;
        s.Saved = Task.FStatSaved;
        s.Errors = Task.FStatError;
        s.Downloaded = Task.FStatDownloaded;
        s.Bytes = Task.FStatBytes;
        fileName = Task.FSaveDir + Task.FFileName;
    }
    // A failed save must not keep the run buttons disabled: the window still
    // gets the end of the run, with the error to show.
    try {
        Task.SaveToFile(fileName);
    } catch (const std::exception& e) {
        s.SaveError = e.what();
    }
    Reports.TaskFinished(s);
    return s;
}

std::string DonePromptText(const TTask& Task, int32_t Slot, int32_t DoneCount)
{
    int32_t total, done;
    {
        std::lock_guard<std::recursive_mutex> hold(Task.Lock());
        total = Task.FStatTotal;
        done = Task.FStatSaved + Task.FStatDownloaded;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "共需下载%d个网页,已经下载%d个,其中第%d个线程已下载%d", total, done, Slot, DoneCount);
    return buf;
}
