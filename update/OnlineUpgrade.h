#pragma once
// The online upgrade command ("在线升级"): it fetches the update list from
// HomeUrl (FallbackHomeUrl when that fails), asks the server for the size of
// each newer file, lets the user choose in the confirmation list, downloads
// the chosen files under their temporary names after checking the maker's
// signature of each, writes and starts the replacement script and ends the
// program, whose files the script then replaces.
//
// The command owns its worker thread: every request runs there, never on the
// window's thread. It meets the window only through TUpgradeUi.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/Update.h"

class TUpdateHttp;
class TProcessStarter;

// One row of the confirmation list ConfirmListDlg, in the order of its columns.
struct TConfirmRow {
    std::string Caption;  // "更新的文件": the file's description
    std::string Size;     // "文件大小": the length the server announced, in decimal
    std::string Version;  // "版本": "a.b.c.d"
    std::string Date;     // "日期": "yyyy/M/d"
    std::string FileName; // "文件名": the listed local name
};

// What the command needs of the window. Every method is called on the
// command's worker thread, never on the window's, and returns only after the
// window has done it on its own thread (a box or the list: once the user has
// closed it). When the window closes it first lets every waiting call return
// at once (with the answer noted for each), then destroys the TOnlineUpgrade,
// which cancels the command: after that no method is called again.
class TUpgradeUi {
public:
    virtual ~TUpgradeUi() = default;
    // Enables or disables the menu item "在线升级".
    virtual void SetCommandEnabled(bool Enabled) = 0;
    // The text in the main window's status bar.
    virtual void ShowStatus(const std::string& Text) = 0;
    // A message box with the application's title as caption and an OK button.
    virtual void ShowMessage(const std::string& Text) = 0;
    // A failure that ends the command, shown as the application shows any
    // failure's message.
    virtual void ShowError(const std::string& Text) = 0;
    // Shows ConfirmListDlg modally with these rows, each checked at first.
    // Gives one flag per row, true for a row left checked, when the user
    // chose "升级"; nothing when the dialog ended any other way ("以后再说",
    // its window closed, or the window released the call).
    virtual std::optional<std::vector<bool>> ConfirmList(const std::vector<TConfirmRow>& Rows) = 0;
    // A message box with this text and caption and an OK button alone.
    virtual void ShowSuccess(const std::string& Text, const std::string& Caption) = 0;
    // Whether a download run is active (threads of a run alive). Released: true.
    virtual bool RunActive() = 0;
    // Saves the current task (its file, with the usual backup) when there is
    // one. Gives "" when saved or when there is none, else the error's message.
    virtual std::string SaveCurrentTask() = 0;
    // Ends the program without its close handling (the task was just saved);
    // returns once the end is under way.
    virtual void EndProgram() = 0;
};

// What the command uses of the system; tests give their own.
struct TUpgradeServices {
    TUpdateHttp* Http = nullptr;            // the update connection, kept between runs
    TProcessStarter* Processes = nullptr;   // starts the replacement script
    const TLocalFiles* Files = nullptr;     // null: the files of ProgramDir
    std::function<std::string()> ProxySetting; // null: the http_proxy variable
    std::string ProgramDir;                 // local path text ending in "\"; "": the executable's folder
    // The running program's file, which the script starts again (a local path
    // text below ProgramDir; one elsewhere is not started); "": this process's.
    std::string Executable;
    int ProgramPid = 0;                     // the process the script waits for; 0: this one
};

// Messages of the command that the lists of texts do not give.
inline constexpr const char* kUpgradeRunActiveMsg = "正在运行下载任务，请等任务结束后再升级。";
inline constexpr const char* kUpgradeBadSignatureMsg = "升级文件的签名无效，没有保存: ";
inline constexpr const char* kUpgradeDownloadFailedMsg = "升级文件下载失败: ";
inline constexpr const char* kUpgradeBadProxyMsg = "代理服务器设置无法使用: ";

// The product key under which the program reads the update list.
inline constexpr const char* kUpdateProductKey = "Corvane";
// Bodies read by the command: a file at most what HEAD announced and at most
// kMaxUpdateBody; the list at most kMaxUpdateList (a real one is a few KB: a
// longer one counts as not found); a signature file at most kMaxSignatureBody.
inline constexpr int64_t kMaxUpdateBody = 64LL * 1024 * 1024;
inline constexpr int64_t kMaxUpdateList = 1024 * 1024;
inline constexpr int64_t kMaxSignatureBody = 1024;
int64_t UpdateBodyCap(int32_t AnnouncedSize);
// What the command shows in place of a failure that carries no message.
inline constexpr const char* kUpgradeUnknownFailureMsg = "未知错误";

// The proxy setting without the user name and password that it may carry
// ("http://user:pass@host:3128" gives "http://host:3128"): they are never
// shown and never used.
std::string ProxyWithoutUserInfo(const std::string& Setting);
// Reads a proxy setting "host:port" or "http://host:port/" with SplitToken;
// raises EConvertError when the text before the first ":" is empty or the
// text after it is no port.
void ParseProxySetting(const std::string& Setting, std::string& Host, int& Port);

class TOnlineUpgrade {
public:
    // With the system's connection, process start, folder and proxy setting.
    explicit TOnlineUpgrade(TUpgradeUi& Ui);
    TOnlineUpgrade(TUpgradeUi& Ui, TUpgradeServices Services);
    // Cancels the command when it runs, and waits for its worker.
    ~TOnlineUpgrade();
    TOnlineUpgrade(const TOnlineUpgrade&) = delete;
    TOnlineUpgrade& operator=(const TOnlineUpgrade&) = delete;

    // The menu item's click, on the window's thread: starts the command on
    // its worker. False (and nothing starts) while it runs or once cancelled.
    bool Start();
    bool Running() const;
    // Any thread: aborts the request under way and makes every later step,
    // and every later Start, do nothing. The connection refuses every later
    // request too.
    void Cancel();
    // Blocks until no command runs. Not from the window's thread while the
    // worker may be waiting for it.
    void Wait();

    // The tables of the last command (copies); each command refills them.
    std::vector<TUpdateList> UpdateItems() const;
    std::vector<TUpdateList> LanguageItems() const;

private:
    struct TCancelled {};

    void Run();
    void Steps(std::vector<TUpdateList>& Items, std::vector<TUpdateList>& Languages);
    // False when neither server gives the list; Failures then says, for each
    // address, what happened.
    bool FetchList(std::string& List, std::string& Failures);
    void LanguageBranch(const std::string& List, std::vector<TUpdateList>& Items,
                        std::vector<TUpdateList>& Languages, int& Found);
    int Download(std::vector<TUpdateList>& Items, const std::vector<bool>& Checked);
    void CheckCancelled() const;

    TUpgradeUi& FUi;
    std::unique_ptr<TUpdateHttp> FOwnHttp;
    std::unique_ptr<TProcessStarter> FOwnProcesses;
    std::unique_ptr<TLocalFiles> FOwnFiles;
    TUpgradeServices FServices;

    std::atomic<bool> FCancelled{false};
    mutable std::mutex FLock;
    std::condition_variable FIdle;
    bool FRunning = false;
    std::thread FWorker;
    std::vector<TUpdateList> FUpdateItems;
    std::vector<TUpdateList> FLanguageItems;
};
