// The record decoder on records built byte by byte: which name, parent, times, flags and
// sizes it takes, and what it does with damaged records.

#include <gtest/gtest.h>

#include "volume/ntfs_volume.h"
#include "volume/record_builder.h"

namespace bf::test {
namespace {

// Decodes records assembled attribute by attribute on a fake volume and compares names, parents,
// times, flags and sizes with the values built in. A test puts records into the fake under chosen
// numbers, then calls the decoder, which fetches them through the handle opened in SetUp. The
// output variables belong to the fixture and carry over between calls within a test, so leftovers
// of an earlier record show. Two parameterized suites cover the choice of name and single damaged
// fields; the last tests call the size and base reference helpers directly.
constexpr std::uint64_t kSeq = 0x0003000000000000;  // a sequence number in a reference

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(volume.FileSystem, "NTFS");
        ASSERT_TRUE(volume.OpenVolume());
    }

    DecodeOutcome decode(std::int64_t number) {
        // Cleared first, so a true afterwards was set by this call. The other outputs go in with
        // whatever they hold.
        isSystem = false;
        return volume.DecodeFileRecord(isDirectory, isSystem, number, info, name);
    }

    // Must stay above volume: members are constructed in this order, and volume's constructor is
    // handed the fake.
    FakeVolume fake;
    TNTFSVolume volume{"T:", fake};
    bool isDirectory = false;
    bool isSystem = false;
    TFileRecordInfo info;
    // No record here carries this name, so finding it after a decode means the decoder did not
    // write one.
    std::u16string name = u"\\previous";
};

TEST_F(DecoderTest, TakesTimesFlagsParentAndNameOfABaseRecord) {
    // The two flag values share no bits: 0x21 | 0x80 gives 0xA1, and losing either source would
    // show. The parent's record number is the low 48 bits of its reference.
    fake.put(40, RecordBuilder()
                     .standardInformation(0x01D0000000000001, 0x01D0000000000002,
                                          0x01D0000000000003, 0x21)
                     .fileName(kSeq | 77, u"report.txt", 3, 0x80)
                     .residentData(300)
                     .build());
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\report.txt");
    EXPECT_EQ(info.ParentRef, 77);  // the sequence number is dropped
    EXPECT_EQ(info.Created, 0x01D0000000000001u);
    EXPECT_EQ(info.Altered, 0x01D0000000000002u);
    EXPECT_EQ(info.Read, 0x01D0000000000003u);
    EXPECT_EQ(info.Attributes, 0xA1u);  // standard information OR file name flags
    EXPECT_EQ(info.Size, 300);
    EXPECT_EQ(info.AllocatedSize, 300);
    EXPECT_FALSE(isDirectory);
    EXPECT_FALSE(isSystem);
}

struct NameCase {
    const char* what;
    std::vector<std::pair<std::u16string, std::uint8_t>>
        names;  // name, name space; parent = 100 + i
    std::u16string expected;
    std::int64_t expectedParent;
};

class NameSpaceTest : public DecoderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameSpaceTest, PicksTheNameAndTheParent) {
    RecordBuilder b;
    b.standardInformation(1, 2, 3, 0);
    for (std::size_t i = 0; i < GetParam().names.size(); ++i) {
        // A different parent for each name keeps the two choices apart: in "long then dos" the
        // name comes from entry 0, but the parent, 101, from entry 1.
        b.fileName(100 + i, GetParam().names[i].first, GetParam().names[i].second);
    }
    fake.put(30, b.build());
    ASSERT_EQ(decode(30), DecodeOutcome::Decoded);
    EXPECT_EQ(name, GetParam().expected);
    EXPECT_EQ(info.ParentRef, GetParam().expectedParent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameSpaceTest,
    ::testing::Values(
        // The long name wins; the parent comes from the last name of any name space.
        NameCase{"long then dos",
                 {{u"Long file name.txt", 1}, {u"LONGFI~1.TXT", 2}},
                 u"\\Long file name.txt",
                 101},
        NameCase{"dos then long",
                 {{u"LONGFI~1.TXT", 2}, {u"Long file name.txt", 1}},
                 u"\\Long file name.txt",
                 101},
        NameCase{"one name for both", {{u"short.txt", 3}}, u"\\short.txt", 100},
        NameCase{"posix name", {{u"Case.TXT", 0}}, u"\\Case.TXT", 100},
        NameCase{"two hard links: the last", {{u"a.txt", 1}, {u"b.txt", 1}}, u"\\b.txt", 101},
        // The long names live in extension records: the DOS name is all the base record has.
        NameCase{"only a dos name", {{u"ONLYDO~1.TXT", 2}}, u"\\ONLYDO~1.TXT", 100},
        NameCase{"outside the BMP", {{u"\U0001F600 smile", 1}}, u"\\\U0001F600 smile", 100}),
    [](const auto& info) {
        // GoogleTest allows no spaces or punctuation in test names, so "two hard links: the last"
        // becomes two_hard_links__the_last. The results must be unique, so descriptions may not
        // differ in punctuation alone.
        std::string n = info.param.what;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST_F(DecoderTest, ADirectoryHasNoSizesAndTheDirectoryFlagOfItsName) {
    fake.put(40, RecordBuilder()
                     .flags(0x3)
                     .standardInformation(1, 2, 3, 0x10)
                     .fileName(5, u"Documents", 3, 0x10000000)
                     .attribute(0x90, 0x58)  // index root
                     .build());
    // Nonzero, so the zeros expected below must come from the decoder.
    info.Size = info.AllocatedSize = 999;  // from an earlier record
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(info.Size, 0);
    EXPECT_EQ(info.AllocatedSize, 0);
    EXPECT_EQ(info.Attributes, 0x10000010u);
}

TEST_F(DecoderTest, SizesComeFromTheFirstDataAttribute) {
    // nonResidentData takes the allocated size first, then the real one. With the 12-byte stream
    // last, a decoder that let later data attributes overwrite the sizes would fail.
    fake.put(40, RecordBuilder()
                     .standardInformation(1, 2, 3, 0)
                     .fileName(5, u"big.bin", 3)
                     .nonResidentData(8192, 5000)
                     .residentData(12)  // a second stream: not the file's size
                     .build());
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    EXPECT_EQ(info.Size, 5000);
    EXPECT_EQ(info.AllocatedSize, 8192);
}

TEST_F(DecoderTest, SystemRecordsAreThoseBelow16ExceptTheRoot) {
    // The numbers 15 and 16 sit on either side of the limit; 5 is the root directory.
    for (const auto& [number, system] : std::vector<std::pair<int, bool>>{
             {0, true}, {3, true}, {5, false}, {15, true}, {16, false}, {17, false}}) {
        fake.put(number, fileRecord(5, u"x"));
        ASSERT_EQ(decode(number), DecodeOutcome::Decoded) << number;
        EXPECT_EQ(isSystem, system) << number;
    }
}

TEST_F(DecoderTest, AnExtensionRecordIsDescribedByItsBaseRecord) {
    fake.put(1234, fileRecord(kSeq | 5, u"base.txt", 77));
    // Record 50 has a name of its own, yet the decoder follows the reference and reports record
    // 1234. It has to drop the sequence bits first, or it would ask for a number far beyond 1234.
    fake.put(50, RecordBuilder().baseReference(kSeq | 1234).fileName(5, u"link.txt", 1).build());
    ASSERT_EQ(decode(50), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\base.txt");
    EXPECT_EQ(info.Size, 77);

    // The base record has no name: the placeholder carries the number asked for.
    fake.put(1234, RecordBuilder().standardInformation(1, 2, 3, 0).build());
    ASSERT_EQ(decode(50), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$### ID=50 ###");
    // With no name to supply a parent, the parent falls back to 5, the root directory.
    EXPECT_EQ(info.ParentRef, 5);
}

TEST_F(DecoderTest, LongNamesMovedToExtensionRecordsAreFoundThroughTheAttributeList) {
    // Many hard links: the base record kept only the DOS name; the attribute list says which
    // records hold the others.
    fake.put(83, RecordBuilder()
                     .standardInformation(1, 2, 3, 0x20)
                     .attributeList({{0x10, kSeq | 83},
                                     {0x30, kSeq | 83},
                                     {0x30, kSeq | 84},
                                     {0x30, kSeq | 84},
                                     {0x30, kSeq | 85},
                                     {0x80, kSeq | 83}})
                     .fileName(kSeq | 70, u"LINK~1.TXT", 2)
                     .residentData(9)
                     .build());
    // The reference back to 83 ties this record to its base; being in the list is not enough, as
    // record 85 shows further down.
    fake.put(84, RecordBuilder().baseReference(kSeq | 83).fileName(71, u"link 1.txt", 1).build());
    fake.put(85, RecordBuilder()
                     .baseReference(kSeq | 83)
                     .fileName(72, u"link 2.txt", 1, 0x10000)
                     .fileName(72, u"LINK2~1.TXT", 2)
                     .build());
    ASSERT_EQ(decode(83), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\link 2.txt");
    EXPECT_EQ(info.ParentRef, 72);
    EXPECT_EQ(info.Attributes & 0x10000u, 0x10000u);
    EXPECT_EQ(info.Size, 9);

    // An extension record that belongs to another base is not taken.
    fake.put(85, RecordBuilder().baseReference(kSeq | 99).fileName(72, u"other.txt", 1).build());
    ASSERT_EQ(decode(83), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\link 1.txt");

    // Without any long name the DOS name is kept.
    fake.records.erase(84);
    // Record 85 still belongs to 99 and 84 is gone. The volume answers a request for a missing
    // record with a lower one in use, so what arrives for 84 is not an extension record of 83.
    ASSERT_EQ(decode(83), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\LINK~1.TXT");
    EXPECT_EQ(info.ParentRef, 70);
}

TEST_F(DecoderTest, ANonResidentAttributeListIsReadFromTheVolume) {
    // $MFT of a volume whose $MFT is in very many pieces: its name went to record 16.
    fake.put(0, RecordBuilder().standardInformation(1, 2, 3, 6).nonResidentAttributeList().build());
    // kSeq | 0 is not zero, so this counts as an extension record although its base has the number
    // 0.
    fake.put(16, RecordBuilder().baseReference(kSeq | 0).fileName(5, u"$MFT", 3, 6).build());
    ASSERT_EQ(decode(0), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$### ID=0 ###");  // the list cannot be read: no name

    fake.nonResidentData =
        attributeListValue({{0x10, kSeq | 0}, {0x30, kSeq | 16}, {0x80, kSeq | 0}});
    ASSERT_EQ(decode(0), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$MFT");
    ASSERT_EQ(decode(16), DecodeOutcome::Decoded);  // the extension record describes $MFT too
    EXPECT_EQ(name, u"\\$MFT");

    // A damaged list (an entry length of 0) ends the lookup.
    Bytes damaged = fake.nonResidentData;
    // Offset 4 holds the 16-bit length of the first entry. A walk that added 0 would never
    // advance, so it has to stop here, before the intact entry that points to record 16.
    put<std::uint16_t>(damaged, 0x04, 0);
    fake.nonResidentData = damaged;
    ASSERT_EQ(decode(0), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$### ID=0 ###");
}

TEST_F(DecoderTest, AnExtensionRecordOfTheMftItselfIsDescribedByRecordZero) {
    fake.put(0, RecordBuilder().standardInformation(1, 2, 3, 6).fileName(5, u"$MFT", 3).build());
    // The record number in this reference is 0 and the sequence number 1. The reference as a whole
    // is nonzero, which marks an extension record; testing the number alone would take it for a
    // base record.
    fake.put(20, RecordBuilder().baseReference(0x0001000000000000).attribute(0x80, 0x48).build());
    ASSERT_EQ(decode(20), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$MFT");
    // 20 lies above the system numbers; the number of the base record, 0, decides.
    EXPECT_TRUE(isSystem);
}

TEST_F(DecoderTest, TheNameEndsAtItsLengthOrAtANul) {
    Bytes record = RecordBuilder().fileName(5, u"abcdef", 1).residentData(1).build();
    // The file name is the first attribute here: 0x38 for its start, 0x18 for its header and 0x42
    // for the name within the value make 0x92. The length byte is at 0x90 and counts UTF-16 units,
    // not bytes.
    const std::size_t nameAt = 0x38 + 0x18 + 0x42;
    record[0x38 + 0x18 + 0x40] = std::byte{3};  // the bytes after the third unit are not name
    fake.put(40, record);
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\abc");

    record[0x38 + 0x18 + 0x40] = std::byte{6};
    // Unit 2 starts at 0x92 + 4 = 0x96. The length is 6 again, so only the zero unit can end the
    // name after "ab".
    put<char16_t>(record, nameAt + 2 * 2, 0);
    fake.put(40, record);
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\ab");
}

TEST_F(DecoderTest, NothingOfThePreviousRecordSurvives) {
    fake.put(40, fileRecord(9, u"first.txt", 1000));
    fake.put(41, RecordBuilder().residentData(7).build());  // no times, no name
    ASSERT_EQ(decode(40), DecodeOutcome::Decoded);
    ASSERT_EQ(decode(41), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\$### ID=41 ###");
    EXPECT_EQ(info.ParentRef, 5);
    EXPECT_EQ(info.Created, 0u);
    EXPECT_EQ(info.Read, 0u);
    EXPECT_EQ(info.Attributes, 0u);
    EXPECT_EQ(info.Size, 7);
}

TEST_F(DecoderTest, RecordsOf4096BytesAreReadToTheirEnd) {
    // Has to come before big is constructed, since the constructor reads the record size. The
    // fixture's own volume was built before this change.
    fake.setRecordSize(4096);
    TNTFSVolume big("T:", fake);
    ASSERT_EQ(big.BytesPerFileRecordSegment, 4096u);
    ASSERT_TRUE(big.OpenVolume());
    fake.put(40, RecordBuilder(4096)
                     .standardInformation(1, 2, 3, 0)
                     .skipTo(3000)  // past the first 1024 bytes
                     .fileName(5, u"far.txt", 1)
                     .residentData(42)
                     .build());
    EXPECT_EQ(big.DecodeFileRecord(isDirectory, isSystem, 40, info, name), DecodeOutcome::Decoded);
    EXPECT_EQ(name, u"\\far.txt");
    EXPECT_EQ(info.Size, 42);
}

// One field of a sound record changed at a time. Damaged records are refused as a whole or
// decoded up to the damage; the walk never leaves the record (the sanitizer build checks).
struct DamageCase {
    const char* what;
    void (*damage)(Bytes&);
    DecodeOutcome outcome;
    std::u16string expectedName;  // when decoded
};

// Attribute offsets of the sound record below: SI at 0x38, FN at 0x98, DATA after it.
constexpr std::size_t kSi = 0x38;
constexpr std::size_t kFn = 0x98;

// The damage cases rely on this layout, with attributes padded to multiples of 8. The name
// attribute needs 0x18 + 0x42 + 18 = 0x6C bytes and takes 0x70, from 0x98 to 0x108. The data needs
// 0x18 + 20 = 0x2C and takes 0x30, so the end marker falls at 0x138. Another name length or data
// size moves these offsets.
Bytes soundRecord() {
    return RecordBuilder()
        .standardInformation(1, 2, 3, 0x20)
        .fileName(5, u"sound.txt", 3)
        .residentData(20)
        .build();
}

class DamagedRecordTest : public DecoderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecordTest, NeverReadsOutsideTheRecord) {
    Bytes record = soundRecord();
    GetParam().damage(record);
    fake.put(40, record);
    info.Attributes = 0xFFFF;
    const DecodeOutcome outcome = decode(40);
    EXPECT_EQ(outcome, GetParam().outcome);
    if (outcome == DecodeOutcome::Decoded) {
        EXPECT_EQ(name, GetParam().expectedName);
    } else {
        // A refused record leaves the name alone but clears info, so the name means nothing until
        // the outcome has been checked.
        EXPECT_EQ(name, u"\\previous");
        EXPECT_EQ(info.Attributes, 0u);
    }
}

// A bad signature, attribute offset or base reference refuses the record; damage inside an
// attribute leaves it Decoded with what could still be read. An attribute offset of 1024 leaves no
// bytes and is refused, while 1020 leaves four, too few for an attribute header, and gives a
// record without a name. A zero length in the first attribute ends the walk before the name is
// reached, hence the placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecordTest,
    ::testing::Values(DamageCase{"bad signature",
                                 [](Bytes& r) { std::memcpy(r.data(), "BAAD", 4); },
                                 DecodeOutcome::Damaged,
                                 {}},
                      DamageCase{"first attribute offset at the end",
                                 [](Bytes& r) { put<std::uint16_t>(r, 0x14, 1024); },
                                 DecodeOutcome::Damaged,
                                 {}},
                      DamageCase{"first attribute offset past the end",
                                 [](Bytes& r) { put<std::uint16_t>(r, 0x14, 0xFFF0); },
                                 DecodeOutcome::Damaged,
                                 {}},
                      DamageCase{"first attribute in the last bytes",
                                 [](Bytes& r) { put<std::uint16_t>(r, 0x14, 1020); },
                                 DecodeOutcome::Decoded, u"\\$### ID=40 ###"},
                      DamageCase{"zero attribute length",
                                 [](Bytes& r) { put<std::uint32_t>(r, kSi + 4, 0); },
                                 DecodeOutcome::Decoded, u"\\$### ID=40 ###"},
                      DamageCase{"attribute length past the record",
                                 [](Bytes& r) { put<std::uint32_t>(r, kFn + 4, 0x1000); },
                                 DecodeOutcome::Decoded, u"\\$### ID=40 ###"},
                      DamageCase{"name length past the attribute",
                                 [](Bytes& r) { r[kFn + 0x18 + 0x40] = std::byte{200}; },
                                 DecodeOutcome::Decoded, u"\\$### ID=40 ###"},
                      DamageCase{"standard information cut short",
                                 [](Bytes& r) { put<std::uint32_t>(r, kSi + 4, 0x20); },
                                 DecodeOutcome::Decoded, u"\\$### ID=40 ###"},
                      DamageCase{"no end marker",
                                 [](Bytes& r) {
                                     // Overwrites the end marker and all that follows. The walk
                                     // then meets a length of 0x41414141, far past the record, and
                                     // has to stop with the name it already found.
                                     for (std::size_t i = 0x138; i < r.size(); ++i)
                                         r[i] = std::byte{0x41};
                                 },
                                 DecodeOutcome::Decoded, u"\\sound.txt"},
                      DamageCase{"base reference to itself",
                                 [](Bytes& r) { put<std::uint64_t>(r, 0x20, kSeq | 40); },
                                 DecodeOutcome::Damaged,
                                 {}},
                      DamageCase{"base reference to a free record",
                                 [](Bytes& r) { put<std::uint64_t>(r, 0x20, kSeq | 39); },
                                 DecodeOutcome::Damaged,
                                 {}}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST_F(DecoderTest, ABaseReferenceLoopEnds) {
    // Each record names the other as its base, so following references without a limit would never
    // return.
    fake.put(40, RecordBuilder().baseReference(kSeq | 41).build());
    fake.put(41, RecordBuilder().baseReference(kSeq | 40).build());
    EXPECT_EQ(decode(40), DecodeOutcome::Damaged);
    EXPECT_EQ(name, u"\\previous");
}

TEST_F(DecoderTest, AFailedFetchIsDamage) {
    fake.put(40, soundRecord());
    fake.failing.insert(40);
    EXPECT_EQ(decode(40), DecodeOutcome::Damaged);
}

TEST_F(DecoderTest, ExtensionSizesComeFromANameWithSizesOrElseTheFirstData) {
    struct Case {
        const char* what;
        Bytes record;
        std::int64_t size, allocated;
    };
    // The last two arguments of fileName are the allocated and the real size. A name with both at
    // zero is passed over for the data behind it, but 4096 and 0 are taken as they are when
    // nothing else follows. Data that comes first wins: 33, not the 8 of the name.
    const std::vector<Case> cases = {
        {"name with both sizes", RecordBuilder().fileName(5, u"a", 1, 0, 4096, 1234).build(), 1234,
         4096},
        {"name without sizes, then data",
         RecordBuilder().fileName(5, u"a", 1).nonResidentData(65536, 60000).build(), 60000, 65536},
        {"name with one size zero, nothing else",
         RecordBuilder().fileName(5, u"a", 1, 0, 4096, 0).build(), 0, 4096},
        {"data before a name",
         RecordBuilder().residentData(33).fileName(5, u"a", 1, 0, 8, 8).build(), 33, 33},
        {"neither", RecordBuilder().attribute(0x40, 0x28).build(), 11, 22},
        {"bad signature",
         [] {
             Bytes r = RecordBuilder().residentData(33).build();
             std::memcpy(r.data(), "BAAD", 4);
             return r;
         }(),
         11, 22},
    };
    for (const Case& c : cases) {
        fake.put(60, c.record);
        // The two start values differ from each other and from the sizes in the records, so the
        // last two cases show that nothing was written.
        std::int64_t size = 11;
        std::int64_t allocated = 22;
        volume.ReadExtensionSizes(size, allocated, 60);
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(allocated, c.allocated) << c.what;
    }
}

TEST_F(DecoderTest, FetchBaseReferenceNamesTheBaseOrTheNumberAskedFor) {
    fake.put(40, soundRecord());
    fake.put(50, RecordBuilder().baseReference(kSeq | 40).build());
    std::int64_t base = -7;
    // The return value is the number of the record delivered, and base receives its base record.
    // Without a base reference, base becomes the number asked for: 45 below, although record 40
    // was read. Comparing the return value with the request reveals a free record.
    EXPECT_EQ(volume.FetchBaseReference(base, 50), 50);
    EXPECT_EQ(base, 40);
    EXPECT_EQ(volume.FetchBaseReference(base, 45), 40);  // 45 is free: 40 is delivered
    EXPECT_EQ(base, 45);
    EXPECT_EQ(volume.FetchBaseReference(base, 40), 40);
    EXPECT_EQ(base, 40);
}

}  // namespace
}  // namespace bf::test
