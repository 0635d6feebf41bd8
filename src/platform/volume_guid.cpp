#include "platform/volume_guid.h"

#include <cstdio>

namespace bf::platform {
namespace {

// The tags fill the last sixteen digits. Their first digit, B, marks the standard GUID variant,
// so the result reads as a well-formed GUID; the two kinds differ in the last digit, so a hash
// can never name the same GUID as a serial number.
constexpr std::uint64_t kVolumeTag = 0xB0F1'4E54'4653'0001;
constexpr std::uint64_t kBareMftTag = 0xB0F1'4E54'4653'0002;

std::string formatGuid(std::uint64_t high, std::uint64_t low) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFF'FFFF'FFFFull));
    return text;
}

constexpr std::uint64_t kFnvOffset = 0xCBF2'9CE4'8422'2325;
constexpr std::uint64_t kFnvPrime = 0x0000'0100'0000'01B3;

std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        hash ^= std::to_integer<std::uint64_t>(b);
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

std::string volumeGuidFromSerial(std::uint64_t serial) {
    return formatGuid(serial, kVolumeTag);
}

std::string volumeGuidFromBareMft(std::span<const std::byte> rawRecord0, std::uint64_t fileSize) {
    std::byte size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<std::byte>(fileSize >> (8 * i));
    return formatGuid(fnv1a(fnv1a(kFnvOffset, rawRecord0), size), kBareMftTag);
}

}  // namespace bf::platform
