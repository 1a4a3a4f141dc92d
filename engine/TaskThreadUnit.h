#pragma once
// The download threads of a run. Each one drives one HTTP connection, walks the
// whole item table of the task and claims pending items (state 0 -> 6); the
// claims decide which thread handles an item. The first thread of a run is a
// TMasterTaskThread, which runs the end-of-run steps once its own walk is over.
//
// A thread object is made and owned by its run (TDownloadRun); Execute is the
// body that the run's std::thread runs. Every report goes through TRunReports
// and is made without holding the task lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/CookiesApi.h"
#include "engine/RedirectStub.h"
#include "platform/DateTime.h"
#include "platform/TransferFile.h"
#include "task/ItemFiles.h"

class TTask;
class TRunReports;
class TPathClaims;
class THttpConnection;

// What a thread is given by its run; every reference outlives the thread.
struct TTaskThreadSetup {
    TTask* Task = nullptr;
    THttpConnection* Http = nullptr;
    TRunReports* Reports = nullptr;
    TPathClaims* Claims = nullptr;
    // The slot's entry of ConnUrls: the URL of the item the connection works
    // on, read by the connection's redirect event (in this thread).
    std::string* ConnUrl = nullptr;
    // The free-space query of the transfer files (null or empty: DiskFreeBytes).
    const TDiskFreeQuery* DiskFree = nullptr;
    int Slot = 0;
    bool UpdateMode = false;
};

class TTaskThread {
public:
    // The largest announced size that is fetched without a range.
    static constexpr int64_t kWholeLimit = 102400;
    // A larger file is asked for from the transfer file's length to its end
    // in one request, and its body is written into the transfer file, shown
    // and may be stopped in pieces of this many bytes.
    static constexpr int64_t kPieceBytes = 10241;

    explicit TTaskThread(const TTaskThreadSetup& Setup);
    virtual ~TTaskThread() = default;
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;

    // The thread body: the scan of the item table, then OnScanEnded.
    virtual void Execute();

    // Set by the run before the thread starts; called in this thread when the
    // scan has ended, however it ended (the run empties the slot).
    std::function<void()> OnScanEnded;

    // Written by the main window (Pause, Run, Stop); read at every turn. The
    // writer then calls the task's NotifyPause or NotifyRun, which end the
    // waits. An aborted request sets FStopped in the thread itself.
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStopped{false};
    // The scan position, read by the window's views.
    std::atomic<int64_t> FPosition{0};

    int Slot() const { return FSlot; }
    int32_t DoneCount() const { return FDoneCount; }

    // The item operations (each on an item the thread holds in state 6, or for
    // UpdateItem a saved/failed item whose UpdateDone flag it has just set).
    // When an abort ends the request of HeadUrl, or of a GetUrlFile in one
    // request, they give false with the item still in state 6, for
    // DownloadItem or UpdateItem to give back the state it had.
    bool SetCurState(int32_t Status);
    bool HeadUrl(int32_t Index);
    bool GetUrlFile(int32_t Index);
    void DownloadItem(int32_t Index);
    void UpdateItem(int32_t Index);

protected:
    // The walk of the item table; ends at the end of the table once the parse
    // thread has passed it, or on a stop.
    void Scan();
    // The wait at item Pos, the last of the table: true when items have been
    // added behind it, false on the parse's end or a stop.
    bool WaitForWork(int32_t Pos);
    bool Stopped() const { return FStopped.load(); }
    // Every fixed pause of the thread: its paced length, or less once the
    // thread is stopped (a stopped thread sits out no pause).
    void PaceUnlessStopped(int ms);


    TTask& FTask;
    TRunReports& FReports;

private:
    // The reports (each waits until the window has shown the text).
    void SyncStatus();
    void SyncLog();
    void SyncErrorLog();
    void SyncDone();
    void Log(const std::string& Text);

    // With AutoUpdate: the date of the item's local file when it is the copy
    // the server announces (same date, and Name is not a page), which needs no
    // transfer; nothing otherwise.
    std::optional<TDateTime> CurrentLocalCopy(const std::string& Name) const;

    // Helpers of GetUrlFile. WaitForPath: false when the thread is stopped
    // while it waits; throws when the wait would never end.
    bool WaitForPath(const std::string& Path);
    bool Transfer(int32_t Index);
    bool RangedTransfer(int32_t Index, const std::string& TransferPath);
    // A stop ended the transfer of Index: it goes back to pending (through
    // isInterrupted) and nothing counts it as failed. Gives false.
    bool Interrupted(int32_t Index);
    // Abort or AbortAll ended the request under way (the window closes): no
    // failure, and the thread stops as on Stop. The item stays in transfer
    // for its caller (GiveBack), unless a ranged transfer kept its pieces.
    void TakeAbort();
    // An item still in transfer after an abort gets back State, the state it
    // had before its claim, and counts as not probed.
    void GiveBack(int32_t Index, int32_t State);
    void WholeTransfer(const std::string& TransferPath);
    bool FollowTransferRedirect(int32_t Index);
    // Makes Folder when it is missing, looking at it only the first time of
    // the last kKnownFolders folders this thread wrote into.
    void EnsureFolder(const std::string& Folder);
    // A local copy found up to date keeps its size and date in the item.
    void TakeLocalCopy(TDateTime FileDate);
    std::string ReferrerOf(int32_t Index) const;
    std::string Prefix(int32_t Index) const;
    TDiskFreeQuery DiskFree() const;
    // The connection's redirect event (each hop of a request).
    void OnHop(std::string& Dest);
    // The one redirect path, for every hop and for a Content-Location that
    // names another address: records it, logs a stub that the file of another
    // address kept from being written, and throws when the target is longer
    // than an item keeps (FRefusedRedirect then holds the reason).
    TRedirectResult Redirect(std::string& Dest);

    THttpConnection& FHttp;
    TPathClaims& FClaims;
    std::string& FConnUrl;
    const TDiskFreeQuery* FDiskFree;
    const int FSlot;
    const bool FUpdateMode;

    int32_t FDoneCount = 0;
    int64_t FSize = 0;
    TDateTime FDate = 0;
    // The Last-Modified header of the HEAD answer as the server wrote it (If-Range).
    std::string FLastModifiedText;
    std::string FUrl;
    // The files of the current item's final URL (its local file, folder and
    // transfer file); Parts are its host, port, directory and file name.
    TItemFiles FFiles;
    std::string FMessage;
    int32_t FFinalIndex = -1;
    TCookieList FCookies;
    // The folders this thread found or made, the latest last.
    static constexpr size_t kKnownFolders = 8;
    std::vector<std::string> FFolders;

    // The request under way: whether it is a GET (redirects found then are
    // recorded as found during the transfer), the URL the latest answer came
    // from, and the targets that its redirects marked for this thread: added
    // claimed (New) or found in the task and set redirected.
    struct TTransferTarget {
        int32_t Index;
        bool New;
    };
    bool FInTransfer = false;
    // The last HeadUrl or GetUrlFile was ended by a stop or an abort.
    bool FInterrupted = false;
    std::string FAnswerUrl;
    // Why the last redirect was refused ("" when none was).
    std::string FRefusedRedirect;
    std::vector<TTransferTarget> FClaimedTargets;
};

class TMasterTaskThread : public TTaskThread {
public:
    using TTaskThread::TTaskThread;
    // The scan, then the end-of-run steps (also after a stop).
    void Execute() override;

    // Set by the run before the thread starts; called in this thread between
    // the scan and the end-of-run steps: waits until no other thread of the
    // run can change an item any more, so that the summary, the task file and
    // whatever the window shows of them are of one moment. False: the run has
    // no end (its start was undone), and the steps are left out.
    std::function<bool()> BeforeRunEnd;
};

// Whether a date counts as one (a missing Last-Modified gives 0).
bool DateCounts(TDateTime D);
// Two dates are one when they differ by less than 1 ms.
bool SameDate(TDateTime A, TDateTime B);
// The date-and-time text of the log lines ("2024-05-01 13:45:07").
std::string DateTimeText(TDateTime D);
