#pragma once
// The redirect event of the download connections: when a server redirects a
// request, a small stub page at the old address's local file sends a browser
// on to the local file of the new address, and the task records the redirect.
// Runs in the download thread that makes the request, once per redirect hop.
#include <string>

#include "task/Task.h"

// The stub page's bytes for the relative link Rel (HTML-escaped inside).
std::string RedirectStubText(const std::string& Rel);

// Where the stub of OldUrl goes: Root + Host + "\" + Dir + FileName, with
// ".html" appended unless FileName has a static page extension. "" when
// OldUrl's local file name is empty (no stub: it would land on the folder).
// Root is the task's save folder (".\" when empty).
std::string RedirectStubPath(const std::string& Root, const std::string& OldUrl);

// Whether two URLs map to the same local file (ports play no part; hosts in
// other letter case are other folders): a redirect between them writes no stub.
bool SameLocalFile(const std::string& UrlA, const std::string& UrlB);

// Writes the stub of OldUrl that leads to Target's local file, below Root (the
// task's save folder, ".\" when empty). Nothing is written when both have one
// local file or OldUrl's local name is empty; false then. Throws EInOutError
// when the stub cannot be written.
bool WriteRedirectStub(const std::string& Root, const std::string& OldUrl, const std::string& Target);

// A redirect target (a Location or Content-Location value) made absolute
// against Base with NormalizeLink; false with Abs empty when that gives no
// address or the address's host is not plain (HostIsPlain).
bool ResolveRedirectTarget(const std::string& Target, const std::string& Base, std::string& Abs);

// The result of one redirect event.
struct TRedirectResult {
    // Dest, made absolute against OldUrl, passed the host test; the redirect
    // was recorded in the task (when OldUrl is an item of it).
    bool Accepted = false;
    bool StubWritten = false;
    // The target item's index from the task, -1 when nothing was recorded.
    int32_t Target = -1;
};

// The redirect event. Task: the current task (nullptr: nothing happens, Dest
// stays). OldUrl: the address the connection's thread works on (its slot in
// ConnUrls). Dest: in, the target as the server sent it; out, the absolute
// target. Phase: Head during the item's HEAD, Transfer during its GET.
// A target that gives no absolute http:// URL, or whose host is not plain, is
// not recorded and gets no stub; nor is a target equal to OldUrl. Throws
// EInOutError when the stub cannot be written; the redirect is then not recorded.
TRedirectResult HandleRedirect(TTask* Task, const std::string& OldUrl, std::string& Dest, TRedirectPhase Phase);
