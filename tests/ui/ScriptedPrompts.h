#pragma once
// Answers the windows' message boxes and file dialogs from a script and keeps
// what they showed.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/UserPrompts.h"

class TScriptedPrompts : public TUserPrompts {
public:
    struct TShown {
        std::string Kind; // "message", "confirm", "question", "open", "save"
        std::string Text; // the text, or the filter of a file dialog
        std::string Caption; // the caption, or the proposed file name
    };

    void ShowMessage(const std::string& Text, const std::string& Caption) override
    {
        Shown.push_back({"message", Text, Caption});
    }
    bool ConfirmOkCancel(const std::string& Text, const std::string& Caption) override
    {
        Shown.push_back({"confirm", Text, Caption});
        if (Confirms.empty()) return false;
        const bool ok = Confirms.front();
        Confirms.pop_front();
        return ok;
    }
    bool AskYesNo(const std::string& Text, const std::string& Caption) override
    {
        Shown.push_back({"question", Text, Caption});
        if (Answers.empty()) return false;
        const bool yes = Answers.front();
        Answers.pop_front();
        return yes;
    }
    std::optional<std::string> OpenFile(const std::string& Filter, const std::string& FileName,
                                        const std::string&) override
    {
        Shown.push_back({"open", Filter, FileName});
        return Take();
    }
    std::optional<std::string> SaveFile(const std::string& Filter, const std::string& FileName,
                                        const std::string&) override
    {
        Shown.push_back({"save", Filter, FileName});
        return Take();
    }

    // The texts of the message boxes shown, in order.
    std::vector<std::string> Messages() const { return TextsOf("message"); }
    // The texts of the yes/no questions asked, in order.
    std::vector<std::string> Questions() const { return TextsOf("question"); }

    std::deque<bool> Confirms;                    // answers of ConfirmOkCancel, in order (none: Cancel)
    std::deque<bool> Answers;                     // answers of AskYesNo, in order (none: No)
    std::deque<std::optional<std::string>> Files; // answers of the file dialogs (none: cancelled)
    std::vector<TShown> Shown;

private:
    std::vector<std::string> TextsOf(const std::string& Kind) const
    {
        std::vector<std::string> out;
        for (const auto& s : Shown)
            if (s.Kind == Kind) out.push_back(s.Text);
        return out;
    }
    std::optional<std::string> Take()
    {
        if (Files.empty()) return std::nullopt;
        auto f = Files.front();
        Files.pop_front();
        return f;
    }
};
