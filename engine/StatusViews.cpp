/*
 * Turns task items, thread positions and counters into finished display text, and answers two
 * yes-or-no questions for the save timer. Item lines draw their state name from StateText and
 * their date from ViewDateText; both kinds of thread line fetch their item through ItemAt, which
 * covers positions outside the table. RoughSummary is the one function here that changes the task,
 * because it recounts the statistics before reading them. Nothing is kept between calls.
 */
#include "engine/StatusViews.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "engine/HttpWork.h"
#include "platform/FileSys.h"
#include "task/Task.h"

// The extern declarations in the included header give these const pointers external linkage;
// without them each would be private to this source file.
const char* const kMsgNoTaskSave = "还没有建立任务";
const char* const kMsgNoTaskRun = "还没有新建或者载入任务";
const char* const kMsgNoTaskLoaded = "还没有载入任务";
const char* const kMsgRunStillActive = "上一次运行还没有结束，请等它的线程都结束后再试。";

// View matters for isDownloading alone. A state without a case, such as isRedirected or
// isInterrupted, reads "未知状态" in both views, so a new state needs its own case to be named.
std::string StateText(int32_t Status, TStateView View)
{
    switch (Status) {
    case isWaiting: return "未下载";
    case isDownloaded: return "已下载";
    case isSaved: return "已保存";
    case isError: return "错误";
    case isErrorButOk: return "错误但下载200 OK";
    case isDownloading: return View == TStateView::Rough ? "正在下载" : "未知状态";
    default: return "未知状态";
    }
}

// The whole part counts days from 1899/12/30 and the fraction is the time of day, counted forward
// even for negative values: -1.25 gives day -1 and 0.25 of a day, so "1899/12/29 6:00:00".
std::string ViewDateText(TDateTime D)
{
    using namespace std::chrono;
    // NaN and infinities must leave here, since converting them to an integer below would be
    // undefined.
    if (!std::isfinite(D) || std::fabs(D) > 3.0e6) // beyond any calendar the views can name
        return "";
    const double whole = std::trunc(D);
    constexpr int64_t kDayMs = 86400000;
    // Rounding to the millisecond absorbs the error of a binary fraction, which could otherwise
    // show the second before.
    int64_t ms = std::llround(std::fabs(D - whole) * static_cast<double>(kDayMs));
    // A fraction just under 1 can round up to a full day; the clamp makes it 23:59:59 rather than
    // 24:00:00.
    if (ms >= kDayMs)
        ms = kDayMs - 1;
    const year_month_day date{sys_days{1899y / December / 30} + days{static_cast<int64_t>(whole)}};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d/%u/%u", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    if (ms != 0) {
        const int64_t secs = ms / 1000;
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %d:%02d:%02d", static_cast<int>(secs / 3600),
                      static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    }
    return buf;
}

std::string DetailLine(int32_t Index, const TTaskItem& Item)
{
    const int32_t status = Item.Status;
    std::string line = std::to_string(Index);
    line += ',';
    line += Item.Url.Get();
    line += ',';
    line += StateText(status, TStateView::Detailed);
    line += ',';
    line += std::to_string(status);
    line += ',';
    line += ViewDateText(Item.Date);
    line += ",ReferId=";
    line += std::to_string(Item.ReferId);
    return line;
}

std::string DetailText(const TTask& Task)
{
    const int32_t count = Task.GetCount();
    std::string text;
    // A guess at the line length that saves repeated reallocation on a long table; longer lines
    // still fit.
    text.reserve(static_cast<size_t>(count) * 96);
    for (int32_t i = 0; i < count; ++i) {
        if (i)
            text += '\n';
        text += DetailLine(i, Task.GetItem(i));
    }
    return text;
}

namespace {

// The state, URL and size of the item a thread stands on, or state 0, no URL
// and 0 bytes for a position past the table.
struct TThreadItem {
    int32_t Status = 0;
    std::string Url;
    int32_t Size = 0;
};

TThreadItem ItemAt(int64_t Position, const TTask& Task)
{
    TThreadItem out;
    // The 64-bit position is checked before it is narrowed, so the cast below cannot cut off bits.
    // With 5 items, positions 0 to 4 pass.
    if (Position < 0 || Position >= Task.GetCount())
        return out;
    // One copy supplies all three fields, so they belong to the same reading of the item.
    const TTaskItem item = Task.GetItem(static_cast<int32_t>(Position));
    out.Status = item.Status;
    out.Url = item.Url.Get();
    out.Size = item.Size;
    return out;
}

} // namespace

// Position is printed as passed, even when ItemAt found no item for it.
std::string RoughThreadLine(int Slot, int64_t Position, const TTask& Task)
{
    const TThreadItem item = ItemAt(Position, Task);
    return "tag=" + std::to_string(Slot) + ",Position=" + std::to_string(Position) +
           ",Status=" + std::to_string(item.Status) + ",Url=" + item.Url + "," +
           StateText(item.Status, TStateView::Rough) + ",已下载" + std::to_string(item.Size) + "字节";
}

std::string PauseLine(int Slot, int64_t Position, const TTask& Task)
{
    const TThreadItem item = ItemAt(Position, Task);
    return "tag=" + std::to_string(Slot) + ",Position=" + std::to_string(Position) +
           ",Status=" + std::to_string(item.Status) + ",Url=" + item.Url;
}

TRoughSummary RoughSummary(TTask& Task)
{
    TRoughSummary out;
    out.Percent = Task.UpdateStatistics();
    int32_t total, waiting, saved, error, parseError, downloaded;
    int64_t bytes;
    {
        // The counters are copied under a single hold so the lines below agree with each other;
        // the formatting runs after the lock is released.
        std::lock_guard<std::recursive_mutex> hold(Task.Lock());
        total = Task.FStatTotal;
        waiting = Task.FStatWaiting;
        saved = Task.FStatSaved;
        error = Task.FStatError;
        parseError = Task.FStatParseError;
        downloaded = Task.FStatDownloaded;
        bytes = Task.FStatBytes;
    }
    char buf[512];
    out.Lines.push_back("下载网站的首页为：" + Task.GetUrl(0));
    if (Task.FLevel == -1)
        out.Lines.push_back("下载层数为：所有层");
    else
        out.Lines.push_back("层数为：" + std::to_string(Task.FLevel));
    // Transferred files are split over two counters, unparsed (downloaded) and parsed (saved).
    // With 4 saved and 2 downloaded this line reports 6, and the next one lists them apart.
    std::snprintf(buf, sizeof buf, "共需下载%d个文件,其中已成功下载%d个,共下载%llu字节。", total, saved + downloaded,
                  static_cast<unsigned long long>(bytes));
    out.Lines.push_back(buf);
    std::snprintf(buf, sizeof buf, "其中%d个未解析,已经解析的有%d个,还有%d个未下载。", downloaded, saved, waiting);
    out.Lines.push_back(buf);
    std::snprintf(buf, sizeof buf, "下载错误文件%d个,解析错误文件%d个。", error, parseError);
    out.Lines.push_back(buf);
    return out;
}

std::string SpeedLine(double BytesPerSecond)
{
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    const double rounded = std::nearbyint(BytesPerSecond);
    // Stays 0 for a sum that is not finite or would not fit 64 bits, where the cast would be
    // undefined.
    int64_t whole = 0;
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18)
        whole = static_cast<int64_t>(rounded);
    // The size text takes a 32-bit value: larger sums wrap as they would there.
    const auto narrow = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
    return "下载速度=" + FormatSize(narrow) + "/s";
}

bool LogNeedsTrim(int Lines)
{
    // Exactly kMaxLogLines lines are still kept; one more triggers the trim.
    return Lines > kMaxLogLines;
}

bool DiskTooFull(int64_t FreeBytes)
{
    // Zero free bytes count as too full, while exactly kMinFreeDiskBytes is still enough.
    return FreeBytes >= 0 && FreeBytes < kMinFreeDiskBytes;
}

std::string DiskFullMessage()
{
    // Derived from the limit itself, so the text follows a change of it; a part of a megabyte is
    // dropped.
    return "硬盘空间不足<" + std::to_string(kMinFreeDiskBytes / 1048576) + "MB";
}

std::string RunStartFailedMessage(const std::string& Why)
{
    return "无法开始运行任务: " + Why;
}

std::string EndWithoutSaveQuestion(const std::string& SaveError)
{
    return SaveError + "\n\n任务没有保存。要不保存任务就退出吗？（已经下载的文件都已在硬盘上。）";
}

std::string StartSiteStatus(const std::string& StartUrl)
{
    return "开始下载以" + StartUrl + "为首页的网站.";
}

std::string StartPageStatus(const std::string& StartUrl)
{
    return "开始下载网页" + StartUrl;
}
