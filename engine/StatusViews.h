#pragma once
// What the main window's status views and timers show and decide, as plain
// texts and numbers: the window only puts them on screen. Texts are UTF-8 bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"

class TTask;
struct TTaskItem;

// The name of an item state. The rough view names a transfer under way
// (state 6) "正在下载"; the detailed view does not know it ("未知状态").
enum class TStateView { Rough, Detailed };
std::string StateText(int32_t Status, TStateView View);

// A day count as "yyyy/M/d H:mm:ss"; exactly midnight shows the date alone,
// so 0 reads "1899/12/30".
std::string ViewDateText(TDateTime D);

// The detailed view's line of one item: "i,Url,state text,state,date,ReferId=r".
std::string DetailLine(int32_t Index, const TTaskItem& Item);
// Every item's line in index order, joined by "\n" (no newline at the end):
// the detailed view, built once and shown in one call. The item count is read
// once; each item is copied under the task lock.
std::string DetailText(const TTask& Task);

// The rough view's line of one live download thread:
// "tag=%d,Position=%d,Status=%d,Url=%s,%s,已下载%d字节". A position at or past
// the item count (a thread about to end) shows state 0, no URL and 0 bytes.
std::string RoughThreadLine(int Slot, int64_t Position, const TTask& Task);
// The pause log line of one download thread: "tag=%d,Position=%d,Status=%d,Url=%s".
std::string PauseLine(int Slot, int64_t Position, const TTask& Task);

// The rough view's summary after a fresh recount of the statistics.
struct TRoughSummary {
    int32_t Percent = 0;            // for the progress bar
    std::vector<std::string> Lines; // start page, depth, three count lines
};
TRoughSummary RoughSummary(TTask& Task);

// "下载速度=" + FormatSize of the summed speed + "/s". The sum is rounded to the
// nearest whole number, a half to the even neighbour, and taken as a 32-bit
// value as the size text expects it.
std::string SpeedLine(double BytesPerSecond);

// The save timer's decisions while a run is active.
// The log is emptied when it holds more than this many lines.
constexpr int kMaxLogLines = 1000;
bool LogNeedsTrim(int Lines);
// Whether the run must stop for want of disk space. FreeBytes is what this user
// can still write, -1 when the system could not tell: then the check is skipped.
bool DiskTooFull(int64_t FreeBytes);
// The message shown when it must: "硬盘空间不足<100MB".
std::string DiskFullMessage();

// Messages of the commands.
// A command that needs a task, given before one exists.
extern const char* const kMsgNoTaskSave;        // Save
extern const char* const kMsgNoTaskRun;         // Run, test
extern const char* const kMsgNoTaskLoaded;      // Pause, Repair, Update
// A command that would start a run or replace the task while the last run's
// threads have not all ended.
extern const char* const kMsgRunStillActive;

// A run that could not be started (a connection or thread that could not be made).
std::string RunStartFailedMessage(const std::string& Why);
// The question when the task cannot be saved as the program ends.
std::string EndWithoutSaveQuestion(const std::string& SaveError);

// The status-bar texts when a run starts.
std::string StartSiteStatus(const std::string& StartUrl); // "开始下载以...为首页的网站."
std::string StartPageStatus(const std::string& StartUrl); // "开始下载网页..."
