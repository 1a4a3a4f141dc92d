#pragma once
// Pieces of a local update server for the upgrade's tests: the maker's key
// pair of the test program, signatures, update list texts, files published
// with their signatures, a program folder's files, and a process starter that
// records what it would start.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProcessStart.h"
#include "platform/Signature.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

class TRecordingStarter : public TProcessStarter {
public:
    // Records Argv and starts nothing; OnStart (when set) runs then, on the
    // caller's thread.
    void StartDetached(const std::vector<std::string>& Argv) override;
    std::vector<std::vector<std::string>> Started() const;
    std::function<void()> OnStart;

private:
    mutable std::mutex FLock;
    std::vector<std::vector<std::string>> FStarted;
};

// One key pair for the whole test program.
const TEd25519KeyPair& MakerKeys();
// The ".sig" text of Body as the listed file Name with these texts, by Keys.
std::string SignatureFor(const TEd25519KeyPair& Keys, const std::string& Name, const std::string& Version,
                         const std::string& Date, const std::string& Body);

// A file of the update list.
struct TListedFile {
    std::string Name;
    std::string Version;
    std::string Date;
    std::string Url;
    std::string Description;
};
// The section of one file under the key Corvane.
std::string SectionText(const TListedFile& File);
// An update list naming Names under <corvane> and holding Sections.
std::string ListText(const std::string& Names, const std::string& Sections, const std::string& LanguageNames = "");

// Serves Body at Target on Server, with its signature by MakerKeys() at
// Target + ".sig", and gives the listed file.
TListedFile PublishSigned(TTestHttpServer& Server, const std::string& Target, const std::string& Name,
                          const std::string& Version, const std::string& Date, const std::string& Body,
                          const std::string& Description);
// Serves List as the server's update list.
void SetUpdateList(TTestHttpServer& Server, const std::string& List);

// Routes of a slow update server. A silent one accepts the request and sends
// nothing until the server stops; a dripping one sends its body (with Header:
// its status line and header, then its body at once) Bytes at a time, DelayMs
// apart. HEAD requests get the header as any other route's (dripping too
// when Header is set).
TTestRoute SilentRoute();
TTestRoute DrippingRoute(std::string Body, size_t Bytes, int DelayMs, bool Header = false);
// A route whose HEAD answers at once, with Body's length, and whose GET is
// answered by Get (a slow route).
TTestRoute SlowGetRoute(std::string Body, TTestRoute Get);

// A file below Folder with this content and date ("yyyy/M/d"); false when it
// could not be written or dated.
bool WriteDatedFile(const TTempDir& Folder, const std::string& Name, const std::string& Content,
                    const std::string& Date);
// The content of a file below Folder; "<none>" when it is missing.
std::string ReadFolderFile(const TTempDir& Folder, const std::string& Name);
// The names below Folder, sorted, folders ending in "/".
std::vector<std::string> FolderEntries(const TTempDir& Folder);
