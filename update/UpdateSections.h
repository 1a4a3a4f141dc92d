#pragma once
// The parts of the update list reader that the program's files and the
// language packs share.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/Update.h"

// Hashes texts of any string type alike, so a map keyed by std::string is
// searched with a std::string_view.
struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The text of S between the first Open and the first Close, as GetBetween.
std::string_view BetweenView(std::string_view S, std::string_view Open, std::string_view Close);
// The section of SectionKey (in lower case) in the whole list.
std::string SectionOf(const std::string& List, const std::string& SectionKey);

// The four fields of a listed file's section.
enum class TSectionField { Version, Date, Url, Description };
constexpr size_t kSectionFieldCount = 4;
struct TSectionFields {
    std::string_view Version, Date, Url, Description;
};
// The fields of a section text, each the text between its first tags.
TSectionFields FieldsOf(std::string_view Section);
// Info's Version, Date and Url from the fields, as ParseUpdateItem reads them.
// Raises EConvertError; Info is untouched then.
void ReadListedFields(const TSectionFields& Fields, TFileVerInfo& Info);

// The sections of a set of keys, and the fields inside them, found with one
// pass over the list for the section tags and one for the field tags, so that
// a list of many entries costs about its length rather than its length per
// entry. Every text it gives is the one SectionOf and FieldsOf give; all of
// them point into List, which must outlive this.
class TListSections {
public:
    TListSections(const std::string& List, const std::vector<std::string>& SectionKeys);
    // SectionKey must be one of those given.
    std::string_view Section(const std::string& SectionKey) const;
    // Section must be a text that Section() gave.
    TSectionFields Fields(std::string_view Section) const;

private:
    struct TTags {
        size_t Open = std::string::npos;  // the first "[key]"
        size_t Close = std::string::npos; // the first "[/key]"
    };
    std::string_view Field(std::string_view Section, TSectionField Field) const;

    std::string_view FList;
    // By key in lower case. Keys that hold a bracket are searched on their own.
    std::unordered_map<std::string, TTags, TTextHash, std::equal_to<>> FTags;
    // Where each field's opening and closing tags stand, in order.
    std::array<std::vector<size_t>, kSectionFieldCount> FOpens, FCloses;
};

// Names := the entries of the product block's list tagged <Tag>...</Tag>
// (Tag in lower case), each with Prefix in front; true when there is one.
// Raises EConvertError beyond kMaxListedFiles entries.
bool ParseEntries(const std::string& List, const std::string& Tag, const std::string& Prefix,
                  std::vector<std::string>& Names);
// Fills Items with one record per name and flags the usable ones whose local
// copy is older than the listed file; true when one is flagged. Calls
// BetweenEntries (when given) before each name.
bool CheckListedFiles(const std::string& List, const std::string& Key, const std::vector<std::string>& Names,
                      const TLocalFiles& Files, std::vector<TUpdateList>& Items,
                      const std::function<void()>& BetweenEntries);
