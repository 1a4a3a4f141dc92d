#pragma once
// The URL rules: the local path of a URL (SplitUrl), the file kinds by
// extension, link resolution (NormalizeLink), relative local links
// (MakeLocalLink) and the host and scope tests. All of them but ForceDirs are
// pure functions of their arguments and the constant lists, called from every
// thread without a lock. Texts are byte strings; only "http://" URLs have a host.
#include <string>
#include <string_view>

// HostIsPlain: URLs whose host is not plain are never fetched or stored.
#include "text/UrlHost.h"

// Extension lists: entries ".ext;" compared without regard to ASCII case.
extern const char* const HtmlExts;
extern const char* const DynamicExts;
extern const char* const StaticExts;
extern const char* const ImageExts;
extern const char* const ProgramExts;
extern const char* const ArchiveExts;
extern const char* const DocumentExts;

// The parts of a URL's local file: save folder + Host + "\" + Dir + FileName.
struct TUrlParts {
    std::string Host;     // host without port; empty for a URL that is not "http://"
    std::string Port;     // the port written in the URL, "80" when none
    std::string Dir;      // folder levels relative to the host's folder, each followed by "\"
    std::string FileName; // the file name, without any "\"
};

// The one rule that maps a URL to its local file.
TUrlParts SplitUrl(const std::string& Url);
// Whether Name (a whole URL or a local file name) has an extension in List.
bool ExtInList(std::string_view Name, std::string_view List);
// Kind of a local file name: 0 page, 1 picture, 2 program, 3 archive, 4 document, -1 other.
int FileKind(const std::string& Name);
// S with its percent escapes decoded (bytes, not characters).
std::string UnescapeUrl(const std::string& S);
// 0-15 for a hexadecimal digit, -1 for any other byte.
int HexDigitValue(char C);
// Creates every folder of a "\"-separated path that does not exist yet; failures are silent.
void ForceDirs(const std::string& Path);
// The local file of Url below SaveDir (which ends in "\"): SaveDir + Host + "\" + Dir + FileName.
std::string LocalFileOf(const std::string& SaveDir, const std::string& Url);

// Link made absolute against Base; false with Abs empty when it yields no
// address (another scheme, a fragment alone, an unusable host).
bool NormalizeLink(const std::string& Link, const std::string& Base, std::string& Abs);
void ResolveRootPath(const std::string& Link, const std::string& Base, std::string& R);
void ResolveRelativePath(const std::string& Link, const std::string& Base, std::string& R);
std::string EscapeSpaces(const std::string& S);
// "%" and two upper-case hexadecimal digits of the byte B.
std::string HexEscape(unsigned char B);

// The relative link from Page's local file to Target's local file ("/"-separated).
void MakeLocalLink(const std::string& Target, const std::string& Page, std::string& Rel);
// The same with the page already split (SplitUrl(Page)), for callers that
// write many links into one page.
void MakeLocalLink(const std::string& Target, const TUrlParts& PageParts, std::string& Rel);
// The same with the target split too (TargetParts is SplitUrl(Target)).
void MakeLocalLink(const std::string& Target, const TUrlParts& TargetParts, const TUrlParts& PageParts,
                   std::string& Rel);

std::string HostOf(const std::string& Url);
bool SameHost(const std::string& A, const std::string& B);
std::string DomainOf(const std::string& Host);
bool SameSite(const std::string& Url, const std::string& StartUrl);
bool InStartDir(const std::string& Url, const std::string& StartUrl);
