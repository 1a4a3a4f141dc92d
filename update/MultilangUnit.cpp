#include "update/MultilangUnit.h"

#include "text/StrLib.h"
#include "update/UpdateSections.h"

bool ParseLanguageList(const std::string& List, const std::string& Key, std::vector<std::string>& Names)
{
    // A key "Corvane" gives the tag "corvane/language".
    return ParseEntries(List, LowerAscii(Key + "/Language"), "Language/", Names);
}

std::string ParseLanguageDescription(const std::string& List, const std::string& SectionKey)
{
    return ParseUpdateDescription(List, SectionKey);
}

bool CheckLanguageUpdates(const std::string& List, const std::string& Key, const TLocalFiles& Files,
                          std::vector<TUpdateList>& LanguageItems, const std::function<void()>& BetweenEntries)
{
    std::vector<std::string> names;
    try {
        ParseLanguageList(List, Key, names);
    } catch (const EConvertError&) {
        // Emptied before the error goes on, so a caller that catches it finds no items left from
        // an earlier check.
        LanguageItems.clear();
        throw;
    }
    return CheckListedFiles(List, Key, names, Files, LanguageItems, BetweenEntries);
}

std::string LanguagePackName(const std::string& Language) { return "Language/" + Language + ".ini"; }
