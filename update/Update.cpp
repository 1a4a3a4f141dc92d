#include "update/Update.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/ContainedFile.h"
#include "platform/FileDates.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/Signature.h"
#include "text/StrLib.h"
#include "update/UpdateSections.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t Low16(int32_t v) { return static_cast<uint32_t>(v) & 0xFFFF; }

// Days from 1 January 1970 of a day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

// Day count of 1 January 1970 from 30 December 1899.
constexpr int64_t kUnixEpochDays = 25569;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysInMonth(int64_t y, int64_t m)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// A field text as a conversion failure shows it: long texts are cut.
std::string Shown(const std::string& text)
{
    return text.size() > kMaxListedText ? text.substr(0, kMaxListedText) + "..." : text;
}

// The text cut to at most n bytes, never inside a UTF-8 character.
std::string CutAtCharacter(std::string_view s, size_t n)
{
    if (s.size() <= n) return std::string(s);
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

bool NameByteAllowed(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '_' ||
           b == '-' || b == '/' || b >= 0x80;
}

// One word for the shell, whatever the text holds.
std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A listed name as a path below the script's working folder.
std::string ScriptName(const std::string& name) { return ShellQuote("./" + name); }

} // namespace

bool TProgramFolderFiles::Exists(const std::string& Name) const { return FileExists(FDir + SlashToBackslash(Name)); }

TFileVersion TProgramFolderFiles::Version(const std::string& Name) const
{
    return GetFileVersion(FDir + SlashToBackslash(Name));
}

TDateTime TProgramFolderFiles::Age(const std::string& Name) const { return FileAge(FDir + SlashToBackslash(Name)); }

std::string_view BetweenView(std::string_view S, std::string_view Open, std::string_view Close)
{
    if (Open.empty() || Close.empty()) return {};
    const size_t open = S.find(Open);
    const size_t close = S.find(Close);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    const size_t from = open + Open.size();
    if (close < from) return {};
    return S.substr(from, close - from);
}

std::string GetBetween(const std::string& S, const std::string& Open, const std::string& Close)
{
    return std::string(BetweenView(S, Open, Close));
}

bool ParseUpdateList(const std::string& List, const std::string& Key, std::vector<std::string>& Names)
{
    return ParseEntries(List, LowerAscii(Key), "", Names);
}

bool ParseUpdateItem(const std::string& List, const std::string& SectionKey, TFileVerInfo& Info)
{
    const std::string section = SectionOf(List, SectionKey);
    if (section.empty()) return false;
    ReadListedFields(FieldsOf(section), Info);
    return true;
}

std::string ParseUpdateDescription(const std::string& List, const std::string& SectionKey)
{
    return CutAtCharacter(FieldsOf(SectionOf(List, SectionKey)).Description, kMaxDescription);
}

bool CheckUpdates(const std::string& List, const std::string& Key, const TLocalFiles& Files,
                  std::vector<TUpdateList>& UpdateItems, const std::function<void()>& BetweenEntries)
{
    std::vector<std::string> names;
    try {
        ParseUpdateList(List, Key, names);
    } catch (const EConvertError&) {
        UpdateItems.clear();
        throw;
    }
    return CheckListedFiles(List, Key, names, Files, UpdateItems, BetweenEntries);
}

void StrToVersion(const std::string& Text, TFileVersion& Version)
{
    if (Text.empty()) return;
    if (Text.size() > kMaxListedText) throw EConvertError("'" + Shown(Text) + "' is not a valid version");
    std::string rest = Text;
    int32_t parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        const std::string part = dot == std::string::npos ? std::string() : rest.substr(0, dot);
        parts[i] = StrToInt(part);
        rest.erase(0, dot + 1);
    }
    parts[3] = StrToInt(rest);
    Version.MS = Low16(parts[0]) << 16 | Low16(parts[1]);
    Version.LS = Low16(parts[2]) << 16 | Low16(parts[3]);
}

TFileVerInfo GetLocalFileInfo(const TLocalFiles& Files, const std::string& FileName, const std::string& Url)
{
    TFileVerInfo info;
    if (Files.Exists(FileName)) {
        info.Version = Files.Version(FileName);
        info.Date = Files.Age(FileName);
    }
    info.Name = Cut(FileName, kVerInfoNameMax);
    info.Url = Cut(Url, kVerInfoUrlMax);
    return info;
}

bool VersionNewer(const TFileVersion& Local, const TFileVersion& Remote)
{
    if (Remote.MS != Local.MS) return Remote.MS > Local.MS;
    return Remote.LS > Local.LS;
}

bool NeedUpdate(const TFileVerInfo& Local, const TFileVerInfo& Remote)
{
    if (Local.Version.MS != 0) return VersionNewer(Local.Version, Remote.Version);
    return Local.Date < Remote.Date;
}

std::string VersionToStr(const TFileVersion& Version) { return VersionText(Version); }

TDateTime StrToListDate(const std::string& Text)
{
    const std::string s = TrimBlanks(Text);
    const auto bad = [&Text]() { return EConvertError("'" + Shown(Text) + "' is not a valid date"); };
    if (Text.size() > kMaxListedText) throw bad();
    if (s.size() < 8 || s.size() > 10 || (s[4] != '/' && s[4] != '-')) throw bad();
    const char sep = s[4];
    const size_t second = s.find(sep, 5);
    if (second == std::string::npos) throw bad();
    const std::string y = s.substr(0, 4), m = s.substr(5, second - 5), d = s.substr(second + 1);
    const auto number = [&bad](const std::string& part, size_t most) {
        if (part.empty() || part.size() > most) throw bad();
        int64_t v = 0;
        for (char c : part) {
            if (!IsDigit(c)) throw bad();
            v = v * 10 + (c - '0');
        }
        return v;
    };
    const int64_t year = number(y, 4), month = number(m, 2), day = number(d, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) throw bad();
    return static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixEpochDays);
}

std::string ListDateToStr(TDateTime Date)
{
    int64_t y, m, d;
    CivilFromDays(static_cast<int64_t>(std::floor(Date)) - kUnixEpochDays, y, m, d);
    return std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
}

std::string TempNameOf(const std::string& LocalName)
{
    if (LocalName.empty()) return "_";
    return LocalName.substr(0, LocalName.size() - 1) + "_";
}

bool UsableUpdateName(const std::string& Name)
{
    if (Name.empty() || Name.back() == '_' || Name == kSelfDelName) return false;
    for (char c : Name)
        if (!NameByteAllowed(static_cast<unsigned char>(c))) return false;
    size_t from = 0;
    while (true) {
        const size_t slash = Name.find('/', from);
        const std::string level = Name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (level.empty() || level == "." || level == "..") return false;
        if (slash == std::string::npos) return true;
        from = slash + 1;
    }
}

std::vector<bool> UsableNames(const std::vector<std::string>& Names)
{
    std::vector<std::string> temps;
    temps.reserve(Names.size());
    for (const std::string& name : Names) temps.push_back(TempNameOf(name));
    // How often each text stands as a name and as a temporary name.
    std::unordered_map<std::string_view, size_t, TTextHash, std::equal_to<>> names, tempNames;
    for (size_t i = 0; i < Names.size(); ++i) {
        ++names[Names[i]];
        ++tempNames[temps[i]];
    }
    std::vector<bool> usable(Names.size());
    for (size_t i = 0; i < Names.size(); ++i) {
        if (!UsableUpdateName(Names[i])) continue;
        // A usable name never ends in "_", so it is never its own temporary name.
        const auto asName = names.find(temps[i]);
        const bool otherName = asName != names.end() && asName->second > 0;
        const bool otherTemp = tempNames.find(temps[i])->second > 1;
        usable[i] = !otherName && !otherTemp;
    }
    return usable;
}

std::string SlashToBackslash(const std::string& S)
{
    std::string out = S;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string SelfDelScriptText(const std::vector<TUpdateList>& UpdateItems, const std::string& ProgramDir,
                              const std::string& Program, int WaitPid)
{
    const std::string self = ScriptName(kSelfDelName);
    std::string s = "#!/bin/sh\n";
    s += "cd " + ShellQuote(NativePath(ProgramDir).string()) + " || exit 1\n";
    s += "n=0\n";
    s += "while kill -0 " + std::to_string(WaitPid) + " 2>/dev/null; do\n";
    s += "  n=$((n + 1))\n";
    s += "  if [ \"$n\" -gt " + std::to_string(kScriptWaitSeconds) + " ]; then rm -f " + self + "; exit 1; fi\n";
    s += "  sleep 1\n";
    s += "done\n";
    for (const TUpdateList& item : UpdateItems) {
        if (!item.Downloaded) continue;
        // mv would move the file into a folder of that name rather than replace it.
        s += "[ -d " + ScriptName(item.LocalName) + " ] || mv -f " + ScriptName(item.TempName) + " " +
             ScriptName(item.LocalName) + "\n";
    }
    s += "rm -f " + self + "\n";
    if (!Program.empty()) {
        // A link could lead anywhere; the renames above never make one.
        std::string test;
        for (size_t slash = Program.find('/'); slash != std::string::npos; slash = Program.find('/', slash + 1))
            test += "[ ! -L " + ScriptName(Program.substr(0, slash)) + " ] && ";
        const std::string program = ScriptName(Program);
        s += "if " + test + "[ ! -L " + program + " ] && [ -f " + program + " ]; then exec " + program +
             " </dev/null >/dev/null 2>&1; fi\n";
    }
    return s;
}

std::string WriteSelfDelBat(const std::vector<TUpdateList>& UpdateItems, const std::string& ProgramDir,
                            const std::string& Program, int WaitPid)
{
    WriteFileBelow(ProgramDir, kSelfDelName, SelfDelScriptText(UpdateItems, ProgramDir, Program, WaitPid), 0, "");
    return (NativePath(ProgramDir) / kSelfDelName).string();
}

std::string UpdateSignedMessage(const std::string& LocalName, const std::string& VersionText,
                                const std::string& DateText, const std::string& BodySha256Hex)
{
    std::string m = "Corvane update file 1\n";
    for (const std::string* field : {&LocalName, &VersionText, &DateText, &BodySha256Hex})
        m += std::to_string(field->size()) + ":" + *field + "\n";
    return m;
}

bool VerifyUpdateFile(const std::string& PublicKey, const TUpdateList& Item, const std::string& Body,
                      const std::string& SignatureText)
{
    std::string signature;
    if (!Base64Decode(SignatureText, signature)) return false;
    return VerifyEd25519(PublicKey,
                         UpdateSignedMessage(Item.LocalName, Item.ListedVersion, Item.ListedDate, Sha256Hex(Body)),
                         signature);
}

std::string SectionOf(const std::string& List, const std::string& SectionKey)
{
    const std::string k = LowerAscii(SectionKey);
    return GetBetween(List, "[" + k + "]", "[/" + k + "]");
}

namespace {

constexpr std::string_view kOpenTags[kSectionFieldCount] = {"<ver>", "<date>", "<url>", "<description>"};
constexpr std::string_view kCloseTags[kSectionFieldCount] = {"</ver>", "</date>", "</url>", "</description>"};

} // namespace

TSectionFields FieldsOf(std::string_view Section)
{
    std::string_view f[kSectionFieldCount];
    for (size_t i = 0; i < kSectionFieldCount; ++i) f[i] = BetweenView(Section, kOpenTags[i], kCloseTags[i]);
    return {f[0], f[1], f[2], f[3]};
}

void ReadListedFields(const TSectionFields& Fields, TFileVerInfo& Info)
{
    TFileVersion version;
    StrToVersion(std::string(Fields.Version), version);
    const TDateTime date = StrToListDate(std::string(Fields.Date));
    Info.Version = version;
    Info.Date = date;
    Info.Url = std::string(Fields.Url.substr(0, kVerInfoUrlMax));
}

TListSections::TListSections(const std::string& List, const std::vector<std::string>& SectionKeys) : FList(List)
{
    size_t longest = 0;
    for (const std::string& key : SectionKeys) {
        const std::string k = LowerAscii(key);
        if (k.find_first_of("[]") != std::string::npos) {
            FTags[k] = {FList.find("[" + k + "]"), FList.find("[/" + k + "]")};
            continue;
        }
        FTags.emplace(k, TTags{});
        longest = std::max(longest, k.size());
    }
    if (FTags.empty()) return;

    // A tag "[key]" of a key without brackets is a "[" and the next "]" with no
    // bracket between them; the first such pair with the key's text between is
    // the key's first tag.
    const auto note = [this](std::string_view inner, size_t at, bool close) {
        const auto found = FTags.find(inner);
        if (found == FTags.end()) return;
        size_t& first = close ? found->second.Close : found->second.Open;
        if (first == std::string::npos) first = at;
    };
    size_t open = std::string::npos;
    for (size_t at = FList.find_first_of("[]"); at != std::string::npos; at = FList.find_first_of("[]", at + 1)) {
        if (FList[at] == '[') {
            open = at;
            continue;
        }
        if (open == std::string::npos) continue;
        const std::string_view inner = FList.substr(open + 1, at - open - 1);
        const size_t tag = open;
        open = std::string::npos;
        if (inner.size() > longest + 1) continue;
        note(inner, tag, false);
        if (!inner.empty() && inner.front() == '/') note(inner.substr(1), tag, true);
    }

    for (size_t at = FList.find('<'); at != std::string::npos; at = FList.find('<', at + 1)) {
        const std::string_view rest = FList.substr(at);
        for (size_t f = 0; f < kSectionFieldCount; ++f) {
            if (rest.starts_with(kOpenTags[f])) FOpens[f].push_back(at);
            if (rest.starts_with(kCloseTags[f])) FCloses[f].push_back(at);
        }
    }
}

std::string_view TListSections::Section(const std::string& SectionKey) const
{
    const std::string k = LowerAscii(SectionKey);
    const TTags& tags = FTags.at(k);
    if (tags.Open == std::string::npos || tags.Close == std::string::npos) return {};
    const size_t from = tags.Open + k.size() + 2;
    if (tags.Close < from) return {};
    return FList.substr(from, tags.Close - from);
}

std::string_view TListSections::Field(std::string_view Section, TSectionField Field) const
{
    const size_t f = static_cast<size_t>(Field);
    const size_t from = static_cast<size_t>(Section.data() - FList.data());
    const size_t to = from + Section.size();
    // The first tag that lies wholly inside the section, as an offset in it.
    const auto first = [from, to](const std::vector<size_t>& at, size_t length) {
        const auto it = std::lower_bound(at.begin(), at.end(), from);
        return it != at.end() && *it + length <= to ? *it - from : std::string_view::npos;
    };
    const size_t open = first(FOpens[f], kOpenTags[f].size());
    const size_t close = first(FCloses[f], kCloseTags[f].size());
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    const size_t start = open + kOpenTags[f].size();
    if (close < start) return {};
    return Section.substr(start, close - start);
}

TSectionFields TListSections::Fields(std::string_view Section) const
{
    return {Field(Section, TSectionField::Version), Field(Section, TSectionField::Date),
            Field(Section, TSectionField::Url), Field(Section, TSectionField::Description)};
}

bool ParseEntries(const std::string& List, const std::string& Tag, const std::string& Prefix,
                  std::vector<std::string>& Names)
{
    Names.clear();
    const std::string_view block = BetweenView(List, "[updatelist]", "[/updatelist]");
    const std::string_view rest = BetweenView(block, "<" + Tag + ">", "</" + Tag + ">");
    const auto add = [&Names, &Prefix](std::string_view entry) {
        if (Names.size() == kMaxListedFiles) {
            Names.clear();
            throw EConvertError(kTooManyListedFilesMsg + std::to_string(kMaxListedFiles) + "个");
        }
        Names.push_back(Prefix + std::string(entry));
    };
    size_t from = 0;
    for (size_t comma; (comma = rest.find(',', from)) != std::string_view::npos; from = comma + 1)
        add(rest.substr(from, comma - from));
    if (from < rest.size()) add(rest.substr(from));
    return !Names.empty();
}

bool CheckListedFiles(const std::string& List, const std::string& Key, const std::vector<std::string>& Names,
                      const TLocalFiles& Files, std::vector<TUpdateList>& Items,
                      const std::function<void()>& BetweenEntries)
{
    Items.assign(Names.size(), TUpdateList{});
    const std::vector<bool> usable = UsableNames(Names);
    // Only usable names are looked up, in the list as on disk.
    std::vector<std::string> keys;
    for (size_t i = 0; i < Names.size(); ++i)
        if (usable[i]) keys.push_back(Key + "/" + Cut(Names[i], kVerInfoNameMax));
    const TListSections sections(List, keys);
    bool result = false;
    for (size_t i = 0; i < Names.size(); ++i) {
        if (BetweenEntries) BetweenEntries();
        TUpdateList& item = Items[i];
        const std::string& name = Names[i];
        item.LocalName = name;
        item.Usable = usable[i];
        if (!item.Usable) {
            // An unusable name could point anywhere: it is not looked up on disk.
            item.Local.Name = Cut(name, kVerInfoNameMax);
            item.Local.Url = Cut(name, kVerInfoUrlMax);
            continue;
        }
        item.Local = GetLocalFileInfo(Files, name, name);
        const std::string_view section = sections.Section(Key + "/" + item.Local.Name);
        if (section.empty()) continue;
        const TSectionFields fields = sections.Fields(section);
        ReadListedFields(fields, item.Remote);
        item.ListedVersion = fields.Version;
        item.ListedDate = fields.Date;
        item.Description = CutAtCharacter(fields.Description, kMaxDescription);
        if (NeedUpdate(item.Local, item.Remote)) {
            item.TempName = TempNameOf(name);
            item.NeedUpdate = true;
            result = true;
        }
    }
    return result;
}
