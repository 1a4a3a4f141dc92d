#pragma once
// The owner of runs. A run is NumOfThread download threads and (but for the
// test run) one parse thread over the current task; TRunner starts it, pauses,
// stops and aborts it, answers its directory confirmation, gives its speed
// meters and thread positions, counts its live threads and reports its end
// once. The rules of a run live here: runs never overlap (no thread of a new
// run starts while a thread of the last one is alive), and the per-connection
// tables stay until the run's last thread has ended; the owner frees them then.
//
// Every method is for the owner's thread (the window's UI thread, a driver's
// main thread), except OnEnded, which a worker thread calls.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/DownloadRun.h"
#include "platform/Pacing.h"

class TTask;
class TRunReports;
class ParseThread;

enum class TRunKind {
    Download, // New task, Single page, Run: download and parse
    Repair,   // failed downloads (4) pending again, failed parses (10) received again, then as Download
    Update,   // download threads in update mode, and the parse thread
    Test,     // download threads alone: pages stay received until a later run parses them
};

// Sets every failed download (4) to pending (0) and every failed parse (10) to
// received (1), in item order, through the task's locked accessors.
void RepairItems(TTask& Task);

// One run: its tables, connections and threads. Made and owned by TRunner.
class TTaskRun {
public:
    TTaskRun(TTask& Task, TRunReports& Reports, TEvent& DirsConfirmed, TRunKind Kind, int NumOfThread);
    // Stops, aborts and joins whatever still runs.
    ~TTaskRun();
    TTaskRun(const TTaskRun&) = delete;
    TTaskRun& operator=(const TTaskRun&) = delete;

    // Called once, on the last thread of the run to end (a download thread or
    // the parse thread), after that thread has done its last work on the run.
    // It must not block nor free the run: the owner queues the release onto
    // its own thread. Set before Start.
    std::function<void()> OnEnded;
    // Called once by Start on the owner's thread, once the task has been made
    // ready for the run (Repair's walk of the states) and before its first
    // thread starts: where the window shows its view of the task. Set before Start.
    std::function<void()> BeforeThreads;
    // Called by Start on the owner's thread before each thread starts: the
    // download threads by slot, then the parse thread as SlotCount(). What it
    // raises fails the start as a thread that cannot be made does (tests).
    std::function<void(int Index)> BeforeThreadStart;

    // Repair's walk, BeforeThreads, the download threads (master first), then
    // the parse thread. When a thread cannot be started, the start is undone
    // before the failure is raised: the threads started are stopped and
    // joined, none is counted, and the run gives no end notice (Alive false).
    // The end-of-run steps come once every thread of the run but the master
    // has ended, the parse thread included: nothing changes an item after them.
    void Start();
    std::vector<TThreadPosition> SetPause(bool Paused);
    // Sets every stop flag: the threads end at their next check.
    void Stop();
    // Stop, end the transfers under way and the directory confirmation's wait.
    void Abort();
    // Waits up to Timeout for every thread to end; true when all have.
    bool WaitEnded(std::chrono::milliseconds Timeout);

    TRunKind Kind() const { return FKind; }
    bool HasParseThread() const { return FParse != nullptr; }
    // Download threads not yet ended, plus the parse thread while it runs.
    int AliveThreads() const;
    // From Start until the last download thread and the parse thread have ended.
    bool Alive() const;
    std::vector<TThreadPosition> LiveThreads() const { return FDownload.LiveThreads(); }
    double TotalSpeed() const { return FDownload.TotalSpeed(); }
    int SlotCount() const { return FDownload.SlotCount(); }
    THttpWork& HttpWork(int Slot) { return FDownload.HttpWork(Slot); }

private:
    void ThreadEnded();
    void ParseEnded();
    // The master's wait for the parse thread; false once the start is undone.
    bool WaitParseEnded();
    void UndoStart();

    TTask& FTask;
    TEvent& FDirsConfirmed;
    const TRunKind FKind;
    TDownloadRun FDownload;
    std::unique_ptr<ParseThread> FParse;

    // Threads started and not yet ended (download threads and parse thread).
    mutable std::mutex FLock;
    std::condition_variable FEndedCond;
    int FAlive = 0;
    bool FStarted = false;
    bool FParseEnded = false;
    // The start failed half-way and was undone.
    bool FUndone = false;
    // The last thread has ended and OnEnded has returned.
    bool FEndNoticed = false;
};

// The one run of a task at a time.
class TRunner {
public:
    TRunner() = default;
    // Aborts a run still alive and joins it. A program that must end while
    // threads have not ended in time (WaitEnded false) ends its process
    // instead of destroying the runner.
    ~TRunner();
    TRunner(const TRunner&) = delete;
    TRunner& operator=(const TRunner&) = delete;

    // Starts a run of Kind on Task and gives true; false, with nothing
    // started or changed, while a thread of the last run is alive.
    // OnEnded: as TTaskRun::OnEnded (called on a worker thread);
    // BeforeThreads: as TTaskRun::BeforeThreads (on this thread).
    // A connection or thread that cannot be made raises its failure, with the
    // partial start undone and no run kept (Active false).
    bool StartRun(TTask& Task, TRunReports& Reports, TRunKind Kind, int NumOfThread,
                  std::function<void()> OnEnded = {}, std::function<void()> BeforeThreads = {});
    // Whether a thread of the last run is alive (from its start until its last
    // download thread and its parse thread have ended, Stop included).
    bool Active() const { return FRun && FRun->Alive(); }
    // The last run, alive or ended and not yet released; null when none.
    TTaskRun* Current() { return FRun.get(); }
    const TTaskRun* Current() const { return FRun.get(); }
    // Frees an ended run's tables (after its end notice). A run still alive is kept.
    void Release();

    // Pause (true) or continue (false): the task's flag and every live
    // download thread's; the threads with their positions, in slot order.
    std::vector<TThreadPosition> SetPause(TTask& Task, bool Paused);
    void Stop();
    void Abort();
    // Waits up to Timeout for the last run's threads; true when none is alive.
    bool WaitEnded(std::chrono::milliseconds Timeout);

    // The directory confirmation's latched signal: the parse thread clears it
    // and waits; the window sets it when the user has chosen (ConfirmDirs).
    TEvent& DirsConfirmed() { return FDirsConfirmed; }
    void ConfirmDirs() { FDirsConfirmed.Set(); }

    // Given to every run as its TTaskRun::BeforeThreadStart (tests).
    std::function<void(int Index)> BeforeThreadStart;

private:
    TEvent FDirsConfirmed;
    std::unique_ptr<TTaskRun> FRun;
};
