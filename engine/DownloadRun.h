#pragma once
// One run of the download threads over a task: its per-connection tables
// (ConnUrls, HttpWorks, TaskThreads), its connections and its threads. The
// tables are complete before the first thread starts and stay until the run
// object is destroyed, which joins every thread first; so no slot is read after
// its thread is gone. The owner (the main window) destroys the run only after
// the last thread has ended: OnLastThreadEnded tells it when.
//
// The master thread (slot 0) ends last: after its scan it waits until every
// other thread of the run has ended (and what WaitRestOfRun waits for), and
// only then runs the end-of-run steps, so that no item changes after them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pacing.h"
#include "platform/TransferFile.h"

class TTask;
class TRunReports;
class TTaskThread;
class THttpWork;
class THttpConnection;
class TPathClaims;

// A live thread's slot and scan position (for SetPause's log lines and the views).
struct TThreadPosition {
    int Slot = 0;
    int64_t Position = 0;
};

class TDownloadRun {
public:
    // Builds NumOfThread slots (at least 1): the master thread on the first
    // connection, the others on connections of their own, all configured like
    // the first. Nothing runs before Start. UpdateMode: an update run.
    TDownloadRun(TTask& Task, TRunReports& Reports, int NumOfThread, bool UpdateMode);
    // Stops the threads and joins them.
    ~TDownloadRun();
    TDownloadRun(const TDownloadRun&) = delete;
    TDownloadRun& operator=(const TDownloadRun&) = delete;

    // Called once, in the last download thread to end, after its work is done
    // and its slot emptied. It must not block on the run nor destroy it
    // directly: the window queues the release onto its own thread. Not called
    // for a start that was undone. Set before Start.
    std::function<void()> OnLastThreadEnded;
    // Called in the master thread once every other download thread has ended,
    // before the end-of-run steps: waits until nothing else of the run can
    // change the task (its parse thread); false when the start is being undone
    // (the steps are then left out). Unset: nothing more to wait for. Set before Start.
    std::function<bool()> WaitRestOfRun;
    // Called on the starting thread before each thread starts, with its slot;
    // what it raises fails Start as a thread that cannot be made does (tests).
    std::function<void(int Slot)> BeforeThreadStart;
    // The free space of the drive that a transfer file is on (empty:
    // DiskFreeBytes). Set before Start.
    TDiskFreeQuery DiskFree;

    // Takes up the pages that an earlier run left waiting for their parse
    // (ResumeReceivedPages), then starts every thread, the master first. Only
    // once, and before the run's parse thread starts. When a thread cannot be
    // started, the start is undone (as Cancel) before the failure is raised:
    // no thread is left running or counted.
    void Start();
    // Undoes a start whose run cannot go on (its parse thread could not be
    // started): no end-of-run steps, no OnLastThreadEnded; every thread is
    // aborted and joined (the same rule as Join: not from a thread that a
    // report of this run may wait on).
    void Cancel();
    // Pause (true) or continue (false): the task's pause flag and every live
    // thread's. Gives the live threads with their positions, in slot order.
    std::vector<TThreadPosition> SetPause(bool Paused);
    // Sets the stop flag of every live thread and ends their paced waits.
    void Stop();
    // Stop, and ends the requests under way at once (closing the program).
    void Abort();
    // Waits until every thread has ended (not from a download thread, and not
    // from a thread that a report of this run may be waiting on).
    void Join();

    // Whether any download thread of the run is alive (started and not ended).
    bool Running() const;
    // How many are.
    int AliveCount() const { return FAlive.load(); }
    int SlotCount() const { return static_cast<int>(FThreads.size()); }
    std::vector<TThreadPosition> LiveThreads() const;
    // The speed meter of a slot (lives as long as the run); the sum of all.
    THttpWork& HttpWork(int Slot);
    double TotalSpeed() const;
    THttpConnection& Connection(int Slot);
    TTaskThread& Thread(int Slot);
    // The local files in use; the parse thread releases a page's path after parsing it.
    std::shared_ptr<TPathClaims> Claims() const { return FClaims; }

private:
    void ThreadBody(int Slot);
    // The master's wait between its scan and the end-of-run steps.
    bool BeforeRunEnd();
    void JoinLocked();
    void CountEnded(int Threads);

    TTask& FTask;
    std::shared_ptr<TPathClaims> FClaims;
    // The per-connection tables, sized once in the constructor.
    std::vector<std::string> FConnUrls;
    std::vector<std::unique_ptr<THttpWork>> FHttpWorks;
    std::vector<std::unique_ptr<THttpConnection>> FConnections;
    std::vector<std::unique_ptr<TTaskThread>> FThreads;
    // TaskThreads' "slot empty" marks: true from the start until the thread's scan ends.
    std::unique_ptr<std::atomic<bool>[]> FLive;
    std::vector<std::thread> FStdThreads;
    mutable std::mutex FJoinLock;
    // Threads started and not ended; changed under FEndLock, which FEnded
    // signals, so the master can wait for the others.
    std::atomic<int> FAlive{0};
    std::mutex FEndLock;
    std::condition_variable FEnded;
    // The start was undone: no end-of-run steps, no end notice.
    std::atomic<bool> FUndone{false};
    bool FStarted = false;
};
