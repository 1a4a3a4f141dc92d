/*
 * Keeps byte-string keys back to back in FKeys and finds them through a table of slots that hold
 * offsets into it, so the two must change together. Adding a key looks it up first, grows the
 * table if needed, appends the bytes and places the slot last. The table's size is zero or a power
 * of two, which the index masks rely on.
 */
#include "task/StringIndex.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The table is at most half full, so a probe ends after a few slots.
constexpr size_t kMinSlots = 16;

uint64_t Load64(const char* P)
{
    uint64_t v;
    std::memcpy(&v, P, sizeof v);
    return v;
}

uint64_t Mix(uint64_t A, uint64_t B)
{
    const __uint128_t r = static_cast<__uint128_t>(A) * B;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

} // namespace

uint64_t TStringIndex::Hash(std::string_view Key)
{
    constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull;
    // The length seeds the hash because keys that differ only in trailing zero bytes can leave the
    // same tail. A 20-byte key takes two rounds and leaves a 4-byte tail.
    uint64_t h = k0 ^ Key.size();
    const char* p = Key.data();
    size_t n = Key.size();
    for (; n >= 8; p += 8, n -= 8) h = Mix(h ^ Load64(p), k1);
    uint64_t tail = 0;
    if (n > 0) std::memcpy(&tail, p, n);
    return Mix(h ^ tail, k1 ^ (n << 1));
}

const TStringIndex::TSlot* TStringIndex::FindSlot(std::string_view Key) const
{
    if (FSlots.empty()) return nullptr;
    const auto h = static_cast<uint32_t>(Hash(Key));
    const size_t mask = FSlots.size() - 1;
    // Nothing but a free slot or a match ends this loop, so the table must never fill up.
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const TSlot& s = FSlots[i];
        if (s.Length == kEmpty) return nullptr;
        if (s.Hash == h && s.Length == Key.size() && std::memcmp(FKeys.data() + s.Offset, Key.data(), Key.size()) == 0)
            return &s;
    }
}

int32_t TStringIndex::Find(std::string_view Key) const
{
    const TSlot* s = FindSlot(Key);
    return s ? s->Value : -1;
}

// Does not look for an equal key: the caller has made sure there is none and that a slot is free.
void TStringIndex::Place(std::vector<TSlot>& Table, const TSlot& S)
{
    const size_t mask = Table.size() - 1;
    size_t i = S.Hash & mask;
    while (Table[i].Length != kEmpty) i = (i + 1) & mask;
    Table[i] = S;
}

void TStringIndex::Grow(size_t Slots)
{
    // Built aside, so a failed allocation leaves the old table whole. Offsets stay valid because
    // FKeys is not touched.
    std::vector<TSlot> table(Slots, TSlot{0, 0, 0, kEmpty});
    for (const TSlot& s : FSlots)
        if (s.Length != kEmpty) Place(table, s);
    FSlots.swap(table);
}

bool TStringIndex::try_emplace(std::string_view Key, int32_t Value)
{
    if (FindSlot(Key)) return false;
    // Offsets are 32 bits: past them the index is as full as memory.
    if (Key.size() >= kEmpty || FKeys.size() + Key.size() > 0xFFFFFFFFull) throw std::bad_alloc();
    // The ninth key gives 18 > 16 and doubles the table to 32. Growing and appending may throw, so
    // both come before the slot is placed.
    if ((FSize + 1) * 2 > FSlots.size()) Grow(FSlots.empty() ? kMinSlots : FSlots.size() * 2);
    const auto offset = static_cast<uint32_t>(FKeys.size());
    FKeys.append(Key);
    Place(FSlots, TSlot{static_cast<uint32_t>(Hash(Key)), Value, offset, static_cast<uint32_t>(Key.size())});
    ++FSize;
    return true;
}

void TStringIndex::reserve(size_t Count)
{
    // Doubling keeps the power of two: 20 keys need 40 slots, so 16 becomes 64.
    size_t slots = FSlots.empty() ? kMinSlots : FSlots.size();
    while (slots < Count * 2) slots *= 2;
    if (slots != FSlots.size()) Grow(slots);
}

void TStringIndex::clear()
{
    // A small table is kept for the next use; a large one is given back.
    constexpr size_t kKeepSlots = 4096;
    if (FSlots.size() <= kKeepSlots)
        std::fill(FSlots.begin(), FSlots.end(), TSlot{0, 0, 0, kEmpty});
    else
        std::vector<TSlot>().swap(FSlots);
    // clear() alone would keep the buffer's capacity, so one above 262144 bytes is swapped away.
    if (FKeys.capacity() > kKeepSlots * 64) std::string().swap(FKeys);
    FKeys.clear();
    FSize = 0;
}

void TStringIndex::swap(TStringIndex& Other) noexcept
{
    FSlots.swap(Other.FSlots);
    FKeys.swap(Other.FKeys);
    std::swap(FSize, Other.FSize);
}
