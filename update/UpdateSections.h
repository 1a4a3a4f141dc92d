#pragma once
// The parts of the update list reader that the program's files and the
// language packs share.
#include <string>
#include <vector>

#include "update/Update.h"

// The section of SectionKey (in lower case) in the whole list.
std::string SectionOf(const std::string& List, const std::string& SectionKey);
// Names := the entries of the product block's list tagged <Tag>...</Tag>
// (Tag in lower case), each with Prefix in front; true when there is one.
bool ParseEntries(const std::string& List, const std::string& Tag, const std::string& Prefix,
                  std::vector<std::string>& Names);
// Fills Items with one record per name and flags the usable ones whose local
// copy is older than the listed file; true when one is flagged.
bool CheckListedFiles(const std::string& List, const std::string& Key, const std::vector<std::string>& Names,
                      const TLocalFiles& Files, std::vector<TUpdateList>& Items);
