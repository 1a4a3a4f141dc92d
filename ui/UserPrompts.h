#pragma once
// Every message box and file dialog of the windows goes through this
// interface, so that tests answer them and read what was shown. The windows
// call it on the UI thread only; texts are UTF-8 bytes.
#include <memory>
#include <optional>
#include <string>

class TUserPrompts {
public:
    virtual ~TUserPrompts() = default;

    // A box with one OK button (the program's caption "Corvane" unless given).
    virtual void ShowMessage(const std::string& Text, const std::string& Caption = "Corvane") = 0;
    // A box with OK and Cancel; true for OK.
    virtual bool ConfirmOkCancel(const std::string& Text, const std::string& Caption) = 0;
    // A question with Yes and No (No the default); true for Yes.
    virtual bool AskYesNo(const std::string& Text, const std::string& Caption = "Corvane") = 0;
    // The open-file dialog: Filter in the form "任务(*.crv)|*.crv", FileName
    // the proposed name, Folder the initial folder (local path texts). The
    // chosen file as a local path text, or nothing when cancelled.
    virtual std::optional<std::string> OpenFile(const std::string& Filter, const std::string& FileName,
                                                const std::string& Folder) = 0;
    // The save-file dialog, with the same arguments.
    virtual std::optional<std::string> SaveFile(const std::string& Filter, const std::string& FileName,
                                                const std::string& Folder) = 0;
};

// The prompts in use: the real boxes and dialogs until a test installs its own.
TUserPrompts& Prompts();
// Installs Replacement (tests); null puts the real ones back.
void SetPrompts(std::shared_ptr<TUserPrompts> Replacement);
