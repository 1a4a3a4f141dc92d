#include "update/OnlineUpgrade.h"

#include <exception>
#include <limits>

#include "platform/ContainedFile.h"
#include "platform/HttpConnection.h"
#include "platform/ProcessStart.h"
#include "platform/ProgramDir.h"
#include "platform/UpdateConnection.h"
#include "task/Settings.h"
#include "text/StrLib.h"
#include "update/MultilangUnit.h"

namespace {

constexpr const char* kListPath = "/update/xupdate.txt";
constexpr const char* kCheckingStatus = "正在检查升级信息，请稍侯...";
constexpr const char* kProxyStatus = "正在检查升级信息，请稍侯...代理服务器是";
constexpr const char* kNoServerMsg = "升级网站不通或未找到升级信息文件";
constexpr const char* kNoServerStatus = "升级网站不通";
constexpr const char* kNothingDownloaded = "没有下载文件";
constexpr const char* kDoneText = "下载完毕，如果成功的话，将在退出后自动启动新程序。";
constexpr const char* kSuccessCaption = "升级成功！";
constexpr const char* kLanguageSuffix = " Language Package";

int32_t ClampSize(int64_t length)
{
    return length > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(length);
}

std::string LastLevel(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether appending a record named Name would give two records one file.
bool ClashesWith(const std::vector<TUpdateList>& items, const std::string& name)
{
    const std::string temp = TempNameOf(name);
    for (const TUpdateList& other : items) {
        const std::string otherTemp = TempNameOf(other.LocalName);
        if (name == other.LocalName || temp == other.LocalName || temp == otherTemp || name == otherTemp) return true;
    }
    return false;
}

// The running program's file as a name below the program folder ("/" between
// levels); "" when it lies elsewhere.
std::string ProgramName(const std::string& programDir, const std::string& executable)
{
    if (programDir.empty() || executable.size() <= programDir.size() ||
        executable.compare(0, programDir.size(), programDir) != 0)
        return "";
    std::string name = executable.substr(programDir.size());
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The connection follows redirects only while the new files are downloaded.
struct TFollowRedirects {
    TUpdateHttp& Http;
    explicit TFollowRedirects(TUpdateHttp& http) : Http(http) { Http.SetFollowRedirects(true); }
    ~TFollowRedirects() { Http.SetFollowRedirects(false); }
    TFollowRedirects(const TFollowRedirects&) = delete;
    TFollowRedirects& operator=(const TFollowRedirects&) = delete;
};

} // namespace

int64_t UpdateBodyCap(int32_t AnnouncedSize)
{
    return AnnouncedSize > 0 && AnnouncedSize < kMaxUpdateBody ? AnnouncedSize : kMaxUpdateBody;
}

std::string ProxyWithoutUserInfo(const std::string& Setting)
{
    // Everything up to the last "@": a password may hold "@" or "/" unescaped.
    const size_t at = Setting.rfind('@');
    if (at == std::string::npos) return Setting;
    const size_t scheme = Setting.find("://");
    const size_t from = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
    return Setting.substr(0, from) + Setting.substr(at + 1);
}

void ParseProxySetting(const std::string& Setting, std::string& Host, int& Port)
{
    std::string rest = Setting;
    if (StartsTextAscii(rest, "http://")) rest.erase(0, 7);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    SplitToken(rest, ":", true, Host);
    if (Host.empty()) throw EConvertError("'" + Setting + "' names no proxy host");
    const int32_t port = StrToInt(rest);
    if (port < 1 || port > 65535) throw EConvertError("'" + rest + "' is not a valid port");
    Port = port;
}

TOnlineUpgrade::TOnlineUpgrade(TUpgradeUi& Ui) : TOnlineUpgrade(Ui, TUpgradeServices{}) {}

TOnlineUpgrade::TOnlineUpgrade(TUpgradeUi& Ui, TUpgradeServices Services) : FUi(Ui), FServices(std::move(Services))
{
    if (!FServices.Http) {
        FOwnHttp = std::make_unique<TCurlUpdateHttp>();
        FServices.Http = FOwnHttp.get();
    }
    if (!FServices.Processes) {
        FOwnProcesses = std::make_unique<TSystemProcessStarter>();
        FServices.Processes = FOwnProcesses.get();
    }
    if (FServices.ProgramDir.empty()) FServices.ProgramDir = ExecutableDir();
    if (FServices.Executable.empty()) FServices.Executable = ExecutablePath();
    if (!FServices.Files) {
        FOwnFiles = std::make_unique<TProgramFolderFiles>(FServices.ProgramDir);
        FServices.Files = FOwnFiles.get();
    }
    if (!FServices.ProxySetting) FServices.ProxySetting = SystemHttpProxy;
    if (FServices.ProgramPid == 0) FServices.ProgramPid = CurrentProcessId();
}

TOnlineUpgrade::~TOnlineUpgrade()
{
    if (Running()) Cancel();
    if (FWorker.joinable()) FWorker.join();
}

bool TOnlineUpgrade::Start()
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FRunning || FCancelled) return false;
    // A worker that has ended is joined at once.
    if (FWorker.joinable()) FWorker.join();
    FRunning = true;
    FWorker = std::thread([this] { Run(); });
    return true;
}

bool TOnlineUpgrade::Running() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FRunning;
}

void TOnlineUpgrade::Cancel()
{
    FCancelled = true;
    FServices.Http->Abort();
}

void TOnlineUpgrade::Wait()
{
    std::unique_lock<std::mutex> guard(FLock);
    FIdle.wait(guard, [this] { return !FRunning; });
}

std::vector<TUpdateList> TOnlineUpgrade::UpdateItems() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FUpdateItems;
}

std::vector<TUpdateList> TOnlineUpgrade::LanguageItems() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FLanguageItems;
}

void TOnlineUpgrade::CheckCancelled() const
{
    if (FCancelled) throw TCancelled{};
}

void TOnlineUpgrade::Run()
{
    std::vector<TUpdateList> items, languages;
    try {
        Steps(items, languages);
    } catch (const TCancelled&) {
    } catch (const std::exception& e) {
        // The menu item stays disabled after a failure, and no file is replaced.
        if (!FCancelled) FUi.ShowError(e.what());
    } catch (...) {
        if (!FCancelled) FUi.ShowError(kUpgradeUnknownFailureMsg);
    }
    std::lock_guard<std::mutex> guard(FLock);
    FUpdateItems = std::move(items);
    FLanguageItems = std::move(languages);
    FRunning = false;
    FIdle.notify_all();
}

bool TOnlineUpgrade::FetchList(std::string& List, std::string& Failures)
{
    TUpdateHttp& http = *FServices.Http;
    for (int server = 0; server < 2; ++server) {
        // The second server stays in use for the rest of the program's run.
        if (server == 1) Settings().HomeUrl.Set(Settings().FallbackHomeUrl.Get());
        const std::string url = Settings().HomeUrl.Get() + kListPath;
        try {
            List = http.Get(url, kMaxUpdateList, TUpdateFetch::List);
            return true;
        } catch (const EHttpError& e) {
            CheckCancelled();
            Failures += "\n" + url + ": " + e.what();
        }
    }
    return false;
}

void TOnlineUpgrade::Steps(std::vector<TUpdateList>& Items, std::vector<TUpdateList>& Languages)
{
    TUpdateHttp& http = *FServices.Http;
    const auto ui = [this]() -> TUpgradeUi& {
        CheckCancelled();
        return FUi;
    };

    ui().SetCommandEnabled(false);
    if (ui().RunActive()) {
        ui().ShowMessage(kUpgradeRunActiveMsg);
        ui().SetCommandEnabled(true);
        return;
    }
    int found = 0;
    ui().ShowStatus(kCheckingStatus);

    const std::string setting = FServices.ProxySetting();
    if (!setting.empty()) {
        const std::string proxy = ProxyWithoutUserInfo(setting);
        ui().ShowStatus(kProxyStatus + proxy);
        try {
            std::string host;
            int port = 0;
            ParseProxySetting(proxy, host, port);
            http.SetProxy(host, port);
        } catch (const std::exception& e) {
            throw std::runtime_error(kUpgradeBadProxyMsg + proxy + " (" + e.what() + ")");
        }
    }

    std::string list, failures;
    if (!FetchList(list, failures)) {
        ui().ShowMessage(kNoServerMsg + failures);
        ui().ShowStatus(kNoServerStatus);
        ui().SetCommandEnabled(true);
        return;
    }
    CheckCancelled();

    const auto betweenEntries = [this] { CheckCancelled(); };
    if (CheckUpdates(list, kUpdateProductKey, *FServices.Files, Items, betweenEntries)) {
        for (TUpdateList& item : Items) {
            if (!item.NeedUpdate) continue;
            try {
                item.Size = ClampSize(http.Head(item.Remote.Url));
                ++found;
            } catch (const EHttpError&) {
                CheckCancelled();
                item.NeedUpdate = false;
            }
        }
    }
    CheckCancelled();
    if (!Settings().Language.Get().empty()) LanguageBranch(list, Items, Languages, found);

    std::vector<TConfirmRow> rows;
    for (const TUpdateList& item : Items) {
        if (!item.NeedUpdate) continue;
        rows.push_back({item.Description, std::to_string(item.Size), VersionToStr(item.Remote.Version),
                        ListDateToStr(item.Remote.Date), item.LocalName});
    }
    if (found == 0) {
        // The menu item stays disabled until the program starts anew.
        const std::string latest = Settings().LatestVersionMsg.Get();
        ui().ShowStatus(latest);
        ui().ShowMessage(latest);
        return;
    }

    const std::optional<std::vector<bool>> checked = ui().ConfirmList(rows);
    CheckCancelled();
    if (!checked) {
        ui().SetCommandEnabled(true);
        return;
    }

    if (Download(Items, *checked) == 0) {
        ui().ShowStatus(kNothingDownloaded);
        ui().ShowMessage(kNothingDownloaded);
        ui().SetCommandEnabled(true);
        return;
    }

    // The program is never ended during a run or with its task unsaved. The
    // files stay under their temporary names; a later upgrade fetches them again.
    if (ui().RunActive()) {
        ui().ShowMessage(kUpgradeRunActiveMsg);
        ui().SetCommandEnabled(true);
        return;
    }
    ui().ShowStatus(kDoneText);
    ui().ShowSuccess(kDoneText, kSuccessCaption);
    const std::string saveError = ui().SaveCurrentTask();
    if (!saveError.empty()) throw std::runtime_error(saveError);
    const std::string script = WriteSelfDelBat(Items, FServices.ProgramDir,
                                               ProgramName(FServices.ProgramDir, FServices.Executable),
                                               FServices.ProgramPid);
    CheckCancelled();
    FServices.Processes->StartDetached({"/bin/sh", script});
    ui().EndProgram();
}

void TOnlineUpgrade::LanguageBranch(const std::string& List, std::vector<TUpdateList>& Items,
                                    std::vector<TUpdateList>& Languages, int& Found)
{
    if (!CheckLanguageUpdates(List, kUpdateProductKey, *FServices.Files, Languages, [this] { CheckCancelled(); }))
        return;
    const std::string wanted = LanguagePackName(Settings().Language.Get());
    for (TUpdateList& pack : Languages) {
        if (pack.LocalName != wanted) pack.NeedUpdate = false;
        if (!pack.NeedUpdate) continue;
        // No two records may name one file, or the later would undo the earlier.
        if (ClashesWith(Items, pack.LocalName)) {
            pack.NeedUpdate = false;
            continue;
        }
        try {
            pack.Size = ClampSize(FServices.Http->Head(pack.Remote.Url));
        } catch (const EHttpError&) {
            CheckCancelled();
            pack.NeedUpdate = false;
            continue;
        }
        ++Found;
        TUpdateList copy = pack;
        copy.Description += kLanguageSuffix;
        Items.push_back(std::move(copy));
    }
}

int TOnlineUpgrade::Download(std::vector<TUpdateList>& Items, const std::vector<bool>& Checked)
{
    TUpdateHttp& http = *FServices.Http;
    const std::string key = Settings().MakerPublicKey.Get();
    const std::string program = ProgramName(FServices.ProgramDir, FServices.Executable);
    const TFollowRedirects follow(http);
    int done = 0;
    size_t row = 0;
    try {
        for (TUpdateList& item : Items) {
            if (!item.NeedUpdate) continue;
            if (row < Checked.size() && Checked[row]) {
                std::string body;
                try {
                    body = http.Get(item.Remote.Url, UpdateBodyCap(item.Size), TUpdateFetch::File);
                } catch (const EHttpError& e) {
                    CheckCancelled();
                    throw std::runtime_error(kUpgradeDownloadFailedMsg + item.LocalName + " (" + e.what() + ")");
                }
                CheckCancelled();
                std::string signature;
                try {
                    signature = http.Get(item.Remote.Url + ".sig", kMaxSignatureBody, TUpdateFetch::File);
                } catch (const EHttpError& e) {
                    CheckCancelled();
                    throw std::runtime_error(kUpgradeBadSignatureMsg + item.LocalName + " (" + e.what() + ")");
                }
                CheckCancelled();
                if (!VerifyUpdateFile(key, item, body, signature))
                    throw std::runtime_error(kUpgradeBadSignatureMsg + item.LocalName);
                // A new file takes the permissions of the one it replaces; without
                // one only the running program's file may be started, so only it
                // is made executable.
                WriteFileBelow(FServices.ProgramDir, item.TempName, body, item.Remote.Date, LastLevel(item.LocalName),
                               item.LocalName == program ? 0755 : 0644);
                item.Downloaded = true;
                ++done;
            }
            ++row;
        }
    } catch (...) {
        // Nothing is replaced now: the files saved so far would only lie about.
        for (TUpdateList& item : Items) {
            if (!item.Downloaded) continue;
            RemoveFileBelow(FServices.ProgramDir, item.TempName);
            item.Downloaded = false;
        }
        throw;
    }
    return done;
}
