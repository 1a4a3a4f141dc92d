#pragma once
// The window's side of the online upgrade: each call of TUpgradeUi runs its
// body on the UI thread through TUiCalls and returns once it has run. Once the
// calls are closed (the window closing) every call returns at once with its
// released answer: nothing shown, no files chosen, a run counted as active and
// the task as not saved, so the command takes no further step.
#include <optional>
#include <string>
#include <vector>

#include "update/OnlineUpgrade.h"

class TForm1;
class TUiCalls;

// What SaveCurrentTask gives once released: the command then stops before it
// writes the replacement script.
inline constexpr const char* kUpgradeWindowClosedMsg = "窗口已关闭";
// What it gives when the task could not be saved and the user chose to keep
// the program running (the window's SaveBeforeEnd).
inline constexpr const char* kUpgradeTaskNotSavedMsg = "任务没有保存，程序没有退出。";

class TWindowUpgrade : public TUpgradeUi {
public:
    TWindowUpgrade(TUiCalls& Calls, TForm1& Window) : FCalls(Calls), FWindow(Window) {}

    void SetCommandEnabled(bool Enabled) override;
    void ShowStatus(const std::string& Text) override;
    void ShowMessage(const std::string& Text) override;
    void ShowError(const std::string& Text) override;
    std::optional<std::vector<bool>> ConfirmList(const std::vector<TConfirmRow>& Rows) override;
    void ShowSuccess(const std::string& Text, const std::string& Caption) override;
    bool RunActive() override;
    std::string SaveCurrentTask() override;
    void EndProgram() override;

    // UI thread, when the window closes (after the calls are closed): ends the
    // confirmation list when this command shows it.
    void Release();

private:
    TUiCalls& FCalls;
    TForm1& FWindow;
    // UI thread only.
    bool FListShown = false;
};
