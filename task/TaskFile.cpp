// The task file: a 128-byte header, the item table as 186-byte records, then
// the directory filter as 129-byte records, little-endian, nothing after.
// The records in memory have the file's layout, so each array is one block.
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "task/ItemFiles.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

constexpr size_t kHeaderSize = sizeof(TTaskFileHeader);
constexpr size_t kItemSize = sizeof(TTaskItem);
constexpr size_t kDirSize = sizeof(TDirEntry);
// Day counts of 1 January 0001 and 2 January 10000: the dates a file may hold.
// Dates are local time, so a server's last second of 9999 lands on 1 January
// 10000 east of UTC; one day more keeps every such file loadable.
constexpr double kMinDate = -693594.0;
constexpr double kMaxDate = 2958467.0;

[[noreturn]] void Damaged(const std::string& Name, const std::string& Reason)
{
    throw EInOutError("任务文件已损坏: " + Name + " (" + Reason + ")");
}

std::string ItemReason(int32_t Index, const char* What)
{
    return "第" + std::to_string(Index) + "项" + What;
}

// What a program ended amid a rewrite of an item's file left beside it: the
// temporary of a replacing write whose writer is gone, and the transfer file
// of a saved item, whose transfer is over. A folder that holds many items is
// read once (the tree files every address under the node of its local
// folder, so the first address of a node gives the folder); the few items of
// other folders are looked up one by one, which costs fewer calls.
class TStaleItemTemporaries {
public:
    TStaleItemTemporaries(const TTask& Task, const std::vector<TTaskItem>& Items, int32_t Count,
                          const std::string& SaveDir)
        : FTask(Task), FItems(Items), FCount(Count), FSaveDir(SaveDir)
    {
    }

    void Remove()
    {
        // Per node, the calls that looking up its items one by one would take.
        std::vector<uint8_t> calls(static_cast<size_t>(FCount), 0);
        for (int32_t i = 0; i < FCount; ++i) {
            const TTaskItem& it = Item(i);
            if (it.IsUrl != 1 || it.Parent < 0) continue;
            uint8_t& c = calls[static_cast<size_t>(it.Parent)];
            if (c <= kFolderReadCalls) c = static_cast<uint8_t>(c + (it.Status == isSaved ? 2 : 1));
        }
        std::vector<uint8_t> nodeRead(static_cast<size_t>(FCount), 0);
        std::unordered_set<std::string> folders;
        for (int32_t i = 0; i < FCount; ++i) {
            const TTaskItem& it = Item(i);
            if (it.IsUrl != 1) continue;
            if (it.Parent < 0 || calls[static_cast<size_t>(it.Parent)] <= kFolderReadCalls) {
                LookUp(i);
                continue;
            }
            if (nodeRead[static_cast<size_t>(it.Parent)]) continue;
            nodeRead[static_cast<size_t>(it.Parent)] = 1;
            std::string folder = ItemFilesOf(FSaveDir, it.Url.Get()).Folder;
            if (folders.insert(folder).second) ReadFolder(folder);
        }
        if (!FTransfers.empty()) RemoveFinishedTransfers();
    }

private:
    // Reading a folder: its opening, two reads (the second finds its end), its closing.
    static constexpr uint8_t kFolderReadCalls = 4;
    static constexpr std::string_view kTemporaryTail = ".&new";

    struct TOwners {
        bool Saved = false;
        bool Live = false;
    };

    const TTaskItem& Item(int32_t I) const { return FItems[static_cast<size_t>(I)]; }

    std::string TransferOf(int32_t I) const
    {
        return ItemFilesOf(FSaveDir, Item(I).RedirectTo == -1 ? Item(I).Url.Get() : FTask.GetFinalUrl(I)).Transfer;
    }

    // The temporary beside the item's own local file; the transfer file of a
    // saved item, which it gave its final address's local file.
    void LookUp(int32_t I)
    {
        const TItemFiles files = ItemFilesOf(FSaveDir, Item(I).Url.Get());
        RemoveStaleTemporary(files.File);
        if (Item(I).Status != isSaved) return;
        std::string transfer = Item(I).RedirectTo == -1 ? files.Transfer : TransferOf(I);
        if (FileExists(transfer)) FTransfers.try_emplace(std::move(transfer));
    }

    void ReadFolder(const std::string& Folder)
    {
        for (const std::string& name : NamesContaining(Folder, '&')) {
            // No address has "&" in its local name: every such file is a
            // temporary or a transfer file. A temporary whose writer is gone
            // is only ever taken over, whichever file it was for.
            if (name.ends_with(kTemporaryTail))
                RemoveStaleTemporary(Folder + name.substr(0, name.size() - kTemporaryTail.size()));
            else if (name.ends_with(kTransferSuffix))
                FTransfers.try_emplace(Folder + name);
        }
    }

    // A transfer file goes when a saved item has it and no item of its local
    // file is in another state: pending, received, failed or in transfer, it
    // may still be resumed or parsed. (A redirected item's transfers were its
    // target's, whose own state counts.)
    void RemoveFinishedTransfers()
    {
        for (int32_t i = 0; i < FCount; ++i) {
            const int32_t status = Item(i).Status;
            if (Item(i).IsUrl != 1 || status == isRedirected) continue;
            const auto found = FTransfers.find(TransferOf(i));
            if (found == FTransfers.end()) continue;
            (status == isSaved ? found->second.Saved : found->second.Live) = true;
        }
        for (const auto& [transfer, owners] : FTransfers)
            if (owners.Saved && !owners.Live) (void)DeleteFileAt(transfer);
    }

    const TTask& FTask;
    const std::vector<TTaskItem>& FItems;
    const int32_t FCount;
    const std::string FSaveDir;
    std::unordered_map<std::string, TOwners> FTransfers;
};

} // namespace

std::string TTask::SaveToBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TTaskFileHeader h;
    std::memset(&h, 0, sizeof h);
    h.Level = FLevel;
    h.PageLink = FPageLink;
    h.Filetype = FFiletype;
    h.ItemCount = FCount;
    h.ItemSize = static_cast<int32_t>(kItemSize);
    h.DirCount = static_cast<int32_t>(FDirs.size());
    h.DirSize = static_cast<int32_t>(kDirSize);
    std::string out;
    try {
        out.resize(kHeaderSize + static_cast<size_t>(FCount) * kItemSize + FDirs.size() * kDirSize);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("内存不足");
    }
    char* p = out.data();
    std::memcpy(p, &h, kHeaderSize);
    p += kHeaderSize;
    if (FCount > 0) std::memcpy(p, FItems.data(), static_cast<size_t>(FCount) * kItemSize);
    p += static_cast<size_t>(FCount) * kItemSize;
    if (!FDirs.empty()) std::memcpy(p, FDirs.data(), FDirs.size() * kDirSize);
    return out;
}

void TTask::SaveToFile(const std::string& FileName)
{
    WriteTaskFile(FileName, false);
}

void TTask::Save()
{
    WriteTaskFile(FSaveDir + FFileName, true);
}

void TTask::WriteTaskFile(const std::string& FileName, bool KeepBackup)
{
    const std::string folder = ExtractFileDir(FileName);
    if (!folder.empty() && !DirectoryExists(folder)) ForceDirs(folder);
    // The snapshot comes first: every file that it calls received or saved
    // was in place before it was taken, so the one sync below puts all of
    // them on the disk before the task file that names them. The received
    // files have no sync of their own.
    const std::string bytes = SaveToBytes();
    const std::string saveDir = SaveRoot(FSaveDir.empty() ? folder : FSaveDir);
    if (DirectoryExists(saveDir)) SyncFileSystem(saveDir);

    TReplacingWrite out(FileName);
    out.Write(bytes);
    out.Sync();
    if (!KeepBackup) {
        out.Commit();
        return;
    }
    // The old file becomes the backup through a second name, so the task file
    // exists at every moment; where the file system has no hard links it is
    // renamed instead. When it cannot become the backup at all, the commit
    // below still replaces it whole.
    const std::string bak = FileName + ".bak";
    if (FileExists(FileName)) {
        const std::string bakTemp = TemporaryOf(bak);
        // A second name that cannot be removed makes the link fail, which the
        // rename below stands in for; one left behind goes at the next save.
        (void)DeleteFileAt(bakTemp);
        if (!(HardLinkFileAt(FileName, bakTemp) && RenameFileAt(bakTemp, bak))) {
            (void)DeleteFileAt(bakTemp);
            // When this fails too, the old file stays and the commit replaces it.
            (void)RenameFileAt(FileName, bak);
        }
    }
    try {
        out.Commit();
    } catch (const EInOutError&) {
        // The old file went to the backup: it comes back, as far as it can;
        // the commit's error is the one to report.
        if (!FileExists(FileName) && FileExists(bak)) (void)RenameFileAt(bak, FileName);
        throw;
    }
}

void TTask::LoadFromFile(const std::string& FileName)
{
    LoadFromBytes(ReadWholeFile(FileName), FileName);
    // What interrupted saves of this task left beside its file, in the form
    // of this version and in that of earlier ones.
    RemoveStaleTemporary(FileName);
    RemoveStaleTemporary(FileName + ".bak");
    RemoveOldStaleTemporaries(FileName);
    RemoveOldStaleTemporaries(FileName + ".bak");
    // Open makes the task file's folder the save folder.
    TStaleItemTemporaries(*this, FItems, FCount, ExtractFileDir(FileName)).Remove();
}

void TTask::LoadFromBytes(const std::string& Data, const std::string& Name)
{
    if (Data.size() < kHeaderSize) Damaged(Name, "文件不足128字节");
    TTaskFileHeader h;
    std::memcpy(&h, Data.data(), kHeaderSize);
    if (h.ItemCount < 0 || h.DirCount < 0) Damaged(Name, "记录数为负");
    const uint64_t expected = kHeaderSize + static_cast<uint64_t>(h.ItemCount) * kItemSize +
                              static_cast<uint64_t>(h.DirCount) * kDirSize;
    if (expected != Data.size()) Damaged(Name, "文件长度与头部的记录数不符");

    const int32_t n = h.ItemCount;
    std::vector<TTaskItem> items;
    std::vector<TDirEntry> dirs;
    TStringIndex urlIndex;
    std::unordered_map<std::string, int32_t> dirIndex;
    try {
        // Capacity twice the loaded count; the slots beyond it stay zero.
        const size_t slots = 2 * static_cast<size_t>(n);
        items.reserve(slots);
        items.resize(slots);
        dirs.resize(static_cast<size_t>(h.DirCount));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("内存不足");
    }
    if (n > 0) std::memcpy(items.data(), Data.data() + kHeaderSize, static_cast<size_t>(n) * kItemSize);
    if (h.DirCount > 0) {
        std::memcpy(dirs.data(), Data.data() + kHeaderSize + static_cast<size_t>(n) * kItemSize,
                    static_cast<size_t>(h.DirCount) * kDirSize);
    }

    // Every record on its own: lengths, sorts, index ranges, dates.
    const auto inRange = [n](int32_t i) { return i >= -1 && i < n; };
    const auto isNode = [&](int32_t i) { return i >= 0 && i < n && items[i].IsUrl == 0; };
    const auto isUrlItem = [&](int32_t i) { return i >= 0 && i < n && items[i].IsUrl == 1; };
    for (int32_t i = 0; i < n; ++i) {
        const TTaskItem& it = items[i];
        if (it.Url.Len > kMaxRecordText) Damaged(Name, ItemReason(i, "的网址长度超过127"));
        if (it.IsUrl != 0 && it.IsUrl != 1) Damaged(Name, ItemReason(i, "的类别无效"));
        if (!inRange(it.ReferId) || !inRange(it.RedirectTo) || !inRange(it.Parent) || !inRange(it.NextSibling) ||
            !inRange(it.PrevSibling) || !inRange(it.FirstChild) || !inRange(it.LastChild))
            Damaged(Name, ItemReason(i, "的索引超出范围"));
        if (!std::isfinite(it.Date) || it.Date < kMinDate || it.Date >= kMaxDate)
            Damaged(Name, ItemReason(i, "的日期无效"));
        if (it.IsUrl == 1) {
            if (it.RedirectTo != -1 && !isUrlItem(it.RedirectTo)) Damaged(Name, ItemReason(i, "的转向目标不是网址"));
            if (it.FirstChild != -1 || it.LastChild != -1) Damaged(Name, ItemReason(i, "是网址却有子项"));
            // -1: an address that could not be filed in the tree.
            if (it.Parent != -1 && !isNode(it.Parent)) Damaged(Name, ItemReason(i, "的上级不是目录"));
        } else if (i != 1 && !isNode(it.Parent)) {
            Damaged(Name, ItemReason(i, "的上级不是目录"));
        }
    }
    for (int32_t d = 0; d < h.DirCount; ++d) {
        if (dirs[static_cast<size_t>(d)].Dir.Len > kMaxRecordText)
            Damaged(Name, "第" + std::to_string(d) + "个目录的长度超过127");
    }

    if (n > 0) {
        if (n < 2 || items[0].IsUrl != 1 || items[1].IsUrl != 0 || items[1].Url.Len != 0 || items[1].Parent != 0)
            Damaged(Name, "缺少起始网址或目录树的根");
        // The tree from its root, breadth first: every item is listed at most
        // once, so a list that loops or shares a member is found, and each
        // step marks a new item, so the walk ends.
        std::vector<uint8_t> listed(static_cast<size_t>(n), 0);
        std::vector<int32_t> nodes{1};
        listed[1] = 1;
        for (size_t q = 0; q < nodes.size(); ++q) {
            const int32_t node = nodes[q];
            int32_t prev = -1;
            for (int32_t c = items[node].FirstChild; c != -1; c = items[c].NextSibling) {
                if (listed[c]) Damaged(Name, "目录树的子项列表有环或重复");
                listed[c] = 1;
                if (items[c].Parent != node || items[c].PrevSibling != prev)
                    Damaged(Name, ItemReason(c, "与目录树的链接不符"));
                if (items[c].IsUrl == 0) {
                    nodes.push_back(c);
                    dirIndex.try_emplace(DirIndexKey(node, items[c].Url.Get()), c);
                }
                prev = c;
            }
            if (items[node].LastChild != prev) Damaged(Name, ItemReason(node, "的末项与子项列表不符"));
        }
        for (int32_t i = 0; i < n; ++i) {
            if (!listed[i] && items[i].Parent != -1) Damaged(Name, ItemReason(i, "不在目录树中"));
        }

        // The URL index gives what walking the tree would: the first item of
        // that URL in the child list of the node that the URL's path leads to.
        // The addresses of one node mostly share a path, so it is walked once
        // for each run of them (no path is empty: the first one is walked).
        urlIndex.reserve(static_cast<size_t>(n) - nodes.size());
        std::string lastPath;
        std::string key;
        int32_t lastNode = -1;
        for (const int32_t node : nodes) {
            for (int32_t c = items[node].FirstChild; c != -1; c = items[c].NextSibling) {
                if (items[c].IsUrl != 1) continue;
                std::string url = items[c].Url.Get();
                const std::string path = TreePathOf(url);
                if (path != lastPath) {
                    int32_t at = 1;
                    size_t start = 0;
                    for (size_t p = path.find('\\'); p != std::string::npos && at >= 0; p = path.find('\\', start)) {
                        // DirIndexKey(at, level), built in one reused buffer.
                        key.assign(reinterpret_cast<const char*>(&at), sizeof at);
                        key.append(path, start, p - start);
                        const auto found = dirIndex.find(key);
                        at = found == dirIndex.end() ? -1 : found->second;
                        start = p + 1;
                    }
                    lastPath = path;
                    lastNode = at;
                }
                if (lastNode == node) urlIndex.try_emplace(std::move(url), c);
            }
        }
    }

    for (int32_t i = 0; i < n; ++i) {
        if (items[i].Status == isDownloading) items[i].Status = isWaiting;
        items[i].UpdateDone = 0;
    }

    std::lock_guard<std::recursive_mutex> lock(FLock);
    FItems.swap(items);
    FCount = n;
    FUrlIndex.swap(urlIndex);
    FDirIndex.swap(dirIndex);
    FDirs.swap(dirs);
    FLevel = h.Level;
    FPageLink = h.PageLink;
    FFiletype = h.Filetype;
    FPicAnyWhere = false;
    FParseQueue.clear();
    FParseDone = false;
    ClearStatistics();
}
