#include "parse/ParseThreadUnit.h"

#include <algorithm>
#include <chrono>

#include "engine/PathClaims.h"
#include "engine/ThreadReports.h"
#include "parse/JavaUnit.h"
#include "platform/Pacing.h"
#include "task/Task.h"

namespace {

// The cursor's poll of a pending item.
constexpr int kPollMs = 100;
// How often that poll looks at the item's state meanwhile.
constexpr auto kPollSlice = std::chrono::milliseconds(2);
// How often the directory confirmation wait looks at the stop flag.
constexpr auto kConfirmSlice = std::chrono::milliseconds(100);

} // namespace

ParseThread::ParseThread(TTask& Task, TRunReports& Reports, TEvent& DirsConfirmed,
                         std::shared_ptr<TPathClaims> Claims)
    : FFrequency(std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num),
      FTask(Task), FReports(Reports), FDirsConfirmed(DirsConfirmed), FClaims(std::move(Claims)),
      FJs(std::make_unique<TJsClass>()), FWake(std::make_unique<TEvent>())
{
    FTask.FParseDone = false;
}

void ParseThread::Start()
{
    if (FThread.joinable() || FFinished)
        return;
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception& e) {
            // Only a task table that cannot grow or shrink gets here; the run
            // then ends by Stop.
            FMessage = std::string("解析错误信息=") + e.what();
            AddErrorLog();
        }
        FFinished = true;
        if (OnEnded)
            OnEnded();
    });
}

ParseThread::~ParseThread()
{
    Stop();
    WaitFor();
}

void ParseThread::Stop()
{
    FStopped = true;
    FWake->Set();
}

void ParseThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void ParseThread::ShowPrompt()
{
    FReports.ShowPrompt(FMessage);
}

void ParseThread::AddLog()
{
    FReports.ParseLog(FMessage);
}

void ParseThread::AddErrorLog()
{
    FReports.SyncErrorLog(FMessage);
}

void ParseThread::ReleasePath(int32_t Index)
{
    if (FClaims)
        FClaims->ReleaseItem(Index);
}

void ParseThread::PollItem(TTask& Task, int32_t Index, int32_t State)
{
    // At least a millisecond, so that a shortened pace does not spin on the task lock.
    const auto wait = std::max<std::chrono::milliseconds>(PacedDuration(kPollMs), std::chrono::milliseconds(1));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kPollSlice);
        if (FWake->WaitAndReset(std::chrono::duration_cast<std::chrono::milliseconds>(slice)))
            return;
        if (FStopped || Task.GetStatus(Index) != State)
            return;
    }
}

void ParseThread::WaitDirsConfirmed()
{
    while (!FStopped) {
        if (FDirsConfirmed.WaitAndReset(kConfirmSlice))
            return;
    }
}

void ParseThread::Execute()
{
    for (;;) {
        TTask* const task = &FTask;
        if (FIndex >= task->GetCount()) {
            task->FParseDone = true;
            return;
        }
        if (FStopped)
            return;
        task->FParseDone = false;

        // A page received through a redirect is queued by its own index; the
        // page itself is the final item.
        bool parsedQueued = false;
        const int32_t queued = task->PopParse();
        if (queued >= 0) {
            const int32_t page = task->FinalIndex(queued);
            if (page >= 0 && task->GetStatus(page) == isDownloaded) {
                ParsePage(page);
                parsedQueued = true;
            }
            if (page != queued)
                ReleasePath(queued);
        }

        const auto index = static_cast<int32_t>(FIndex);
        if (!task->IsUrl(index)) {
            ++FIndex;
            continue;
        }
        const int32_t state = task->GetStatus(index);
        if (state == isWaiting || state == isDownloading) {
            if (!parsedQueued)
                PollItem(*task, index, state);
            continue;
        }
        if (state == isDownloaded) {
            ParsePage(index);
        } else if (state == isRedirected) {
            const int32_t page = task->FinalIndex(index);
            if (page >= 0 && page != index && task->GetStatus(page) == isDownloaded)
                ParsePage(page);
        }
        ++FIndex;
    }
}
