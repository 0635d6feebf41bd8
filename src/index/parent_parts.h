#pragma once

// The parent parts of the paths that a cache file holds, pooled once per folder as the reader
// parses the entries (cache_reader.cpp). Header-only: the reader asks once per entry.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "index/file_table.h"

namespace bf::cache {

// A fast 64-bit hash of a stretch of bytes; equal hashes are confirmed against the text.
inline std::uint64_t hashBytes(const unsigned char* p, std::size_t size) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = size * kMul;
    auto mix = [&](std::uint64_t word) {
        h = (h ^ word) * kMul;
        h ^= h >> 29;
    };
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, size);
    mix(tail ^ (std::uint64_t{size} << 56));
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

// The parent parts already in the table's pool, found by a hash of their text, so that each
// folder's path is pooled once. Entries of one folder tend to follow each other, so the part of
// the previous entry is tried before any hashing.
class ParentParts {
public:
    // The pooled copy of the `length` UTF-16 units at `units`, stored now if it is new. False
    // when the pool is full.
    bool find(TFileIDs& table, const unsigned char* units, std::uint32_t length, TextRef& ref) {
        if (length == 0) {
            ref = TextRef{};
            return true;
        }
        if (sameText(table, m_previous, units, length)) {
            ref = m_previous;
            return true;
        }
        const std::uint64_t hash = hashBytes(units, std::size_t{length} * 2);
        if (2 * (m_used + 1) > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash & mask;
        for (; m_slots[i].ref.length != 0; i = (i + 1) & mask) {
            if (m_slots[i].hash == hash && sameText(table, m_slots[i].ref, units, length)) {
                ref = m_previous = m_slots[i].ref;
                return true;
            }
        }
        // The bytes lie at an even offset of an aligned buffer: they are char16_t units.
        if (!table.storeText({reinterpret_cast<const char16_t*>(units), length}, ref)) return false;
        m_slots[i] = {hash, ref};
        ++m_used;
        m_previous = ref;
        return true;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        TextRef ref;  // length 0: a free slot (empty parts are never looked up)
    };

    static bool sameText(const TFileIDs& table, TextRef ref, const unsigned char* units,
                         std::uint32_t length) {
        return ref.length == length &&
               std::memcmp(table.text(ref).data(), units, std::size_t{length} * 2) == 0;
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(1024, m_slots.size() * 2));
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.ref.length == 0) continue;
            std::size_t i = slot.hash & mask;
            while (m_slots[i].ref.length != 0) i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
    TextRef m_previous;
};

}  // namespace bf::cache
