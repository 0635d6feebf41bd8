#pragma once

// Little-endian fields of on-disk structures. Callers check the range with `fits` first; the
// loads themselves only copy, so that a misaligned field is never read through a cast pointer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/disk_field.h"

namespace bf::volume {

inline bool fits(std::span<const std::byte> bytes, std::size_t offset, std::size_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

template <typename T>
T loadLe(std::span<const std::byte> bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);  // x86 and ARM Linux: little-endian
    return value;
}

inline std::uint16_t u16At(std::span<const std::byte> b, std::size_t o) {
    return loadLe<std::uint16_t>(b, o);
}
inline std::uint32_t u32At(std::span<const std::byte> b, std::size_t o) {
    return loadLe<std::uint32_t>(b, o);
}

// A described field (platform/ntfs_structures.h): whether it lies inside `bytes`, and its value
// once that is known.
template <typename T>
bool fits(std::span<const std::byte> bytes, platform::Field<T> field) {
    return fits(bytes, field.offset, sizeof(T));
}
template <typename T>
T at(std::span<const std::byte> bytes, platform::Field<T> field) {
    return loadLe<T>(bytes, field.offset);
}

// The record number in a 64-bit file reference: its lower 48 bits (the upper 16 are the
// sequence number).
inline std::int64_t referenceNumber(std::uint64_t reference) {
    return static_cast<std::int64_t>(reference & 0x0000FFFFFFFFFFFFull);
}

}  // namespace bf::volume
