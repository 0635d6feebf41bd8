/*
 * Builds partition tables as raw bytes in a disk image held in memory. Each writer fills a zeroed
 * buffer, sets the fields it needs and hands it to place, which overwrites what the image held
 * there and zero-fills any gap when it grows. writeGpt uses writeMbr for the first sector, then
 * puts the header at LBA 1 and the entries at LBA 2.
 */
#include "synthetic_disk.h"

#include <algorithm>
#include <cstring>

#include "synthetic_volume.h"

namespace bf::platform::testing {

void place(std::vector<std::byte>& disk, std::uint64_t offset, std::span<const std::byte> bytes) {
    if (disk.size() < offset + bytes.size()) disk.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(offset));
}

void writeMbr(std::vector<std::byte>& disk, std::uint64_t offset,
              const std::array<MbrSlot, 4>& slots) {
    std::vector<std::byte> sector(512);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Entries start at 0x1BE, 0x1CE, 0x1DE and 0x1EE, so the fourth ends right at the marker
        // at 0x1FE.
        const std::size_t e = 0x1BE + 16 * i;
        putLe(sector, e + 0x04, slots[i].type, 1);
        putLe(sector, e + 0x08, slots[i].firstLba, 4);
        putLe(sector, e + 0x0C, slots[i].sectors, 4);
    }
    putLe(sector, 0x1FE, 0xAA55, 2);
    place(disk, offset, sector);
}

void writeGpt(std::vector<std::byte>& disk, std::uint32_t sectorSize,
              const std::vector<GptSlot>& slots, std::uint32_t entryCount,
              std::uint32_t entrySize) {
    writeMbr(disk, 0, {MbrSlot{0xEE, 1, 0xFFFFFFFF}, {}, {}, {}});
    std::vector<std::byte> header(sectorSize);
    std::memcpy(header.data(), "EFI PART", 8);
    putLe(header, 0x08, 0x00010000, 4);  // revision 1.0
    putLe(header, 0x0C, 92, 4);
    putLe(header, 0x18, 1, 8);  // this header's LBA
    putLe(header, 0x48, 2, 8);  // entry array LBA
    putLe(header, 0x50, entryCount, 4);
    putLe(header, 0x54, entrySize, 4);
    place(disk, sectorSize, header);
    // The header keeps the requested count and size, but at most 64 KiB of entries are written, so
    // huge values cost no memory. The defaults take 128 * 128 = 16384 bytes.
    std::vector<std::byte> entries(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{entryCount} * entrySize, std::uint64_t{64} * 1024)));
    // The last field ends at 0x30, so smaller entries stay zero, and slots beyond the array are
    // dropped.
    for (std::size_t i = 0;
         entrySize >= 0x30 && i < slots.size() && (i + 1) * entrySize <= entries.size(); ++i) {
        const std::size_t e = i * entrySize;
        if (slots[i].used) putLe(entries, e, 0xEBD0A0A2B9E5443Full, 8);  // any non-zero type
        putLe(entries, e + 0x20, slots[i].firstLba, 8);
        putLe(entries, e + 0x28, slots[i].lastLba, 8);
    }
    place(disk, 2ull * sectorSize, entries);
}

}  // namespace bf::platform::testing
