#include "ui/WindowUpgrade.h"

#include <exception>
#include <memory>

#include "task/Task.h"
#include "ui/ConfirmListUnit.h"
#include "ui/UiCalls.h"
#include "ui/Unit1.h"
#include "ui/UserPrompts.h"

// The bodies copy their arguments and hand their answers over in shared
// cells: a caller let go by Close returns while its body may still run.

void TWindowUpgrade::SetCommandEnabled(bool Enabled)
{
    FCalls.Blocking([this, Enabled] { FWindow.N22->setEnabled(Enabled); });
}

void TWindowUpgrade::ShowStatus(const std::string& Text)
{
    FCalls.Blocking([this, t = Text] { FWindow.ShowStatus(t); });
}

void TWindowUpgrade::ShowMessage(const std::string& Text)
{
    FCalls.Blocking([t = Text] { Prompts().ShowMessage(t); });
}

void TWindowUpgrade::ShowError(const std::string& Text)
{
    FCalls.Blocking([t = Text] { Prompts().ShowMessage(t); });
}

std::optional<std::vector<bool>> TWindowUpgrade::ConfirmList(const std::vector<TConfirmRow>& Rows)
{
    auto answer = std::make_shared<std::optional<std::vector<bool>>>();
    const bool ran = FCalls.Blocking([this, answer, rows = Rows] {
        // Without the dialog the answer stays empty, which the caller sees just as if the body had
        // not run.
        if (!ConfirmListDlg)
            return;
        // Set around Confirm so that Release, called on the UI thread while the list is open,
        // knows that this command opened it.
        FListShown = true;
        *answer = ConfirmListDlg->Confirm(rows);
        FListShown = false;
    });
    if (!ran)
        return std::nullopt;
    return *answer;
}

void TWindowUpgrade::ShowSuccess(const std::string& Text, const std::string& Caption)
{
    FCalls.Blocking([t = Text, c = Caption] { Prompts().ShowMessage(t, c); });
}

bool TWindowUpgrade::RunActive()
{
    auto active = std::make_shared<bool>(true);
    if (!FCalls.Blocking([this, active] { *active = FWindow.Runner().Active(); }))
        return true;
    return *active;
}

std::string TWindowUpgrade::SaveCurrentTask()
{
    auto error = std::make_shared<std::string>();
    const bool ran = FCalls.Blocking([this, error] {
        // As closing saves: a task that cannot be saved asks whether to end
        // all the same, so the upgrade can still end the program.
        if (!FWindow.SaveBeforeEnd())
            *error = kUpgradeTaskNotSavedMsg;
    });
    if (!ran)
        return kUpgradeWindowClosedMsg;
    return *error;
}

void TWindowUpgrade::EndProgram()
{
    FCalls.Blocking([this] { FWindow.EndProgram(); });
}

void TWindowUpgrade::Release()
{
    // Rejecting the list lets the body inside Confirm go on; a list opened by another command is
    // left alone.
    if (FListShown && ConfirmListDlg)
        ConfirmListDlg->reject();
}
