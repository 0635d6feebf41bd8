#pragma once

// Which file records are in use, one bit per record, with the search the device rule needs:
// the nearest in-use record at or below a number. Free stretches are skipped 64 records at a
// time, so a scan that walks down a mostly free $MFT stays linear in words, not in records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bf::platform {

class RecordBitmap {
public:
    RecordBitmap() = default;
    // `count` records, all free.
    explicit RecordBitmap(std::int64_t count);
    // `count` records, bit n of `bits` (LSB first) telling about record n; records past the end
    // of `bits` are free.
    RecordBitmap(std::span<const std::byte> bits, std::int64_t count);

    std::int64_t size() const { return m_size; }
    bool test(std::int64_t number) const {
        return number >= 0 && number < m_size &&
               ((m_words[static_cast<std::size_t>(number >> 6)] >> (number & 63)) & 1) != 0;
    }
    void set(std::int64_t number);  // number in [0, size())
    // The highest in-use number <= `number`, or -1 when there is none.
    std::int64_t nearestAtOrBelow(std::int64_t number) const;
    std::int64_t countInUse() const;

private:
    std::vector<std::uint64_t> m_words;  // invariant: bits at or past m_size are zero
    std::int64_t m_size = 0;
};

}  // namespace bf::platform
