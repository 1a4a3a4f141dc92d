#pragma once
// The program's global options with their built-in defaults. Nothing stores
// them: every start of the program begins with these values. The main thread
// writes them (the settings dialogs, the online upgrade for HomeUrl); the
// download and parse threads read them without the task lock, so every number
// and flag is atomic and each text is replaced and read whole.
#include <atomic>
#include <mutex>
#include <string>

// Values of Filetype and TTask::FFiletype.
enum TFiletype : int { ftPagesOnly = 0, ftPagesAndPictures = 1, ftEverything = -1 };
// Values of PageLink and TTask::FPageLink.
enum TPageLink : int { plSite = 0, plHost = 1, plDirectory = 2 };

// A text setting that one thread replaces while others read it: readers always
// get the old or the new text whole.
class TTextSetting {
public:
    explicit TTextSetting(std::string value) : FValue(std::move(value)) {}
    std::string Get() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FValue;
    }
    void Set(std::string value)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FValue.swap(value);
    }

private:
    mutable std::mutex FMutex;
    std::string FValue;
};

struct TSettings {
    TTextSetting TaskFileExt{".crv"};
    std::atomic<int> Level{-1};
    std::atomic<int> NumOfThread{10};
    std::atomic<int> Filetype{ftPagesAndPictures};
    std::atomic<int> PageLink{plHost};
    std::atomic<bool> PicAnyWhere{false};
    std::atomic<bool> SysCookies{true};
    std::atomic<bool> RefuseCookiesUrl{true};
    TTextSetting CookiesUrl{"cookies.asp?"};
    std::atomic<bool> NoStatic{true};
    std::atomic<bool> NoError{true};
    std::atomic<bool> AutoUpdate{true};
    TTextSetting HomeUrl{"http://update.corvane.invalid"};
    TTextSetting Language{""};
    TTextSetting LatestVersionMsg{"已是最新版本，无需升级。"};
    // The second update server, tried when HomeUrl fails.
    TTextSetting FallbackHomeUrl{"http://update2.corvane.invalid"};
    // The maker's Ed25519 public key (base64) that every downloaded update file must verify against.
    TTextSetting MakerPublicKey{"Llx9+FYqwrAkK6uRGPj/FEGcIegtFz7Muog2psfO5xI="};
};

// The one set of settings of the program.
TSettings& Settings();

// Puts every setting back to its default (tests use this between cases).
void ResetSettings();
