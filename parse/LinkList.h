#pragma once
// The list of absolute addresses that the link passes of one page collect, in
// the order found. Lookups are hashed, so a page with many links costs no more
// than one pass over them. Used by the parse thread alone.
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

class TLinkList {
public:
    // Appends Url when the list does not hold it yet (exact comparison);
    // false when it was already there.
    bool Add(const std::string& Url)
    {
        if (!FSeen.insert(Url).second) return false;
        FItems.push_back(Url);
        return true;
    }
    bool Contains(const std::string& Url) const { return FSeen.count(Url) != 0; }
    size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    const std::string& operator[](size_t Index) const { return FItems[Index]; }
    const std::vector<std::string>& Items() const { return FItems; }
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }
    void Clear()
    {
        FItems.clear();
        FSeen.clear();
    }

private:
    std::vector<std::string> FItems;
    std::unordered_set<std::string> FSeen;
};
