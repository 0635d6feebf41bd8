#pragma once

// Fields of on-disk structures. Each structure is described once, as Field<T> constants giving
// the offset of each little-endian field (ntfs_structures.h, the partition tables), and every
// field is read through readField, which checks that it lies inside the bytes at hand. So no
// length or offset taken from the disk can lead a read out of bounds.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace bf::platform {

static_assert(std::endian::native == std::endian::little, "on-disk fields are read as they lie");

template <typename T>
struct Field {
    static_assert(std::is_integral_v<T>);
    std::size_t offset;
};

// The field at `field.offset` of `bytes`, or nothing when it does not lie wholly inside.
template <typename T>
std::optional<T> readField(std::span<const std::byte> bytes, Field<T> field) {
    if (field.offset > bytes.size() || sizeof(T) > bytes.size() - field.offset) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + field.offset, sizeof(T));
    return value;
}

// Stores `value` in the field at `field.offset` of `bytes`; false (nothing written) when the
// field does not lie wholly inside. For the answers the device builds in the same layout.
template <typename T>
bool writeField(std::span<std::byte> bytes, Field<T> field, T value) {
    if (field.offset > bytes.size() || sizeof(T) > bytes.size() - field.offset) return false;
    std::memcpy(bytes.data() + field.offset, &value, sizeof(T));
    return true;
}

// `length` bytes at `offset` of `bytes`, or nothing when they do not lie wholly inside.
inline std::optional<std::span<const std::byte>> subspan(std::span<const std::byte> bytes,
                                                         std::uint64_t offset,
                                                         std::uint64_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Reads several fields of one structure and remembers whether any lay outside it, so that a
// parser reads its fields first and checks once: `if (!r.ok()) return std::nullopt;`.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    template <typename T>
    T operator()(Field<T> field) {
        const std::optional<T> value = readField(m_bytes, field);
        if (!value) m_ok = false;
        return value.value_or(T{});
    }
    bool ok() const { return m_ok; }

private:
    std::span<const std::byte> m_bytes;
    bool m_ok = true;
};

}  // namespace bf::platform
