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

} // namespace

ParseThread::ParseThread(TTask& Task, TRunReports& Reports, TEvent& DirsConfirmed,
                         std::shared_ptr<TPathClaims> Claims)
    : FFrequency(std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num),
      FTask(Task), FReports(Reports), FDirsConfirmed(DirsConfirmed), FClaims(std::move(Claims)),
      FJs(std::make_unique<TJsClass>())
{
    FTask.FParseDone = false;
}

void ParseThread::Start()
{
    if (FThread.joinable() || FFinished)
        return;
    FThread = std::thread([this] {
        NameThisThread("corvane-parse");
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
    FDirsConfirmed.Interrupt();
    FTask.NotifyRun();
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
    FReports.ParseErrorLog(FMessage);
}

void ParseThread::ReleasePath(int32_t Index)
{
    if (FClaims)
        FClaims->ReleaseItem(Index);
}

void ParseThread::WaitDirsConfirmed()
{
    FDirsConfirmed.WaitAndResetUnless(FStopped);
}

void ParseThread::PaceUnlessStopped(int ms)
{
    // Stop sets the flag and then moves the task's run signals on.
    PaceUnless(ms, FStopped, FTask.RunWake());
}

void ParseThread::Execute()
{
    for (;;) {
        TTask* const task = &FTask;
        if (FStopped)
            return;
        task->FParseDone = false;
        // Noted before the walking threads are counted, the queue and the
        // cursor's item are looked at: a page queued, the cursor's item
        // received or done, the last walking thread come to the end of the
        // table or a stop after this ends the wait below.
        const uint32_t seen = task->ParseWake().Value();
        // No item is added nor page queued while no download thread walks.
        const bool walking = task->Walking() > 0;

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

        if (FIndex >= task->GetCount()) {
            // Past the last item: done once no download thread can hand over
            // another page. Until then every page it queues is parsed here.
            if (queued >= 0 || FStopped)
                continue;
            if (!walking) {
                task->FParseDone = true;
                return;
            }
            task->WatchItem(-1);
            PacedWaitChange(task->ParseWake(), seen, kPollMs);
            continue;
        }
        const auto index = static_cast<int32_t>(FIndex);
        if (!task->IsUrl(index)) {
            ++FIndex;
            continue;
        }
        // Before the state is read: a new state after the read wakes the wait.
        task->WatchItem(index);
        const int32_t state = task->GetStatus(index);
        if (state == isWaiting || state == isDownloading) {
            if (!parsedQueued && !FStopped)
                PacedWaitChange(task->ParseWake(), seen, kPollMs);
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
