#pragma once
// Language packs in the update list: files "Language/<name>.ini" below the
// program folder, listed in the product block between <corvane/language> and
// </corvane/language>, each with a section like any listed file.
#include <string>
#include <vector>

#include "update/Update.h"

// The language list's entries, each prefixed with "Language/"; true when there
// is one. Raises EConvertError beyond kMaxListedFiles entries.
bool ParseLanguageList(const std::string& List, const std::string& Key, std::vector<std::string>& Names);
std::string ParseLanguageDescription(const std::string& List, const std::string& SectionKey);
// CheckUpdates for the language list, filling LanguageItems (no record is the
// program).
bool CheckLanguageUpdates(const std::string& List, const std::string& Key, const TLocalFiles& Files,
                          std::vector<TUpdateList>& LanguageItems, const std::function<void()>& BetweenEntries = {});
// The local name of the pack of a language: "Language/" + Language + ".ini".
std::string LanguagePackName(const std::string& Language);
