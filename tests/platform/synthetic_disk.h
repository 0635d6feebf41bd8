#pragma once

// Partition tables written into a disk image for the layout tests: an MBR (or the EBR of a
// logical partition, same layout) and a GPT with its protective MBR.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bf::platform::testing {

struct MbrSlot {
    std::uint8_t type = 0;
    std::uint32_t firstLba = 0;
    std::uint32_t sectors = 0;
};

// Writes four table entries and the 0x55AA marker into the 512 bytes at `offset`.
void writeMbr(std::vector<std::byte>& disk, std::uint64_t offset,
              const std::array<MbrSlot, 4>& slots);

struct GptSlot {
    bool used = true;
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;  // inclusive
};

// A protective MBR, the header at LBA 1 and `entryCount` entries of `entrySize` bytes at LBA 2.
void writeGpt(std::vector<std::byte>& disk, std::uint32_t sectorSize,
              const std::vector<GptSlot>& slots, std::uint32_t entryCount = 128,
              std::uint32_t entrySize = 128);

// Copies `bytes` to `offset` of the disk, growing it when needed.
void place(std::vector<std::byte>& disk, std::uint64_t offset, std::span<const std::byte> bytes);

}  // namespace bf::platform::testing
