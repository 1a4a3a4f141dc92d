// Update list reader: any text is read without crashing, hanging or reading
// outside it; a malformed section or too long a list raises EConvertError and
// nothing else. Only usable names are ever flagged, each record holds what the
// section readers give for its entry, and the script written for the flagged
// records keeps each of their names one quoted word and starts nothing but the
// running program.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/MultilangUnit.h"
#include "update/Update.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// Local files made up from the name: some exist, with versions and dates.
class TMadeUpFiles : public TLocalFiles {
public:
    bool Exists(const std::string& Name) const override { return Name.size() % 2 == 0; }
    TFileVersion Version(const std::string& Name) const override
    {
        return Name.size() % 4 == 0 ? MakeFileVersion(1, static_cast<uint16_t>(Name.size()), 0, 0) : TFileVersion{};
    }
    TDateTime Age(const std::string& Name) const override { return 40000.0 + static_cast<double>(Name.size()); }
};

// Each record as the readers of one section give it.
void CheckSections(const std::string& list, const std::vector<TUpdateList>& items)
{
    for (const TUpdateList& i : items) {
        if (!i.Usable) continue;
        const std::string key = "Corvane/" + i.Local.Name;
        TFileVerInfo remote;
        const bool listed = ParseUpdateItem(list, key, remote);
        Check(remote.Url == i.Remote.Url && remote.Version == i.Remote.Version && remote.Date == i.Remote.Date);
        Check(!listed || ParseUpdateDescription(list, key) == i.Description);
        Check(listed || (!i.NeedUpdate && i.Description.empty()));
    }
}

void CheckItems(const std::vector<TUpdateList>& items)
{
    for (const TUpdateList& i : items) {
        Check(i.Local.Name.size() <= kVerInfoNameMax && i.Remote.Url.size() <= kVerInfoUrlMax);
        Check(i.Description.size() <= kMaxDescription && i.ListedVersion.size() <= kMaxListedText &&
              i.ListedDate.size() <= kMaxListedText);
        if (!i.NeedUpdate) continue;
        Check(i.Usable && UsableUpdateName(i.LocalName));
        Check(i.TempName == TempNameOf(i.LocalName) && i.TempName != i.LocalName);
        Check(i.LocalName.find('\'') == std::string::npos && i.LocalName.find('\n') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string list(reinterpret_cast<const char*>(data), size);
    const TMadeUpFiles files;

    std::vector<std::string> names;
    try {
        const bool any = ParseUpdateList(list, "Corvane", names);
        Check(any == !names.empty() && names.size() <= kMaxListedFiles);
    } catch (const EConvertError&) {
        Check(names.empty());
    }
    const std::vector<bool> usable = UsableNames(names);
    Check(usable.size() == names.size());

    std::vector<TUpdateList> items;
    try {
        CheckUpdates(list, "Corvane", files, items);
        Check(items.size() == names.size());
        CheckItems(items);
        CheckSections(list, items);
        for (TUpdateList& i : items) i.Downloaded = i.NeedUpdate;
        const std::string script = SelfDelScriptText(items, "\\opt\\corvane\\", "corvane", 1234);
        Check(script.rfind("#!/bin/sh\ncd '/opt/corvane/' || exit 1\n", 0) == 0);
        // The one start is the last line's, of the program given.
        const std::string start = "then exec './corvane' </dev/null >/dev/null 2>&1; fi\n";
        Check(script.size() > start.size() && script.compare(script.size() - start.size(), start.size(), start) == 0);
        Check(script.find("exec ") == script.rfind("exec "));
    } catch (const EConvertError&) {
    }

    std::vector<TUpdateList> packs;
    try {
        CheckLanguageUpdates(list, "Corvane", files, packs);
        CheckItems(packs);
        for (const TUpdateList& p : packs) Check(p.LocalName.rfind("Language/", 0) == 0);
    } catch (const EConvertError&) {
    }

    // The markers of the list, taken from the input itself.
    const size_t third = list.size() / 3;
    const std::string between = GetBetween(list, list.substr(0, third), list.substr(third, third));
    Check(between.size() <= list.size());
    return 0;
}
