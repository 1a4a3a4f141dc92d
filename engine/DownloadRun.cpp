#include "engine/DownloadRun.h"

#include <algorithm>

#include "engine/HttpWork.h"
#include "engine/PathClaims.h"
#include "engine/ReceivedPages.h"
#include "engine/TaskThreadUnit.h"
#include "platform/HttpConnection.h"
#include "task/Task.h"

namespace {
// The settings keep NumOfThread within these bounds.
constexpr int kMinThreads = 1;
constexpr int kMaxThreads = 10;
} // namespace

TDownloadRun::TDownloadRun(TTask& Task, TRunReports& Reports, int NumOfThread, bool UpdateMode)
    : FTask(Task), FClaims(std::make_shared<TPathClaims>(Task))
{
    const int n = std::clamp(NumOfThread, kMinThreads, kMaxThreads);
    FConnUrls.resize(static_cast<size_t>(n));
    FLive = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(n));
    for (int slot = 0; slot < n; ++slot) {
        // Every connection has the first one's settings: the defaults of
        // THttpConnection (buffers, user agent, Accept, redirects followed).
        FConnections.push_back(std::make_unique<THttpConnection>());
        FHttpWorks.push_back(std::make_unique<THttpWork>());
        BindHttpWork(*FConnections.back(), *FHttpWorks.back());
    }
    for (int slot = 0; slot < n; ++slot) {
        TTaskThreadSetup setup;
        setup.Task = &Task;
        setup.Http = FConnections[static_cast<size_t>(slot)].get();
        setup.Reports = &Reports;
        setup.Claims = FClaims.get();
        setup.ConnUrl = &FConnUrls[static_cast<size_t>(slot)];
        setup.DiskFree = &DiskFree;
        setup.Slot = slot;
        setup.UpdateMode = UpdateMode;
        if (slot == 0) {
            auto master = std::make_unique<TMasterTaskThread>(setup);
            master->BeforeRunEnd = [this] { return BeforeRunEnd(); };
            FThreads.push_back(std::move(master));
        } else {
            FThreads.push_back(std::make_unique<TTaskThread>(setup));
        }
        FLive[static_cast<size_t>(slot)] = false;
        FThreads.back()->OnScanEnded = [this, slot] { FLive[static_cast<size_t>(slot)] = false; };
    }
}

TDownloadRun::~TDownloadRun()
{
    Stop();
    Join();
}

void TDownloadRun::Start()
{
    std::lock_guard<std::mutex> lock(FJoinLock);
    if (FStarted) return;
    FStarted = true;
    // Before any thread of the run (the parse thread starts after this one's).
    ResumeReceivedPages(FTask, *FClaims);
    // Every table is complete before the first thread runs.
    const int n = SlotCount();
    FAlive = n;
    for (int slot = 0; slot < n; ++slot) FLive[static_cast<size_t>(slot)] = true;
    // Each thread walks the table from its start on; the parse thread, which
    // starts after them, must not see the table walked before they begin.
    for (int slot = 0; slot < n; ++slot) FTask.BeginWalk();
    int started = 0;
    try {
        FStdThreads.reserve(static_cast<size_t>(n));
        for (; started < n; ++started) {
            if (BeforeThreadStart) BeforeThreadStart(started);
            FStdThreads.emplace_back([this, slot = started] { ThreadBody(slot); });
        }
    } catch (...) {
        // Marked before the threads not started are uncounted: the master,
        // which waits for them, then leaves out the end-of-run steps.
        FUndone = true;
        for (int slot = started; slot < n; ++slot) {
            FLive[static_cast<size_t>(slot)] = false;
            FTask.EndWalk();
        }
        CountEnded(n - started);
        Abort();
        JoinLocked();
        throw;
    }
}

void TDownloadRun::Cancel()
{
    FUndone = true;
    {
        // The master may wait for the others right now: it looks again.
        std::lock_guard<std::mutex> hold(FEndLock);
    }
    FEnded.notify_all();
    Abort();
    Join();
}

void TDownloadRun::CountEnded(int Threads)
{
    {
        std::lock_guard<std::mutex> hold(FEndLock);
        FAlive -= Threads;
    }
    FEnded.notify_all();
}

bool TDownloadRun::BeforeRunEnd()
{
    {
        std::unique_lock<std::mutex> hold(FEndLock);
        FEnded.wait(hold, [this] { return FAlive.load() <= 1 || FUndone.load(); });
    }
    if (FUndone) return false;
    if (WaitRestOfRun && !WaitRestOfRun()) return false;
    return !FUndone;
}

void TDownloadRun::ThreadBody(int Slot)
{
    TTaskThread& thread = *FThreads[static_cast<size_t>(Slot)];
    NameThisThread(("corvane-dl-" + std::to_string(Slot)).c_str());
    try {
        thread.Execute();
    } catch (...) {
        // Execute reports its own failures; nothing may leave the thread.
    }
    FLive[static_cast<size_t>(Slot)] = false;
    int left;
    {
        std::lock_guard<std::mutex> hold(FEndLock);
        left = --FAlive;
    }
    FEnded.notify_all();
    if (left == 0 && !FUndone && OnLastThreadEnded) OnLastThreadEnded();
}

std::vector<TThreadPosition> TDownloadRun::SetPause(bool Paused)
{
    FTask.FPaused = Paused;
    std::vector<TThreadPosition> out;
    for (int slot = 0; slot < SlotCount(); ++slot) {
        if (!FLive[static_cast<size_t>(slot)].load()) continue;
        TTaskThread& t = *FThreads[static_cast<size_t>(slot)];
        t.FPaused = Paused;
        out.push_back({slot, t.FPosition.load()});
    }
    FTask.NotifyPause();
    return out;
}

void TDownloadRun::Stop()
{
    for (int slot = 0; slot < SlotCount(); ++slot)
        if (FLive[static_cast<size_t>(slot)].load()) FThreads[static_cast<size_t>(slot)]->FStopped = true;
    FTask.NotifyRun();
}

void TDownloadRun::Abort()
{
    Stop();
    for (auto& c : FConnections) c->Abort();
}

void TDownloadRun::Join()
{
    std::lock_guard<std::mutex> lock(FJoinLock);
    JoinLocked();
}

void TDownloadRun::JoinLocked()
{
    for (auto& t : FStdThreads) {
        if (!t.joinable()) continue;
        // The last thread's own callback may release the run: that thread
        // touches nothing of it afterwards and is let go.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

bool TDownloadRun::Running() const
{
    return FAlive.load() > 0;
}

std::vector<TThreadPosition> TDownloadRun::LiveThreads() const
{
    std::vector<TThreadPosition> out;
    for (int slot = 0; slot < SlotCount(); ++slot)
        if (FLive[static_cast<size_t>(slot)].load())
            out.push_back({slot, FThreads[static_cast<size_t>(slot)]->FPosition.load()});
    return out;
}

THttpWork& TDownloadRun::HttpWork(int Slot)
{
    return *FHttpWorks.at(static_cast<size_t>(Slot));
}

double TDownloadRun::TotalSpeed() const
{
    double sum = 0;
    for (const auto& w : FHttpWorks) sum += w->GetSpeed();
    return sum;
}

THttpConnection& TDownloadRun::Connection(int Slot)
{
    return *FConnections.at(static_cast<size_t>(Slot));
}

TTaskThread& TDownloadRun::Thread(int Slot)
{
    return *FThreads.at(static_cast<size_t>(Slot));
}
