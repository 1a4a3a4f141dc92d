#include "run/TaskRun.h"

#include "parse/ParseThreadUnit.h"
#include "task/Task.h"

void RepairItems(TTask& Task)
{
    const int32_t count = Task.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (Task.GetStatus(i) == isError)
            Task.SetStatus(i, isWaiting);
        if (Task.GetStatus(i) == isParseError)
            Task.SetStatus(i, isDownloaded);
    }
}

TTaskRun::TTaskRun(TTask& Task, TRunReports& Reports, TEvent& DirsConfirmed, TRunKind Kind, int NumOfThread)
    : FTask(Task), FDirsConfirmed(DirsConfirmed), FKind(Kind),
      FDownload(Task, Reports, NumOfThread, Kind == TRunKind::Update)
{
    FDownload.OnLastThreadEnded = [this] { ThreadEnded(); };
    FDownload.WaitRestOfRun = [this] { return WaitParseEnded(); };
    FDownload.BeforeThreadStart = [this](int Slot) {
        if (BeforeThreadStart) BeforeThreadStart(Slot);
    };
    if (Kind != TRunKind::Test) {
        FParse = std::make_unique<ParseThread>(Task, Reports, DirsConfirmed, FDownload.Claims());
        FParse->OnEnded = [this] { ParseEnded(); };
    }
}

TTaskRun::~TTaskRun()
{
    Abort();
    FDownload.Join();
    if (FParse)
        FParse->WaitFor();
}

void TTaskRun::Start()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (FStarted)
            return;
        FStarted = true;
        // The download threads count as one until the last of them has ended.
        FAlive = FParse ? 2 : 1;
    }
    if (FKind == TRunKind::Repair)
        RepairItems(FTask);
    if (BeforeThreads)
        BeforeThreads();
    try {
        // Undoes itself when one of its threads cannot be started.
        FDownload.Start();
    } catch (...) {
        UndoStart();
        throw;
    }
    if (!FParse)
        return;
    try {
        if (BeforeThreadStart)
            BeforeThreadStart(FDownload.SlotCount());
        FParse->Start();
    } catch (...) {
        UndoStart();
        throw;
    }
}

void TTaskRun::UndoStart()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FUndone = true;
        FAlive = 0;
    }
    // Lets the master go from its wait for the parse thread, without the
    // end-of-run steps, then stops and joins every download thread.
    FEndedCond.notify_all();
    FDownload.Cancel();
}

void TTaskRun::ParseEnded()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FParseEnded = true;
    }
    FEndedCond.notify_all();
    ThreadEnded();
}

bool TTaskRun::WaitParseEnded()
{
    std::unique_lock<std::mutex> hold(FLock);
    FEndedCond.wait(hold, [this] { return !FParse || FParseEnded || FUndone; });
    return !FUndone;
}

void TTaskRun::ThreadEnded()
{
    bool last;
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (FUndone)
            return;
        last = --FAlive == 0;
    }
    if (!last)
        return;
    // The end notice comes before WaitEnded returns: whoever waits for the
    // end sees the notice given.
    if (OnEnded)
        OnEnded();
    std::lock_guard<std::mutex> hold(FLock);
    FEndNoticed = true;
    FEndedCond.notify_all();
}

std::vector<TThreadPosition> TTaskRun::SetPause(bool Paused)
{
    return FDownload.SetPause(Paused);
}

void TTaskRun::Stop()
{
    if (FParse)
        FParse->Stop();
    FDownload.Stop();
}

void TTaskRun::Abort()
{
    if (FParse)
        FParse->Stop();
    FDownload.Abort();
}

bool TTaskRun::WaitEnded(std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> hold(FLock);
    return FEndedCond.wait_for(hold, Timeout, [this] { return !FStarted || FEndNoticed || FUndone; });
}

int TTaskRun::AliveThreads() const
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        if (!FStarted || FAlive == 0)
            return 0;
    }
    return FDownload.AliveCount() + (FParse && !FParse->Finished() ? 1 : 0);
}

bool TTaskRun::Alive() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FStarted && FAlive > 0;
}

TRunner::~TRunner()
{
    Abort();
    FRun.reset();
}

bool TRunner::StartRun(TTask& Task, TRunReports& Reports, TRunKind Kind, int NumOfThread,
                       std::function<void()> OnEnded, std::function<void()> BeforeThreads)
{
    if (Active())
        return false;
    FRun.reset();
    FRun = std::make_unique<TTaskRun>(Task, Reports, FDirsConfirmed, Kind, NumOfThread);
    FRun->OnEnded = std::move(OnEnded);
    FRun->BeforeThreads = std::move(BeforeThreads);
    FRun->BeforeThreadStart = BeforeThreadStart;
    try {
        FRun->Start();
    } catch (...) {
        // Start has stopped and joined whatever it had started.
        FRun.reset();
        throw;
    }
    return true;
}

void TRunner::Release()
{
    if (FRun && !FRun->Alive())
        FRun.reset();
}

std::vector<TThreadPosition> TRunner::SetPause(TTask& Task, bool Paused)
{
    if (FRun && FRun->Alive())
        return FRun->SetPause(Paused);
    Task.FPaused = Paused;
    return {};
}

void TRunner::Stop()
{
    if (FRun)
        FRun->Stop();
}

void TRunner::Abort()
{
    if (FRun)
        FRun->Abort();
    // A parse thread waiting for the user's directory choice is let go too.
    FDirsConfirmed.Set();
}

bool TRunner::WaitEnded(std::chrono::milliseconds Timeout)
{
    return !FRun || FRun->WaitEnded(Timeout);
}
