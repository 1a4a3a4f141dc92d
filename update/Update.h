#pragma once
// The update list, file versions and the replacement script of the online
// upgrade. The update list is a text that the maker publishes:
//
//   [updatelist]<corvane>bin/corvane,Language/x.ini</corvane>[/updatelist]
//   [corvane/bin/corvane]<ver>1.2.0.0</ver><date>2025/3/1</date>
//   <url>http://host/corvane</url><description>Corvane</description>[/corvane/bin/corvane]
//
// Positions inside the list are full width: a list of any length is read.
// Listed names are relative to the program folder (the executable's folder).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/FileVersion.h"
// EConvertError: a version or date text of the list that cannot be read.
#include "task/SettingsInput.h"

constexpr size_t kVerInfoNameMax = 63;
constexpr size_t kVerInfoUrlMax = 255;
// Entries of one file list (the program's files, or the language packs) beyond
// which the list is refused: a real list names a few dozen files, and each
// entry costs a record.
constexpr size_t kMaxListedFiles = 1024;
// The message of that refusal (an EConvertError), followed by the limit.
inline constexpr const char* kTooManyListedFilesMsg = "升级信息文件列出的文件太多，最多只能有";
// The longest <ver> or <date> text that is read: each record keeps both texts
// (the maker's signature covers them), and padding (leading zeros, blanks)
// must not make them large.
constexpr size_t kMaxListedText = 64;
// A record's Description is cut to this many bytes (a row caption), at the
// start of a UTF-8 character.
constexpr size_t kMaxDescription = 1024;

// What is known of one file.
struct TFileVerInfo {
    std::string Name;  // the local file's name as listed, at most kVerInfoNameMax bytes
    TFileVersion Version;
    TDateTime Date = 0; // 0 when none
    std::string Url;   // a listed file's download address, at most kVerInfoUrlMax bytes
};

// One listed file.
struct TUpdateList {
    std::string LocalName;   // the entry as listed; "/" separates folders
    std::string TempName;    // where the new file is downloaded (flagged records only)
    std::string Description; // the row's caption in the confirmation list
    int32_t Size = 0;        // the length that HEAD announced
    TFileVerInfo Local;
    TFileVerInfo Remote;
    // The section's <ver> and <date> texts as listed: the maker's signature covers them.
    std::string ListedVersion;
    std::string ListedDate;
    bool Usable = false;     // the name passed UsableNames; only such records are flagged
    bool NeedUpdate = false; // offered for update
    bool Downloaded = false; // the new file is saved under TempName
};

// Where listed names find their local files.
class TLocalFiles {
public:
    virtual ~TLocalFiles() = default;
    virtual bool Exists(const std::string& Name) const = 0;
    virtual TFileVersion Version(const std::string& Name) const = 0;
    // Last-write time in local time, to the even second.
    virtual TDateTime Age(const std::string& Name) const = 0;
};

// The files below the program folder (a local path text ending in "\").
class TProgramFolderFiles : public TLocalFiles {
public:
    explicit TProgramFolderFiles(std::string ProgramDir) : FDir(std::move(ProgramDir)) {}
    bool Exists(const std::string& Name) const override;
    TFileVersion Version(const std::string& Name) const override;
    TDateTime Age(const std::string& Name) const override;

private:
    std::string FDir;
};

// The text of S between the first Open and the first Close (searched from the
// start of S); empty when either is missing or Close begins before the text.
std::string GetBetween(const std::string& S, const std::string& Open, const std::string& Close);
// The entries of the key's file list, in order; true when there is one.
// Raises EConvertError when it holds more than kMaxListedFiles.
bool ParseUpdateList(const std::string& List, const std::string& Key, std::vector<std::string>& Names);
// Reads the section's version, date and address into Info; false (Info
// untouched) when the section is missing or empty. Raises EConvertError.
bool ParseUpdateItem(const std::string& List, const std::string& SectionKey, TFileVerInfo& Info);
// The section's description, cut to kMaxDescription bytes.
std::string ParseUpdateDescription(const std::string& List, const std::string& SectionKey);
// Fills UpdateItems with one record per entry of the key's file list and flags
// each usable one whose local copy is older; true when one is flagged. Raises
// EConvertError for a section
// that cannot be read, and for a list of more than kMaxListedFiles entries
// (UpdateItems then empty). BetweenEntries, when given, is called before each
// entry: whatever it throws ends the check.
bool CheckUpdates(const std::string& List, const std::string& Key, const TLocalFiles& Files,
                  std::vector<TUpdateList>& UpdateItems, const std::function<void()>& BetweenEntries = {});

// Reads "a.b.c.d" (each part a whole number, its low 16 bits kept); an empty
// Text leaves Version unchanged. Raises EConvertError, also for a text longer
// than kMaxListedText.
void StrToVersion(const std::string& Text, TFileVersion& Version);
TFileVerInfo GetLocalFileInfo(const TLocalFiles& Files, const std::string& FileName, const std::string& Url);
bool VersionNewer(const TFileVersion& Local, const TFileVersion& Remote);
// The local version decides when it begins with something other than 0.0;
// otherwise the dates do.
bool NeedUpdate(const TFileVerInfo& Local, const TFileVerInfo& Remote);
// "a.b.c.d" as the confirmation list shows it.
std::string VersionToStr(const TFileVersion& Version);

// A list date "yyyy/M/d" or "yyyy-M-d" (blanks around it ignored) as a whole
// day; raises EConvertError, also for a text longer than kMaxListedText.
TDateTime StrToListDate(const std::string& Text);
// "yyyy/M/d" of the day of Date.
std::string ListDateToStr(TDateTime Date);

// The replacement script's name in the program folder.
constexpr const char* kSelfDelName = "Self_del.bat";
// The script's checks for the old program's end, one a second.
constexpr int kScriptWaitSeconds = 300;

// The temporary name: LocalName without its last byte, then "_".
std::string TempNameOf(const std::string& LocalName);
// The rules for one name: only letters, digits, ".", "_", "-", "/" and bytes
// 0x80-0xFF; every level non-empty and neither "." nor ".."; not ending in "_";
// not the script's name.
bool UsableUpdateName(const std::string& Name);
// UsableUpdateName for each name, and no temporary name equal to another
// name's local or temporary name. Takes time in proportion to the names.
std::vector<bool> UsableNames(const std::vector<std::string>& Names);

std::string SlashToBackslash(const std::string& S);
// The script that, once the process WaitPid has ended, renames each
// downloaded record's TempName over its LocalName in ProgramDir (a local path
// text), deletes itself and starts Program again. Program is the running
// program's own file, as a name below ProgramDir with "/" between its levels
// ("" starts nothing); no name of the list is ever started. The script starts
// it only when neither it nor a folder on its way below ProgramDir is a
// symbolic link, and only after its new version replaced it (when it was
// downloaded) or the rename left it as it was.
std::string SelfDelScriptText(const std::vector<TUpdateList>& UpdateItems, const std::string& ProgramDir,
                              const std::string& Program, int WaitPid);
// Writes that script as kSelfDelName in ProgramDir; gives its native path.
// Raises EInOutError.
std::string WriteSelfDelBat(const std::vector<TUpdateList>& UpdateItems, const std::string& ProgramDir,
                            const std::string& Program, int WaitPid);

// What the maker signs for one listed file: its LocalName, the listed version
// and date texts and the SHA-256 of its body, each framed by its length.
std::string UpdateSignedMessage(const std::string& LocalName, const std::string& VersionText,
                                const std::string& DateText, const std::string& BodySha256Hex);
// Whether SignatureText (the base64 ".sig" file) is the maker's signature of
// Body as the record's file.
bool VerifyUpdateFile(const std::string& PublicKey, const TUpdateList& Item, const std::string& Body,
                      const std::string& SignatureText);
