#pragma once
// The download task: the item table (addresses and the directory tree that
// files them), statistics, the parse queue, the directory filter and the task
// file. Shared by the download threads, the parse thread and the main window;
// every accessor takes the task lock for its own access and hands out copies.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Pacing.h"
#include "task/StringIndex.h"

static_assert(std::endian::native == std::endian::little, "the task file records are little-endian");

// Values of TTaskItem::Status.
enum TItemStatus : int32_t {
    isWaiting = 0,
    isDownloaded = 1,
    isSaved = 3,
    isError = 4,
    isErrorButOk = 5,
    isDownloading = 6,
    isInterrupted = 8,
    isRedirected = 9,
    isParseError = 10,
};

// Values of TTaskItem::Kind.
enum TItemKind : int32_t {
    ikOther = -1,
    ikPage = 0,
    ikImage = 1,
    ikProgram = 2,
    ikArchive = 3,
    ikDocument = 4,
    ikScript = 10,
};

// The longest text a record keeps (one length byte and 127 bytes).
constexpr size_t kMaxRecordText = 127;

#pragma pack(push, 1)
// A text of at most 127 bytes with a length byte, as the task file stores it.
struct TShortText {
    uint8_t Len;
    char Text[kMaxRecordText];
    std::string Get() const;
    // Stores the first 127 bytes of s; the bytes after the length are zeroed.
    void Set(const std::string& s);
};

struct TTaskItem {
    TShortText Url;
    int32_t Status;
    int32_t Kind;
    int32_t Size;
    double Date;
    int32_t Level;
    int32_t ReferId;
    int32_t RedirectTo;
    uint8_t OwnBase;
    int32_t IsUrl;
    int32_t Parent;
    int32_t NextSibling;
    int32_t PrevSibling;
    int32_t FirstChild;
    int32_t LastChild;
    uint8_t UpdateDone;
};

struct TDirEntry {
    TShortText Dir;
    uint8_t Checked;
};

struct TTaskFileHeader {
    int32_t Level;
    int32_t PageLink;
    int32_t Filetype;
    int32_t ItemCount;
    int32_t ItemSize;
    int32_t DirCount;
    int32_t DirSize;
    uint8_t Reserved[100];
};
#pragma pack(pop)

static_assert(sizeof(TTaskItem) == 186);
static_assert(sizeof(TDirEntry) == 129);
static_assert(sizeof(TTaskFileHeader) == 128);
static_assert(offsetof(TTaskItem, Status) == 128);
static_assert(offsetof(TTaskItem, Date) == 140);
static_assert(offsetof(TTaskItem, OwnBase) == 160);
static_assert(offsetof(TTaskItem, IsUrl) == 161);
static_assert(offsetof(TTaskItem, LastChild) == 181);
static_assert(offsetof(TTaskItem, UpdateDone) == 185);
static_assert(offsetof(TDirEntry, Checked) == 128);
static_assert(offsetof(TTaskFileHeader, Reserved) == 28);

// A record with every byte zero (what new slots of the table hold).
TTaskItem ZeroItem();

// A flag of a run that other threads wait on: a change of its value wakes
// every waiter of both signals it is given. Reads and writes are atomic.
class TRunFlag {
public:
    TRunFlag(TChangeSignal& A, TChangeSignal& B) : FA(A), FB(B) {}
    TRunFlag(const TRunFlag&) = delete;
    TRunFlag& operator=(const TRunFlag&) = delete;
    TRunFlag& operator=(bool Value)
    {
        if (FValue.exchange(Value) != Value) {
            FA.Notify();
            FB.Notify();
        }
        return *this;
    }
    bool load() const { return FValue.load(); }
    operator bool() const { return FValue.load(); }

private:
    TChangeSignal& FA;
    TChangeSignal& FB;
    std::atomic<bool> FValue{false};
};

// Whether a redirect was found by the HEAD probe (Content-Location) or while
// the body of the redirected item is being transferred.
enum class TRedirectPhase { Head, Transfer };

class TTask {
    // Declared first: FParseDone reports to them.
    mutable TChangeSignal FNewWork;
    mutable TChangeSignal FParseWake;
    mutable TChangeSignal FPathWake;
    mutable TChangeSignal FRunWake;

public:
    TTask();
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // --- the item table ---
    bool SetStatus(int32_t Index, int32_t Status);
    int32_t GetStatus(int32_t Index) const;
    int32_t IsUrl(int32_t Index) const;
    // The state of an address item (IsUrl 1) under one hold of the lock; -1
    // for a folder entry or an index outside the table.
    int32_t UrlStatus(int32_t Index) const;
    bool SetKind(int32_t Index, int32_t Kind);
    int32_t GetKind(int32_t Index) const;
    void SetSize(int32_t Index, int32_t Size);
    int32_t GetSize(int32_t Index) const;
    double GetDate(int32_t Index) const;
    // Size and Date of one item, written together under one hold of the lock.
    void SetSizeAndDate(int32_t Index, int32_t Size, double Date);
    int32_t GetLevel(int32_t Index) const;
    std::string GetUrl(int32_t Index) const;
    int32_t FinalIndex(int32_t Index) const;
    std::string GetFinalUrl(int32_t Index) const;
    TTaskItem GetItem(int32_t Index) const;
    int32_t GetCount() const;
    bool GetUpdateDone(int32_t Index) const;
    bool SetUpdateDone(int32_t Index, bool Value);
    // Recounts the statistics; gives (saved + error) * 100 div total, 0 when none.
    int32_t UpdateStatistics();
    int32_t PushParse(int32_t Index);
    int32_t PopParse();

    // --- redirects ---
    int32_t SetRedirect(int32_t Index, const std::string& NewUrl, TRedirectPhase Phase = TRedirectPhase::Head);
    int32_t RedirectUrl(const std::string& OldUrl, const std::string& NewUrl,
                        TRedirectPhase Phase = TRedirectPhase::Head);
    bool ResolveUrl(const std::string& Url, std::string& Final) const;

    // --- the directory tree and URL lookup ---
    // Appends a URL item and files it in the tree; -1 when the table cannot grow.
    int32_t AddUrl(const TTaskItem& Item);
    int32_t FindUrl(const std::string& Url) const;
    // FindUrl and, when nothing is found, AddUrl, under one hold of the lock.
    // Added (when given) tells whether the item is new.
    int32_t FindOrAddUrl(const TTaskItem& Item, bool* Added = nullptr);

    // --- the directory filter ---
    bool AddCandidateDir(const std::string& Url, const std::string& StartUrl);
    bool AddDir(const std::string& Dir, const std::string& StartUrl, bool Checked);
    bool DirAllowed(const std::string& Url, const std::string& StartUrl) const;
    // The filter's entries for the window's directory confirmation, under the
    // task lock. An index outside the list reads as an empty, unmarked entry
    // and is not written.
    int32_t GetDirCount() const;
    std::string GetDir(int32_t Index) const;
    bool GetDirChecked(int32_t Index) const;
    void SetDirChecked(int32_t Index, bool Checked);

    // --- the task file ---
    // Both make the file's folder when it is missing, sync the save folder's
    // file system (so that every file the task calls received is on the disk
    // first), write the file's temporary, sync it and rename it into place;
    // Save first makes the previous file FileName + ".bak". A failure raises
    // EInOutError and leaves the file as it was.
    void SaveToFile(const std::string& FileName);
    void Save();
    // Refuses a damaged file (EInOutError naming it); the task is then
    // unchanged. Removes what interrupted saves left beside the file, and what
    // interrupted writes left beside the items' files below its folder.
    void LoadFromFile(const std::string& FileName);
    // The task file's bytes, taken as one consistent state under the lock.
    std::string SaveToBytes() const;
    // LoadFromFile on bytes already read; Name is the file named in messages.
    void LoadFromBytes(const std::string& Data, const std::string& Name);

    // FindUrl answered by walking the directory tree instead of the URL index;
    // both give the same item.
    int32_t FindUrlInTree(const std::string& Url) const;
    // Slots of the item table (zero beyond GetCount()).
    size_t Capacity() const;
    // Growth beyond this many slots fails as if memory had run out (for tests).
    void SetCapacityLimit(size_t Slots);

    // Receives the task's own log lines ("内存不足"). Called by the thread that
    // made the failing addition, after the task lock is released; unset: dropped.
    std::function<void(const std::string&)> FOnLog;

    // What the threads of a run wait on: each kind of waiter on a signal of
    // its own, which a change moves on only when it gives those waiters work,
    // so that a change of one item wakes at most one thread. The task moves
    // its signals after releasing its lock.
    // - NewWork: download threads at the end of the table. One of them is woken
    //   for each pending address added (AddUrl, FindOrAddUrl, a redirect's
    //   new target); all when FParseDone changes and on NotifyRun.
    // - ParseWake: the parse thread. Moved by a page queued (PushParse), by a
    //   new state of the item that its cursor waits at (WatchItem) unless that
    //   state is pending or in transfer, by the last walking download thread
    //   coming to the end of the table, by a redirect and on NotifyRun.
    // - PathWake: transfers waiting for a local path in use. Moved when the
    //   run's path claims release a path that a transfer waits for
    //   (NotifyPathRelease), by a redirect (a page may stop holding its
    //   path), when FParseDone changes and on NotifyRun.
    // - RunWake: paced pauses and paused threads: NotifyPause, NotifyRun.
    // NotifyRun, which a run's owner calls after Stop, wakes every waiter of
    // all four; NotifyPause, after pause is set or lifted, those of RunWake
    // (a thread waiting at the end of the table or for a path goes on waiting).
    TChangeSignal& NewWork() const { return FNewWork; }
    TChangeSignal& ParseWake() const { return FParseWake; }
    TChangeSignal& PathWake() const { return FPathWake; }
    TChangeSignal& RunWake() const { return FRunWake; }
    void NotifyPathRelease() const { FPathWake.Notify(); }
    void NotifyPause() const { FRunWake.Notify(); }
    void NotifyRun() const
    {
        FNewWork.Notify();
        FParseWake.Notify();
        FPathWake.Notify();
        FRunWake.Notify();
    }
    // Parse thread: the item its cursor is about to wait at (-1: none). Set
    // before the item's state is read, so that a change after the read wakes it.
    void WatchItem(int32_t Index) { FWatched.store(Index); }

    // The download threads of the run that walk the item table, not waiting
    // at its end nor ended: each may still hand a page to the parse thread,
    // which therefore does not finish while one walks (an update run's thread
    // fetches saved pages the cursor has passed; a redirect during a transfer
    // turns a passed item back into a page). The run counts its threads before
    // they start; each ends its count when it waits at the end of the table
    // and takes it again when it walks on. The last end moves ParseWake on.
    void BeginWalk() { ++FWalking; }
    void EndWalk()
    {
        if (FWalking.fetch_sub(1) == 1) FParseWake.Notify();
    }
    int32_t Walking() const { return FWalking.load(); }

    // The task lock; recursive, held by the accessors only for their own work.
    std::recursive_mutex& Lock() const { return FLock; }

    // Fields that other parts of the program read or write directly.
    std::atomic<bool> FPaused{false};
    std::string FSaveDir;
    std::string FFileName;
    int32_t FStatTotal = 0;
    int32_t FStatWaiting = 0;
    int32_t FStatSaved = 0;
    int32_t FStatError = 0;
    int32_t FStatParseError = 0;
    int32_t FStatDownloaded = 0;
    int64_t FStatBytes = 0;
    std::vector<TDirEntry> FDirs;
    TRunFlag FParseDone{FNewWork, FPathWake};
    int32_t FLevel = 0;
    int32_t FPageLink = 0;
    int32_t FFiletype = 0;
    bool FPicAnyWhere = false;

private:
    void WriteTaskFile(const std::string& FileName, bool KeepBackup);
    bool Valid(int32_t Index) const { return Index >= 0 && Index < FCount; }
    // Makes room for one more item; false (nothing changed) when memory runs out.
    bool Grow();
    int32_t FinalIndexLocked(int32_t Index) const;
    int32_t AddUrlLocked(const TTaskItem& Item);
    int32_t FindUrlLocked(const std::string& Url) const;
    int32_t FindOrAddLocked(const TTaskItem& Item, bool* Added);
    // Whether the addition that began at item count Before left a pending
    // address in the table: work for one download thread at its end.
    bool AddedPendingLocked(int32_t Before) const;
    int32_t ForceDirPath(const std::string& Path);
    int32_t AddDirNode(int32_t Parent, const std::string& Name);
    int32_t FindChildDir(int32_t Node, const std::string& Name) const;
    int32_t FindChildUrl(int32_t Node, const std::string& Url) const;
    static std::string DirIndexKey(int32_t Parent, const std::string& Name);
    // The levels under which Url is filed: its host folder, then its Dir.
    static std::string TreePathOf(const std::string& Url);
    // FindChildDir by walking the child list (FindChildDir itself uses FDirIndex).
    int32_t WalkChildDir(int32_t Node, const std::string& Name) const;
    void LinkToDir(int32_t Node, int32_t Index);
    // Appends Index to the end of Node's child list.
    void AppendChild(int32_t Node, int32_t Index);
    // Hands the lines recorded under the lock to FOnLog; call with the lock released.
    void FlushLog();
    void ClearStatistics();

    mutable std::recursive_mutex FLock;
    std::vector<TTaskItem> FItems;
    // Changed under FLock only; read without it by GetCount, which the
    // download threads ask at every turn of their walk.
    std::atomic<int32_t> FCount{0};
    std::vector<int32_t> FParseQueue;
    // URL (as stored) -> first item filed under it; keeps FindUrl constant-time.
    TStringIndex FUrlIndex;
    // Parent index (4 bytes) + node name -> first such child node; keeps the
    // walk down the tree constant-time per level in directories of any size.
    std::unordered_map<std::string, int32_t> FDirIndex;
    size_t FCapacityLimit = std::numeric_limits<size_t>::max();
    std::atomic<int32_t> FWalking{0};
    std::atomic<int32_t> FWatched{-1};
    std::vector<std::string> FPendingLog;
};
