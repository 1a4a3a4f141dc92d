#include "engine/RedirectStub.h"

#include "platform/FileSys.h"
#include "task/UrlLib.h"

namespace {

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

} // namespace

std::string RedirectStubText(const std::string& Rel)
{
    return "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" content=\"0;url=" +
           EscapeAttribute(Rel) + "\"> </HEAD> </HTML>";
}

std::string RedirectStubPath(const std::string& Root, const std::string& OldUrl)
{
    const std::string name = SplitUrl(OldUrl).FileName;
    if (name.empty())
        return {};
    std::string path = LocalFileOf(Root, OldUrl);
    if (!ExtInList(name, StaticExts))
        path += ".html";
    return path;
}

bool SameLocalFile(const std::string& UrlA, const std::string& UrlB)
{
    const TUrlParts a = SplitUrl(UrlA);
    const TUrlParts b = SplitUrl(UrlB);
    // Exact texts: on this file system hosts that differ in case are two folders.
    return a.Host == b.Host && a.Dir == b.Dir && a.FileName == b.FileName;
}

bool ResolveRedirectTarget(const std::string& Target, const std::string& Base, std::string& Abs)
{
    if (NormalizeLink(Target, Base, Abs) && HostIsPlain(Abs))
        return true;
    Abs.clear();
    return false;
}

bool WriteRedirectStub(const std::string& Root, const std::string& OldUrl, const std::string& Target)
{
    // A target with the old address's own local file (another port) needs no
    // stub: it would only replace the file itself.
    if (SameLocalFile(OldUrl, Target)) return false;
    const std::string stub = RedirectStubPath(Root, OldUrl);
    if (stub.empty()) return false;
    std::string rel;
    MakeLocalLink(Target, OldUrl, rel);
    const std::string folder = ExtractFileDir(stub);
    if (!DirectoryExists(folder)) ForceDirs(folder);
    WriteFileReplacing(stub, RedirectStubText(rel));
    return true;
}

TRedirectResult HandleRedirect(TTask* Task, const std::string& OldUrl, std::string& Dest, TRedirectPhase Phase)
{
    TRedirectResult result;
    if (!Task || OldUrl.empty())
        return result;
    std::string target;
    if (!ResolveRedirectTarget(Dest, OldUrl, target))
        return result;
    Dest = target;
    result.Accepted = true;
    // A hop back to the address itself (a server that redirects once to set
    // a cookie, say) moves nothing: recording it would make the item point at
    // itself and leave it unfetched.
    if (target == OldUrl)
        return result;

    result.StubWritten = WriteRedirectStub(Task->FSaveDir, OldUrl, target);
    result.Target = Task->RedirectUrl(OldUrl, target, Phase);
    return result;
}
