#pragma once

// Decimal digits of 64-bit numbers for the long listings (a table of a million entries has
// ten numbers a line, three of them file times of 18 digits). The digits are made eight at a
// time with a few multiplications in one 64-bit word, rather than two at a time with a
// division each; the text is exactly what std::to_chars writes.
//
// Each function writes into [p, p + 20), or p + 21 with a sign, possibly past the end of the
// digits (the bytes there are left undefined), and answers the end of the digits.

#include <bit>
#include <cstdint>
#include <cstring>

namespace bf::platform {

namespace decimal_detail {

// The digits go into memory as the bytes of a word, first digit in the lowest byte.
static_assert(std::endian::native == std::endian::little);

// The eight digits of v < 10^8, zero-padded, one in each byte from the first up, as numbers
// 0 to 9: v splits into two halves of four digits in 32-bit lanes, those into pairs in 16-bit
// lanes and those into digits in bytes; each split is a division by a constant done as a
// multiplication, exact in the range of its lane.
inline std::uint64_t eightDigits(std::uint32_t v) {
    const std::uint64_t halves = std::uint64_t{v / 10000} | (std::uint64_t{v % 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
    const std::uint64_t pairs = ((halves - 100 * hundreds) << 16) | hundreds;
    const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
    return ((pairs - 10 * tens) << 8) | tens;
}

inline constexpr std::uint64_t kZeros = 0x3030303030303030ULL;

// v < 10^8 without leading zeros ("0" for 0).
inline char* putUpTo8(char* p, std::uint32_t v) {
    const std::uint64_t digits = eightDigits(v);
    // Leading zero digits are the low zero bytes; one digit stays even for 0.
    const int leading = digits == 0 ? 7 : std::countr_zero(digits) / 8;
    const std::uint64_t text = (digits + kZeros) >> (8 * leading);
    std::memcpy(p, &text, 8);
    return p + (8 - leading);
}

inline char* put8(char* p, std::uint32_t v) {
    const std::uint64_t text = eightDigits(v) + kZeros;
    std::memcpy(p, &text, 8);
    return p + 8;
}

}  // namespace decimal_detail

inline char* putDecimal(char* p, std::uint64_t v) {
    using namespace decimal_detail;
    constexpr std::uint64_t k8 = 100000000;
    if (v < k8) return putUpTo8(p, static_cast<std::uint32_t>(v));
    if (v < k8 * k8) {
        p = putUpTo8(p, static_cast<std::uint32_t>(v / k8));
        return put8(p, static_cast<std::uint32_t>(v % k8));
    }
    const std::uint64_t high = v / k8;
    p = putUpTo8(p, static_cast<std::uint32_t>(high / k8));
    p = put8(p, static_cast<std::uint32_t>(high % k8));
    return put8(p, static_cast<std::uint32_t>(v % k8));
}

inline char* putDecimal(char* p, std::int64_t v) {
    if (v >= 0) return putDecimal(p, static_cast<std::uint64_t>(v));
    *p++ = '-';
    return putDecimal(p, std::uint64_t{0} - static_cast<std::uint64_t>(v));
}

}  // namespace bf::platform
