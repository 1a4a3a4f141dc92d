#include "engine/TaskThreadUnit.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <strings.h>

#include "engine/PathClaims.h"
#include "engine/RedirectStub.h"
#include "engine/TaskFinished.h"
#include "engine/ThreadReports.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/HttpConnection.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* fmt, ...)
{
    // A log line fits the buffer: formatted once. A longer one is formatted
    // again into a string of its length.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    }
    va_end(ap);
    return out;
}

// The decimal text of N after S: the numbers of the lines every item logs,
// without a format pass over the whole line.
void AppendNumber(std::string& S, int64_t N)
{
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, N).ptr;
    S.append(buf, end);
}

// Into S: Prefix + Verb + Url + "文件大小%d字节", the texts as a format of "%s"
// would give them (each up to a zero byte).
void SetSizeLine(std::string& S, const std::string& Prefix, const char* Verb, const std::string& Url, int64_t Size)
{
    S = Prefix;
    S += Verb;
    S += Url.c_str();
    S += "文件大小";
    AppendNumber(S, Size);
    S += "字节";
}

// The task file keeps sizes in 32 bits: the low 32 bits of the real size.
int32_t Low32(int64_t Size)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Size)));
}

std::string SystemMessage(int err)
{
    return std::strerror(err);
}

// The rename replaces an existing target in one step: an older copy is never lost.
void RenameOrThrow(const std::string& From, const std::string& To)
{
    if (!RenameFileAt(From, To))
        throw EInOutError("无法将文件 " + From + " 改名为 " + To + ": " + SystemMessage(errno));
}

// Opens a transfer file into File. Its folder is looked at once per folder
// by each thread (EnsureFolder); one that was removed since is made again
// when the file cannot be opened for it.
void OpenTransferFile(std::optional<TTransferFile>& File, const std::string& Path, TTransferFile::TOpen Mode,
                      const TDiskFreeQuery& FreeBytes, const std::string& Folder)
{
    try {
        File.emplace(Path, Mode, FreeBytes);
    } catch (const EInOutError&) {
        if (DirectoryExists(Folder)) throw;
        ForceDirs(Folder);
        File.emplace(Path, Mode, FreeBytes);
    }
}

// The body of a request in one piece, streamed into the transfer file. The
// file is created (or emptied) only when the answer starts, so a request that
// gets no answer leaves an earlier transfer file as it was.
class TWholeSink : public THttpSink {
public:
    TWholeSink(const std::string& Path, const std::string& Folder, TDiskFreeQuery FreeBytes)
        : FPath(Path), FFolder(Folder), FFreeBytes(std::move(FreeBytes))
    {
    }
    void Start(int, int64_t, const std::string&) override
    {
        OpenTransferFile(FFile, FPath, TTransferFile::TOpen::Empty, FFreeBytes, FFolder);
        FWritten = 0;
    }
    void Write(const char* Data, size_t Size) override
    {
        if (!FFile) Start(200, 0, "");
        FFile->WriteAt(FWritten, Data, Size);
        FWritten += static_cast<int64_t>(Size);
    }
    // An answer without a body still gives an (empty) transfer file.
    void Finish()
    {
        if (!FFile) Start(200, 0, "");
    }
    int64_t Written() const { return FWritten; }
    bool OutOfSpace() const { return FFile && FFile->OutOfSpace(); }
    void Close() { FFile.reset(); }

private:
    std::string FPath;
    std::string FFolder;
    TDiskFreeQuery FFreeBytes;
    std::optional<TTransferFile> FFile;
    int64_t FWritten = 0;
};

// The redirect target was refused (FRefusedRedirect says why).
class ERedirectRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A target in a message: cut, and without control bytes.
std::string Shown(const std::string& Url)
{
    constexpr size_t kShown = 200;
    std::string s = Url.substr(0, kShown);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (Url.size() > kShown) s += "...";
    return s;
}

// The start and end of "bytes S-E/T"; false when the text is not of that form.
bool ParseContentRange(const std::string& Value, int64_t& Start, int64_t& End)
{
    const char* p = Value.c_str();
    while (*p == ' ') ++p;
    if (strncasecmp(p, "bytes", 5) != 0) return false;
    p += 5;
    while (*p == ' ' || *p == '=') ++p;
    char* end = nullptr;
    errno = 0;
    const long long s = std::strtoll(p, &end, 10);
    if (end == p || *end != '-' || errno != 0 || s < 0) return false;
    p = end + 1;
    const long long e = std::strtoll(p, &end, 10);
    if (end == p || errno != 0 || e < s) return false;
    Start = s;
    End = e;
    return true;
}

// Whether the Length bytes of a transfer file, received under the date Kept,
// are the start of the file that the server now announces with the date
// Now and Size bytes. A file changed since, or dated then and undated now,
// starts again from its first byte. Without any date, then or now, nothing
// tells a changed file from the same one: the bytes are continued, and
// without If-Range.
bool ContinuesTransfer(TDateTime Kept, TDateTime Now, int64_t Length, int64_t Size)
{
    if (Length > Size) return false;
    if (!DateCounts(Kept) && !DateCounts(Now)) return true;
    return DateCounts(Kept) && DateCounts(Now) && SameDate(Kept, Now);
}

// Thrown between two pieces of a ranged transfer once the thread is stopped:
// it ends the request (its connection is closed) and is no failure.
class ETransferStopped : public std::runtime_error {
public:
    ETransferStopped() : std::runtime_error("transfer stopped") {}
};

// The body of one answer to a ranged request, put into the transfer file a
// whole piece at a time: a piece goes in once all of its bytes have come, so
// an answer that breaks off leaves whole pieces only. A 206 answer must start
// at Pos and continues the file; a 200 answer is the whole body, which
// replaces the file from its first piece on. OnPiece runs after each piece,
// in the download thread, inside the request, with the file's new length;
// what it throws ends the request.
class TPieceSink : public THttpSink {
public:
    using TPieceDone = std::function<void(int64_t Length)>;
    TPieceSink(TTransferFile& File, int64_t Pos, size_t PieceBytes, TPieceDone OnPiece)
        : FFile(File), FPos(Pos), FLength(Pos), FPieceBytes(PieceBytes), FOnPiece(std::move(OnPiece))
    {
        FPiece.reserve(PieceBytes);
    }
    void Start(int Code, int64_t, const std::string& ContentRange) override
    {
        if (Code == 206) {
            int64_t s = 0, e = 0;
            if (!ParseContentRange(ContentRange, s, e) || s != FPos)
                throw EHttpError(Format("Content-Range \"%s\" does not answer bytes=%" PRId64 "-", ContentRange.c_str(),
                                        FPos),
                                 Code);
            FWhole = false;
        } else {
            FWhole = true;
        }
        FStarted = true;
    }
    void Write(const char* Data, size_t Size) override
    {
        if (!FStarted) Start(200, 0, "");
        while (Size > 0) {
            const size_t n = std::min(Size, FPieceBytes - FPiece.size());
            FPiece.append(Data, n);
            Data += n;
            Size -= n;
            if (FPiece.size() < FPieceBytes) return;
            Store(FPiece.data(), FPiece.size());
            FPiece.clear();
            FOnPiece(FLength);
        }
    }
    // The answer has come in full: its last piece goes in, however short. An
    // answer that brought nothing would be asked for again and again: it is
    // a failure.
    void Finish()
    {
        if (!FPiece.empty()) {
            Store(FPiece.data(), FPiece.size());
            FPiece.clear();
            FOnPiece(FLength);
        }
        if (FPut == 0) throw EHttpError(Format("no bytes for bytes=%" PRId64 "-", FPos), 0);
    }
    bool Whole() const { return FWhole; }
    // The transfer file's length in whole pieces (until the first piece of a
    // whole body, the length it had).
    int64_t Length() const { return FLength; }
    // Bytes of the piece under way, not in the file.
    int64_t Pending() const { return static_cast<int64_t>(FPiece.size()); }

private:
    void Store(const char* Data, size_t Size)
    {
        const int64_t at = (FWhole ? 0 : FPos) + FPut;
        // The pieces received before go only once the whole body's first piece has come.
        if (FWhole && FPut == 0) {
            FFile.Truncate(0);
            FLength = 0;
        }
        FFile.WriteAt(at, Data, Size);
        FPut += static_cast<int64_t>(Size);
        FLength = at + static_cast<int64_t>(Size);
    }

    TTransferFile& FFile;
    int64_t FPos;
    int64_t FLength;
    size_t FPieceBytes;
    TPieceDone FOnPiece;
    std::string FPiece;
    bool FWhole = false;
    bool FStarted = false;
    // Bytes of this answer in the file.
    int64_t FPut = 0;
};

// The requests of one ranged transfer are held to the speed floor together;
// the range fields and the floor's window are put back when it ends, however
// it ends.
struct TRangedRequests {
    THttpConnection& Http;
    explicit TRangedRequests(THttpConnection& H) : Http(H) { Http.BeginSpeedWindow(); }
    ~TRangedRequests()
    {
        Http.ContentRangeStart = 0;
        Http.ContentRangeEnd = 0;
        Http.RangeFromStart = false;
        Http.IfRange.clear();
        Http.EndSpeedWindow();
    }
    TRangedRequests(const TRangedRequests&) = delete;
    TRangedRequests& operator=(const TRangedRequests&) = delete;
};

} // namespace

bool DateCounts(TDateTime D)
{
    return D > kNoDateLimit;
}

bool SameDate(TDateTime A, TDateTime B)
{
    return std::fabs(A - B) * 86400000.0 < 1.0;
}

std::string DateTimeText(TDateTime D)
{
    const auto tp = DateTimeToTimePoint(D);
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

TTaskThread::TTaskThread(const TTaskThreadSetup& Setup)
    : FTask(*Setup.Task),
      FReports(*Setup.Reports),
      FHttp(*Setup.Http),
      FClaims(*Setup.Claims),
      FConnUrl(*Setup.ConnUrl),
      FDiskFree(Setup.DiskFree),
      FSlot(Setup.Slot),
      FUpdateMode(Setup.UpdateMode)
{
    FTask.FParseDone = false;
    FHttp.Tag = FSlot;
    FHttp.OnRedirect = [this](std::string& Dest, bool&) { OnHop(Dest); };
}

// ---- reports ----

void TTaskThread::SyncStatus()
{
    FReports.SyncStatus(FMessage);
}

void TTaskThread::SyncLog()
{
    FReports.SyncLog(FMessage);
}

void TTaskThread::SyncErrorLog()
{
    FReports.SyncErrorLog(FMessage);
}

void TTaskThread::SyncDone()
{
    ++FDoneCount;
    FReports.SyncDone(FMessage, DonePromptOf(FTask, FSlot, FDoneCount));
}

void TTaskThread::Log(const std::string& Text)
{
    FMessage = Text;
    SyncLog();
}

std::string TTaskThread::Prefix(int32_t Index) const
{
    std::string s = "No.";
    AppendNumber(s, Index);
    s += "-Thread=";
    AppendNumber(s, FSlot);
    return s;
}

// ---- the scan ----

void TTaskThread::PaceUnlessStopped(int ms)
{
    // Stop sets the flag and then moves the task's run signals on.
    PaceUnless(ms, FStopped, FTask.RunWake());
}

bool TTaskThread::SetCurState(int32_t Status)
{
    return FTask.SetStatus(static_cast<int32_t>(FPosition.load()), Status);
}

void TTaskThread::Execute()
{
    try {
        Scan();
    } catch (const std::exception& e) {
        FMessage = std::string("下载错误信息=") + e.what();
        SyncErrorLog();
    } catch (...) {
        FMessage = "下载错误信息=unknown failure";
        SyncErrorLog();
    }
    if (OnScanEnded) OnScanEnded();
}

namespace {

// A download thread's count among the task's walking threads (TTask::Walking),
// taken for it by its run before it started: given up while it waits at the
// end of the table, taken again when the table grows, given up when it ends.
class TWalkCount {
public:
    explicit TWalkCount(TTask& Task) : FTask(Task) {}
    ~TWalkCount() { Wait(); }
    TWalkCount(const TWalkCount&) = delete;
    TWalkCount& operator=(const TWalkCount&) = delete;
    void Wait()
    {
        if (!FWalking) return;
        FWalking = false;
        FTask.EndWalk();
    }
    void Walk()
    {
        if (FWalking) return;
        FWalking = true;
        FTask.BeginWalk();
    }

private:
    TTask& FTask;
    bool FWalking = true;
};

} // namespace

void TTaskThread::Scan()
{
    TWalkCount walk(FTask);
    if (Settings().SysCookies.load() && FTask.GetCount() > 0) LoadSysCookies(FTask.GetUrl(0), FCookies);

    while (FPosition.load() < FTask.GetCount()) {
        if (Stopped()) break;
        if (FPaused.load()) {
            // Noted before the flags are read again: a lift or a stop after
            // it ends the wait.
            const uint32_t seen = FTask.RunWake().Value();
            if (FPaused.load() && !Stopped()) PacedWaitChange(FTask.RunWake(), seen, 1000);
            continue;
        }
        const int32_t pos = static_cast<int32_t>(FPosition.load());
        const int32_t urlStatus = FTask.UrlStatus(pos);
        const bool isUrl = urlStatus >= 0;
        if (urlStatus == isWaiting) {
            // A lost claim, or the state the download left, sends the next
            // turn on past this item.
            if (SetCurState(isDownloading)) DownloadItem(pos);
            continue;
        }
        if (FUpdateMode && isUrl && !FTask.GetUpdateDone(pos)) {
            const int32_t st = FTask.GetStatus(pos);
            if ((st == isSaved || (st == isError && !Settings().NoError.load())) && FTask.SetUpdateDone(pos, true))
                UpdateItem(pos);
        }
        if (pos + 1 >= FTask.GetCount()) {
            PaceUnlessStopped(10);
            walk.Wait();
            const bool more = WaitForWork(pos);
            FPosition = pos + 1;
            if (!more) break;
            walk.Walk();
            PaceUnlessStopped(10);
            continue;
        }
        FPosition = pos + 1;
    }
}

bool TTaskThread::WaitForWork(int32_t Pos)
{
    for (;;) {
        // Noted before the table and the flags are looked at: an item added,
        // the parse's end or a stop after this ends the wait.
        const uint32_t seen = FTask.NewWork().Value();
        if (Stopped()) return false;
        // Once the parse has passed the end, nothing that this thread has
        // walked past needs it any more, however far the table has grown
        // since it was woken last.
        if (FTask.FParseDone.load()) return false;
        if (FTask.GetCount() > Pos + 1) return true;
        // Each pending item added wakes one waiting thread; the others sleep
        // on, and a wake-up that finds the item taken sends its thread back.
        PacedWaitChange(FTask.NewWork(), seen, 100);
    }
}

void TMasterTaskThread::Execute()
{
    TTaskThread::Execute();
    if (BeforeRunEnd && !BeforeRunEnd()) return;
    try {
        RunTaskFinished(FTask, FReports);
    } catch (const std::exception& e) {
        FReports.PostLog(std::string("下载错误信息=") + e.what());
    }
}

// ---- download and update decisions ----

std::optional<TDateTime> TTaskThread::CurrentLocalCopy(const std::string& Name) const
{
    if (!Settings().AutoUpdate.load() || ExtInList(Name, HtmlExts) || !DateCounts(FDate) || !FileExists(FFiles.File))
        return std::nullopt;
    const TDateTime fileDate = FileDateAt(FFiles.File);
    if (!SameDate(fileDate, FDate)) return std::nullopt;
    return fileDate;
}

void TTaskThread::TakeLocalCopy(TDateTime FileDate)
{
    const int64_t size = FileSizeAt(FFiles.File);
    FTask.SetSizeAndDate(FFinalIndex, Low32(size < 0 ? 0 : size), FileDate);
    FTask.SetStatus(FFinalIndex, isSaved);
}

void TTaskThread::DownloadItem(int32_t Index)
{
    const std::string pre = Prefix(Index);
    if (!HeadUrl(Index)) {
        if (FInterrupted) {
            GiveBack(Index, isWaiting);
            return;
        }
        FTask.SetStatus(Index, isError);
        Log(pre + "," + FUrl + ",Head失败。");
        return;
    }
    FFinalIndex = FTask.FinalIndex(Index);
    if (FFinalIndex != Index) {
        Log(pre + ",重定向" + FTask.GetUrl(Index) + "到" + FTask.GetUrl(FFinalIndex));
        return;
    }
    if (const auto fileDate = CurrentLocalCopy(FFiles.Parts.FileName)) {
        Log(pre + "," + FUrl + "已存在,且是最新的，不需下载," + DateTimeText(*fileDate));
        TakeLocalCopy(*fileDate);
        return;
    }
    SetSizeLine(FMessage, pre, ",正在下载", FUrl, FSize);
    SyncLog();
    // A stopped or aborted transfer is no failure: the item waits for the
    // next run, which resumes a large file from the pieces in its transfer file.
    if (GetUrlFile(FFinalIndex)) {
        SetSizeLine(FMessage, pre, ",成功下载", FUrl, FSize);
        FMessage += FHttp.ResponseText.c_str();
        SyncDone();
    } else if (FInterrupted) {
        GiveBack(Index, isWaiting);
    } else {
        PaceUnlessStopped(1);
        FTask.SetStatus(FFinalIndex, isError);
        Log(pre + "," + FUrl + ",下载失败。");
    }
}

void TTaskThread::UpdateItem(int32_t Index)
{
    const std::string pre = Prefix(Index);
    FUrl = FTask.GetFinalUrl(Index);
    const std::string name = SplitUrl(FUrl).FileName;
    if (Settings().NoStatic.load() && ExtInList(name, StaticExts)) {
        Log(pre + "," + FUrl + "是静态网页，不要求更新,");
        return;
    }
    const int32_t before = FTask.GetStatus(Index);
    FTask.SetStatus(Index, isDownloading);
    if (!HeadUrl(Index)) {
        if (FInterrupted) GiveBack(Index, before);
        return;
    }

    const std::string d = DateTimeText(FDate);
    bool fetch = true;
    // A failed item's date is that of the bytes its transfer file kept, not
    // of a saved copy: it is fetched again (and may resume from them).
    if (before == isSaved && DateCounts(FDate) && SameDate(FTask.GetDate(Index), FDate)) {
        Log(pre + "," + FUrl + "是最新的，不需更新," + d);
        fetch = false;
    } else if (const auto fileDate = CurrentLocalCopy(name)) {
        Log(pre + "," + FUrl + "已存在,且是最新的，不需更新," + DateTimeText(*fileDate));
        TakeLocalCopy(*fileDate);
        fetch = false;
    }
    if (fetch) {
        Log(Format("%s正在更新%s文件大小%" PRId64 "字节,%s", pre.c_str(), FUrl.c_str(), FSize, d.c_str()));
        if (GetUrlFile(Index)) {
            FMessage = Format("%s成功更新%s文件大小%" PRId64 "字节%s", pre.c_str(), FUrl.c_str(), FSize,
                              FHttp.ResponseText.c_str());
            SyncDone();
        } else {
            Log(pre + "," + FUrl + ",更新失败," + FHttp.ResponseText);
        }
    }
    if (FInterrupted)
        GiveBack(Index, before);
    else if (FTask.GetStatus(Index) == isDownloading)
        FTask.SetStatus(Index, before);
}

// ---- the probe ----

std::string TTaskThread::ReferrerOf(int32_t Index) const
{
    const int32_t refer = FTask.GetItem(Index).ReferId;
    if (refer < 0 || refer >= FTask.GetCount()) return {};
    return FTask.GetUrl(refer);
}

TDiskFreeQuery TTaskThread::DiskFree() const
{
    return FDiskFree && *FDiskFree ? *FDiskFree : TDiskFreeQuery(DiskFreeBytes);
}

TRedirectResult TTaskThread::Redirect(std::string& Dest)
{
    const TRedirectResult r = HandleRedirect(&FTask, FConnUrl, Dest,
                                             FInTransfer ? TRedirectPhase::Transfer : TRedirectPhase::Head, &FClaims,
                                             FSlot);
    if (r.TooLong) {
        FRefusedRedirect = "重定向目标地址过长(" + std::to_string(Dest.size()) + "字节,最多" +
                           std::to_string(kMaxRecordText) + "字节),未能下载:" + Shown(Dest);
        throw ERedirectRefused(FRefusedRedirect);
    }
    if (r.Stub.Outcome == TStubOutcome::Held || r.Stub.Outcome == TStubOutcome::Saved)
        Log(Prefix(static_cast<int32_t>(FPosition.load())) + ",重定向" + FConnUrl + "到" + Dest + ",本地文件" +
            r.Stub.Path + "属于另一个地址,未写重定向页");
    return r;
}

void TTaskThread::OnHop(std::string& Dest)
{
    // What the task held at the target before this hop: a target that was
    // redirected already is no mark of this transfer.
    int32_t known = -1;
    bool wasRedirected = false;
    if (FInTransfer) {
        std::string target;
        if (ResolveRedirectTarget(Dest, FConnUrl, target)) known = FTask.FindUrl(target);
        wasRedirected = known >= 0 && FTask.GetStatus(known) == isRedirected;
    }
    const TRedirectResult r = Redirect(Dest);
    // A target recorded during the transfer is added claimed for this thread,
    // or set redirected when the task had it: either way nothing else fetches
    // it, so this thread must give it a state when the transfer ends.
    if (FInTransfer && r.Target >= 0 && !wasRedirected) {
        bool seen = false;
        for (const TTransferTarget& t : FClaimedTargets) seen = seen || t.Index == r.Target;
        if (!seen) FClaimedTargets.push_back({r.Target, known < 0});
    }
    FAnswerUrl = ResolveLocation(Dest, FAnswerUrl);
}

bool TTaskThread::HeadUrl(int32_t Index)
{
    FInterrupted = false;
    if (FTask.GetStatus(Index) != isDownloading) return false;
    FTask.SetUpdateDone(Index, true);
    FInTransfer = false;
    FRefusedRedirect.clear();
    std::string error;
    try {
        FUrl = FTask.GetUrl(Index);
        FConnUrl = FUrl;
        PaceUnlessStopped(200);
        FHttp.Referer = ReferrerOf(Index);
        SetCookieHeader(FHttp, FCookies, FUrl);
        FAnswerUrl = FUrl;
        std::string headError;
        bool aborted = false;
        try {
            FHttp.Head(FUrl);
        } catch (const EHttpAborted&) {
            aborted = true;
        } catch (const std::exception& e) {
            headError = e.what();
            if (headError.empty()) headError = "HEAD failed";
        }
        if (aborted) {
            TakeAbort();
            return false;
        }
        FSize = FHttp.ContentLength;
        FDate = FHttp.LastModified;
        FLastModifiedText = DateCounts(FDate) ? FHttp.HeaderValue("Last-Modified") : std::string();
        // The cookies of an error answer are kept too.
        ApplySetCookies(FHttp.ExtraHeaders, FAnswerUrl, FCookies);
        if (!headError.empty()) throw EHttpError(headError, FHttp.ResponseCode);

        // A Content-Location that names another address is a redirect like
        // any other: pages parsed before this answer link the old address's
        // local file, where a stub sends the browser on.
        std::string location = FHttp.HeaderValue("Content-Location");
        if (!location.empty()) Redirect(location);
        FFinalIndex = FTask.FinalIndex(Index);
        FUrl = FTask.GetFinalUrl(Index);
        FFiles = ItemFilesOf(FTask.FSaveDir, FUrl);
        PaceUnlessStopped(50);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    PaceUnlessStopped(5000);
    FTask.SetStatus(Index, isError);
    FMessage = "Head错误信息=" + (FRefusedRedirect.empty() ? error : FRefusedRedirect);
    // A refused redirect target is no answer of the server's: it is told in red.
    if (FRefusedRedirect.empty())
        SyncLog();
    else
        SyncErrorLog();
    PaceUnlessStopped(10);
    return false;
}

// ---- the transfer ----

bool TTaskThread::WaitForPath(const std::string& Path)
{
    for (;;) {
        // A release of the path, the end of its page's hold or a stop after
        // this note ends the wait.
        const uint32_t seen = FTask.PathWake().Value();
        switch (FClaims.TryClaim(Path, FSlot)) {
        case TClaimResult::Claimed: return true;
        case TClaimResult::Deadlock: throw EInOutError("本地文件正被另一个下载使用 " + Path);
        case TClaimResult::Busy: break;
        }
        if (Stopped()) {
            FClaims.StopWaiting(FSlot);
            return false;
        }
        PacedWaitChange(FTask.PathWake(), seen, 100);
    }
}

bool TTaskThread::GetUrlFile(int32_t Index)
{
    FInterrupted = false;
    if (FTask.GetStatus(Index) != isDownloading) return false;
    bool result = false;
    bool failed = false;
    std::string error;
    FClaimedTargets.clear();
    FRefusedRedirect.clear();
    try {
        result = Transfer(Index);
    } catch (const EHttpAborted&) {
        // A transfer in one request, which the next one makes whole again.
        TakeAbort();
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    } catch (...) {
        failed = true;
        error = "unknown failure";
    }
    FInTransfer = false;

    // However the transfer ended: an item left in transfer becomes an error
    // (an aborted one is its caller's to give back), a stopped one goes back
    // to pending, and the targets that redirects marked for this thread get a
    // state. A target still claimed, or redirected with nowhere to go, would
    // never be fetched again: the final one is an error (pending after a stop
    // or an abort), the others go back to pending.
    const int32_t final = FTask.FinalIndex(Index);
    FFinalIndex = final;
    const bool stopped = FInterrupted;
    const int32_t st = FTask.GetStatus(Index);
    if (st == isDownloading && !stopped)
        FTask.SetStatus(final, isError);
    else if (st == isInterrupted)
        SetCurState(isWaiting);
    for (const TTransferTarget& t : FClaimedTargets) {
        const int32_t ts = FTask.GetStatus(t.Index);
        const bool leftOver =
            (ts == isDownloading && t.New) || (ts == isRedirected && FTask.FinalIndex(t.Index) == t.Index);
        if (leftOver)
            FTask.SetStatus(t.Index, t.Index == final && !stopped ? isError : isWaiting);
    }
    FClaimedTargets.clear();
    FClaims.ReleaseAll(FSlot);

    if (failed) {
        PaceUnlessStopped(10000);
        FMessage = "下载错误信息=" + (FRefusedRedirect.empty() ? error : FRefusedRedirect);
        SyncErrorLog();
        FTask.SetStatus(final, isError);
        PaceUnlessStopped(10);
        return false;
    }
    return result;
}

bool TTaskThread::Transfer(int32_t Index)
{
    if (!WaitForPath(FFiles.File)) return Interrupted(Index);

    EnsureFolder(FFiles.Folder);
    SetCookieHeader(FHttp, FCookies, FUrl);
    PaceUnlessStopped(50);
    FHttp.Referer = ReferrerOf(Index);

    FInTransfer = true;
    FAnswerUrl = FUrl;
    if (FSize > kWholeLimit) {
        if (!RangedTransfer(Index, FFiles.Transfer)) return false;
    } else {
        WholeTransfer(FFiles.Transfer);
    }
    FInTransfer = false;

    PaceUnlessStopped(1000);
    FFinalIndex = FTask.FinalIndex(Index);
    if (FTask.GetFinalUrl(Index) != FUrl && !FollowTransferRedirect(Index)) return Interrupted(Index);

    FDate = FHttp.LastModified;
    FTask.SetSizeAndDate(FFinalIndex, Low32(FSize), FDate);
    PaceUnlessStopped(1);
    const std::string& name = FFiles.Parts.FileName;
    if (ExtInList(name, HtmlExts)) {
        if (FTask.GetKind(FFinalIndex) != ikScript) FTask.SetKind(FFinalIndex, ikPage);
        FTask.SetStatus(FFinalIndex, isDownloaded);
        FTask.PushParse(Index);
        // The transfer file now waits for the parse thread: no transfer may touch it.
        FClaims.HandToPage(FFiles.File, FSlot, FFinalIndex);
        return true;
    }
    if (name.empty()) {
        FTask.SetStatus(FFinalIndex, isError);
        Log("无法保存" + FUrl);
        // The item fails either way; a file that stays is emptied by the next
        // transfer into the path.
        (void)DeleteFileAt(FFiles.Transfer);
        return false;
    }
    RenameOrThrow(FFiles.Transfer, FFiles.File);
    if (!SetFileDateAt(FFiles.File, DateCounts(FDate) ? FDate : Now()))
        throw EInOutError("无法设置文件时间 " + FFiles.File + ": " + SystemMessage(errno));
    FTask.SetStatus(FFinalIndex, isSaved);
    return true;
}

void TTaskThread::WholeTransfer(const std::string& TransferPath)
{
    TWholeSink sink(TransferPath, FFiles.Folder, DiskFree());
    try {
        FHttp.Get(FUrl, sink);
    } catch (...) {
        // A body that ran into the free-space limit may be endless: what it
        // left cannot be resumed and only keeps the drive full.
        if (sink.OutOfSpace()) {
            sink.Close();
            // The item fails with the free-space message either way; a file
            // that stays is emptied by the next transfer into the path.
            (void)DeleteFileAt(TransferPath);
        }
        throw;
    }
    sink.Finish();
    FSize = sink.Written();
}

bool TTaskThread::Interrupted(int32_t Index)
{
    FInterrupted = true;
    if (FTask.GetStatus(Index) == isDownloading) SetCurState(isInterrupted);
    return false;
}

void TTaskThread::TakeAbort()
{
    FInterrupted = true;
    // An abort comes with a stop (Abort stops the run first); AbortAll alone
    // refuses every further request, which would send the thread round the
    // table without end.
    FStopped = true;
}

void TTaskThread::GiveBack(int32_t Index, int32_t State)
{
    if (FTask.GetStatus(Index) != isDownloading) return;
    FTask.SetStatus(Index, State);
    FTask.SetUpdateDone(Index, false);
}

bool TTaskThread::RangedTransfer(int32_t Index, const std::string& TransferPath)
{
    std::optional<TTransferFile> opened;
    OpenTransferFile(opened, TransferPath, TTransferFile::TOpen::Keep, DiskFree(), FFiles.Folder);
    TTransferFile& file = *opened;
    const TRangedRequests requests(FHttp);
    int64_t pos = file.Length();
    // The item's date is that of the bytes in its transfer file: they go on
    // only into the same file, no shorter than they are.
    if (pos > 0 && !ContinuesTransfer(FTask.GetDate(FFinalIndex), FDate, pos, FSize)) {
        file.Truncate(0);
        pos = 0;
        FTask.SetSize(FFinalIndex, 0);
    }
    // Between two pieces the reading of the body waits: the report, the
    // pause, and a stop, which ends the request with the pieces kept. The
    // item keeps the length and the date of what its transfer file holds:
    // the answer's own date, or the probe's, which a 206 answer to If-Range
    // is held to.
    const auto piece = [&](int64_t Length) {
        const TDateTime dated = DateCounts(FHttp.LastModified) ? FHttp.LastModified : FDate;
        FTask.SetSizeAndDate(FFinalIndex, Low32(Length), dated);
        FMessage = Format("%s正在下载%s文件，已经下载%" PRId64 "字节", Prefix(Index).c_str(), FUrl.c_str(), Length);
        SyncStatus();
        PaceUnlessStopped(1);
        if (Stopped() && Length < FSize) throw ETransferStopped();
    };
    // One request for the rest of the file; another only after an answer
    // that ended in full before the file did.
    while (pos < FSize) {
        if (Stopped()) return Interrupted(Index);
        FHttp.ContentRangeStart = pos;
        FHttp.ContentRangeEnd = 0;
        FHttp.RangeFromStart = true; // at 0 too: "bytes=0-"
        FHttp.IfRange = pos > 0 ? FLastModifiedText : std::string();
        TPieceSink sink(file, pos, static_cast<size_t>(kPieceBytes), piece);
        try {
            FHttp.Get(FUrl, sink);
            sink.Finish();
        } catch (const ETransferStopped&) {
            return Interrupted(Index);
        } catch (const EHttpAborted&) {
            TakeAbort();
            return Interrupted(Index);
        } catch (const std::exception& e) {
            // A failure, though a stop may have come since. Only whole pieces
            // stay: a write that failed halfway may have left part of one.
            // Its own failure must not hide this one.
            try {
                if (file.Length() > sink.Length()) file.Truncate(sink.Length());
            } catch (const std::exception&) {
            }
            PaceUnlessStopped(1000);
            FMessage = "下载错误信息=" + (FRefusedRedirect.empty() ? std::string(e.what()) : FRefusedRedirect);
            SyncErrorLog();
            FMessage = Format("%s下载%s文件发生错误，本次下载%" PRId64 "字节", Prefix(Index).c_str(), FUrl.c_str(),
                              sink.Pending());
            SyncLog();
            FTask.SetStatus(FTask.FinalIndex(Index), isError);
            PaceUnlessStopped(10);
            return false;
        }
        pos = sink.Length();
        // The server sent the whole body instead of the rest: it is the file.
        if (sink.Whole()) break;
    }
    FSize = pos;
    return true;
}

void TTaskThread::EnsureFolder(const std::string& Folder)
{
    if (std::find(FFolders.begin(), FFolders.end(), Folder) != FFolders.end()) return;
    if (!DirectoryExists(Folder)) ForceDirs(Folder);
    if (FFolders.size() >= kKnownFolders) FFolders.erase(FFolders.begin());
    FFolders.push_back(Folder);
}

bool TTaskThread::FollowTransferRedirect(int32_t Index)
{
    const TItemFiles target = ItemFilesOf(FTask.FSaveDir, FTask.GetFinalUrl(Index));
    // One local file for both addresses (another port): nothing to move.
    if (target.File != FFiles.File) {
        if (!WaitForPath(target.File)) return false;
        if (!DirectoryExists(target.Folder)) ForceDirs(target.Folder);
        RenameOrThrow(FFiles.Transfer, target.Transfer);
        FClaims.Release(FFiles.File);
    }
    FFiles = target;
    return true;
}
