#pragma once
// What the download threads and the parse thread hand to the main window. The
// window implements this interface; tests implement it with a recording object.
//
// Rules that keep it free of deadlocks: no thread calls a report while it holds
// the task lock or a speed meter's lock; a blocking report returns only once
// the window has taken it (a text to show may reach the screen a moment later,
// in the order given, and a window that is behind holds its callers until it
// has caught up; TaskFinished returns once its steps have run), and the
// window lets every waiting caller go when it closes (the call then returns
// without effect).
//
// Every text is UTF-8 bytes. Each output says on which thread it is called.
#include <cstdint>
#include <string>

// The figures of the end-of-run summary, copied under the task lock.
struct TRunSummary {
    int32_t Percent = 0;     // UpdateStatistics' result, for the progress bar
    int32_t Total = 0;
    int32_t Waiting = 0;
    int32_t Saved = 0;
    int32_t Errors = 0;
    int32_t Downloaded = 0;
    int64_t Bytes = 0;
    // Empty when the task file was saved; else the error's message.
    std::string SaveError;
};

// The figures of the progress label of a successful transfer.
struct TDonePrompt {
    int32_t Total = 0;     // URL items not redirected, of the last recount
    int32_t Done = 0;      // saved + downloaded, of the same recount
    int32_t Slot = 0;      // the reporting thread's slot
    int32_t DoneCount = 0; // its successful transfers of this run
};

// "共需下载%d个网页,已经下载%d个,其中第%d个线程已下载%d"
std::string DonePromptText(const TDonePrompt& p);
// "任务结束。总共%d个网页，其中成功下载%d个,共下载%d字节,其中未解析的有%d个,错误文件%d个,还有%d个文件未下载。"
std::string SummaryBoxText(const TRunSummary& s);
// "任务结束。总共%d个网页，其中成功下载%d个,共下载%d字节"
std::string SummaryLogLine(const TRunSummary& s);

class TRunReports {
public:
    virtual ~TRunReports() = default;

    // Download threads, blocking. SyncStatus: the text in the status bar.
    virtual void SyncStatus(const std::string& Text) = 0;
    // Download threads, blocking: status bar and a new log line.
    virtual void SyncLog(const std::string& Text) = 0;
    // Download threads, blocking: a new log line in red and the status bar.
    virtual void SyncErrorLog(const std::string& Text) = 0;
    // Download threads, blocking: status bar, log line, and Prompt as the
    // progress label (DonePromptText).
    virtual void SyncDone(const std::string& Text, const TDonePrompt& Prompt) = 0;
    // The master download thread, once per run after its scan, when every
    // other thread of the run has ended (no item changes any more), blocking
    // until the summary box has been closed: set the progress bar to Percent,
    // show the summary box (or the save error), add the summary log line,
    // enable Run, Repair and Update and disable Stop and Pause (also after a
    // failed save).
    virtual void TaskFinished(const TRunSummary& Summary) = 0;
    // Any thread, not blocking (the caller may hold the task lock): a log line.
    virtual void PostLog(const std::string& Text) = 0;

    // Parse thread, blocking: the parse progress label ("成功解析第...").
    virtual void ShowPrompt(const std::string& Text) = 0;
    // Parse thread, blocking: a log line (ordinary colour).
    virtual void ParseLog(const std::string& Text) = 0;
    // Parse thread, blocking: a new log line in red (the status bar keeps its text).
    virtual void ParseErrorLog(const std::string& Text) = 0;
    // Parse thread, not blocking: ask the window to let the user confirm the
    // directories of the task's filter. False when the request cannot be
    // delivered (no window): the caller then does not wait for an answer.
    virtual bool RequestDirConfirm() = 0;
};
