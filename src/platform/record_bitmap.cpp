/*
 * Keeps one bit per record in 64-bit words, record n at bit n % 64 of word n / 64. Both
 * constructors leave the bits past the last record zero. The count depends on that, because it
 * adds up whole words without looking at the size.
 */
#include "platform/record_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bf::platform {

RecordBitmap::RecordBitmap(std::int64_t count)
    : m_words(static_cast<std::size_t>((std::max<std::int64_t>(count, 0) + 63) / 64)),
      m_size(std::max<std::int64_t>(count, 0)) {}

RecordBitmap::RecordBitmap(std::span<const std::byte> bits, std::int64_t count)
    : RecordBitmap(count) {
    const std::size_t bytes = std::min(bits.size(), m_words.size() * 8);
    // Words are read as little-endian, so byte 0 holds records 0..7 as on disk (disk_field.h).
    if (bytes != 0) std::memcpy(m_words.data(), bits.data(), bytes);
    // For 70 records the mask is (1 << 6) - 1 = 63, which keeps records 64 to 69. A multiple of 64
    // has no spare bits, and zero records have no last word to mask.
    if (m_size % 64 != 0) m_words.back() &= (std::uint64_t{1} << (m_size % 64)) - 1;
}

void RecordBitmap::set(std::int64_t number) {
    m_words[static_cast<std::size_t>(number >> 6)] |= std::uint64_t{1} << (number & 63);
}

std::int64_t RecordBitmap::nearestAtOrBelow(std::int64_t number) const {
    if (number < 0 || m_size == 0) return -1;
    number = std::min(number, m_size - 1);
    std::size_t word = static_cast<std::size_t>(number >> 6);
    const unsigned bit = static_cast<unsigned>(number & 63);
    // Keep bits 0..bit of the first word; shifting a 64-bit value by 64 is undefined.
    std::uint64_t bits =
        m_words[word] & (bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1);
    while (bits == 0) {
        if (word == 0) return -1;
        bits = m_words[--word];
    }
    // If word 1 holds 0b101, 61 leading zeros give 64 + (63 - 61) = 66.
    return static_cast<std::int64_t>(word) * 64 + (63 - std::countl_zero(bits));
}

std::int64_t RecordBitmap::countInUse() const {
    std::int64_t count = 0;
    for (std::uint64_t w : m_words) count += std::popcount(w);
    return count;
}

}  // namespace bf::platform
