#include "tests/update/UpgradeFixture.h"

#include "task/Settings.h"

void TAnsweringUi::Add(TUiCall Call)
{
    std::lock_guard<std::mutex> guard(FLock);
    FCalls.push_back(std::move(Call));
}

void TAnsweringUi::SetCommandEnabled(bool Enabled) { Add({TUiKind::Enabled, "", "", Enabled, {}}); }
void TAnsweringUi::ShowStatus(const std::string& Text) { Add({TUiKind::Status, Text, "", false, {}}); }
void TAnsweringUi::ShowMessage(const std::string& Text) { Add({TUiKind::Message, Text, "", false, {}}); }
void TAnsweringUi::ShowError(const std::string& Text) { Add({TUiKind::Error, Text, "", false, {}}); }

// Dismiss wins over Checks. Checks is returned as it stands, whatever the number of rows; when
// unset, three rows give three trues.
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
        // The lock must end before Add, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(FLock);
        // With answers {true}, the first call gives true and later ones false, as the counter runs
        // on past the end.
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
    // The call is already recorded and the lock released, so OnEnd may itself read Calls().
    if (OnEnd) OnEnd();
}

std::vector<TUiCall> TAnsweringUi::Calls() const
{
    std::lock_guard<std::mutex> guard(FLock);
    // Returns a copy made under the lock, so the readers below can walk it while other threads
    // still add calls.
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
    // Each Confirm overwrites the one before, so the last stays; without any, the result is empty.
    for (const TUiCall& c : Calls())
        if (c.Kind == TUiKind::Confirm) rows = c.Rows;
    return rows;
}

std::string TAnsweringUi::Dump() const
{
    // Indexed by the value of TUiKind, so the names must keep the order of that enum and a new
    // kind needs its name at the same place.
    static const char* const kNames[] = {"Enabled", "Status", "Message", "Error", "Confirm",
                                         "Success", "RunActive", "Save", "End"};
    std::string out;
    for (const TUiCall& c : Calls()) {
        out += kNames[static_cast<int>(c.Kind)];
        out += " " + c.Text + (c.Flag ? " [true]" : "") + "\n";
    }
    return out;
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
    return PublishSigned(On, Target, Name, Version, Date, Body, Description);
}

void TUpgradeTest::SetList(TTestHttpServer& On, const std::string& List) { SetUpdateList(On, List); }

void TUpgradeTest::WriteLocal(const std::string& Name, const std::string& Content, const std::string& Date)
{
    ASSERT_TRUE(WriteDatedFile(Folder, Name, Content, Date)) << Name;
}

std::string TUpgradeTest::ReadLocal(const std::string& Name) const { return ReadFolderFile(Folder, Name); }

std::vector<std::string> TUpgradeTest::FolderNames() const { return FolderEntries(Folder); }

TUpgradeServices TUpgradeTest::Services()
{
    TUpgradeServices s;
    s.Http = &Http;
    s.Processes = &Starter;
    s.ProxySetting = [this] { return Proxy; };
    s.ProgramDir = Folder.Path();
    s.Executable = Folder.Path() + "bin\\corvane";
    s.ProgramPid = ProgramPid;
    return s;
}

void TUpgradeTest::RunCommand(TOnlineUpgrade& Upgrade)
{
    // A failed assertion leaves only this helper: Wait is skipped, but the calling test goes on.
    ASSERT_TRUE(Upgrade.Start());
    Upgrade.Wait();
}
