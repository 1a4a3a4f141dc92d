#pragma once
// Shared pieces of the upgrade tests: a window stand-in that records and
// answers the command's calls, and a fixture with a program folder and two
// local update servers (the server's pieces are in tests/support/UpdateServer).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/UpdateConnection.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/UpdateServer.h"
#include "update/OnlineUpgrade.h"

enum class TUiKind { Enabled, Status, Message, Error, Confirm, Success, RunActive, Save, End };

struct TUiCall {
    TUiKind Kind;
    std::string Text;               // Status, Message, Error, Success (its text), Save (its answer)
    std::string Caption;            // Success
    bool Flag = false;              // Enabled, RunActive (the answer)
    std::vector<TConfirmRow> Rows;  // Confirm
};

class TAnsweringUi : public TUpgradeUi {
public:
    // Answers, set before the command starts.
    std::optional<std::vector<bool>> Checks; // unset: every row stays checked
    bool Dismiss = false;                    // "以后再说"
    std::vector<bool> RunActiveAnswers;      // one per call in turn; false when used up
    std::string SaveAnswer;
    std::function<void()> OnEnd;             // runs in EndProgram

    void SetCommandEnabled(bool Enabled) override;
    void ShowStatus(const std::string& Text) override;
    void ShowMessage(const std::string& Text) override;
    void ShowError(const std::string& Text) override;
    std::optional<std::vector<bool>> ConfirmList(const std::vector<TConfirmRow>& Rows) override;
    void ShowSuccess(const std::string& Text, const std::string& Caption) override;
    bool RunActive() override;
    std::string SaveCurrentTask() override;
    void EndProgram() override;

    std::vector<TUiCall> Calls() const;
    std::vector<std::string> Texts(TUiKind Kind) const;
    size_t Count(TUiKind Kind) const;
    // The menu item's states, in the order they were set.
    std::vector<bool> EnabledStates() const;
    // The rows shown by the last ConfirmList.
    std::vector<TConfirmRow> Rows() const;
    std::string Dump() const;

private:
    void Add(TUiCall Call);
    mutable std::mutex FLock;
    std::vector<TUiCall> FCalls;
    size_t FRunActiveCalls = 0;
};

class TUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves Body at Target on Server, with its signature at Target + ".sig",
    // and gives the listed file.
    TListedFile Publish(TTestHttpServer& Server, const std::string& Target, const std::string& Name,
                        const std::string& Version, const std::string& Date, const std::string& Body,
                        const std::string& Description);
    // Serves the list on Server.
    void SetList(TTestHttpServer& Server, const std::string& List);
    // A file in the program folder with this content and date ("yyyy/M/d").
    void WriteLocal(const std::string& Name, const std::string& Content, const std::string& Date);
    // The content of a file in the program folder; "<none>" when it is missing.
    std::string ReadLocal(const std::string& Name) const;
    // The names in the program folder, sorted, folders ending in "/".
    std::vector<std::string> FolderNames() const;

    // The program folder's bin/corvane stands for the running program.
    TUpgradeServices Services();
    // Runs one command to its end.
    void RunCommand(TOnlineUpgrade& Upgrade);

    TTempDir Folder;
    TTestHttpServer Server;
    TTestHttpServer Fallback;
    TCurlUpdateHttp Http;
    TRecordingStarter Starter;
    TAnsweringUi Ui;
    std::string Proxy;
    int ProgramPid = 424242;
};
