#include "engine/RedirectStub.h"

#include "platform/FileSys.h"
#include "task/StrLib.h"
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
    TUrlParts parts = SplitUrl(OldUrl);
    if (parts.FileName.empty())
        return {};
    if (!ExtInList(parts.FileName, StaticExts))
        parts.FileName += ".html";
    return (Root.empty() ? std::string(".\\") : Root) + parts.Host + "\\" + parts.Dir + parts.FileName;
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

    // A target with the old address's own local file (another port, the host in
    // other letter case) needs no stub: it would only replace the file itself.
    if (!SameLocalFile(OldUrl, target)) {
        const std::string stub = RedirectStubPath(Task->FSaveDir, OldUrl);
        if (!stub.empty()) {
            std::string rel;
            MakeLocalLink(target, OldUrl, rel);
            const std::string folder = ExtractFileDir(stub);
            if (!DirectoryExists(folder))
                ForceDirs(folder);
            WriteFileReplacing(stub, RedirectStubText(rel));
            result.StubWritten = true;
        }
    }
    result.Target = Task->RedirectUrl(OldUrl, target, Phase);
    return result;
}
