#include "task/NewTask.h"

#include "platform/Errors.h"
#include "text/StrLib.h"
#include "task/UrlLib.h"

TTaskItem MakeStartItem(const std::string& Typed)
{
    std::string url = Typed.substr(0, Typed.find('#'));
    url = TrimBlanks(url);
    if (!HostIsPlain(url))
        throw EBadStartUrl("无法下载的网址: " + Typed);
    if (url.size() > kMaxRecordText)
        throw EBadStartUrl("网址超过127个字符，无法下载: " + Typed);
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
    return SplitUrl(StartUrl).Host + Ext;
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
