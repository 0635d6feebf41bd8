// LZNT1 units made by hand, one chunk form or one damage at a time.

#include "platform/compressed_data.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bf::platform {
namespace {

using Bytes = std::vector<std::byte>;

constexpr std::size_t kUnit = 65536;

// The bits of a back-reference at `pos` that hold its length: 12 up to position 16, one fewer
// each time the position doubles, down to 4.
unsigned lengthBitsAt(std::size_t pos) {
    unsigned bits = 12;
    for (std::size_t i = pos - 1; i >= 0x10; i >>= 1) --bits;
    return bits;
}
std::size_t maxLength(std::size_t pos) {
    return (std::size_t{1} << lengthBitsAt(pos)) + 2;
}

// Writes the chunks of a unit by hand: literals and back-references, packed as LZNT1 packs
// them, so that a test can place a back-reference at any position and width.
class ChunkWriter {
public:
    void literal(std::string_view text) {
        for (char c : text) {
            token(false);
            m_body.push_back(static_cast<std::byte>(c));
            m_plain.push_back(static_cast<std::byte>(c));
        }
    }
    // A back-reference `offset` bytes back, `length` long. The split of its 16 bits between
    // offset and length depends on how far into the chunk it stands: 4 offset bits up to
    // position 16, one more each time the position doubles.
    void reference(std::size_t offset, std::size_t length, std::uint16_t raw = 0,
                   bool useRaw = false) {
        const unsigned lengthBits = lengthBitsAt(m_plain.size());
        const auto value =
            useRaw ? raw : static_cast<std::uint16_t>(((offset - 1) << lengthBits) | (length - 3));
        token(true);
        m_body.push_back(static_cast<std::byte>(value & 0xFF));
        m_body.push_back(static_cast<std::byte>(value >> 8));
        for (std::size_t i = 0; i < length && !useRaw; ++i) {
            m_plain.push_back(m_plain[m_plain.size() - offset]);
        }
    }
    // The chunk, compressed: header and body.
    Bytes compressed() const {
        Bytes out;
        const std::size_t size = m_body.size();
        const auto header = static_cast<std::uint16_t>(0xB000 | (size + 2 - 3));
        out.push_back(static_cast<std::byte>(header & 0xFF));
        out.push_back(static_cast<std::byte>(header >> 8));
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }
    const Bytes& plain() const { return m_plain; }

private:
    void token(bool reference) {
        if (m_count % 8 == 0) {
            m_flagAt = m_body.size();
            m_body.push_back(std::byte{0});
        }
        if (reference) m_body[m_flagAt] |= static_cast<std::byte>(1u << (m_count % 8));
        ++m_count;
    }
    Bytes m_body;
    Bytes m_plain;
    std::size_t m_flagAt = 0;
    std::size_t m_count = 0;
};

Bytes storedChunk(const Bytes& data) {
    Bytes out;
    const auto header = static_cast<std::uint16_t>(0x3000 | (data.size() + 2 - 3));
    out.push_back(static_cast<std::byte>(header & 0xFF));
    out.push_back(static_cast<std::byte>(header >> 8));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes letters(std::size_t n, unsigned seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>('a' + (i * 7 + seed) % 26);
    return out;
}

std::string asString(const Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Back-references at every position where the width of the offset changes, reaching as far
// back as that width allows and to the nearest byte; long and short lengths.
TEST(Lznt1, BackReferencesAtEveryWidthBoundary) {
    for (std::size_t pos : {1,   2,   15,  16,  17,  31,   32,   33,   64,   65,  128,
                            129, 256, 257, 512, 513, 1024, 1025, 2048, 2049, 3600}) {
        for (std::size_t offset : {std::size_t{1}, pos}) {
            SCOPED_TRACE(std::to_string(pos) + " back " + std::to_string(offset));
            ChunkWriter w;
            w.literal(asString(letters(pos, static_cast<unsigned>(pos))));
            const std::size_t length =
                std::min<std::size_t>({4096 - pos, offset == 1 ? maxLength(pos) : 3});
            w.reference(offset, length);
            Bytes out(kUnit);
            Result<std::size_t> got = decodeLznt1Unit(w.compressed(), out);
            ASSERT_TRUE(got.ok()) << got.error().message;
            ASSERT_EQ(*got, w.plain().size());
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got)),
                      w.plain());
        }
    }
}

TEST(Lznt1, UnitsOfSeveralChunks) {
    const Bytes raw = letters(4096, 3);
    ChunkWriter overlap;  // a reference that overlaps the bytes it makes: a run of one letter
    overlap.literal("x");
    overlap.reference(1, 4095);
    ChunkWriter shortChunk;
    shortChunk.literal("short chunk");
    ChunkWriter tail;
    tail.literal("tail");
    struct Case {
        const char* what;
        Bytes in;
        Bytes expected;  // the bytes decoded; the rest of the unit is left to the caller
    } cases[] = {
        {"one stored chunk", storedChunk(raw), raw},
        {"stored then compressed", concat({storedChunk(raw), overlap.compressed()}),
         concat({raw, Bytes(4096, std::byte{'x'})})},
        // A chunk that decodes short stands for 4 KiB all the same: zeros up to the next.
        {"short chunk then another", concat({shortChunk.compressed(), tail.compressed()}),
         concat({shortChunk.plain(), Bytes(4096 - shortChunk.plain().size()), tail.plain()})},
        {"a 0 header ends the unit; what follows is left over",
         concat({tail.compressed(), Bytes(2), storedChunk(raw)}), tail.plain()},
        {"the clusters end right after a chunk", tail.compressed(), tail.plain()},
        {"sixteen chunks fill the unit; slack after them is not read",
         [&] {
             Bytes in;
             for (int i = 0; i < 16; ++i) in = concat({in, storedChunk(raw)});
             return concat({in, Bytes{std::byte{0xFF}, std::byte{0xBF}, std::byte{1}}});
         }(),
         [&] {
             Bytes all;
             for (int i = 0; i < 16; ++i) all = concat({all, raw});
             return all;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(kUnit, std::byte{0xEE});
        Result<std::size_t> got = decodeLznt1Unit(c.in, out);
        ASSERT_TRUE(got.ok()) << got.error().message;
        ASSERT_EQ(*got, c.expected.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got)), c.expected);
    }
}

// The last unit of a file: only the chunks that hold its data are decoded, and what follows
// them in the cluster (slack, here a chunk that would not decode) is left alone.
TEST(Lznt1, TheLastUnitStopsAtTheDataItNeeds) {
    const Bytes raw = letters(4096, 5);
    ChunkWriter tail;
    tail.literal("end of the file");
    ChunkWriter junk;  // a reference before the start: fails wherever it is decoded
    junk.literal("a");
    junk.reference(0, 0, static_cast<std::uint16_t>(5u << 12), true);
    const Bytes in = concat({storedChunk(raw), tail.compressed(), junk.compressed()});
    Bytes out(kUnit);
    for (std::size_t needed : {std::size_t{4096 + 15}, std::size_t{4096 + 1}}) {
        Result<std::size_t> got = decodeLznt1Unit(in, out, needed);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(*got, 4096u + 15);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4096), raw);
    }
    EXPECT_FALSE(decodeLznt1Unit(in, out).ok()) << "the whole unit reaches the bad chunk";
}

// Damage fails the unit; nothing is read or written outside the spans (the sanitizer build
// checks the second half of that).
TEST(Lznt1, DamagedChunksFail) {
    ChunkWriter good;
    good.literal("abcdefgh");
    good.reference(8, 20);
    const Bytes chunk = good.compressed();

    ChunkWriter before;  // three letters, then a reference four bytes back
    before.literal("abc");
    before.reference(0, 0, static_cast<std::uint16_t>((3u << 12) | 0), true);
    ChunkWriter farBefore;  // at position 2000, a reference 2048 bytes back
    farBefore.literal(asString(letters(2000)));
    farBefore.reference(0, 0, static_cast<std::uint16_t>(2047u << 5), true);
    ChunkWriter tooLong;  // more than 4 KiB out of one chunk
    tooLong.literal("ab");
    tooLong.reference(2, 4095);

    struct Case {
        const char* what;
        Bytes in;
    } cases[] = {
        {"chunk cut short", Bytes(chunk.begin(), chunk.end() - 3)},
        {"header alone", Bytes(chunk.begin(), chunk.begin() + 2)},
        {"reference before the start", before.compressed()},
        {"far reference before the start", farBefore.compressed()},
        {"chunk decodes to more than 4 KiB", tooLong.compressed()},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(kUnit);
        Result<std::size_t> got = decodeLznt1Unit(c.in, out);
        ASSERT_FALSE(got.ok()) << "decoded " << got.value() << " bytes";
        EXPECT_EQ(got.error().code, kCorrupt);
    }
}

}  // namespace
}  // namespace bf::platform
