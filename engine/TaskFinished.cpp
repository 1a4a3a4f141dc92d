/*
 * Ends a run by recounting, saving and reporting, in that order, and fills the progress prompts.
 * Prompts during a run read the counters as the last recount left them, so they can lag behind;
 * the final one takes its figures from the run's summary.
 */
#include "engine/TaskFinished.h"

#include <exception>
#include <mutex>

#include "task/Task.h"

TRunSummary RunTaskFinished(TTask& Task, TRunReports& Reports)
{
    TRunSummary s;
    s.Percent = Task.UpdateStatistics();
    std::string fileName;
    {
        // The file name is read together with the counters, and this hold ends before the save and
        // the report.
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
    // Placed after the catch so that it follows a failed save too; SaveError is set only by a
    // caught exception.
    Reports.TaskFinished(s);
    return s;
}

TDonePrompt DonePromptOf(const TTask& Task, int32_t Slot, int32_t DoneCount)
{
    TDonePrompt p;
    {
        std::lock_guard<std::recursive_mutex> hold(Task.Lock());
        p.Total = Task.FStatTotal;
        p.Done = Task.FStatSaved + Task.FStatDownloaded;
    }
    p.Slot = Slot;
    p.DoneCount = DoneCount;
    return p;
}

TDonePrompt FinalDonePrompt(const TDonePrompt& Last, const TRunSummary& Summary)
{
    TDonePrompt p = Last;
    p.Total = Summary.Total;
    p.Done = Summary.Saved + Summary.Downloaded;
    return p;
}
