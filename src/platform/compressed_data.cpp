/*
 * Turns compressed bytes into plain data through libfwnt and reports what does not decode as
 * kCorrupt. The LZNT1 path walks the chunk headers of a unit, sends compressed chunks through
 * decodeChunk and copies the others, placing each at a multiple of 4 KiB. The XPRESS path hands
 * over a single chunk and insists on an exact size. No state is kept between calls.
 */
#include "platform/compressed_data.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include <libfwnt.h>

namespace bf::platform {
namespace {

// Every chunk but a unit's last stands for 4 KiB of data; one that decodes short is padded.
constexpr std::size_t kChunkBytes = 4096;
constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkLengthMask = 0x0FFF;

Error undecodable(std::size_t chunk, const char* why) {
    return Error{kCorrupt, "chunk " + std::to_string(chunk) + " " + why};
}

// One compressed chunk (its header included) into `out`, at most 4 KiB.
Result<std::size_t> decodeChunk(std::span<const std::byte> chunk, std::span<std::byte> out,
                                std::size_t index) {
    // Goes in as the room available and comes back as the bytes decoded.
    std::size_t size = out.size();
    libfwnt_error_t* error = nullptr;
    const int decoded =
        libfwnt_lznt1_decompress(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(),
                                 reinterpret_cast<std::uint8_t*>(out.data()), &size, &error);
    if (error != nullptr) libfwnt_error_free(&error);
    if (decoded != 1 || size > out.size()) return undecodable(index, "is malformed");
    return size;
}

}  // namespace

Result<std::size_t> decodeLznt1Unit(std::span<const std::byte> in, std::span<std::byte> out,
                                    std::size_t needed) {
    // The cap keeps every chunk's start below out.size(), so the subtraction for room cannot wrap.
    // With needed at 5000, chunks 0 and 1 are decoded and chunk 2, starting at 8192, is not.
    needed = std::min(needed, out.size());
    std::size_t at = 0;
    std::size_t produced = 0;
    // Decoding stops once `needed` bytes are out: the clusters after the last chunk a file
    // needs are slack, and may hold anything (what was in memory when they were written).
    for (std::size_t index = 0; at + 2 <= in.size() && index * kChunkBytes < needed; ++index) {
        const auto header = static_cast<std::uint16_t>(std::to_integer<unsigned>(in[at]) |
                                                       std::to_integer<unsigned>(in[at + 1]) << 8);
        if (header == 0) break;
        // A header of 0xB003 has 3 in its low bits, giving 6 bytes: the header's 2 and 4 of data.
        const std::size_t length = 2 + (header & kChunkLengthMask) + 1;
        if (length > in.size() - at) return undecodable(index, "reaches past the unit's clusters");
        const std::size_t start = index * kChunkBytes;
        const std::span<std::byte> room =
            out.subspan(start, std::min(kChunkBytes, out.size() - start));
        const std::span<const std::byte> chunk = in.subspan(at, length);
        std::size_t size = 0;
        if ((header & kChunkCompressed) != 0) {
            Result<std::size_t> decoded = decodeChunk(chunk, room, index);
            if (!decoded) return decoded;
            size = *decoded;
        } else {
            size = length - 2;
            if (size > room.size()) return undecodable(index, "holds more than 4 KiB");
            std::memcpy(room.data(), chunk.data() + 2, size);
        }
        // The next chunk starts at the next 4 KiB whatever this one gave, so the gap must not keep
        // old bytes.
        std::memset(room.data() + size, 0, room.size() - size);
        // Counts the padding of earlier chunks but not this one's: chunks of 100 and 50 bytes give
        // 4146.
        produced = start + size;
        at += length;
    }
    return produced;
}

Status decodeXpressChunk(std::span<const std::byte> in, std::span<std::byte> out) {
    std::size_t size = out.size();
    libfwnt_error_t* error = nullptr;
    const int decoded = libfwnt_lzxpress_huffman_decompress(
        reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
        reinterpret_cast<std::uint8_t*>(out.data()), &size, &error);
    if (error != nullptr) libfwnt_error_free(&error);
    // Unlike an LZNT1 chunk, a short result fails here instead of being padded.
    if (decoded != 1 || size != out.size()) {
        return Error{kCorrupt, "an XPRESS chunk does not decode to its size"};
    }
    return {};
}

}  // namespace bf::platform
