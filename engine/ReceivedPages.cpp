#include "engine/ReceivedPages.h"

#include "engine/PathClaims.h"
#include "platform/FileSys.h"
#include "task/ItemFiles.h"
#include "task/Task.h"

int32_t ResumeReceivedPages(TTask& Task, TPathClaims& Claims)
{
    int32_t resumed = 0;
    const int32_t count = Task.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (Task.IsUrl(i) != 1 || Task.GetStatus(i) != isDownloaded) continue;
        const TItemFiles files = ItemFilesOf(Task.FSaveDir, Task.GetFinalUrl(i));
        if (FileExists(files.Transfer)) {
            Claims.HoldForPage(files.File, i);
            // Queued, so that the parse thread takes it while its cursor waits
            // at an earlier item: that item's transfer may wait for the path.
            Task.PushParse(i);
        } else if (Task.SetStatus(i, isWaiting)) {
            ++resumed;
        }
    }
    return resumed;
}
