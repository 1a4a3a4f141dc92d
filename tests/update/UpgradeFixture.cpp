#include "tests/update/UpgradeFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ContainedFile.h"
#include "platform/FileDates.h"
#include "task/Settings.h"
#include "update/Update.h"

void TAnsweringUi::Add(TUiCall Call)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCalls.push_back(std::move(Call));
}

void TAnsweringUi::SetCommandEnabled(bool Enabled) { Add({TUiKind::Enabled, "", "", Enabled, {}}); }
void TAnsweringUi::ShowStatus(const std::string& Text) { Add({TUiKind::Status, Text, "", false, {}}); }
void TAnsweringUi::ShowMessage(const std::string& Text) { Add({TUiKind::Message, Text, "", false, {}}); }
void TAnsweringUi::ShowError(const std::string& Text) { Add({TUiKind::Error, Text, "", false, {}}); }

std::optional<std::vector<bool>> TAnsweringUi::ConfirmList(const std::vector<TConfirmRow>& Rows)
{
    Add({TUiKind::Confirm, "", "", false, Rows});
    if (Dismiss) return std::nullopt;
    if (Checks) return Checks;
    return std::vector<bool>(Rows.size(), true);
}

void TAnsweringUi::ShowSuccess(const std::string& Text, const std::string& Caption)
{
    Add({TUiKind::Success, Text, Caption, false, {}});
}

bool TAnsweringUi::RunActive()
{
    bool answer = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FRunActiveCalls < RunActiveAnswers.size()) answer = RunActiveAnswers[FRunActiveCalls];
        ++FRunActiveCalls;
    }
    Add({TUiKind::RunActive, "", "", answer, {}});
    return answer;
}

std::string TAnsweringUi::SaveCurrentTask()
{
    Add({TUiKind::Save, SaveAnswer, "", false, {}});
    return SaveAnswer;
}

void TAnsweringUi::EndProgram()
{
    Add({TUiKind::End, "", "", false, {}});
    if (OnEnd) OnEnd();
}

std::vector<TUiCall> TAnsweringUi::Calls() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
}

std::vector<std::string> TAnsweringUi::Texts(TUiKind Kind) const
{
    std::vector<std::string> out;
    for (const TUiCall& c : Calls())
        if (c.Kind == Kind) out.push_back(c.Text);
    return out;
}

size_t TAnsweringUi::Count(TUiKind Kind) const { return Texts(Kind).size(); }

std::vector<bool> TAnsweringUi::EnabledStates() const
{
    std::vector<bool> out;
    for (const TUiCall& c : Calls())
        if (c.Kind == TUiKind::Enabled) out.push_back(c.Flag);
    return out;
}

std::vector<TConfirmRow> TAnsweringUi::Rows() const
{
    std::vector<TConfirmRow> rows;
    for (const TUiCall& c : Calls())
        if (c.Kind == TUiKind::Confirm) rows = c.Rows;
    return rows;
}

std::string TAnsweringUi::Dump() const
{
    static const char* const kNames[] = {"Enabled", "Status", "Message", "Error", "Confirm",
                                         "Success", "RunActive", "Save", "End"};
    std::string out;
    for (const TUiCall& c : Calls()) {
        out += kNames[static_cast<int>(c.Kind)];
        out += " " + c.Text + (c.Flag ? " [true]" : "") + "\n";
    }
    return out;
}

void TRecordingStarter::StartDetached(const std::vector<std::string>& Argv)
{
    std::lock_guard<std::mutex> guard(FLock);
    FStarted.push_back(Argv);
}

std::vector<std::vector<std::string>> TRecordingStarter::Started() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FStarted;
}

const TEd25519KeyPair& MakerKeys()
{
    static const TEd25519KeyPair keys = GenerateEd25519();
    return keys;
}

std::string SignatureFor(const TEd25519KeyPair& Keys, const std::string& Name, const std::string& Version,
                         const std::string& Date, const std::string& Body)
{
    return Base64Encode(SignEd25519(Keys.PrivatePem, UpdateSignedMessage(Name, Version, Date, Sha256Hex(Body)))) + "\n";
}

std::string SectionText(const TListedFile& File)
{
    std::string key = "corvane/" + File.Name;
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

void TUpgradeTest::SetUp()
{
    ResetSettings();
    Settings().HomeUrl.Set(Server.BaseUrl());
    Settings().FallbackHomeUrl.Set(Fallback.BaseUrl());
    Settings().MakerPublicKey.Set(MakerKeys().PublicKeyBase64);
}

void TUpgradeTest::TearDown() { ResetSettings(); }

TListedFile TUpgradeTest::Publish(TTestHttpServer& On, const std::string& Target, const std::string& Name,
                                  const std::string& Version, const std::string& Date, const std::string& Body,
                                  const std::string& Description)
{
    On.SetFile(Target, Body);
    On.SetFile(Target + ".sig", SignatureFor(MakerKeys(), Name, Version, Date, Body));
    return {Name, Version, Date, On.Url(Target), Description};
}

void TUpgradeTest::SetList(TTestHttpServer& On, const std::string& List) { On.SetFile("/update/xupdate.txt", List); }

void TUpgradeTest::WriteLocal(const std::string& Name, const std::string& Content, const std::string& Date)
{
    const std::filesystem::path path = std::filesystem::path(Folder.Native()) / Name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << Content;
    ASSERT_TRUE(FileSetDate(path.string(), StrToListDate(Date) + 0.5));
}

std::string TUpgradeTest::ReadLocal(const std::string& Name) const
{
    std::ifstream in(std::filesystem::path(Folder.Native()) / Name, std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TUpgradeTest::FolderNames() const
{
    std::vector<std::string> names;
    const std::filesystem::path root(Folder.Native());
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TUpgradeServices TUpgradeTest::Services()
{
    TUpgradeServices s;
    s.Http = &Http;
    s.Processes = &Starter;
    s.ProxySetting = [this] { return Proxy; };
    s.ProgramDir = Folder.Path();
    s.ProgramPid = ProgramPid;
    return s;
}

void TUpgradeTest::RunCommand(TOnlineUpgrade& Upgrade)
{
    ASSERT_TRUE(Upgrade.Start());
    Upgrade.Wait();
}
