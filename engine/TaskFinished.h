#pragma once
// The end-of-run steps of the master download thread and the progress prompt
// of a successful transfer.
#include <cstdint>
#include <string>

#include "engine/ThreadReports.h"

class TTask;

// Recounts the statistics, copies the counters under the task lock, saves the
// task straight over its file (FSaveDir + FFileName, no backup) and hands the
// summary to Reports.TaskFinished. A failed save is reported in
// Summary.SaveError; TaskFinished is called in every case. Gives the summary.
TRunSummary RunTaskFinished(TTask& Task, TRunReports& Reports);

// The progress prompt's figures: the counters of the last recount (read under
// the task lock), the thread's slot and its done count.
TDonePrompt DonePromptOf(const TTask& Task, int32_t Slot, int32_t DoneCount);
// The prompt as the end of a run leaves it: Last's thread and its done count
// with the summary's figures, so that the label and the summary box agree.
TDonePrompt FinalDonePrompt(const TDonePrompt& Last, const TRunSummary& Summary);
