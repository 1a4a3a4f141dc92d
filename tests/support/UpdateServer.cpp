#include "tests/support/UpdateServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/FileDates.h"
#include "update/Update.h"

void TRecordingStarter::StartDetached(const std::vector<std::string>& Argv)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStarted.push_back(Argv);
    }
    // The lock ended with the block above, so OnStart can call Started() without locking the same
    // mutex twice, and it finds this start already recorded.
    if (OnStart) OnStart();
}

std::vector<std::vector<std::string>> TRecordingStarter::Started() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FStarted;
}

const TEd25519KeyPair& MakerKeys()
{
    // Made on the first call and kept from then on; C++ makes the initialisation of a local static
    // thread-safe, so callers on several threads share one pair.
    static const TEd25519KeyPair keys = GenerateEd25519();
    return keys;
}

std::string SignatureFor(const TEd25519KeyPair& Keys, const std::string& Name, const std::string& Version,
                         const std::string& Date, const std::string& Body)
{
    // The message carries the hex digest of Body, not Body itself. Url and description stay
    // outside the signature.
    return Base64Encode(SignEd25519(Keys.PrivatePem, UpdateSignedMessage(Name, Version, Date, Sha256Hex(Body)))) + "\n";
}

std::string SectionText(const TListedFile& File)
{
    std::string key = "corvane/" + File.Name;
    // Only the ASCII letters A to Z are lowered, independent of the locale: "App.EXE" gives the
    // key "corvane/app.exe".
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "[" + key + "]\n<ver>" + File.Version + "</ver>\n<date>" + File.Date + "</date>\n<url>" + File.Url +
           "</url>\n<description>" + File.Description + "</description>\n[/" + key + "]\n";
}

std::string ListText(const std::string& Names, const std::string& Sections, const std::string& LanguageNames)
{
    std::string list = "[updatelist]\n<corvane>" + Names + "</corvane>\n";
    if (!LanguageNames.empty()) list += "<corvane/language>" + LanguageNames + "</corvane/language>\n";
    return list + "[/updatelist]\n" + Sections;
}

TListedFile PublishSigned(TTestHttpServer& Server, const std::string& Target, const std::string& Name,
                          const std::string& Version, const std::string& Date, const std::string& Body,
                          const std::string& Description)
{
    Server.SetFile(Target, Body);
    Server.SetFile(Target + ".sig", SignatureFor(MakerKeys(), Name, Version, Date, Body));
    return {Name, Version, Date, Server.Url(Target), Description};
}

void SetUpdateList(TTestHttpServer& Server, const std::string& List) { Server.SetFile("/update/xupdate.txt", List); }

TTestRoute SilentRoute()
{
    TTestRoute route;
    // Longer than any test: the server's end cuts it short.
    route.DelayMs = 600000;
    return route;
}

TTestRoute DrippingRoute(std::string Body, size_t Bytes, int DelayMs, bool Header)
{
    TTestRoute route;
    route.Body = std::move(Body);
    if (Header) {
        route.HeaderChunkBytes = Bytes;
        route.HeaderChunkDelayMs = DelayMs;
    } else {
        route.ChunkBytes = Bytes;
        route.ChunkDelayMs = DelayMs;
    }
    return route;
}

TTestRoute SlowGetRoute(std::string Body, TTestRoute Get)
{
    TTestRoute route;
    route.Handler = [body = std::move(Body), get = std::move(Get)](const TTestRequest& r) {
        if (r.Method != "HEAD") return get.Handler ? get.Handler(r) : get;
        TTestRoute head;
        head.Body = body;
        return head;
    };
    return route;
}

bool WriteDatedFile(const TTempDir& Folder, const std::string& Name, const std::string& Content,
                    const std::string& Date)
{
    const std::filesystem::path path = std::filesystem::path(Folder.Native()) / Name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    {
        // The block closes the stream before the date is set, as a later write would move the
        // file's time again.
        std::ofstream out(path, std::ios::binary);
        out << Content;
        if (!out) return false;
    }
    return FileSetDate(path.string(), StrToListDate(Date) + 0.5);
}

std::string ReadFolderFile(const TTempDir& Folder, const std::string& Name)
{
    std::ifstream in(std::filesystem::path(Folder.Native()) / Name, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const TTempDir& Folder)
{
    std::vector<std::string> names;
    const std::filesystem::path root(Folder.Native());
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) name += "/";
        names.push_back(name);
    }
    // Directory iteration has no fixed order. The "/" is already part of the names here, so
    // "a.txt" sorts before "a/", and "a/" before "a/b".
    std::sort(names.begin(), names.end());
    return names;
}
