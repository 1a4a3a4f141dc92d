#include "engine/RedirectStub.h"

#include "engine/PathClaims.h"
#include "platform/FileSys.h"
#include "platform/HttpConnection.h"
#include "task/ItemFiles.h"
#include "text/StrLib.h"
#include "task/UrlLib.h"

namespace {

constexpr const char* kStubHead = "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" content=\"0;url=";
constexpr const char* kStubTail = "\"> </HEAD> </HTML>";
// A stub's link is a relative path between two local files of addresses of at
// most 127 bytes, escaped: far below this.
constexpr int64_t kMaxStubBytes = 64 * 1024;

// The link goes into a double-quoted attribute: a quote or bracket in it must
// not end the attribute or open a tag.
std::string EscapeAttribute(const std::string& S)
{
    std::string out;
    out.reserve(S.size());
    for (char c : S) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Releases a hold that the stub took for itself, however the write ends.
struct TStubHold {
    TPathClaims* Claims;
    std::string Path;
    bool Taken;
    ~TStubHold()
    {
        if (Taken) Claims->Release(Path);
    }
};

} // namespace

std::string RedirectStubText(const std::string& Rel)
{
    return kStubHead + EscapeAttribute(Rel) + kStubTail;
}

bool IsRedirectStubFile(const std::string& Path)
{
    const int64_t size = FileSizeAt(Path);
    if (size < 0 || size > kMaxStubBytes) return false;
    std::string text;
    try {
        text = ReadWholeFile(Path);
    } catch (const std::exception&) {
        return false;
    }
    return text.starts_with(kStubHead) && text.ends_with(kStubTail);
}

std::string RedirectStubPath(const std::string& SaveDir, const std::string& OldUrl)
{
    const TItemFiles files = ItemFilesOf(SaveDir, OldUrl);
    if (files.Parts.FileName.empty())
        return {};
    return ExtInList(files.Parts.FileName, StaticExts) ? files.File : files.File + ".html";
}

bool SameLocalFile(const std::string& UrlA, const std::string& UrlB)
{
    // Exact texts of the canonical paths: on this file system hosts that
    // differ in case are two folders.
    return ItemFilesOf(std::string(), UrlA).File == ItemFilesOf(std::string(), UrlB).File;
}

bool ResolveRedirectTarget(const std::string& Target, const std::string& Base, std::string& Abs)
{
    // A Location or Content-Location value is a URI reference: resolved as the
    // HTTP layer resolves the Location it follows (RFC 3986, so "//host/x"
    // names another host), then written in the link rule's form. A place in
    // the same page is no other address.
    const std::string target = TrimBlanks(Target);
    if (!target.empty() && target[0] != '#' && NormalizeLink(ResolveLocation(target, Base), Base, Abs) &&
        HostIsPlain(Abs))
        return true;
    Abs.clear();
    return false;
}

TStubWrite WriteRedirectStub(const std::string& SaveDir, const std::string& OldUrl, const std::string& Target,
                             TPathClaims* Claims, int Owner)
{
    TStubWrite result;
    // A target with the old address's own local file (another port) needs no
    // stub: it would only replace the file itself.
    if (SameLocalFile(OldUrl, Target)) return result;
    const TItemFiles old = ItemFilesOf(SaveDir, OldUrl);
    result.Path = RedirectStubPath(SaveDir, OldUrl);
    if (result.Path.empty()) return result;

    // Held for the check and the write, so that no transfer or parse saves
    // the path in between.
    const THoldNow hold = Claims ? Claims->TryHoldNow(result.Path, Owner) : THoldNow::AlreadyHeld;
    if (hold == THoldNow::Refused) {
        result.Outcome = TStubOutcome::Held;
        return result;
    }
    const TStubHold release{Claims, result.Path, hold == THoldNow::Taken};
    // Only an earlier stub is replaced. Any other file there may be another
    // address's saved file: a name with ".html" appended, and the old
    // address's own local file too, which addresses such as "dir/" and
    // "dir/index.html" share; the task cannot tell whose it is. A folder there
    // holds other addresses' files.
    if (DirectoryExists(result.Path) || (FileExists(result.Path) && !IsRedirectStubFile(result.Path))) {
        result.Outcome = TStubOutcome::Saved;
        return result;
    }
    std::string rel;
    MakeLocalLink(Target, OldUrl, rel);
    if (!DirectoryExists(old.Folder)) ForceDirs(old.Folder);
    WriteFileReplacing(result.Path, RedirectStubText(rel));
    result.Outcome = TStubOutcome::Written;
    return result;
}

TRedirectResult HandleRedirect(TTask* Task, const std::string& OldUrl, std::string& Dest, TRedirectPhase Phase,
                               TPathClaims* Claims, int Owner)
{
    TRedirectResult result;
    if (!Task || OldUrl.empty())
        return result;
    std::string target;
    if (!ResolveRedirectTarget(Dest, OldUrl, target))
        return result;
    Dest = target;
    // A hop back to the address itself (a server that redirects once to set
    // a cookie, say) moves nothing: recording it would make the item point at
    // itself and leave it unfetched.
    if (target == OldUrl) {
        result.Accepted = true;
        return result;
    }
    // An item keeps 127 bytes; a cut address would be another one.
    if (target.size() > kMaxRecordText) {
        result.TooLong = true;
        return result;
    }
    result.Accepted = true;
    result.Stub = WriteRedirectStub(Task->FSaveDir, OldUrl, target, Claims, Owner);
    result.Target = Task->RedirectUrl(OldUrl, target, Phase);
    return result;
}
