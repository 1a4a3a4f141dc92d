#include "task/NewTask.h"

#include <string_view>

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "text/StrLib.h"
#include "text/UrlHost.h"
#include "task/UrlLib.h"

namespace {

// Where the authority of a typed "http://" address lies: from behind
// "http://" to the first "/", "?" or "#"; At is its last "@" (npos: none).
struct TTypedAuthority {
    size_t Begin = std::string::npos;
    size_t End = std::string::npos;
    size_t At = std::string::npos;
};

TTypedAuthority AuthorityOf(const std::string& Typed)
{
    TTypedAuthority a;
    const std::string_view trimmed = TrimBlanksView(Typed);
    if (!StartsWithHttp(trimmed)) return a;
    a.Begin = static_cast<size_t>(trimmed.data() - Typed.data()) + std::string_view("http://").size();
    a.End = Typed.find_first_of("/?#", a.Begin);
    if (a.End == std::string::npos) a.End = Typed.size();
    const size_t at = Typed.rfind('@', a.End);
    if (at != std::string::npos && at >= a.Begin) a.At = at;
    return a;
}

} // namespace

std::string HiddenPassword(const std::string& Typed)
{
    const TTypedAuthority a = AuthorityOf(Typed);
    if (a.At == std::string::npos) return Typed;
    const size_t colon = Typed.find(':', a.Begin);
    if (colon >= a.At) return Typed;
    return Typed.substr(0, colon + 1) + "***" + Typed.substr(a.At);
}

TTaskItem MakeStartItem(const std::string& Typed)
{
    std::string url = Typed.substr(0, Typed.find('#'));
    url = TrimBlanks(url);
    if (!HostIsPlain(url))
        throw EBadStartUrl("无法下载的网址: " + HiddenPassword(Typed));
    if (url.size() > kMaxRecordText)
        throw EBadStartUrl("网址超过127个字符，无法下载: " + HiddenPassword(Typed));
    TTaskItem item = ZeroItem();
    item.Url.Set(url);
    item.Status = isWaiting;
    item.Level = 0;
    item.ReferId = 0;
    item.OwnBase = 1;
    return item;
}

std::string TaskFileNameFor(const std::string& StartUrl, const std::string& Ext)
{
    const TTypedAuthority a = AuthorityOf(StartUrl);
    if (a.Begin == std::string::npos) return SplitUrl(StartUrl).Host + Ext;
    const size_t from = a.At == std::string::npos ? a.Begin : a.At + 1;
    const std::string hostAndPort = StartUrl.substr(from, a.End - from);
    return TrimBlanks(hostAndPort.substr(0, hostAndPort.find(':'))) + Ext;
}

void CheckTaskFilePath(const std::string& Path)
{
    if (TrimBlanksView(Path).empty()) throw EBadTaskFile("任务保存地址是空的，请输入任务文件的名字。");
    const std::string folder = ExtractFileDir(Path);
    const std::string name = Path.substr(folder.size());
    if (name.empty() || name == "." || name == ".." || DirectoryExists(Path))
        throw EBadTaskFile("任务保存地址" + Path + "是一个目录，请在后面加上任务文件的名字。");
    if (const std::string why = FolderWriteProblem(folder); !why.empty())
        throw EBadTaskFile("无法在目录" + (folder.empty() ? std::string(".\\") : folder) + "中保存任务文件: " + why);
}

std::unique_ptr<TTask> MakeNewTask(const std::string& Typed, const std::string& SaveDir, const std::string& FileName,
                                   const TNewTaskSettings& Settings)
{
    const TTaskItem start = MakeStartItem(Typed);
    auto task = std::make_unique<TTask>();
    if (task->AddUrl(start) != 0) throw EOutOfMemory("内存不足");
    task->FSaveDir = SaveDir;
    task->FFileName = FileName;
    task->FLevel = Settings.Level;
    task->FPageLink = Settings.PageLink;
    task->FFiletype = Settings.Filetype;
    task->FPicAnyWhere = Settings.PicAnyWhere;
    return task;
}
