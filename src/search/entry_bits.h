#pragma once

// One bit per table entry, for the search's answers per entry: the names are tested in table
// order, where they lie side by side in memory, and the walk over a sort order then only reads
// the bits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bf {

class EntryBits {
public:
    explicit EntryBits(std::uint32_t entries) : m_words((std::size_t{entries} + 63) / 64, 0) {}
    void set(std::uint32_t entry) { m_words[entry / 64] |= std::uint64_t{1} << (entry % 64); }
    void clear(std::uint32_t entry) { m_words[entry / 64] &= ~(std::uint64_t{1} << (entry % 64)); }
    bool test(std::uint32_t entry) const { return (m_words[entry / 64] >> (entry % 64)) & 1u; }

private:
    // Two threads may fill the bits of one table at once as long as their ranges of entries
    // meet at a multiple of 64: then they never write the same word.
    std::vector<std::uint64_t> m_words;
};

}  // namespace bf
