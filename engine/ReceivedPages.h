#pragma once
// Pages received in an earlier run and still waiting for their parse (state 1).
#include <cstdint>

class TTask;
class TPathClaims;

// Called before a run's threads start (TDownloadRun::Start does it). A page
// in state 1 waits for its parse with its transfer file on disk; but the task
// file may have been saved while the page waited and the page parsed after
// that save (its transfer file deleted, the addresses it links to added only
// in memory) before the program ended without saving again. Such a page goes
// back to pending, so that the run fetches and parses it again and the copy
// is completed without a repair. A page whose transfer file is there is held
// in Claims for its parse and queued for it, as a page received in this run
// would be: a transfer of an earlier item that needs its path (a shared local
// file, a redirect to it) waits for that parse, while the parse thread's
// cursor waits at the earlier item, so only the queue can reach the page.
// Gives the number of pages sent back to pending.
int32_t ResumeReceivedPages(TTask& Task, TPathClaims& Claims);
