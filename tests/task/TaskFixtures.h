#pragma once
// Small builders shared by the task tests.
#include <string>

#include "task/Task.h"

// A record as the page parse hands it to AddUrl.
inline TTaskItem NewItem(const std::string& Url, int32_t Status = isWaiting, int32_t Level = 0, int32_t ReferId = 0)
{
    TTaskItem it = ZeroItem();
    it.Url.Set(Url);
    it.Status = Status;
    it.Level = Level;
    it.ReferId = ReferId;
    it.OwnBase = 1;
    return it;
}

inline int32_t Add(TTask& Task, const std::string& Url, int32_t Status = isWaiting, int32_t Level = 0,
                   int32_t ReferId = 0)
{
    return Task.AddUrl(NewItem(Url, Status, Level, ReferId));
}
