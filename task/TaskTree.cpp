// The directory tree inside the item table, and adding and finding URLs.
// The tree is what the task file stores; FUrlIndex and FDirIndex answer the
// same questions as walking it, without scanning a whole directory.
#include <cstring>
#include <new>

#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

// Tables grow by this many slots beyond the new count, so a growing run
// rarely moves the array.
constexpr size_t kGrowthStep = 10000;

// Calls f(level) for each level of a path: the text before each "\".
template <typename F>
bool ForEachLevel(const std::string& Path, F f)
{
    size_t start = 0;
    for (size_t p = Path.find('\\'); p != std::string::npos; p = Path.find('\\', start)) {
        if (!f(Path.substr(start, p - start))) return false;
        start = p + 1;
    }
    return true;
}

} // namespace

std::string TTask::TreePathOf(const std::string& Url)
{
    const TUrlParts parts = SplitUrl(Url);
    return parts.Host + "\\" + parts.Dir;
}

std::string TTask::DirIndexKey(int32_t Parent, const std::string& Name)
{
    std::string key(sizeof Parent, '\0');
    std::memcpy(key.data(), &Parent, sizeof Parent);
    key += Name;
    return key;
}

bool TTask::Grow()
{
    const size_t need = static_cast<size_t>(FCount) + 1;
    if (need <= FItems.size()) return true;
    const size_t slots = need + kGrowthStep;
    if (slots > FCapacityLimit || need > static_cast<size_t>(INT32_MAX)) return false;
    try {
        // Exactly this many slots, all zero: reserve first so resize does not
        // round the allocation up.
        FItems.reserve(slots);
        FItems.resize(slots);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

int32_t TTask::AddDirNode(int32_t Parent, const std::string& Name)
{
    const int32_t b = FCount;
    std::string stored = Name.substr(0, kMaxRecordText);
    bool ok = Grow();
    if (ok && Parent > 0) {
        try {
            FDirIndex.try_emplace(DirIndexKey(Parent, stored), b);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        try {
            FPendingLog.push_back("内存不足");
        } catch (const std::bad_alloc&) {
        }
        return -1;
    }
    ++FCount;
    TTaskItem& node = FItems[b];
    node.IsUrl = 0;
    node.Parent = Parent;
    node.FirstChild = node.LastChild = node.NextSibling = node.PrevSibling = -1;
    if (Parent <= 0) return b; // the root: no name, in no list
    node.Url.Set(stored);
    AppendChild(Parent, b);
    return b;
}

void TTask::LinkToDir(int32_t Node, int32_t Index)
{
    TTaskItem& it = FItems[Index];
    it.IsUrl = 1;
    it.Parent = Node;
    it.FirstChild = it.LastChild = it.NextSibling = it.PrevSibling = -1;
    AppendChild(Node, Index);
}

void TTask::AppendChild(int32_t Node, int32_t Index)
{
    TTaskItem& p = FItems[Node];
    if (p.FirstChild == -1) {
        p.FirstChild = Index;
    } else {
        FItems[p.LastChild].NextSibling = Index;
        FItems[Index].PrevSibling = p.LastChild;
    }
    p.LastChild = Index;
}

int32_t TTask::FindChildDir(int32_t Node, const std::string& Name) const
{
    if (Name.size() > kMaxRecordText) return -1;
    const auto it = FDirIndex.find(DirIndexKey(Node, Name));
    return it == FDirIndex.end() ? -1 : it->second;
}

int32_t TTask::WalkChildDir(int32_t Node, const std::string& Name) const
{
    for (int32_t c = FItems[Node].FirstChild; Valid(c); c = FItems[c].NextSibling) {
        if (FItems[c].IsUrl == 0 && FItems[c].Url.Get() == Name) return c;
    }
    return -1;
}

int32_t TTask::FindChildUrl(int32_t Node, const std::string& Url) const
{
    for (int32_t c = FItems[Node].FirstChild; Valid(c); c = FItems[c].NextSibling) {
        if (FItems[c].IsUrl == 1 && FItems[c].Url.Get() == Url) return c;
    }
    return -1;
}

int32_t TTask::ForceDirPath(const std::string& Path)
{
    if (FCount <= 1 && AddDirNode(0, std::string()) < 0) return -1;
    // Without a root in slot 1 (its creation failed once) nothing can be filed.
    if (FCount < 2 || FItems[1].IsUrl != 0) return -1;
    int32_t node = 1;
    const bool ok = ForEachLevel(Path, [&](const std::string& level) {
        int32_t child = FindChildDir(node, level);
        if (child < 0) child = AddDirNode(node, level);
        if (child < 0) return false;
        node = child;
        return true;
    });
    return ok ? node : -1;
}

int32_t TTask::AddUrlLocked(const TTaskItem& Item)
{
    if (!Grow()) return -1;
    const int32_t i = FCount++;
    TTaskItem& it = FItems[i];
    it = Item;
    // Stored as Set writes it: at most 127 bytes, zeros after them.
    it.Url.Set(Item.Url.Get());
    it.IsUrl = 1;
    it.RedirectTo = -1;
    // Outside the tree until it is filed.
    it.Parent = it.FirstChild = it.LastChild = it.NextSibling = it.PrevSibling = -1;
    try {
        const std::string url = it.Url.Get();
        const int32_t node = ForceDirPath(TreePathOf(url));
        if (node < 0) return -1;
        FUrlIndex.try_emplace(url, i);
        LinkToDir(node, i);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return i;
}

bool TTask::AddedPendingLocked(int32_t Before) const
{
    // An addition puts its address first, then the folder nodes that file it;
    // an address copied in but not filed is in the table all the same.
    return FCount > Before && FItems[Before].IsUrl == 1 && FItems[Before].Status == isWaiting;
}

int32_t TTask::FindUrlLocked(const std::string& Url) const
{
    // Stored URLs are at most 127 bytes: a longer one is never found.
    if (Url.size() > kMaxRecordText) return -1;
    return FUrlIndex.Find(Url);
}

int32_t TTask::FindOrAddLocked(const TTaskItem& Item, bool* Added)
{
    if (Added) *Added = false;
    const int32_t found = FindUrlLocked(Item.Url.Get());
    if (found >= 0) return found;
    const int32_t r = AddUrlLocked(Item);
    if (Added) *Added = r >= 0;
    return r;
}

int32_t TTask::AddUrl(const TTaskItem& Item)
{
    int32_t r;
    bool pending;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        const int32_t before = FCount;
        r = AddUrlLocked(Item);
        pending = AddedPendingLocked(before);
    }
    if (pending) FNewWork.NotifyOne();
    FlushLog();
    return r;
}

int32_t TTask::FindUrl(const std::string& Url) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FindUrlLocked(Url);
}

int32_t TTask::FindOrAddUrl(const TTaskItem& Item, bool* Added)
{
    int32_t r;
    bool pending;
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        const int32_t before = FCount;
        r = FindOrAddLocked(Item, Added);
        pending = AddedPendingLocked(before);
    }
    if (pending) FNewWork.NotifyOne();
    FlushLog();
    return r;
}

int32_t TTask::FindUrlInTree(const std::string& Url) const
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FCount <= 1 || FItems[1].IsUrl != 0) return -1;
    int32_t node = 1;
    const bool ok = ForEachLevel(TreePathOf(Url), [&](const std::string& level) {
        node = WalkChildDir(node, level);
        return node >= 0;
    });
    return ok ? FindChildUrl(node, Url) : -1;
}
