// The NTFS device on volumes laid out in memory: the record rule, fixups, $MFT's runs in all
// their forms, the volume data and information, and damaged or truncated volumes.

#include "platform/ntfs_device.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "device_checks.h"
#include "platform/disk_layout.h"
#include "synthetic_volume.h"

namespace bf::platform {
namespace {

using testing::buildSyntheticVolume;
using testing::Delivered;
using testing::fetch;
using testing::firstDifference;
using testing::getLe;
using testing::putLe;
using testing::SyntheticOptions;
using testing::SyntheticVolume;

// Checks NtfsDevice against volumes built in memory. buildSyntheticVolume returns an image
// together with the truth about it: the plain records, the numbers in use, the runs of $MFT and
// the cluster counts. A test sets the options, may patch bytes of the image, then wraps it with
// source(), opens a device and compares its answers with that truth. Patches have to be made
// before source() is called. The later tests feed in truncated, lying and damaged images, where
// the device must either refuse with the right code or keep to the same record rule.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

// A failed open is recorded with its message but does not stop the test, because the function has
// to return a value. It returns null then, so a caller must check with ASSERT_NE before using the
// device.
std::unique_ptr<NtfsDevice> openVolume(std::shared_ptr<const ByteSource> source) {
    Result<std::unique_ptr<NtfsDevice>> device =
        NtfsDevice::open(std::move(source), NtfsSourceKind::Volume);
    EXPECT_TRUE(device.ok()) << (device.ok() ? "" : device.error().message);
    return device.ok() ? std::move(device.value()) : nullptr;
}

// What a fetch of in-use record n must deliver: the plain record, or for a record in a sparse
// run (zeros on disk, so no update sequence) "BAAD" and zeros.
std::vector<std::byte> expectedRecord(const SyntheticVolume& v, std::int64_t n) {
    const std::uint64_t rs = v.options.recordSize;
    // imageOffset takes a byte offset inside $MFT, not a record number, and gives no value where
    // that offset falls in a sparse run.
    if (v.imageOffset(static_cast<std::uint64_t>(n) * rs))
        return v.records[static_cast<std::size_t>(n)];
    std::vector<std::byte> damaged(rs);
    std::memcpy(damaged.data(), "BAAD", 4);
    return damaged;
}

// Every fetch from past the end down to 0 against the fixture.
void checkEveryFetch(NtfsDevice& device, const SyntheticVolume& v, std::int64_t count) {
    // A fatal failure inside a helper ends just that helper. The macro passes it on by returning
    // from here, and callers wrap this function in the same macro for the same reason.
    ASSERT_NO_FATAL_FAILURE(testing::checkEveryFetch(
        device, v.inUse, count, [&v](std::int64_t n) { return expectedRecord(v, n); }));
}

// Works on a copy and starts at 12, above the low records the fixture marks in use by itself. The
// last record is added too, so that a fetch from past the end has a known answer: with 80 records
// the loop stops at 78 and the extra insert adds 79. Where the loop already reached it, inserting
// again changes nothing.
SyntheticOptions everyThirdInUse(SyntheticOptions o) {
    for (std::int64_t n = 12; n < o.recordCount; n += 3) o.inUse.insert(n);
    o.inUse.insert(o.recordCount - 1);
    return o;
}

TEST(NtfsDevice, DeliversTheRecordInUseOrTheNearestLowerOne) {
    SyntheticOptions o;
    o.recordCount = 100;
    o.inUse = {20, 21, 40, 63};
    const SyntheticVolume v = buildSyntheticVolume(o);
    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    // Records 0 and 11 answer for themselves although o.inUse does not list them, and the free
    // numbers 12 to 19 fall back to 11. Numbers past the end, up to INT64_MAX, fall back to 63, so
    // the device must limit the number before it turns it into a byte offset.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 0},   {11, 11}, {12, 11}, {19, 11}, {20, 20},  {21, 21},      {22, 21},        {39, 21},
        {40, 40}, {62, 40}, {63, 63}, {99, 63}, {100, 63}, {1000000, 63}, {INT64_MAX, 63},
    };
    for (const auto& [asked, delivered] : cases) {
        Result<Delivered> got = fetch(*device, asked, o.recordSize);
        ASSERT_TRUE(got.ok()) << asked;
        EXPECT_EQ(got->number, delivered) << "asked for " << asked;
        EXPECT_EQ(firstDifference(got->bytes, v.records[static_cast<std::size_t>(delivered)]), -1)
            << asked;
    }
    EXPECT_EQ(device->recordCount(), 100);
    EXPECT_EQ(device->recordSize(), 1024u);
    EXPECT_TRUE(device->isInUse(40));
    EXPECT_FALSE(device->isInUse(41));
    // With 100 records the last number is 99, so 100 is the first one outside. Numbers outside
    // count as not in use rather than as an error, unlike fileRecord, which refuses a negative
    // number.
    EXPECT_FALSE(device->isInUse(100));
    EXPECT_FALSE(device->isInUse(-1));
}

TEST(NtfsDevice, RefusesNegativeNumbersAndBuffersWithoutRoomForTheHeader) {
    const SyntheticVolume v = buildSyntheticVolume({});
    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    struct Case {
        std::int64_t number;
        std::size_t bufferSize;
        int code;
    };
    // The header takes 12 bytes, 8 for the number and 4 for the length. A size of 11 is thus one
    // byte short, while 1036 has room for the header and a whole 1024-byte record, so that just
    // the number is at fault there.
    for (const Case& c : {Case{-1, 1036, kOutOfRange}, Case{INT64_MIN, 1036, kOutOfRange},
                          Case{5, 11, kBufferTooSmall}, Case{5, 0, kBufferTooSmall}}) {
        std::vector<std::byte> out(c.bufferSize, std::byte{0x5A});
        const Status st = device->fileRecord(c.number, out);
        ASSERT_FALSE(st.ok()) << c.number << " " << c.bufferSize;
        EXPECT_EQ(st.error().code, c.code);
        EXPECT_FALSE(st.error().message.empty());
        // The fill value is still in every byte, so a refused call has written nothing, not even
        // part of a header.
        EXPECT_TRUE(
            std::all_of(out.begin(), out.end(), [](std::byte b) { return b == std::byte{0x5A}; }));
    }
}

TEST(NtfsDevice, NeverWritesPastTheCallersBuffer) {
    for (const std::uint32_t rs : {1024u, 4096u}) {
        SyntheticOptions o;
        o.recordSize = rs;
        const SyntheticVolume v = buildSyntheticVolume(o);
        std::unique_ptr<NtfsDevice> device = openVolume(v.source());
        ASSERT_NE(device, nullptr);
        // A room of 0 is valid and yields the header alone. The other sizes end inside the record,
        // exactly at its end, or beyond it.
        for (const std::size_t room :
             std::vector<std::size_t>{0, 1, 4, 511, 1023, 1024, rs - 1, rs, rs + 100}) {
            // The 64 extra bytes lie behind the span the device is given. A write past the span
            // lands in them and shows up as a changed 0x5A.
            std::vector<std::byte> backing(kFileRecordHeaderSize + room + 64, std::byte{0x5A});
            const std::span<std::byte> out =
                std::span<std::byte>(backing).first(kFileRecordHeaderSize + room);
            ASSERT_TRUE(device->fileRecord(7, out).ok()) << room;
            EXPECT_EQ(getLe(backing, 0, 8), 7u);
            EXPECT_EQ(getLe(backing, 8, 4), rs) << "the length is the record's, not what fitted";
            // With a 4096-byte record and a room of 1024, 1024 bytes are copied while the length
            // field still says 4096. With 100 bytes too many, those 100 must keep their fill as
            // well.
            const std::size_t copied = std::min<std::size_t>(room, rs);
            EXPECT_EQ(firstDifference(std::span(backing).subspan(kFileRecordHeaderSize, copied),
                                      std::span(v.records[7]).first(copied)),
                      -1)
                << room;
            EXPECT_TRUE(std::all_of(
                backing.begin() + static_cast<std::ptrdiff_t>(kFileRecordHeaderSize + copied),
                backing.end(), [](std::byte b) { return b == std::byte{0x5A}; }))
                << room;
        }
    }
}

TEST(NtfsDevice, RecordWithBrokenUpdateSequenceComesOutAsBaad) {
    SyntheticOptions o;
    o.inUse = {29, 30, 31};
    SyntheticVolume v = buildSyntheticVolume(o);
    const std::size_t at = *v.imageOffset(30 * 1024);
    // The last two bytes of each 512-byte stride hold the update sequence number on disk. Flipping
    // one bit there makes the second stride disagree with the record's header, as after a torn
    // write.
    v.image[at + 1022] ^= std::byte{0x01};  // the end of record 30's second stride
    const std::vector<std::byte> onDisk(v.image.begin() + static_cast<std::ptrdiff_t>(at),
                                        v.image.begin() + static_cast<std::ptrdiff_t>(at + 1024));
    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    // A room of 600 ends before the damaged bytes at 1022, yet the result must be BAAD too: the
    // whole record is checked, not just the part that fits.
    for (const std::size_t room : {1024u, 600u}) {
        Result<Delivered> got = fetch(*device, 30, room);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->number, 30);
        ASSERT_EQ(std::memcmp(got->bytes.data(), "BAAD", 4), 0) << room;
        // The rest as it lies on disk, nothing restored.
        EXPECT_EQ(firstDifference(std::span(got->bytes).subspan(4),
                                  std::span(onDisk).subspan(4, room - 4)),
                  -1);
    }
    // The damage must stay within its own record, so the neighbours on both sides come out with
    // their bytes restored.
    for (const std::int64_t n : {29, 31}) {
        Result<Delivered> got = fetch(*device, n, 1024);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(firstDifference(got->bytes, v.records[static_cast<std::size_t>(n)]), -1) << n;
    }
}

struct Geometry {
    std::uint32_t sectorSize;
    std::uint32_t clusterSize;
    std::uint32_t recordSize;
    std::uint32_t clustersPerRecord;  // as the volume data reports it
};

TEST(NtfsDevice, ReadsEverySectorClusterAndRecordSize) {
    // The last number is the record size divided by the cluster size, rounded down: 1024 / 512 is
    // 2 and 1024 / 4096 is 0. The boot sector has one byte for sectors per cluster, so sizes such
    // as 2 MiB, 4096 sectors of 512 bytes, cannot be stored as a plain count and test the other
    // encoding.
    const std::vector<Geometry> cases = {
        {512, 512, 1024, 2},      {512, 1024, 1024, 1},     {512, 4096, 1024, 0},
        {512, 4096, 4096, 1},     {512, 65536, 1024, 0},    {512, 128 * kKiB, 1024, 0},
        {512, 2 * kMiB, 1024, 0}, {512, 2 * kMiB, 4096, 0}, {4096, 4096, 4096, 1},
        {4096, 4096, 1024, 0},    {4096, 16384, 4096, 0},   {4096, 2 * kMiB, 4096, 0},
    };
    for (const Geometry& g : cases) {
        SCOPED_TRACE(::testing::Message() << "sector " << g.sectorSize << " cluster "
                                          << g.clusterSize << " record " << g.recordSize);
        SyntheticOptions o;
        o.sectorSize = g.sectorSize;
        o.clusterSize = g.clusterSize;
        o.recordSize = g.recordSize;
        o.recordCount = 80;
        o.freeTail = 5;
        o = everyThirdInUse(o);
        const SyntheticVolume v = buildSyntheticVolume(o);
        std::unique_ptr<NtfsDevice> device = openVolume(v.source());
        ASSERT_NE(device, nullptr);
        Result<NtfsVolumeData> data = device->ntfsVolumeData();
        ASSERT_TRUE(data.ok());
        EXPECT_EQ(data->VolumeSerialNumber, static_cast<std::int64_t>(o.serial));
        EXPECT_EQ(data->NumberSectors, v.totalSectors);
        EXPECT_EQ(data->TotalClusters, v.totalClusters);
        EXPECT_EQ(data->FreeClusters, v.freeClusters);
        EXPECT_EQ(data->TotalReserved, 0);
        EXPECT_EQ(data->BytesPerSector, g.sectorSize);
        EXPECT_EQ(data->BytesPerCluster, g.clusterSize);
        EXPECT_EQ(data->BytesPerFileRecordSegment, g.recordSize);
        EXPECT_EQ(data->ClustersPerFileRecordSegment, g.clustersPerRecord);
        // This length is in bytes, so it grows with the record size: 80 records of 1024 bytes give
        // 81920.
        EXPECT_EQ(data->MftValidDataLength, 80 * static_cast<std::int64_t>(g.recordSize));
        EXPECT_EQ(data->MftStartLcn, v.mftLcn);
        EXPECT_EQ(data->Mft2StartLcn, v.mftMirrorLcn);
        ASSERT_NO_FATAL_FAILURE(checkEveryFetch(*device, v, 80));
    }
}

TEST(NtfsDevice, EstimatesTheMftZoneAfterTheFirstExtent) {
    // With free space after $MFT the zone is an eighth of the volume; with $MFT's first extent
    // near the end of the volume it stops at the last cluster.
    for (const std::int64_t tail : {300, 0}) {
        SyntheticOptions o;
        o.recordCount = 200;
        o.mftExtents = 2;
        o.freeTail = tail;
        const SyntheticVolume v = buildSyntheticVolume(o);
        std::unique_ptr<NtfsDevice> device = openVolume(v.source());
        ASSERT_NE(device, nullptr);
        const NtfsVolumeData data = device->ntfsVolumeData().value();
        // Runs are listed in the order of the file, so run 0 holds the start of $MFT wherever it
        // lies on the volume. The zone starts at the first cluster after it, even though $MFT goes
        // on in a second extent elsewhere.
        const std::int64_t firstExtentEnd = v.mftRuns[0].lcn + v.mftRuns[0].length;
        EXPECT_EQ(data.MftZoneStart, firstExtentEnd);
        if (tail > 0) {
            EXPECT_EQ(data.MftZoneEnd, firstExtentEnd + v.totalClusters / 8);
        } else {
            // Guards the setup: if the eighth fitted inside the volume, the next check would not
            // be testing the limit at all.
            ASSERT_GT(firstExtentEnd + v.totalClusters / 8, v.totalClusters);
            EXPECT_EQ(data.MftZoneEnd, v.totalClusters);
        }
    }
}

TEST(NtfsDevice, CountsFreeClustersOnlyUpToTheLastCluster) {
    // The fixture sets $Bitmap's bits past the last cluster; every remainder of the cluster
    // count by 8 leaves a different number of them in the last byte.
    std::set<std::int64_t> remainders;
    // Eight tails in a row are meant to give the eight remainders from 0 to 7, which the check
    // after the loop confirms. With a remainder of 3, the last byte has three real bits and five
    // set ones past the end; counting those five as used clusters would make the free count too
    // low.
    for (std::int64_t tail = 5; tail < 13; ++tail) {
        SyntheticOptions o;
        o.freeTail = tail;
        const SyntheticVolume v = buildSyntheticVolume(o);
        remainders.insert(v.totalClusters % 8);
        std::unique_ptr<NtfsDevice> device = openVolume(v.source());
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->ntfsVolumeData()->FreeClusters, v.freeClusters)
            << "clusters " << v.totalClusters;
    }
    EXPECT_EQ(remainders.size(), 8u);
}

// One row for the layout test, copied field by field into SyntheticOptions. A sparseClusters of 0
// means no sparse run, and nonResidentList is set just in rows that also have an attribute list.
struct Fragmentation {
    const char* what;
    std::uint32_t clusterSize;
    std::int64_t recordCount;
    int extents;
    std::int64_t sparseClusters;
    bool attributeList;
    bool nonResidentList;
    bool nonResidentBitmap;
};

TEST(NtfsDevice, MapsMftSpreadOverManyExtents) {
    // With 512-byte clusters a 1024-byte record needs two clusters, so its halves can lie in
    // different extents. With 2 MiB clusters one cluster holds 2048 records, so 6200 records need
    // four clusters, spread over three extents.
    const std::vector<Fragmentation> cases = {
        {"extents placed backwards", 4096, 400, 5, 0, false, false, false},
        {"records smaller than clusters span extents", 512, 300, 7, 0, false, false, true},
        {"a sparse run", 4096, 300, 3, 4, false, false, false},
        {"resident attribute list", 4096, 400, 5, 0, true, false, false},
        {"non-resident attribute list", 4096, 400, 6, 0, true, true, true},
        {"attribute list and a sparse run", 1024, 300, 4, 8, true, false, false},
        {"chunks across extents", 4096, 10000, 7, 0, false, false, true},
        {"2 MiB clusters, chunks within one cluster", 2 * kMiB, 6200, 3, 0, true, false, true},
    };
    for (const Fragmentation& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticOptions o;
        o.clusterSize = c.clusterSize;
        o.recordCount = c.recordCount;
        o.mftExtents = c.extents;
        o.sparseClusters = c.sparseClusters;
        o.attributeList = c.attributeList;
        o.nonResidentAttributeList = c.nonResidentList;
        o.nonResidentMftBitmap = c.nonResidentBitmap;
        o.freeTail = 3;
        o = everyThirdInUse(o);
        // The volume is built twice. The first build tells where the sparse run begins, which
        // depends on the length of run 0, and the in-use set is then changed to suit it before the
        // real build.
        if (c.sparseClusters > 0) {
            // Records in the sparse run are free but one, which can only come out damaged.
            const SyntheticVolume layout = buildSyntheticVolume(o);
            const std::int64_t first = layout.mftRuns[0].length * c.clusterSize / o.recordSize;
            // Four sparse clusters of 4096 bytes cover 16 records of 1024 bytes, and eight of 1024
            // bytes cover 8. The range excludes end.
            const std::int64_t end = first + c.sparseClusters * c.clusterSize / o.recordSize;
            for (std::int64_t n = first; n < end; ++n) o.inUse.erase(n);
            // This record is marked in use but has no bytes on disk, so expectedRecord asks for
            // BAAD and zeros. The free records around it must still fall back to the nearest lower
            // one in use.
            o.inUse.insert(first + 1);
        }
        const SyntheticVolume v = buildSyntheticVolume(o);
        // Mapping pairs store each LCN as a signed difference from the one before. Extents that go
        // backwards make such differences negative, so a reader that takes them as unsigned would
        // fail here.
        ASSERT_LT(v.mftRuns.back().lcn, v.mftRuns.front().lcn)
            << "later extents lie before the first";
        std::unique_ptr<NtfsDevice> device = openVolume(v.source());
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->recordCount(), c.recordCount);
        ASSERT_NO_FATAL_FAILURE(checkEveryFetch(*device, v, c.recordCount));
    }
}

TEST(NtfsDevice, RefusesAnAttributeListThatLeadsAstray) {
    SyntheticOptions o;
    o.recordCount = 100;
    o.mftExtents = 4;
    o.attributeList = true;
    const SyntheticVolume good = buildSyntheticVolume(o);
    // The undamaged volume has to open first, or the refusals below would prove nothing about the
    // damage.
    ASSERT_NE(openVolume(good.source()), nullptr);
    struct Case {
        const char* what;
        std::function<void(SyntheticVolume&)> damage;
    };
    auto recordAt = [](const SyntheticVolume& v, std::int64_t n) {
        return *v.imageOffset(static_cast<std::uint64_t>(n) * 1024);
    };
    const std::vector<Case> cases = {
        {"extension record of another file",
         [&](SyntheticVolume& v) {
             // Offset 0x20 holds the reference to the base record, with the record number in the
             // low 48 bits and the sequence number in the high 16. The new value names record 5,
             // sequence 1, so the extension no longer belongs to $MFT. The bytes are not at a
             // stride's end, so the update sequence stays valid.
             putLe(v.image, recordAt(v, 14) + 0x20, 0x0001'0000'0000'0005, 8);
         }},
        {"extension record marked BAAD",
         [&](SyntheticVolume& v) { std::memcpy(v.image.data() + recordAt(v, 15), "BAAD", 4); }},
        {"extension record with a broken update sequence",
         [&](SyntheticVolume& v) { v.image[recordAt(v, 14) + 510] ^= std::byte{4}; }},
        {"record 0 with a broken update sequence",
         [&](SyntheticVolume& v) { v.image[recordAt(v, 0) + 1023] ^= std::byte{4}; }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so one case's damage does not carry over into the next.
        SyntheticVolume v = good;
        c.damage(v);
        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(v.source(), NtfsSourceKind::Volume);
        ASSERT_FALSE(device.ok()) << c.what;
        EXPECT_EQ(device.error().code, kCorrupt) << c.what << ": " << device.error().message;
    }
}

TEST(NtfsDevice, CountsOnlyRecordsInsideTheInitializedData) {
    SyntheticOptions o;
    o.recordCount = 64;
    // $MFT has room for 64 records, but its initialized data ends after 40. Record 50 is marked in
    // use and still must not count, because nothing past that end is record data.
    o.initializedRecords = 40;
    o.inUse = {30, 50};
    const SyntheticVolume v = buildSyntheticVolume(o);
    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->recordCount(), 40);
    EXPECT_EQ(device->ntfsVolumeData()->MftValidDataLength, 40 * 1024);
    EXPECT_FALSE(device->isInUse(50));
    // Both 50 and 63 lie past the 40 initialized records, so the search starts again from 39 and
    // stops at 30.
    EXPECT_EQ(fetch(*device, 50, 1024)->number, 30);
    EXPECT_EQ(fetch(*device, 63, 1024)->number, 30);
}

TEST(NtfsDevice, AnswersVolumeInformationWithTheLabel) {
    // The label is UTF-16 on disk and UTF-8 in the answer. A proper surrogate pair becomes one
    // four-byte character, while a high or low surrogate without its partner becomes a question
    // mark and the characters next to it are kept.
    const std::vector<std::pair<std::u16string, std::string>> labels = {
        {u"Synthetic", "Synthetic"},
        {u"Gr\u00FC\u00DFe \u5199\u771F \U0001F600",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x98\x80"},
        {std::u16string{u'A', char16_t(0xD800), u'B'}, "A?B"},
        {std::u16string{char16_t(0xDC00), u'x'}, "?x"},
        {std::u16string{u'x', char16_t(0xD83D)}, "x?"},
        {u"", ""},
    };
    for (const auto& [label, utf8] : labels) {
        SyntheticOptions o;
        o.label = label;
        o.serial = 0xA1B2C3D4E5F60718;
        std::unique_ptr<NtfsDevice> device = openVolume(buildSyntheticVolume(o).source());
        ASSERT_NE(device, nullptr);
        const VolumeInformation& info = device->volumeInformation();
        EXPECT_EQ(info.label, utf8);
        EXPECT_EQ(info.fileSystem, "NTFS");
        // The answer has room for 32 bits, so just the low half of the 64-bit serial remains:
        // 0xA1B2C3D4E5F60718 gives 0xE5F60718.
        EXPECT_EQ(info.serial, 0xE5F60718u);
        EXPECT_EQ(info.maxComponentLength, 255u);
        EXPECT_EQ(info.flags, 0x000F00FFu);
    }
}

TEST(NtfsDevice, DamagedVolumeRecordLeavesTheLabelEmpty) {
    SyntheticVolume v = buildSyntheticVolume({});
    // Record 3 holds the label, and byte 510 is where its first stride ends, so the update
    // sequence check fails. Losing the label is no reason to refuse the volume, whereas the same
    // damage in record 0 is.
    v.image[*v.imageOffset(3 * 1024) + 510] ^= std::byte{1};
    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->volumeInformation().label, "");
    EXPECT_EQ(device->volumeInformation().fileSystem, "NTFS");
}

TEST(NtfsDevice, VolumeGuidIsStableForTheVolumeAndDistinctBetweenVolumes) {
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    // A volume that fails to open gives an empty string, which does not match the pattern, so the
    // failure shows up without a null device being used.
    auto guidOf = [](SyntheticOptions o) {
        std::unique_ptr<NtfsDevice> device = openVolume(buildSyntheticVolume(o).source());
        return device ? device->volumeGuid() : std::string();
    };
    SyntheticOptions a;
    a.serial = 0x0123456789ABCDEF;
    // The copy keeps the serial and changes what ordinary use of a volume changes, its label and
    // its records. The GUID must not depend on either.
    SyntheticOptions sameVolumeLater = a;
    sameVolumeLater.label = u"Renamed";
    sameVolumeLater.inUse = {40, 41};
    const std::string guid = guidOf(a);
    EXPECT_TRUE(std::regex_match(guid, form)) << guid;
    EXPECT_EQ(guidOf(a), guid);
    EXPECT_EQ(guidOf(sameVolumeLater), guid);

    std::set<std::string> seen;
    // The values differ in single places over the full 64 bits. For example 0 and 0x1'0000'0000
    // have the same low half, and the last two differ in the lowest bit, so a GUID made from part
    // of the serial would repeat.
    const std::vector<std::uint64_t> serials = {0,
                                                1,
                                                0x100,
                                                0x1'0000'0000,
                                                0x8000'0000'0000'0000,
                                                0xFFFF'FFFF'FFFF'FFFF,
                                                0x0123456789ABCDEF,
                                                0x0123456789ABCDEE};
    for (std::uint64_t serial : serials) {
        SyntheticOptions o;
        o.serial = serial;
        const std::string g = guidOf(o);
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), serials.size());
}

TEST(NtfsDevice, TruncatedVolumeFailsCleanly) {
    SyntheticOptions o;
    o.recordCount = 64;
    o = everyThirdInUse(o);
    const SyntheticVolume v = buildSyntheticVolume(o);
    auto prefix = [&v](std::size_t length) {
        return makeMemorySource(std::vector<std::byte>(
            v.image.begin(), v.image.begin() + static_cast<std::ptrdiff_t>(length)));
    };
    // The boot sector is 512 bytes long, so none of these sources holds a whole one. That is
    // reported as not being NTFS, not as a corrupt volume.
    for (const std::size_t cut : {0u, 1u, 511u}) {
        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(prefix(cut), NtfsSourceKind::Volume);
        ASSERT_FALSE(device.ok());
        EXPECT_EQ(device.error().code, kNotNtfs);
    }
    // Cut inside $MFT (a partial acquisition): the device holds the 20 records before the
    // cut, which come out right, and answers a number past it with the highest in-use record
    // it holds, so that a scan from the top lists every record the image has.
    const std::size_t mftAt = *v.imageOffset(0);
    // lower_bound finds the first in-use number from 20 upwards, and one step back gives the
    // highest below the cut. The step is valid because record 0 is in use.
    const std::int64_t highestHeld = *std::prev(v.inUse.lower_bound(20));
    // The second cut leaves 700 bytes of record 20. A record that is partly there does not count,
    // so both cuts give 20 records.
    for (const std::size_t cut : {mftAt + 20 * 1024, mftAt + 20 * 1024 + 700}) {
        std::unique_ptr<NtfsDevice> device = openVolume(prefix(cut));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->recordCount(), 20);
        // The claimed count still comes from what $MFT says about itself, so a caller can tell
        // that 64 - 20 = 44 records are out of reach.
        EXPECT_EQ(device->claimedRecordCount(), 64);
        for (std::int64_t n : v.inUse) {
            Result<Delivered> got = fetch(*device, n, 1024);
            ASSERT_TRUE(got.ok()) << "record " << n << " cut " << cut;
            const std::int64_t expected = n < 20 ? n : highestHeld;
            EXPECT_EQ(got->number, expected);
            EXPECT_EQ(firstDifference(got->bytes, v.records[static_cast<std::size_t>(expected)]),
                      -1);
        }
    }
    // Cuts all over the image: open fails or answers, never reading outside (run under ASan).
    for (std::size_t cut = 512; cut < v.image.size(); cut += 997) {
        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(prefix(cut), NtfsSourceKind::Volume);
        if (!device.ok()) continue;
        EXPECT_TRUE((*device)->ntfsVolumeData().ok());
        // Starts above the 64 records to take in numbers past the end. A fetch may fail here, but
        // one that succeeds must not deliver a number higher than the one asked for.
        for (std::int64_t n = 70; n >= 0; --n) {
            Result<Delivered> got = fetch(**device, n, 1024);
            if (got.ok()) {
                EXPECT_LE(got->number, n);
            }
        }
    }
}

TEST(NtfsDevice, SaysWhichBootSectorFieldIsImpossible) {
    const SyntheticVolume good = buildSyntheticVolume({});
    struct Case {
        std::size_t offset;
        std::uint64_t value;
        std::size_t size;
        std::string says;
    };
    // Each row overwrites one boot sector field, given by offset, value and width in bytes. The
    // byte at 0x40 is signed: 0xEF is -17, which stands for 2^17 bytes, and 3 would make records
    // of three clusters, 12288 bytes, no power of two. The cluster number UINT64_MAX / 2 would
    // overflow if it were multiplied by the cluster size before being checked.
    const std::vector<Case> cases = {
        {0x0B, 1000, 2, "an impossible sector size of 1000 bytes"},
        {0x0B, 8192, 2, "an impossible sector size of 8192 bytes"},
        {0x0D, 0, 1, "an impossible cluster size (sectors per cluster 0;"},
        {0x0D, 200, 1, "an impossible cluster size (sectors per cluster 200;"},
        {0x40, 0, 1, "an impossible file record size (clusters per record 0;"},
        {0x40, 0xEF, 1, "an impossible file record size (clusters per record -17;"},
        {0x40, 3, 1, "an impossible file record size (clusters per record 3;"},
        {0x28, 0, 8, "an impossible volume size of 0 sectors"},
        {0x28, UINT64_MAX, 8, "an impossible volume size of 18446744073709551615 sectors"},
        {0x30, UINT64_MAX / 2, 8, "puts $MFT at cluster 9223372036854775807, outside the volume"},
        {0x38, 1u << 30, 8, "puts $MFTMirr at cluster 1073741824, outside the volume"},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> image = good.image;
        putLe(image, c.offset, c.value, c.size);
        const std::shared_ptr<const ByteSource> source = makeMemorySource(image, "damaged.img");
        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(source, NtfsSourceKind::Volume);
        ASSERT_FALSE(device.ok()) << c.says;
        EXPECT_EQ(device.error().code, kCorrupt);
        // The rows that begin with "puts" follow "its boot sector" directly, and the others need
        // "gives " in between.
        EXPECT_NE(device.error().message.find(
                      "damaged.img is not an NTFS volume: its boot sector " +
                      std::string(c.says.starts_with("puts") ? "" : "gives ") + c.says),
                  std::string::npos)
            << device.error().message;
        // The probe must give the same reason as open, but under kNotNtfs, where open says
        // kCorrupt.
        const Result<SourceLayout> layout = probeSourceLayout(*source);
        ASSERT_FALSE(layout.ok()) << c.says;
        EXPECT_EQ(layout.error().code, kNotNtfs);
        EXPECT_NE(layout.error().message.find(c.says), std::string::npos) << layout.error().message;
    }
}

// The offset of the first attribute of `type` in a plain record.
std::size_t attributeOffset(std::span<const std::byte> record, std::uint32_t type) {
    // The two bytes at 0x14 give the offset of the first attribute. Each attribute starts with its
    // type and then its own length, 4 bytes each, so adding the length leads to the next one.
    std::size_t at = getLe(record, 0x14, 2);
    while (getLe(record, at, 4) != type) {
        EXPECT_NE(getLe(record, at, 4), 0xFFFFFFFFu) << "no attribute " << type;
        at += getLe(record, at + 4, 4);
    }
    return at;
}

TEST(NtfsDevice, SizesEverythingByWhatTheSourceHoldsNotByWhatItClaims) {
    // A boot sector of 2^42 sectors and a $MFT whose one run claims 2^38 - 1 clusters: a
    // record count from those claims is 2^40 records, whose in-use bitmap alone is 128 GiB.
    SyntheticOptions o;
    o.inUse = {20, 40, 63};
    SyntheticVolume v = buildSyntheticVolume(o);
    // The byte is signed, which makes 127 the highest cluster it can name.
    ASSERT_LT(v.mftLcn, 128) << "the run's LCN must fit in one byte of the new mapping pairs";
    const std::size_t record0 = *v.imageOffset(0);
    const std::size_t data = record0 + attributeOffset(v.records[0], 0x80);
    // The last two bytes of the stride belong to the update sequence. Overwriting them would make
    // record 0 fail its check, and the test would no longer reach the false sizes.
    ASSERT_LE(data + 0x48, record0 + 510) << "the patch must stay inside the first stride";
    constexpr std::int64_t kClusters = (std::int64_t{1} << 38) - 1;
    // 2^42 sectors at 8 per cluster make 2^39 clusters, so the run of 2^38 - 1 fits inside the
    // volume that the boot sector claims and cannot be refused as lying outside it.
    putLe(v.image, 0x28, std::uint64_t{1} << 42, 8);
    putLe(v.image, data + 0x18, kClusters - 1, 8);  // highest VCN
    for (const std::size_t size : {0x28, 0x30, 0x38})
        putLe(v.image, data + size, kClusters * 4096, 8);
    // In 0x15 the low digit says that the length takes 5 bytes and the high digit that the LCN
    // takes 1. The length FF FF FF FF 3F, read little-endian, is 0x3FFFFFFFFF, or 2^38 - 1, and
    // the final 0x00 ends the list.
    const std::uint8_t pairs[8] = {
        0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, static_cast<std::uint8_t>(v.mftLcn), 0x00};
    for (std::size_t i = 0; i < 8; ++i) v.image[data + 0x40 + i] = std::byte{pairs[i]};

    std::unique_ptr<NtfsDevice> device = openVolume(v.source());
    ASSERT_NE(device, nullptr);
    EXPECT_LE(device->recordCount(), static_cast<std::int64_t>(v.image.size() / 1024));
    // A 4096-byte cluster holds four 1024-byte records, so the claim is 2^40 - 4 records, kept
    // apart from the count the device works with.
    EXPECT_EQ(device->claimedRecordCount(), kClusters * 4);
    for (const std::int64_t n : {std::int64_t{20}, std::int64_t{63}}) {
        Result<Delivered> got = fetch(*device, n, 1024);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->number, n);
        EXPECT_EQ(firstDifference(got->bytes, v.records[static_cast<std::size_t>(n)]), -1);
    }
    // The free-cluster count reads $Bitmap no further than the source reaches.
    EXPECT_TRUE(device->ntfsVolumeData().ok());
}

// Reads that touch [from, to) fail as bad sectors do.
class UnreadableRegion final : public ByteSource {
public:
    UnreadableRegion(std::shared_ptr<const ByteSource> inner, std::uint64_t from, std::uint64_t to)
        : m_inner(std::move(inner)), m_from(from), m_to(to) {}
    std::uint64_t size() const override { return m_inner->size(); }
    const std::string& name() const override { return m_inner->name(); }
    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        // Two half-open ranges overlap when each starts before the other ends. With a region from
        // 8192, a read of 4096 bytes at 4096 ends at 8192 and still succeeds, while one byte more
        // makes the entire read fail.
        if (offset < m_to && offset + out.size() > m_from) return Error{EIO, "bad sector"};
        return m_inner->readAt(offset, out);
    }

private:
    // Shared ownership keeps the wrapped source alive for as long as a device holds this one.
    std::shared_ptr<const ByteSource> m_inner;
    std::uint64_t m_from;
    std::uint64_t m_to;
};

TEST(NtfsDevice, TellsRecordsInUseByTheirHeadersWhenTheMftBitmapCannotBeRead) {
    SyntheticOptions o;
    o.recordCount = 200;
    o.nonResidentMftBitmap = true;
    o = everyThirdInUse(o);
    const SyntheticVolume v = buildSyntheticVolume(o);
    // The bitmap's one run: header 0x11 or 0x21 etc., its length, then its LCN.
    const std::size_t bitmap = attributeOffset(v.records[0], 0xB0);
    // For an attribute stored outside the record, the two bytes at 0x20 give the offset of its
    // mapping pairs, counted from the attribute's start.
    const std::size_t pairs = bitmap + getLe(v.records[0], bitmap + 0x20, 2);
    const auto header = static_cast<std::size_t>(getLe(v.records[0], pairs, 1));
    // The LCN follows the header byte and the length. With 0x21 the length takes 1 byte and the
    // LCN the 2 bytes after it. A first run's LCN counts from 0, so it can be used as it stands.
    const std::uint64_t lcn = getLe(v.records[0], pairs + 1 + (header & 0xF), header >> 4);
    // One cluster is enough to hide the bitmap: 200 records need 200 bits, or 25 bytes.
    const auto source =
        std::make_shared<UnreadableRegion>(v.source(), lcn * 4096, lcn * 4096 + 4096);

    std::unique_ptr<NtfsDevice> device = openVolume(source);
    ASSERT_NE(device, nullptr);
    // With no bitmap to read, each answer has to come from the in-use flag in the record's own
    // header and must still match the fixture for free and used records alike.
    for (std::int64_t n = 0; n < 200; ++n)
        EXPECT_EQ(device->isInUse(n), v.inUse.count(n) == 1) << n;
    ASSERT_NO_FATAL_FAILURE(checkEveryFetch(*device, v, 200));
}

// Every byte of the boot sector and of the records the device reads at open, set to 0x00, to
// 0xFF and with its low bit flipped: the device refuses the volume or answers within the rules.
TEST(NtfsDevice, DamagedStructuresNeverLeadOutsideTheImage) {
    SyntheticOptions o;
    o.recordCount = 48;
    o.mftExtents = 3;
    o.attributeList = true;
    o.inUse = {20, 30, 47};
    const SyntheticVolume v = buildSyntheticVolume(o);
    // The boot sector and five records make 5632 bytes, and three changes to each give 16896
    // images. Records 14 and 15 are the extension records that the attribute list leads to.
    std::vector<std::pair<std::size_t, std::size_t>> regions = {{0, 512}};
    for (std::int64_t n : {0, 3, 6, 14, 15})
        regions.push_back({*v.imageOffset(static_cast<std::uint64_t>(n) * 1024), 1024});
    int opened = 0;
    int refused = 0;
    for (const auto& [start, length] : regions) {
        for (std::size_t at = start; at < start + length; ++at) {
            for (const int kind : {0, 1, 2}) {
                // Starts from the good image each time, so exactly one byte is touched. Where the
                // byte already has the new value, the image stays good and must simply work.
                std::vector<std::byte> image = v.image;
                image[at] = kind == 0   ? std::byte{0}
                            : kind == 1 ? std::byte{0xFF}
                                        : image[at] ^ std::byte{1};
                Result<std::unique_ptr<NtfsDevice>> device =
                    NtfsDevice::open(makeMemorySource(std::move(image)), NtfsSourceKind::Volume);
                if (!device.ok()) {
                    ++refused;
                    continue;
                }
                ++opened;
                NtfsDevice& d = **device;
                ASSERT_TRUE(d.ntfsVolumeData().ok());
                // Starts one past the last record and goes down to 0. The count and the record
                // size come from the device, since the changed byte may have altered either.
                for (std::int64_t n = d.recordCount(); n >= 0; --n) {
                    Result<Delivered> got = fetch(d, n, d.recordSize());
                    // A damaged image may make a fetch fail. What does come back must be in use,
                    // not above the number asked for, and of the device's own record size.
                    if (!got.ok()) continue;
                    ASSERT_LE(got->number, n);
                    ASSERT_TRUE(d.isInUse(got->number));
                    ASSERT_EQ(got->length, d.recordSize());
                }
            }
        }
    }
    // Both outcomes have to occur. If every image were refused, the checks in the loop would never
    // have run, and if none were, the damage would have missed the fields that matter.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace bf::platform
