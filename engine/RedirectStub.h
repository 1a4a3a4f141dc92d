#pragma once
// The redirect rule of the download connections, for HTTP redirects and for
// a Content-Location that names another address alike: the target is made
// absolute with the link rule, recorded in the task, and a small stub page at
// the old address's local file sends a browser on to the local file of the
// new address. Runs in the download thread that makes the request.
#include <cstdint>
#include <string>

#include "task/Task.h"

class TPathClaims;

// The stub page's bytes for the relative link Rel (HTML-escaped inside).
std::string RedirectStubText(const std::string& Rel);
// Whether the file at Path is a stub page (of any redirect).
bool IsRedirectStubFile(const std::string& Path);

// Where the stub of OldUrl goes: its local file below SaveDir, with ".html"
// appended unless the file name has a static page extension. "" when OldUrl's
// local file name is empty (no stub: it would land on the folder).
std::string RedirectStubPath(const std::string& SaveDir, const std::string& OldUrl);

// Whether two URLs map to the same local file (ports play no part; hosts in
// other letter case are other folders): a redirect between them writes no stub.
bool SameLocalFile(const std::string& UrlA, const std::string& UrlB);

enum class TStubOutcome {
    Written,
    NotNeeded, // one local file for both addresses, or none for the old one
    // Skipped: the stub's path belongs to another address. Held: another
    // transfer or a page waiting for its parse holds it. Saved: a file that is
    // not a stub lies there (one that another address sharing the path saved,
    // or the old address itself in an earlier run), or a folder.
    Held,
    Saved,
};

struct TStubWrite {
    TStubOutcome Outcome = TStubOutcome::NotNeeded;
    std::string Path; // the stub's path ("" when not needed)
};

// Writes the stub of OldUrl that leads to Target's local file, below SaveDir,
// unless the path belongs to another address (see TStubOutcome). Claims (may
// be null) are the run's local files in use, Owner the caller's slot in them.
// Throws EInOutError when the stub cannot be written.
TStubWrite WriteRedirectStub(const std::string& SaveDir, const std::string& OldUrl, const std::string& Target,
                             TPathClaims* Claims = nullptr, int Owner = -1);

// A redirect target (a Location or Content-Location value) made absolute
// against Base as the HTTP layer resolves a Location (ResolveLocation), in the
// link rule's form (NormalizeLink: blanks and control bytes escaped); false
// with Abs empty when that gives no address, the target is a place in the
// same page, or the address's host is not plain (HostIsPlain). The one
// resolution of every redirect target.
bool ResolveRedirectTarget(const std::string& Target, const std::string& Base, std::string& Abs);

// The result of one redirect.
struct TRedirectResult {
    // Dest, made absolute against OldUrl, passed the host test and is short
    // enough for an item; the redirect was recorded (when OldUrl is an item).
    bool Accepted = false;
    // Dest is longer than an item keeps: nothing was recorded or written; the
    // caller fails the item with a message.
    bool TooLong = false;
    TStubWrite Stub;
    // The target item's index from the task, -1 when nothing was recorded.
    int32_t Target = -1;
};

// One redirect. Task: the current task (nullptr: nothing happens, Dest
// stays). OldUrl: the address the connection's thread works on (its slot in
// ConnUrls). Dest: in, the target as the server sent it; out, the absolute
// target. Phase: Head during the item's HEAD, Transfer during its GET.
// A target that gives no absolute http:// URL, or whose host is not plain, is
// not recorded and gets no stub; nor is a target equal to OldUrl. Throws
// EInOutError when the stub cannot be written; the redirect is then not recorded.
TRedirectResult HandleRedirect(TTask* Task, const std::string& OldUrl, std::string& Dest, TRedirectPhase Phase,
                               TPathClaims* Claims = nullptr, int Owner = -1);
