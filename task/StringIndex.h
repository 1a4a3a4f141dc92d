#pragma once
// A map from byte strings to item indexes (or a set of strings) that stays
// compact however many keys it holds: the keys are copied one after another
// into one buffer, and a flat table of 16-byte slots (hash, value, where the
// key lies) finds them with linear probing. A lookup touches one slot and,
// when the hash matches, the key's bytes; no key costs a node or an
// allocation of its own. Keys are never removed; the first value given for a
// key stays. Not locked: the owner guards it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStringIndex {
public:
    // Adds Key with Value when the index does not hold Key yet; false (and
    // the stored value kept) when it does. std::bad_alloc when it cannot grow.
    bool try_emplace(std::string_view Key, int32_t Value);
    // The value stored for Key; -1 when there is none.
    int32_t Find(std::string_view Key) const;
    bool Contains(std::string_view Key) const { return FindSlot(Key) != nullptr; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    // Room for Count keys without growing the table.
    void reserve(size_t Count);
    void clear();
    void swap(TStringIndex& Other) noexcept;

    // The hash the index uses (64 bits; the table keeps its low 32).
    static uint64_t Hash(std::string_view Key);

private:
    struct TSlot {
        uint32_t Hash;
        int32_t Value;
        uint32_t Offset;
        uint32_t Length; // kEmpty: the slot is free
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    const TSlot* FindSlot(std::string_view Key) const;
    void Grow(size_t Slots);
    static void Place(std::vector<TSlot>& Table, const TSlot& S);

    std::vector<TSlot> FSlots;
    std::string FKeys;
    size_t FSize = 0;
};
