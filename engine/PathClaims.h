#pragma once
// The local files that a run is writing or about to parse. Distinct URLs can
// map to one local file ("dir/" and "dir/index.html", "H:80/x" and "H/x"); the
// claims keep two transfers, or a transfer and the parse of a page, or a
// redirect stub and either, from touching that file at the same time. A claim
// on a local path covers its transfer file too: each local file has one
// transfer file, and no address has that name as its local file (ItemFiles.h).
//
// A path is held in one of two ways:
// - by a download thread (its slot) while it transfers an item into the path;
// - by a received page (its item index) from the end of the transfer until the
//   parse thread has parsed it. Such a claim counts only while the page is
//   still in state 1 and the parse thread has not passed the end of the table
//   (TTask::FParseDone): a page that no parse of this run will read blocks nobody.
//
// Paths are compared as exact texts (the canonical local paths of
// ItemFilesOf, one text for one file on disk): the file system is case-sensitive.
//
// Every method takes the claims' own mutex for a few map operations (and may
// read a page's state through the task's accessor under it): never call them
// while holding the task lock. Each costs the same however many paths are
// held. A transfer that found its path busy waits on the task's PathWake:
// a release moves it on when a transfer waits for the path released, and only
// then. A page's hold ends by its release after the parse, or without one by a
// redirect or the end of the parse, both of which move PathWake on themselves.
// Called by the download threads and the parse thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class TTask;

enum class TClaimResult {
    Claimed,  // the caller holds the path now (or held it already)
    Busy,     // another thread's transfer or a page waiting for its parse holds it
    Deadlock, // the holder is itself waiting, directly or not, for a path that the caller holds
};

// A short hold taken without waiting (to write a small file such as a stub).
enum class THoldNow {
    Refused,     // another thread's transfer or a page waiting for its parse holds the path
    Taken,       // held for the caller now: Release it when done
    AlreadyHeld, // the caller held it before (its own transfer): leave it held
};

class TPathClaims {
public:
    explicit TPathClaims(TTask& Task);
    TPathClaims(const TPathClaims&) = delete;
    TPathClaims& operator=(const TPathClaims&) = delete;

    // Download threads. Takes Path for the thread in slot Owner when it is free.
    // On Busy the thread counts as waiting for Path until its next call of
    // TryClaim, StopWaiting or ReleaseAll; Deadlock means it must not wait.
    TClaimResult TryClaim(const std::string& Path, int Owner);
    void StopWaiting(int Owner);
    // The transfer into Path ended with a page in state 1 (item Index): the path
    // stays held for the page until its parse releases it.
    void HandToPage(const std::string& Path, int Owner, int32_t Index);
    // Takes Path for Owner only when nobody else holds it; never counts as a wait.
    THoldNow TryHoldNow(const std::string& Path, int Owner);
    // Before a run's threads start: the page Index (state 1, its transfer file
    // on disk from an earlier run) holds Path until its parse.
    void HoldForPage(const std::string& Path, int32_t Index);

    // Releases whatever holds Path (the owner's transfer, or a page).
    void Release(const std::string& Path);
    // Parse thread: releases the paths held for the page Index (after its parse,
    // whatever the outcome).
    void ReleaseItem(int32_t Index);
    // Releases every path that the thread in slot Owner holds and its wait.
    void ReleaseAll(int Owner);

    // Whether Path is held in a way that a transfer must wait for.
    bool InUse(const std::string& Path) const;
    // Number of paths held (tests).
    size_t Count() const;

private:
    struct THold {
        int Owner = -1;       // slot of the transferring thread, -1 for a page
        int32_t Page = -1;    // item index of the page waiting for its parse
    };
    using THolds = std::unordered_map<std::string, THold>;
    bool ActiveLocked(const THold& Hold) const;
    // Whether a download thread waits for Path (its TryClaim found it busy).
    bool AwaitedLocked(const std::string& Path) const;
    // Drops the hold from its holder's list and erases it.
    void EraseLocked(THolds::iterator It);
    // Takes Path out of a holder's list of paths.
    static void Unlist(std::vector<std::string>& Paths, const std::string& Path);

    TTask& FTask;
    mutable std::mutex FMutex;
    THolds FHolds;
    // The paths held by each thread and by each page, so that a release looks
    // only at its own holds (a page's list may keep paths taken over since).
    std::unordered_map<int, std::vector<std::string>> FOwnerPaths;
    std::unordered_map<int32_t, std::vector<std::string>> FPagePaths;
    std::unordered_map<int, std::string> FWaiting; // slot -> path it waits for
};
