#include "platform/compressed_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace bf::platform {
namespace {

// Every chunk but a unit's last stands for 4 KiB of data; one that decodes short is padded.
constexpr std::size_t kChunkBytes = 4096;
constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkLengthMask = 0x0FFF;

Error undecodable(std::size_t chunk, const char* why) {
    return Error{kCorrupt, "chunk " + std::to_string(chunk) + " " + why};
}

// The body of one compressed chunk into `out` (at most 4 KiB): groups of a flag byte and eight
// tokens, each a literal byte (flag bit clear) or a 16-bit back-reference. A reference splits
// its bits between offset and length by how far into the chunk it stands: 4 offset bits up to
// position 16, one more each time the position doubles, so that it can reach the chunk's start
// and no further. Written here rather than taken from libfwnt, whose decoder reaches outside
// its buffers on some damaged chunks (a crash found by fuzzing).
Result<std::size_t> decodeChunk(std::span<const std::byte> body, std::span<std::byte> out,
                                std::size_t index) {
    std::size_t in = 0;
    std::size_t at = 0;
    while (in < body.size()) {
        const auto flags = std::to_integer<unsigned>(body[in++]);
        for (unsigned bit = 0; bit < 8 && in < body.size(); ++bit) {
            if ((flags & (1u << bit)) == 0) {
                if (at == out.size()) return undecodable(index, "decodes to more than 4 KiB");
                out[at++] = body[in++];
                continue;
            }
            if (body.size() - in < 2) return undecodable(index, "ends inside a back-reference");
            const unsigned token =
                std::to_integer<unsigned>(body[in]) | std::to_integer<unsigned>(body[in + 1]) << 8;
            in += 2;
            if (at == 0) return undecodable(index, "starts with a back-reference");
            unsigned lengthBits = 12;
            for (std::size_t p = at - 1; p >= 0x10; p >>= 1) --lengthBits;
            const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            const std::size_t offset = (token >> lengthBits) + 1;
            if (offset > at) return undecodable(index, "refers to bytes before its start");
            if (length > out.size() - at) return undecodable(index, "decodes to more than 4 KiB");
            // The copy may overlap the bytes it makes (a run of one byte repeated): forwards,
            // byte by byte, unless it does not.
            std::byte* to = out.data() + at;
            const std::byte* from = to - offset;
            if (offset >= length) {
                std::memcpy(to, from, length);
            } else {
                for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
            }
            at += length;
        }
    }
    return at;
}

}  // namespace

Result<std::size_t> decodeLznt1Unit(std::span<const std::byte> in, std::span<std::byte> out,
                                    std::size_t needed) {
    needed = std::min(needed, out.size());
    std::size_t at = 0;
    std::size_t produced = 0;
    // Decoding stops once `needed` bytes are out: the clusters after the last chunk a file
    // needs are slack, and may hold anything (what was in memory when they were written).
    for (std::size_t index = 0; at + 2 <= in.size() && index * kChunkBytes < needed; ++index) {
        const auto header = static_cast<std::uint16_t>(std::to_integer<unsigned>(in[at]) |
                                                       std::to_integer<unsigned>(in[at + 1]) << 8);
        if (header == 0) break;
        const std::size_t length = 2 + (header & kChunkLengthMask) + 1;
        if (length > in.size() - at) return undecodable(index, "reaches past the unit's clusters");
        const std::size_t start = index * kChunkBytes;
        const std::span<std::byte> room =
            out.subspan(start, std::min(kChunkBytes, out.size() - start));
        const std::span<const std::byte> chunk = in.subspan(at, length);
        std::size_t size = 0;
        if ((header & kChunkCompressed) != 0) {
            Result<std::size_t> decoded = decodeChunk(chunk.subspan(2), room, index);
            if (!decoded) return decoded;
            size = *decoded;
        } else {
            size = length - 2;
            if (size > room.size()) return undecodable(index, "holds more than 4 KiB");
            std::memcpy(room.data(), chunk.data() + 2, size);
        }
        std::memset(room.data() + size, 0, room.size() - size);
        produced = start + size;
        at += length;
    }
    return produced;
}

namespace {

// XPRESS with Huffman coding, as system compression stores each chunk: 256 bytes holding the
// code lengths (4 bits each, low nibble first) of 512 symbols, then a stream of 16-bit
// little-endian words read from their high bit down. Symbols below 256 are literal bytes; the
// others are matches, with the length in the low 4 bits and the offset's bit count in the next
// 4. A length of 15 goes on in the next byte of the input, and 15 + 255 in the next two.
// Written here rather than taken from libfwnt, whose decoder reaches outside its buffers on
// some damaged chunks (a crash found by fuzzing).
constexpr unsigned kSymbols = 512;
constexpr unsigned kMaxCodeBits = 15;
constexpr std::uint16_t kNoSymbol = 0xFFFF;

class BitReader {
public:
    explicit BitReader(std::span<const std::byte> in) : m_in(in) {}

    // Makes sure `count` (up to 16) bits are at hand; past the end of the input they are zeros.
    void ensure(unsigned count) {
        if (m_left >= count) return;
        if (m_in.size() - m_at >= 2) {
            const std::uint32_t word = std::to_integer<std::uint32_t>(m_in[m_at]) |
                                       std::to_integer<std::uint32_t>(m_in[m_at + 1]) << 8;
            m_bits |= word << (16 - m_left);
            m_at += 2;
        }
        m_left += 16;
    }
    std::uint32_t peek(unsigned count) const { return count == 0 ? 0 : m_bits >> (32 - count); }
    void drop(unsigned count) {
        m_bits = count >= 32 ? 0 : m_bits << count;
        m_left -= count;
    }
    std::uint32_t pop(unsigned count) {
        const std::uint32_t value = peek(count);
        drop(count);
        return value;
    }
    // Bytes taken from the input where the words stand, between them: the long match lengths.
    std::optional<std::uint32_t> byte() {
        if (m_at >= m_in.size()) return std::nullopt;
        return std::to_integer<std::uint32_t>(m_in[m_at++]);
    }

private:
    std::span<const std::byte> m_in;
    std::size_t m_at = 0;
    std::uint32_t m_bits = 0;
    unsigned m_left = 0;
};

// A table from the next 15 bits to the symbol whose code starts them, and its length; false
// when the lengths ask for more codes than 15 bits hold.
bool buildDecodeTable(std::span<const std::byte> lengths, std::vector<std::uint16_t>& symbols,
                      std::vector<std::uint8_t>& bits) {
    symbols.assign(std::size_t{1} << kMaxCodeBits, kNoSymbol);
    bits.assign(std::size_t{1} << kMaxCodeBits, 0);
    std::uint32_t next = 0;  // the next code, left-aligned in 15 bits
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
        for (unsigned symbol = 0; symbol < kSymbols; ++symbol) {
            const unsigned packed = std::to_integer<unsigned>(lengths[symbol / 2]);
            if (((symbol % 2 == 0) ? packed & 0x0F : packed >> 4) != length) continue;
            const std::uint32_t span = std::uint32_t{1} << (kMaxCodeBits - length);
            if (next + span > (std::uint32_t{1} << kMaxCodeBits)) return false;
            std::fill_n(symbols.begin() + next, span, static_cast<std::uint16_t>(symbol));
            std::fill_n(bits.begin() + next, span, static_cast<std::uint8_t>(length));
            next += span;
        }
    }
    return true;
}

}  // namespace

Status decodeXpressChunk(std::span<const std::byte> in, std::span<std::byte> out) {
    const Error damaged{kCorrupt, "an XPRESS chunk does not decode to its size"};
    if (in.size() < kSymbols / 2) return damaged;
    std::vector<std::uint16_t> symbols;
    std::vector<std::uint8_t> bits;
    if (!buildDecodeTable(in.first(kSymbols / 2), symbols, bits)) return damaged;
    BitReader reader(in.subspan(kSymbols / 2));
    std::size_t at = 0;
    while (at < out.size()) {
        reader.ensure(kMaxCodeBits);
        const std::uint32_t code = reader.peek(kMaxCodeBits);
        const std::uint16_t symbol = symbols[code];
        if (symbol == kNoSymbol) return damaged;
        reader.drop(bits[code]);
        if (symbol < 256) {
            out[at++] = static_cast<std::byte>(symbol);
            continue;
        }
        std::size_t length = symbol & 0x0F;
        const unsigned offsetBits = (symbol >> 4) & 0x0F;
        reader.ensure(16);
        const std::size_t offset = (std::size_t{1} << offsetBits) | reader.pop(offsetBits);
        if (length == 0x0F) {
            const std::optional<std::uint32_t> more = reader.byte();
            if (!more) return damaged;
            length += *more;
            if (length == 0x0F + 0xFF) {
                const std::optional<std::uint32_t> low = reader.byte();
                const std::optional<std::uint32_t> high = reader.byte();
                if (!low || !high) return damaged;
                length = *low | *high << 8;
            }
        }
        length += 3;
        if (offset > at || length > out.size() - at) return damaged;
        std::byte* to = out.data() + at;
        const std::byte* from = to - offset;
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
        at += length;
    }
    return {};
}

}  // namespace bf::platform
