// The on-disk pieces below the device: update sequences, mapping pairs, the attribute walk,
// the record shape of a bare $MFT, and the in-use bitmap's nearest-lower search.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "platform/file_record.h"
#include "platform/ntfs_device.h"
#include "platform/record_bitmap.h"
#include "platform/run_list.h"
#include "synthetic_volume.h"

namespace bf::platform {
namespace {

using testing::getLe;
using testing::protectRecord;
using testing::putLe;

std::vector<std::byte> bytesOf(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// A plain record of `size` bytes with an update sequence of `count` entries at 0x30 and a
// pattern everywhere else, protected with sequence number 0x0A0B.
std::vector<std::byte> protectedRecord(std::size_t size, std::size_t count) {
    // Byte i holds i * 13 + 1 modulo 256, so a test can work out what any overwritten byte was.
    // protectRecord gets just the record and the sequence number, so the offset and count of the
    // update sequence go into the header before it runs.
    std::vector<std::byte> r(size);
    for (std::size_t i = 0; i < size; ++i) r[i] = static_cast<std::byte>(i * 13 + 1);
    std::memcpy(r.data(), "FILE", 4);
    putLe(r, 0x04, 0x30, 2);
    putLe(r, 0x06, count, 2);
    protectRecord(r, 0x0A0B);
    return r;
}

TEST(ApplyFixups, RestoresEveryStrideEnd) {
    for (const std::size_t size : {1024u, 4096u}) {
        // One entry for the sequence number and one for each 512-byte stride: 3 for 1024 bytes, 9
        // for 4096.
        std::vector<std::byte> record = protectedRecord(size, size / 512 + 1);
        // Shows that the stride ends really were replaced. Without this check, an applyFixups that
        // changed nothing could pass if protectRecord had changed nothing either.
        for (std::size_t end = 510; end < size; end += 512)
            ASSERT_EQ(getLe(record, end, 2), 0x0A0Bu);
        ASSERT_TRUE(applyFixups(record, 512));
        for (std::size_t end = 510; end < size; end += 512) {
            // At end 510 the pattern gives 6631, which is 231 modulo 256, and 244 for the byte
            // after it.
            EXPECT_EQ(record[end], static_cast<std::byte>(end * 13 + 1)) << end;
            EXPECT_EQ(record[end + 1], static_cast<std::byte>((end + 1) * 13 + 1)) << end;
        }
    }
}

TEST(ApplyFixups, RefusesDamageAndLeavesTheRecordAsItWas) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::byte>&)> damage;
    };
    // Each case spoils one thing in a sound record of 1024 bytes. With strides of 512 the one
    // count that fits is 3: a count of 2 covers 512 bytes and 4 covers 1536. Offset 0x1FE is 510,
    // so the array would lie on the very bytes it is meant to restore.
    const std::vector<Case> cases = {
        {"first stride end", [](auto& r) { r[510] ^= std::byte{1}; }},
        {"last stride end", [](auto& r) { r[1023] ^= std::byte{0x80}; }},
        {"count covers half the record", [](auto& r) { putLe(r, 0x06, 2, 2); }},
        {"count covers more than the record", [](auto& r) { putLe(r, 0x06, 4, 2); }},
        {"count 1: no strides", [](auto& r) { putLe(r, 0x06, 1, 2); }},
        {"count 0", [](auto& r) { putLe(r, 0x06, 0, 2); }},
        {"array across the first stride end", [](auto& r) { putLe(r, 0x04, 0x1FE, 2); }},
        {"array past the record", [](auto& r) { putLe(r, 0x04, 0xFFF0, 2); }},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> record = protectedRecord(1024, 3);
        c.damage(record);
        // Copied after the damage, so the comparison catches a half-done repair. In the "last
        // stride end" case the first stride is sound, and code that restored while it checked
        // would already have changed bytes 510 and 511.
        const std::vector<std::byte> before = record;
        EXPECT_FALSE(applyFixups(record, 512)) << c.what;
        EXPECT_EQ(record, before) << c.what;
    }
    // Six bytes end before the count field at 0x06, so the header cannot even be read.
    std::vector<std::byte> tiny(6);
    EXPECT_FALSE(applyFixups(tiny, 512));
    std::vector<std::byte> record = protectedRecord(1024, 3);
    // The record is sound here; the stride of 0 alone is the reason to refuse.
    EXPECT_FALSE(applyFixups(record, 0));
}

TEST(RecordShape, TakesSizeAndStrideFromTheHeader) {
    struct Case {
        const char* signature;
        std::uint32_t allocated;
        std::uint16_t count;
        std::uint16_t firstAttribute;
        std::optional<RecordShape> expected;
    };
    // The stride is the allocated size divided by count - 1: 1024 / 2 is 512, 4096 / 8 is 512 and
    // 4096 / 1 is 4096. The first attribute has to lie behind the update sequence, which ends at
    // 0x30 + 2 * count: 0x36 for count 3, and 0x42 for count 9, hence 0x48 in that row. It also
    // has to start inside the record, so 1024 of 1024 is refused.
    const std::vector<Case> cases = {
        {"FILE", 1024, 3, 0x38, RecordShape{1024, 512}},
        {"BAAD", 1024, 3, 0x38, RecordShape{1024, 512}},
        {"FILE", 4096, 9, 0x48, RecordShape{4096, 512}},
        {"FILE", 4096, 2, 0x38, RecordShape{4096, 4096}},
        {"FILE", 1024, 5, 0x38, std::nullopt},  // 4 strides of 256: too small a stride
        {"FILE", 1024, 4, 0x38, std::nullopt},  // 3 strides do not divide 1024
        {"FILE", 1024, 1, 0x38, std::nullopt},
        {"FILE", 1000, 3, 0x38, std::nullopt},
        {"FILE", 1024, 3, 0x20, std::nullopt},  // attributes over the update sequence
        {"FILE", 1024, 3, 1024, std::nullopt},
        {"XXXX", 1024, 3, 0x38, std::nullopt},
    };
    for (const Case& c : cases) {
        // The header stops where the update sequence would begin, so the shape has to come from
        // the header fields alone.
        std::vector<std::byte> header(0x30);
        std::memcpy(header.data(), c.signature, 4);
        putLe(header, 0x04, 0x30, 2);
        putLe(header, 0x06, c.count, 2);
        putLe(header, 0x14, c.firstAttribute, 2);
        putLe(header, 0x18, 0x100, 4);
        putLe(header, 0x1C, c.allocated, 4);
        const std::optional<RecordShape> shape = recordShapeOf(header);
        // An ASSERT, because the lines below dereference `expected` whenever a shape came back.
        ASSERT_EQ(shape.has_value(), c.expected.has_value())
            << c.signature << " " << c.allocated << " " << c.count;
        if (shape) {
            EXPECT_EQ(shape->recordSize, c.expected->recordSize);
            EXPECT_EQ(shape->fixupStride, c.expected->fixupStride);
        }
    }
    EXPECT_FALSE(recordShapeOf(std::vector<std::byte>(0x20)).has_value());
}

struct RunCase {
    const char* what;
    // Each pair starts with a byte whose low half is the size of the length field and whose high
    // half is the size of the offset field. Both fields are little-endian and signed, and a zero
    // byte ends the list. For 21 18 34 02 the length is 0x18 = 24 and the offset 0x0234 = 564.
    std::vector<std::byte> pairs;
    // Has to continue where the list ends. The "piece after a gap" case starts at 4 on an empty
    // list and is refused.
    std::int64_t lowestVcn;
    // Inclusive, so 24 clusters from 0 end at 23. Pairs that map more are cut here; pairs that map
    // less are refused.
    std::int64_t highestVcn;
    std::optional<std::vector<Run>> expected;  // nothing: the piece is refused
};

TEST(RunList, DecodesMappingPairs) {
    // The first limit is the cluster count of the volume. "run past the volume" starts at 0x3E0 =
    // 992 and takes 16 clusters, so it would end at 1008, beyond 1000.
    const RunLimits limits{1000, 1 << 20};
    // Offsets are relative to the previous run that has a place on disk: 0x40 then 0xF0, which is
    // -16, gives 64 and 48. A pair without an offset field is sparse and leaves that base alone,
    // so 0x20 and then 8 after the hole give 40. The sign matters for lengths too: 80 alone is
    // -128 and refused, while 80 00 is 128. In the overflow case 0x40 plus the largest 64-bit
    // value must be refused and not wrap around.
    const std::vector<RunCase> cases = {
        {"one run", bytesOf({0x21, 0x18, 0x34, 0x02, 0x00}), 0, 23, {{{0, 0x234, 24}}}},
        {"negative offset",
         bytesOf({0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}),
         0,
         23,
         {{{0, 64, 16}, {16, 48, 8}}}},
        {"sparse run keeps the previous LCN",
         bytesOf({0x11, 0x04, 0x20, 0x01, 0x06, 0x11, 0x02, 0x08, 0x00}),
         0,
         11,
         {{{0, 32, 4}, {4, kSparseLcn, 6}, {10, 40, 2}}}},
        {"eight-byte offset",
         bytesOf({0x81, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x00}),
         0,
         0,
         {{{0, 16, 1}}}},
        {"length needing a sign byte",
         bytesOf({0x12, 0x80, 0x00, 0x05, 0x00}),
         0,
         127,
         {{{0, 5, 128}}}},
        {"no terminator at the end", bytesOf({0x11, 0x02, 0x07}), 0, 1, {{{0, 7, 2}}}},
        {"runs past the highest VCN are cut",
         bytesOf({0x11, 0x08, 0x07, 0x11, 0x08, 0x20, 0x00}),
         0,
         9,
         {{{0, 7, 8}, {8, 39, 2}}}},
        {"starts at the lowest VCN", bytesOf({0x11, 0x02, 0x07, 0x00}), 0, 1, {{{0, 7, 2}}}},
        {"negative length", bytesOf({0x11, 0x80, 0x05, 0x00}), 0, 127, std::nullopt},
        {"zero length", bytesOf({0x11, 0x00, 0x05, 0x00}), 0, 0, std::nullopt},
        {"length field of size 0", bytesOf({0x10, 0x05, 0x00}), 0, 0, std::nullopt},
        {"length field of size 9", bytesOf({0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}), 0, 0,
         std::nullopt},
        {"offset field of size 9", bytesOf({0x91, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}), 0, 0,
         std::nullopt},
        {"pair cut short", bytesOf({0x21, 0x18, 0x34}), 0, 23, std::nullopt},
        {"LCN below zero", bytesOf({0x11, 0x04, 0xF0, 0x00}), 0, 3, std::nullopt},
        {"run past the volume", bytesOf({0x21, 0x10, 0xE0, 0x03, 0x00}), 0, 15, std::nullopt},
        {"pairs map less than the piece", bytesOf({0x11, 0x04, 0x20, 0x00}), 0, 9, std::nullopt},
        {"piece after a gap", bytesOf({0x11, 0x04, 0x20, 0x00}), 4, 7, std::nullopt},
        {"LCN overflow",
         bytesOf(
             {0x11, 0x01, 0x40, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}),
         0, 1, std::nullopt},
    };
    for (const RunCase& c : cases) {
        // A new list for each case, since appendPiece adds to what the list already holds.
        RunList list;
        const bool ok = list.appendPiece(c.pairs, c.lowestVcn, c.highestVcn, limits);
        ASSERT_EQ(ok, c.expected.has_value()) << c.what;
        if (!ok) {
            // A refused piece leaves nothing behind, even when its first pairs were good, as in
            // the overflow case.
            EXPECT_TRUE(list.runs().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(list.runs().size(), c.expected->size()) << c.what;
        for (std::size_t i = 0; i < list.runs().size(); ++i) {
            EXPECT_EQ(list.runs()[i].vcn, (*c.expected)[i].vcn) << c.what << " run " << i;
            EXPECT_EQ(list.runs()[i].lcn, (*c.expected)[i].lcn) << c.what << " run " << i;
            EXPECT_EQ(list.runs()[i].length, (*c.expected)[i].length) << c.what << " run " << i;
        }
        // endVcn is one past the last mapped cluster, which is where a next piece has to start.
        EXPECT_EQ(list.endVcn(), c.highestVcn + 1) << c.what;
    }
}

TEST(RunList, EachPieceStartsItsOffsetsFromClusterZero) {
    const RunLimits limits{1000, 1 << 20};
    RunList list;
    ASSERT_TRUE(list.appendPiece(bytesOf({0x11, 0x04, 0x20, 0x00}), 0, 3, limits));
    ASSERT_TRUE(list.appendPiece(bytesOf({0x11, 0x04, 0x30, 0x00}), 4, 7, limits));
    ASSERT_EQ(list.runs().size(), 2u);
    // Were the offsets carried over from the first piece, this run would start at 0x20 + 0x30 =
    // 0x50.
    EXPECT_EQ(list.runs()[1].lcn, 0x30);
    // find returns a pointer to the list's own run. The first run covers VCN 0 to 3 and the second
    // 4 to 7, so 3 and 5 hit while 8 and -1 lie just outside or before the mapping.
    EXPECT_EQ(list.find(5), &list.runs()[1]);
    EXPECT_EQ(list.find(3), &list.runs()[0]);
    EXPECT_EQ(list.find(8), nullptr);
    EXPECT_EQ(list.find(-1), nullptr);
}

TEST(RunList, ReadsThroughRunsWithSparseAsZeros) {
    // Clusters of 4 bytes: cluster c holds the bytes 10*c .. 10*c+3.
    std::vector<std::byte> disk(40);
    for (std::size_t i = 0; i < disk.size(); ++i)
        disk[i] = static_cast<std::byte>((i / 4) * 10 + i % 4);
    const std::unique_ptr<ByteSource> source = makeMemorySource(disk);
    RunList runs;
    // The 40 bytes make 10 clusters of 4, and appendRun checks runs against that.
    const RunLimits limits = runLimitsFor(10, 4);
    ASSERT_TRUE(runs.appendRun(7, 2, limits));           // VCN 0-1: clusters 7, 8
    ASSERT_TRUE(runs.appendRun(kSparseLcn, 1, limits));  // VCN 2: zeros
    ASSERT_TRUE(runs.appendRun(2, 1, limits));           // VCN 3: cluster 2
    std::vector<std::byte> out(10);
    // Ten bytes from byte 3 cross all three runs: the last byte of cluster 7 (73), cluster 8 (80
    // to 83), four zeros for the hole, and the first byte of cluster 2 (20).
    ASSERT_TRUE(readThroughRuns(*source, runs, 4, 3, out).ok());
    EXPECT_EQ(out, bytesOf({73, 80, 81, 82, 83, 0, 0, 0, 0, 20}));
    std::vector<std::byte> past(2);
    // Four mapped clusters hold 16 bytes. Byte 15 is the last of them, so a read of two bytes
    // there runs past the mapping and fails as a whole.
    const Status st = readThroughRuns(*source, runs, 4, 15, past);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, kCorrupt);
    EXPECT_FALSE(runs.appendRun(9, 2, limits));  // past the volume's 10 clusters
    EXPECT_FALSE(runs.appendRun(0, 0, limits));
}

TEST(ListAttributes, WalksOnlyInsideTheRecord) {
    const testing::SyntheticVolume v = testing::buildSyntheticVolume({});
    const std::vector<std::byte>& record0 = v.records[0];
    const std::optional<std::vector<AttributeView>> plain = listAttributes(record0);
    ASSERT_TRUE(plain.has_value());
    std::vector<std::uint32_t> types;
    for (const AttributeView& a : *plain) types.push_back(a.type);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{0x10, 0x80, 0xB0}));

    // Offsets are taken from the built record, so the damage below still hits its target if the
    // layout of the synthetic volume changes.
    const std::size_t first = getLe(record0, 0x14, 2);
    const std::size_t firstLength = getLe(record0, first + 4, 4);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::byte>&)> damage;
        // Nothing means the walk refused the record; 0 means it accepted the record and found no
        // attributes.
        std::optional<std::size_t> attributes;
    };
    // A wrong length makes the whole walk fail, while a start beyond the bytes in use gives an
    // empty list. With 0xFFFF bytes in use the record's own size is the bound, and the end marker
    // still stops the walk after three attributes. The third case ends the bytes in use 8 bytes
    // into the second attribute.
    const std::vector<Case> cases = {
        {"length 0 would stand still", [&](auto& r) { putLe(r, first + 4, 0, 4); }, std::nullopt},
        {"length past the bytes in use", [&](auto& r) { putLe(r, first + 4, 0x1000, 4); },
         std::nullopt},
        {"bytes in use end inside an attribute",
         [&](auto& r) { putLe(r, 0x18, first + firstLength + 8, 4); }, std::nullopt},
        {"bytes in use past the record", [&](auto& r) { putLe(r, 0x18, 0xFFFF, 4); }, 3},
        {"first attribute past the record", [&](auto& r) { putLe(r, 0x14, 0xFFF8, 2); }, 0},
        {"end marker right away", [&](auto& r) { putLe(r, first, 0xFFFFFFFF, 4); }, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> record = record0;
        c.damage(record);
        const std::optional<std::vector<AttributeView>> walked = listAttributes(record);
        ASSERT_EQ(walked.has_value(), c.attributes.has_value()) << c.what;
        if (walked) {
            EXPECT_EQ(walked->size(), *c.attributes) << c.what;
        }
    }
}

// A record of three attributes (types 0x10, 0x30, 0x80 at 0x38, 0x80, 0xD0) and the end
// marker at 0xE8, with 0xF0 bytes in use; the bodies are zeros.
std::vector<std::byte> threeAttributeRecord() {
    std::vector<std::byte> r(1024);
    std::memcpy(r.data(), "FILE", 4);
    putLe(r, 0x14, 0x38, 2);
    putLe(r, 0x18, 0xF0, 4);
    putLe(r, 0x1C, 1024, 4);
    // Each offset plus its length is the next offset: 0x38 + 0x48 = 0x80, 0x80 + 0x50 = 0xD0, and
    // 0xD0 + 0x18 = 0xE8, where the end marker goes. Change one and the others must follow.
    const std::size_t offsets[] = {0x38, 0x80, 0xD0};
    const std::uint32_t types[] = {0x10, 0x30, 0x80};
    const std::uint32_t lengths[] = {0x48, 0x50, 0x18};
    for (int i = 0; i < 3; ++i) {
        putLe(r, offsets[i], types[i], 4);
        putLe(r, offsets[i] + 4, lengths[i], 4);
    }
    putLe(r, 0xE8, 0xFFFFFFFF, 4);
    return r;
}

struct Walked {
    std::vector<std::uint32_t> types;
    WalkEnd end;
    // Lets a case compare the visited types and the way the walk ended in one step.
    bool operator==(const Walked&) const = default;
};

template <AttributeWalk Rules>
Walked walk(std::span<const std::byte> record) {
    Walked w;
    // The visitor returns true each time, so the walk runs on until it is complete or meets
    // damage. `end` has no value until the walk returns.
    w.end = walkAttributes<Rules>(record, [&](std::uint32_t type, std::span<const std::byte>) {
        w.types.push_back(type);
        return true;
    });
    return w;
}

// The device's strict walk and the decoder's tolerant one differ in exactly these ways: the
// bytes in use, the width of a length, the smallest length, and keeping what lies before damage.
TEST(WalkAttributes, StrictAndTolerantRulesTreatDamageEachTheirOwnWay) {
    const WalkEnd complete = WalkEnd::Complete;
    const WalkEnd damaged = WalkEnd::Damaged;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::byte>&)> damage;
        Walked strict;
        Walked tolerant;
    };
    // The strict walk stops at the bytes in use: at 0xD0 it ends cleanly after two attributes, at
    // 0xC0 it is inside the second. The tolerant walk passes over that field and goes on to the
    // end marker. It also takes the low 16 bits of a length, so 0x10050 reads as 0x50. A start at
    // 0x3F8 is beyond the bytes in use for the strict walk, which has nothing to do; the tolerant
    // one finds zeros there and reports damage.
    const std::vector<Case> cases = {
        {"sound", [](auto&) {}, {{0x10, 0x30, 0x80}, complete}, {{0x10, 0x30, 0x80}, complete}},
        {"bytes in use end before the last attribute",
         [](auto& r) { putLe(r, 0x18, 0xD0, 4); },
         {{0x10, 0x30}, complete},
         {{0x10, 0x30, 0x80}, complete}},
        {"bytes in use end inside an attribute",
         [](auto& r) { putLe(r, 0x18, 0xC0, 4); },
         {{0x10}, damaged},
         {{0x10, 0x30, 0x80}, complete}},
        {"length with high bits set",
         [](auto& r) { putLe(r, 0x84, 0x10050, 4); },
         {{0x10}, damaged},
         {{0x10, 0x30, 0x80}, complete}},
        {"length below the common header",
         [](auto& r) {
             // Length 8 puts the next attribute at 0x88, in the body of the second. The type 0x40
             // and length 0x48 written there lead on to 0xD0, so the tolerant walk meets the third
             // attribute again and sees four in all.
             putLe(r, 0x84, 8, 4);
             putLe(r, 0x88, 0x40, 4);
             putLe(r, 0x8C, 0x48, 4);
         },
         {{0x10}, damaged},
         {{0x10, 0x30, 0x40, 0x80}, complete}},
        {"length 0", [](auto& r) { putLe(r, 0x84, 0, 4); }, {{0x10}, damaged}, {{0x10}, damaged}},
        {"length past the record",
         [](auto& r) { putLe(r, 0x84, 0x1000, 4); },
         {{0x10}, damaged},
         {{0x10}, damaged}},
        {"end marker right away",
         [](auto& r) { putLe(r, 0x38, 0xFFFFFFFF, 4); },
         {{}, complete},
         {{}, complete}},
        {"first attribute past the bytes",
         [](auto& r) { putLe(r, 0x14, 0x3F8, 2); },
         {{}, complete},
         {{}, damaged}},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> record = threeAttributeRecord();
        c.damage(record);
        // Both walks read the same damaged record, so a difference comes from the rules and not
        // from the input.
        EXPECT_EQ(walk<AttributeWalk::Strict>(record), c.strict) << c.what;
        EXPECT_EQ(walk<AttributeWalk::Tolerant>(record), c.tolerant) << c.what;
    }
}

TEST(WalkAttributes, StopsWhenTheVisitorSaysSo) {
    const std::vector<std::byte> record = threeAttributeRecord();
    std::vector<std::uint32_t> types;
    const WalkEnd end = walkAttributes<AttributeWalk::Tolerant>(
        record, [&](std::uint32_t type, std::span<const std::byte> bytes) {
            types.push_back(type);
            // The visitor gets the whole attribute, header included, as long as its own length
            // field says.
            EXPECT_EQ(bytes.size(), getLe(bytes, 4, 4));
            // The attribute that asks for the stop has already been seen, so 0x30 is in the list
            // and 0x80 is not.
            return type != 0x30;
        });
    // Stopped is kept apart from Complete, so a caller can tell an early exit from a full walk.
    EXPECT_EQ(end, WalkEnd::Stopped);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{0x10, 0x30}));
}

TEST(ResidentValue, LiesInsideItsAttribute) {
    std::vector<std::byte> attribute(0x30);
    putLe(attribute, 0x10, 8, 4);     // value length
    putLe(attribute, 0x14, 0x18, 2);  // value offset
    const std::optional<std::span<const std::byte>> value = residentValue(attribute);
    ASSERT_TRUE(value.has_value());
    // The value is a view into the attribute, not a copy, so the attribute's bytes have to outlive
    // it.
    EXPECT_EQ(value->data(), attribute.data() + 0x18);
    EXPECT_EQ(value->size(), 8u);

    // 0x18 + 0x19 is 0x31, one byte more than the 0x30 the attribute has.
    putLe(attribute, 0x10, 0x19, 4);
    EXPECT_FALSE(residentValue(attribute).has_value()) << "length past the attribute";
    // Puts the good length back, so that the offset is what fails next.
    putLe(attribute, 0x10, 8, 4);
    putLe(attribute, 0x14, 0x31, 2);
    EXPECT_FALSE(residentValue(attribute).has_value()) << "offset past the attribute";
    // The first 0x15 bytes end in the middle of the two-byte offset field at 0x14.
    EXPECT_FALSE(residentValue(std::span(attribute).first(0x15)).has_value()) << "header cut short";
}

// The plain answer, one number at a time.
std::int64_t nearestByHand(const std::vector<bool>& bits, std::int64_t number) {
    // Clamping to the last bit keeps a start of INT64_MAX from indexing outside the vector. A
    // negative number, or an empty vector, skips the loop and gives -1.
    for (std::int64_t n =
             std::min<std::int64_t>(number, static_cast<std::int64_t>(bits.size()) - 1);
         n >= 0; --n) {
        if (bits[static_cast<std::size_t>(n)]) return n;
    }
    return -1;
}

TEST(RecordBitmap, NearestAtOrBelowAgreesWithAPlainSearch) {
    // A fixed seed gives the same random patterns in each run, so a failure can be repeated. Both
    // random patterns draw from this one generator, and swapping them would change their bits.
    std::mt19937 random(12345);
    const std::vector<std::pair<const char*, std::function<std::vector<bool>()>>> patterns = {
        {"empty", [] { return std::vector<bool>(200); }},
        {"full", [] { return std::vector<bool>(130, true); }},
        {"only 0",
         [] {
             std::vector<bool> b(300);
             b[0] = true;
             return b;
         }},
        {"word edges",
         [] {
             std::vector<bool> b(300);
             // Both sides of the edge between the first two 64-bit words, then the last bits of
             // the second and fourth words, where a search by words could slip by one.
             b[63] = b[64] = b[127] = b[255] = true;
             return b;
         }},
        {"last bit of an odd size",
         [] {
             std::vector<bool> b(301);
             // Bit 300 is bit 4 of byte 37, the last byte in use, which the records fill just in
             // part.
             b[300] = true;
             return b;
         }},
        {"long free run",
         [] {
             std::vector<bool> b(20000);
             // From 19989 down to 6 nothing is set, so the search has to cross hundreds of empty
             // words before it finds 5.
             b[5] = b[19990] = true;
             return b;
         }},
        {"random sparse",
         [&] {
             std::vector<bool> b(1000);
             for (std::size_t i = 0; i < b.size(); ++i) b[i] = random() % 17 == 0;
             return b;
         }},
        {"random dense",
         [&] {
             std::vector<bool> b(1000);
             for (std::size_t i = 0; i < b.size(); ++i) b[i] = random() % 3 != 0;
             return b;
         }},
    };
    for (const auto& [name, make] : patterns) {
        const std::vector<bool> bits = make();
        // Rounded up to whole bytes, plus three that belong to no record: 301 bits take 38 bytes
        // and the buffer gets 41.
        std::vector<std::byte> bytes((bits.size() + 7) / 8 + 3, std::byte{0});
        for (std::size_t i = 0; i < bits.size(); ++i) {
            // The lowest bit of a byte is the lowest number: record 10 is bit 2 of byte 1.
            if (bits[i]) bytes[i / 8] |= static_cast<std::byte>(1u << (i % 8));
        }
        // Bits past the end of the records must be ignored.
        bytes.back() = std::byte{0xFF};
        // For 301 bits the shift is 5, which sets bits 301 to 303 of the shared last byte. With a
        // multiple of 8 there is no shared byte to fill.
        if (bits.size() % 8 != 0)
            bytes[bits.size() / 8] |= static_cast<std::byte>(0xFFu << (bits.size() % 8));
        const RecordBitmap bitmap(bytes, static_cast<std::int64_t>(bits.size()));
        // Also shows that the set bits behind the last record are not counted.
        EXPECT_EQ(bitmap.countInUse(), std::count(bits.begin(), bits.end(), true)) << name;
        // Starts below zero and goes 69 past the last number tried inside the size, so starts in a
        // later 64-bit word are covered too.
        for (std::int64_t n = -2; n < static_cast<std::int64_t>(bits.size()) + 70; ++n) {
            ASSERT_EQ(bitmap.nearestAtOrBelow(n), n < 0 ? -1 : nearestByHand(bits, n))
                << name << " at " << n;
        }
        // The largest start value catches arithmetic that would overflow on number + 1.
        EXPECT_EQ(bitmap.nearestAtOrBelow(INT64_MAX), nearestByHand(bits, INT64_MAX)) << name;
    }
}

TEST(RecordBitmap, ShortBitmapLeavesTheRestFree) {
    // One byte covers records 0 to 7 of 100. Records 8 to 99 have no bits and count as free, so
    // the search from 99 falls back to 7.
    const std::vector<std::byte> bytes = bytesOf({0xFF});
    const RecordBitmap bitmap(bytes, 100);
    EXPECT_TRUE(bitmap.test(7));
    EXPECT_FALSE(bitmap.test(8));
    EXPECT_EQ(bitmap.nearestAtOrBelow(99), 7);
    // Numbers outside 0 to 99 answer false on either side.
    EXPECT_FALSE(bitmap.test(100));
    EXPECT_FALSE(bitmap.test(-1));
}

}  // namespace
}  // namespace bf::platform
