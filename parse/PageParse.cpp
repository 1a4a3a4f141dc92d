// ParsePage: one received page, from its transfer file to its rewritten local
// file, with the addresses it links to added to the task.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

#include "engine/ThreadReports.h"
#include "parse/JavaUnit.h"
#include "parse/ParseThreadUnit.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "task/ItemFiles.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"

struct ParseThread::TPage {
    int32_t Index = -1;
    TTaskItem Item{};
    int32_t BaseItem = -1;
    int32_t Level = 0;
    int32_t Kind = 0;
    std::string OwnUrl;
    std::string BaseUrl;
    std::string PageUrl;
    std::string StartUrl;
    TItemFiles Files;
    bool PicAnyWhere = false;
    int NewLinks = 0;
};

namespace {

enum TGroup { gPictures = 1, gScripts = 2, gEmbedded = 3 };

// Pages up to this size hold a copy of their received body while it is
// replaced (SaveRewritten); larger ones are written beside their transfer file.
constexpr size_t kReuseTransferFileBytes = 1u << 20;

// Style sheets, script files and XML keep their first bytes: "<html>" in front
// would break them.
bool KeepsItsStart(const std::string& FileName, int32_t Kind)
{
    return Kind == ikScript || EndsTextAscii(FileName, ".css") || EndsTextAscii(FileName, ".js") ||
           EndsTextAscii(FileName, ".xml");
}

bool LooksBinary(const std::string& Body)
{
    const size_t n = Body.size() < kTextProbeBytes ? Body.size() : kTextProbeBytes;
    return Body.find('\0') < n;
}

void StampFile(TTask& Task, int32_t Index, const std::string& Path)
{
    TDateTime date = Task.GetDate(Task.FinalIndex(Index));
    if (date < kNoDateLimit)
        date = Now();
    // A time that cannot be set is no failure: the file keeps that of its writing.
    (void)SetFileDateAt(Path, date);
}

// The directory filter has entries; FDirs is read under the task lock.
bool HasDirs(TTask& Task)
{
    std::lock_guard<std::recursive_mutex> hold(Task.Lock());
    return !Task.FDirs.empty();
}

// Large buffers are given back after the page; small ones are kept for the next.
void Release(std::string& S)
{
    constexpr size_t kKeep = 1u << 20;
    S.clear();
    if (S.capacity() > kKeep)
        S.shrink_to_fit();
}

// The transfer file becomes the temporary beside the page's file, is
// overwritten with the result and renamed into place: no file is made for the
// result and none removed, so the folder's lock and the file system's inode
// allocation stay free for the download threads writing beside it. The page's
// path is held for it until its parse ends, so no other writer of the run
// comes near either name. True when the transfer file went that way; false
// when the result was written beside it (no Received, or the first rename
// failed). After a failed write the received body is put back as the transfer
// file.
bool SaveRewritten(const std::string& Transfer, const std::string& File, const std::string& Text,
                   const std::string* Received)
{
    const std::string temporary = TemporaryOf(File);
    if (!Received || !RenameFileAt(Transfer, temporary)) {
        WriteFileReplacing(File, Text);
        return false;
    }
    try {
        OverwriteFile(temporary, Text);
        if (!RenameFileAt(temporary, File))
            throw EInOutError("无法保存文件" + File + ": " + std::strerror(errno));
    } catch (const std::exception&) {
        try {
            OverwriteFile(temporary, *Received);
            // A temporary that cannot be removed is taken over by the page's
            // next replacing write.
            if (!RenameFileAt(temporary, Transfer))
                (void)DeleteFileAt(temporary);
        } catch (const std::exception&) {
            // Nothing left to parse: the page's failed load sends it to be
            // fetched again.
            (void)DeleteFileAt(temporary);
        }
        throw;
    }
    return true;
}

} // namespace

int32_t ParseThread::AddItem(TTask& Task, TPage& Page, TTaskItem& Item)
{
    bool added = false;
    const int32_t index = Task.FindOrAddUrl(Item, &added);
    if (index < 0) {
        PaceUnlessStopped(100);
        return -1;
    }
    if (added)
        ++Page.NewLinks;
    return index;
}

int32_t ParseThread::AdmitPass(TTask& Task, TPage& Page, int Group, const std::string& Url)
{
    // The scanner never offers an address longer than a record keeps.
    TTaskItem item = ZeroItem();
    item.Url.Set(Url);
    item.Status = isWaiting;
    item.Level = Page.Level;
    switch (Group) {
    case gPictures:
        if ((Task.FFiletype & 1) == 0)
            return -1;
        item.Kind = ikImage;
        item.ReferId = Page.Index;
        item.OwnBase = 1;
        break;
    case gScripts:
        item.Kind = ikScript;
        item.ReferId = Page.BaseItem;
        item.OwnBase = 0;
        break;
    default:
        item.Kind = ikPage;
        item.ReferId = Page.Index;
        item.OwnBase = 1;
        break;
    }
    return AddItem(Task, Page, item);
}

int32_t ParseThread::AdmitAnchor(TTask& Task, TPage& Page, const std::string& Url)
{
    if (Task.FLevel != -1 && Page.Level >= Task.FLevel)
        return -1;
    if (Url.size() > kMaxRecordText)
        return -1;
    if (Task.FPageLink == plDirectory &&
        !(HasDirs(Task) ? Task.DirAllowed(Url, Page.StartUrl) : InStartDir(Url, Page.StartUrl)))
        return -1;
    const int kind = FileKind(FScan.SplitOf(Url).FileName);
    const int filetype = Task.FFiletype;
    const bool take = kind == ikPage || ((kind == ikImage || kind == ikDocument) && (filetype & 1) != 0) ||
                      filetype == ftEverything;
    if (!take)
        return -1;
    TTaskItem item = ZeroItem();
    item.Url.Set(Url);
    item.Status = isWaiting;
    item.Kind = kind;
    item.Level = Page.Level + 1;
    item.ReferId = Page.Index;
    item.OwnBase = 1;
    return AddItem(Task, Page, item);
}

void ParseThread::ConfirmDirs(TTask& Task, TPage& Page)
{
    // The new addresses that the anchors and areas of the start page name, read
    // on a copy so that the real passes can already tell which links will be
    // followed (and write the others as absolute URLs).
    TScanContext dry;
    dry.Task = &Task;
    dry.Admit = [](const std::string&, TAdmitRule) { return -1; };
    std::string copy = FPageStream;
    TLinkList found;
    ScanTagAttribute(dry, Page.StartUrl, Page.BaseUrl, copy, found, Task.FPageLink, false, "<a ", ">", "href");
    ScanAreas(dry, Page.StartUrl, Page.BaseUrl, copy, found, Task.FPageLink);
    Release(copy);
    for (const std::string& url : found)
        Task.AddCandidateDir(url, Page.StartUrl);
    if (!HasDirs(Task))
        return;
    FDirsConfirmed.Reset();
    if (FReports.RequestDirConfirm())
        WaitDirsConfirmed();
}

void ParseThread::RunPasses(TTask& Task, TPage& Page)
{
    const std::string& start = Page.StartUrl;
    const std::string& base = Page.BaseUrl;
    TJsClass& js = *FJs;
    js.StartUrl = start;
    js.BaseUrl = base;
    js.Stream = &FPageStream;
    js.CurTask = &Task;
    FScan.Task = &Task;
    FScan.Js = &js;
    FScan.BeginPage(FPageStream.size());
    js.Clear();
    if (!KeepsItsStart(Page.Files.Parts.FileName, Page.Kind))
        FixHtmlStart(FScan, FPageStream);
    js.ParseVars(FPageStream);

    auto nextGroup = [&] {
        FLinks.Clear();
        FScan.Decisions.clear();
    };
    auto admitFor = [&](int Group) {
        FScan.Admit = [this, &Task, &Page, Group](const std::string& Url, TAdmitRule Rule) {
            return Rule == TAdmitRule::Anchor ? AdmitAnchor(Task, Page, Url) : AdmitPass(Task, Page, Group, Url);
        };
    };

    nextGroup();
    admitFor(gPictures);
    ScanImages(FScan, start, base, FPageStream, FLinks, Page.PicAnyWhere);
    ScanBackgrounds(FScan, start, base, FPageStream, FLinks, Page.PicAnyWhere);
    ScanInputs(FScan, start, base, FPageStream, FLinks, Page.PicAnyWhere);
    ScanEmbeds(FScan, start, base, FPageStream, FLinks, Page.PicAnyWhere);
    nextGroup();

    admitFor(gScripts);
    ScanScripts(FScan, start, base, FPageStream, FLinks, Page.PicAnyWhere);
    nextGroup();

    admitFor(gEmbedded);
    ScanLinkTags(FScan, start, base, FPageStream, FLinks);
    ScanFrames(FScan, start, base, FPageStream, FLinks);
    ScanIFrames(FScan, start, base, FPageStream, FLinks);
    ScanMetaRefresh(FScan, start, base, FPageStream, FLinks);
    nextGroup();

    std::string name;
    if (Page.Kind == ikScript) {
        std::string text = FPageStream;
        js.ParseScriptFunctions(text, text, "window.open", name);
        js.ParseScriptFunctions(text, text, "document.location", name);
        if (text != FPageStream)
            FPageStream.swap(text);
    } else {
        js.ParsePageScripts("window.open", name);
        js.ParsePageScripts("document.location", name);
    }

    if (Task.FPageLink == plDirectory && Page.Index == Task.FinalIndex(0))
        ConfirmDirs(Task, Page);
    FScan.Admit = [this, &Task, &Page](const std::string& Url, TAdmitRule) { return AdmitAnchor(Task, Page, Url); };
    ScanTagAttribute(FScan, start, base, FPageStream, FLinks, Task.FPageLink, false, "<a ", ">", "href");
    ScanAreas(FScan, start, base, FPageStream, FLinks, Task.FPageLink);
    // A script-built address is admitted when its call site is rewritten, so
    // that a refused one keeps its online URL there.
    js.Admits = [this, &Task, &Page](const std::string& Url) {
        const auto known = FScan.Decisions.find(Url);
        if (known != FScan.Decisions.end())
            return known->second >= 0;
        const int32_t index = AdmitAnchor(Task, Page, Url);
        FScan.Decisions.emplace(Url, index);
        return index >= 0;
    };
    {
        // The hook refers to this page: it must not outlive the call, also when that fails.
        struct TClearAdmits {
            TJsClass& Js;
            ~TClearAdmits() { Js.Admits = nullptr; }
        } clearAdmits{js};
        js.ResolveAll(FLinks);
    }
    // The addresses that the page's scripts build, not decided by a pass.
    for (size_t i = 0; i < FLinks.Count(); ++i) {
        const std::string& url = FLinks[i];
        if (!FScan.Decisions.count(url))
            AdmitAnchor(Task, Page, url);
    }
    nextGroup();
    FScan.Admit = nullptr;

    if (FScan.LimitReached) {
        FMessage = "解析警告:网页改写后超过大小上限,其余链接未改写,Url=" + Page.OwnUrl;
        AddLog();
    }
    if (js.LimitReached()) {
        FMessage = "解析警告:脚本链接超过处理上限,部分脚本链接未处理,Url=" + Page.OwnUrl;
        AddLog();
    }
}

void ParseThread::SaveUnparsed(TTask& Task, TPage& Page, const std::string& Reason)
{
    PaceUnlessStopped(10);
    if (!RenameFileAt(Page.Files.Transfer, Page.Files.File))
        throw EInOutError("无法保存文件" + Page.Files.File);
    StampFile(Task, Page.Index, Page.Files.File);
    if (!Reason.empty()) {
        FMessage = Reason;
        AddLog();
    }
}

void ParseThread::FailPage(TTask& Task, int32_t Index, const std::string& Detail, const std::string& Where,
                           int32_t State)
{
    PaceUnlessStopped(2000);
    FMessage = Detail;
    AddErrorLog();
    FMessage = "解析失败,Position=" + std::to_string(Index) + Where;
    AddErrorLog();
    Task.SetStatus(Index, State);
    ReleasePath(Index);
}

void ParseThread::ParsePage(int32_t Index)
{
    TTask& task = FTask;
    const auto started = std::chrono::steady_clock::now();
    if (task.GetStatus(Index) != isDownloaded)
        return;

    TPage page;
    page.Index = Index;
    page.Item = task.GetItem(Index);
    page.OwnUrl = task.GetUrl(Index);
    FMessage = "正在解析第" + std::to_string(Index) + "个," + page.OwnUrl;
    AddLog();

    bool tooLarge = false;
    try {
        // A referrer outside the table (a damaged task file) cannot be a base.
        page.BaseItem = page.Item.OwnBase ? Index : page.Item.ReferId;
        if (page.BaseItem < 0 || page.BaseItem >= task.GetCount() || task.IsUrl(page.BaseItem) == 0)
            page.BaseItem = Index;
        page.BaseUrl = task.GetFinalUrl(page.BaseItem);
        page.PageUrl = task.GetFinalUrl(Index);
        page.Files = ItemFilesOf(task.FSaveDir, page.PageUrl);
        tooLarge = !ReadFileUpTo(page.Files.Transfer, kMaxParseBytes, FFileStream);
        PaceUnlessStopped(10);
    } catch (const std::exception& e) {
        // A transfer file gone during a run is an error (Repair fetches it
        // again), not a pending item: the download threads have walked past
        // it, and a pending item would hold the cursor for ever. Pages left
        // without one by an earlier run are pending again before it starts.
        Release(FFileStream);
        FailPage(task, Index, std::string("解析载入错误信息=") + e.what(), ",Url=" + page.OwnUrl, isError);
        return;
    }

    try {
        FPageStream.swap(FFileStream);
        FFileStream.clear();
        FLinks.Clear();
        page.StartUrl = task.GetFinalUrl(0);
        page.PicAnyWhere = task.FPicAnyWhere;
        page.Level = task.GetLevel(Index);
        page.Kind = task.GetKind(Index);
        PaceUnlessStopped(10);
        const std::string where = ",Url=" + page.OwnUrl;
        if (tooLarge) {
            SaveUnparsed(task, page, "网页大于64MB,未解析,按原样保存" + where);
        } else if (LooksBinary(FPageStream)) {
            SaveUnparsed(task, page, "网页不是文本,未解析,按原样保存" + where);
        } else if (!ExtInList(page.Files.Parts.FileName, HtmlExts)) {
            SaveUnparsed(task, page, std::string());
        } else {
            // A small page keeps its received body while its result replaces
            // the transfer file (SaveRewritten), so a save that fails puts it back.
            std::string received;
            const bool reuse = FPageStream.size() <= kReuseTransferFileBytes;
            if (reuse)
                received = FPageStream;
            RunPasses(task, page);
            const bool removeTransfer =
                !SaveRewritten(page.Files.Transfer, page.Files.File, FPageStream, reuse ? &received : nullptr);
            Release(received);
            StampFile(task, Index, page.Files.File);
            PaceUnlessStopped(10);
            // A transfer file that stays would be resumed by the next ranged
            // transfer into the path: the parse fails, and Repair parses it again.
            if (removeTransfer && !DeleteFileAt(page.Files.Transfer))
                throw EInOutError("无法删除文件 " + page.Files.Transfer + ": " + std::strerror(errno));
        }
        task.SetStatus(Index, isSaved);
    } catch (const std::exception& e) {
        Release(FPageStream);
        Release(FFileStream);
        Release(FScan.ScanOutput);
        FLinks.Clear();
        FScan.Decisions.clear();
        FScan.Admit = nullptr;
        FailPage(task, Index, std::string("解析错误信息=") + e.what(), ",RealUrl=" + page.OwnUrl, isParseError);
        return;
    }
    Release(FPageStream);
    Release(FFileStream);
    Release(FScan.ScanOutput);
    ReleasePath(Index);

    FMessage = "成功解析第" + std::to_string(Index) + "个," + page.OwnUrl;
    ShowPrompt();
    const double seconds =
        static_cast<double>((std::chrono::steady_clock::now() - started).count()) / static_cast<double>(FFrequency);
    // As "%.15g" writes it, without printf's cost per call.
    char secondsText[64];
    const auto written = std::to_chars(secondsText, secondsText + sizeof secondsText - 1, seconds,
                                       std::chars_format::general, 15);
    *written.ptr = '\0';
    FMessage = "Url=" + page.OwnUrl + "，源文件大小" + std::to_string(task.GetSize(Index)) + "字节，解析成功,用时time=" +
               secondsText + "秒" + "新增" + std::to_string(page.NewLinks) + "个链接" + "，保存为" + page.Files.Parts.Dir +
               page.Files.Parts.FileName;
    AddLog();
}
