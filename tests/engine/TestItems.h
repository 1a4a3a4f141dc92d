#pragma once
// Items made by hand for the engine tests.
#include <cstdint>
#include <string>

#include "task/Task.h"

// Adds an item for Url in state Status, with its own base and referred from
// item ReferId (the first item added becomes item 0, the start page); gives
// its index, -1 when the task refuses it.
inline int32_t AddTestItem(TTask& Task, const std::string& Url, int32_t Status, int32_t ReferId = 0, int32_t Size = 0)
{
    TTaskItem item = ZeroItem();
    item.Url.Set(Url);
    item.Status = Status;
    item.ReferId = ReferId;
    item.Size = Size;
    item.OwnBase = 1;
    return Task.AddUrl(item);
}
