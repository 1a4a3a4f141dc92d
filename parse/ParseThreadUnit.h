#pragma once
// The parse thread of a run: takes each received page (state 1) from the
// task's parse queue or with its cursor, which walks the item table in order
// and waits at the first item still pending or in transfer, and hands it to
// ParsePage, which rewrites its links, saves it and adds the addresses it
// links to. When the cursor has passed the last item it sets the task's
// parse-finished flag and ends.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "parse/LinkList.h"
#include "parse/LinkScanner.h"

class TTask;
class TRunReports;
class TEvent;
class TPathClaims;
class TJsClass;
struct TTaskItem;

class ParseThread {
public:
    // Task: the run's task (the current task, which no command replaces while
    // a run is alive). Reports: the window's outputs. DirsConfirmed: the
    // latched event that ends the wait for the directory confirmation. Claims
    // (may be null): the run's local paths in use; a page's path is released
    // after its parse. Clears the task's parse-finished flag; nothing runs
    // before Start.
    ParseThread(TTask& Task, TRunReports& Reports, TEvent& DirsConfirmed,
                std::shared_ptr<TPathClaims> Claims = nullptr);
    // Stops the thread (a page being parsed is finished first) and joins it:
    // like WaitFor, not on a thread that its blocking reports may wait for.
    ~ParseThread();

    // Called once on the parse thread, as its last work, however it ended.
    // It must not block nor destroy this object. Set before Start.
    std::function<void()> OnEnded;
    // Starts the thread. Only once.
    void Start();
    ParseThread(const ParseThread&) = delete;
    ParseThread& operator=(const ParseThread&) = delete;

    // Main thread: the Stop command. The thread ends at its next turn; the
    // cursor's wait and a wait for the directory confirmation end at once.
    void Stop();
    // Waits until the thread has ended (never from a thread that one of its
    // blocking reports may be waiting on).
    void WaitFor();
    bool Finished() const { return FFinished.load(); }

    // The stop flag, read afresh every turn.
    std::atomic<bool> FStopped{false};

private:
    void Execute();
    // Parses the page of item Index when it is still in state 1.
    void ParsePage(int32_t Index);

    // The three outputs; each shows FMessage.
    void ShowPrompt();
    void AddLog();
    void AddErrorLog();
    // Waits for the window's directory confirmation; ends on Stop as well.
    void WaitDirsConfirmed();
    // Every fixed pause of the thread: its paced length, or less once Stop has come.
    void PaceUnlessStopped(int ms);
    void ReleasePath(int32_t Index);

    // The steps of ParsePage.
    struct TPage;
    void RunPasses(TTask& Task, TPage& Page);
    int32_t AddItem(TTask& Task, TPage& Page, TTaskItem& Item);
    int32_t AdmitPass(TTask& Task, TPage& Page, int Group, const std::string& Url);
    int32_t AdmitAnchor(TTask& Task, TPage& Page, const std::string& Url);
    void ConfirmDirs(TTask& Task, TPage& Page);
    void SaveUnparsed(TTask& Task, TPage& Page, const std::string& Reason);
    // A page that failed: the red lines Detail and the failure line ending in
    // Where, then the item's State, and its local path released.
    void FailPage(TTask& Task, int32_t Index, const std::string& Detail, const std::string& Where, int32_t State);

    int64_t FIndex = 0;
    int64_t FFrequency = 0;
    std::string FMessage;
    std::string FFileStream;
    std::string FPageStream;
    TLinkList FLinks;
    TTask& FTask;

    TRunReports& FReports;
    TEvent& FDirsConfirmed;
    std::shared_ptr<TPathClaims> FClaims;
    std::unique_ptr<TJsClass> FJs;
    TScanContext FScan;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

// Pages above this size are saved as received, unparsed: the passes hold a
// few copies of the page at once.
constexpr int64_t kMaxParseBytes = 64ll * 1024 * 1024;
// A NUL byte within this many first bytes marks a body that is not text.
constexpr size_t kTextProbeBytes = 4096;
