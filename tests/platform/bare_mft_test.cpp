// The device on a bare $MFT file: records back to back, no boot sector.

#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "device_checks.h"
#include "platform/ntfs_device.h"
#include "synthetic_volume.h"

namespace bf::platform {
namespace {

using testing::buildSyntheticVolume;
using testing::Delivered;
using testing::fetch;
using testing::putLe;
using testing::SyntheticOptions;
using testing::SyntheticVolume;

Result<std::unique_ptr<NtfsDevice>> openBare(std::vector<std::byte> bytes) {
    return NtfsDevice::open(makeMemorySource(std::move(bytes), "$MFT"), NtfsSourceKind::BareMft);
}

// Offset of the two-byte flags field in a record header. Its lowest bit means in use, so the tests
// write 1 to claim a record and 0 to free it.
constexpr std::size_t kFlags = 0x16;

TEST(BareMft, TakesRecordSizeFromRecordZeroAndUseFromEachHeader) {
    for (const std::uint32_t rs : {1024u, 4096u}) {
        SCOPED_TRACE(rs);
        SyntheticOptions o;
        o.recordSize = rs;
        o.recordCount = 64;
        o.inUse = {20, 21, 40};
        const SyntheticVolume v = buildSyntheticVolume(o);
        std::vector<std::byte> file = v.bareMft();
        std::vector<std::vector<std::byte>> expected = v.records;
        std::set<std::int64_t> inUse = v.inUse;
        // Makes the same change in the file and in the expected records, so a fetched record is
        // compared with its edited form. Record n starts at n * rs, as the records lie back to
        // back.
        auto edit = [&](std::int64_t n, auto change) {
            change(std::span(file).subspan(static_cast<std::size_t>(n) * rs, rs));
            change(std::span(expected[static_cast<std::size_t>(n)]));
        };
        // The header decides, not $MFT's $BITMAP (which a bare file does not have).
        edit(21, [](std::span<std::byte> r) { putLe(r, kFlags, 0, 2); });
        // Record 21 was built as in use and only its header is changed, so a device that went by
        // the built state would still report it.
        inUse.erase(21);
        edit(30, [](std::span<std::byte> r) { putLe(r, kFlags, 1, 2); });
        inUse.insert(30);
        // A record the driver marked damaged stays in use and comes out as it is.
        edit(33, [](std::span<std::byte> r) {
            putLe(r, kFlags, 1, 2);
            std::memcpy(r.data(), "BAAD", 4);
        });
        inUse.insert(33);
        // Anything else with the flag set is not a record.
        edit(34, [](std::span<std::byte> r) {
            // `inUse` is not extended for 34: isInUse must be false although the flag is set.
            putLe(r, kFlags, 1, 2);
            std::memcpy(r.data(), "XXXX", 4);
        });

        Result<std::unique_ptr<NtfsDevice>> device = openBare(file);
        ASSERT_TRUE(device.ok()) << device.error().message;
        EXPECT_EQ((*device)->recordSize(), rs);
        EXPECT_EQ((*device)->recordCount(), 64);
        for (std::int64_t n = 0; n < 64; ++n)
            EXPECT_EQ((*device)->isInUse(n), inUse.count(n) != 0) << n;
        // A fatal assertion inside the helper only leaves the helper; the wrapper makes it end
        // this test as well.
        ASSERT_NO_FATAL_FAILURE(testing::checkEveryFetch(**device, inUse, 64, [&](std::int64_t n) {
            return expected[static_cast<std::size_t>(n)];
        }));
    }
}

TEST(BareMft, DerivesVolumeDataFromItsRecords) {
    struct Case {
        // `clustersPerRecord` is the whole-number quotient of the sizes: 1024 / 512 is 2, while
        // 1024 / 4096 is 0 because the record is smaller than a cluster.
        std::uint32_t clusterSize;
        std::uint32_t recordSize;
        std::uint32_t clustersPerRecord;
    };
    for (const Case& c :
         {Case{512, 1024, 2}, Case{4096, 1024, 0}, Case{4096, 4096, 1}, Case{65536, 1024, 0}}) {
        SCOPED_TRACE(::testing::Message()
                     << "cluster " << c.clusterSize << " record " << c.recordSize);
        SyntheticOptions o;
        o.clusterSize = c.clusterSize;
        o.recordSize = c.recordSize;
        o.recordCount = 40;
        o.mftExtents = 2;
        o.label = u"Bare \u00C6";
        const SyntheticVolume v = buildSyntheticVolume(o);
        Result<std::unique_ptr<NtfsDevice>> device = openBare(v.bareMft());
        ASSERT_TRUE(device.ok()) << device.error().message;
        const NtfsVolumeData d = (*device)->ntfsVolumeData().value();
        // The serial number is kept in the boot sector, which a bare file doesn't have, so 0 is
        // expected.
        EXPECT_EQ(d.VolumeSerialNumber, 0);
        EXPECT_EQ(d.BytesPerSector, 512u);
        EXPECT_EQ(d.BytesPerCluster, c.clusterSize);
        EXPECT_EQ(d.BytesPerFileRecordSegment, c.recordSize);
        EXPECT_EQ(d.ClustersPerFileRecordSegment, c.clustersPerRecord);
        EXPECT_EQ(d.MftValidDataLength, 40 * static_cast<std::int64_t>(c.recordSize));
        // $Bitmap has one bit per cluster, so its data size in bytes times 8 is the cluster count:
        // 100 bytes stand for 800 clusters.
        EXPECT_EQ(d.TotalClusters, v.bitmapDataSize * 8);
        EXPECT_EQ(d.NumberSectors, v.bitmapDataSize * 8 * (c.clusterSize / 512));
        // The bitmap's size is known from its record, but its bits lie in clusters outside the
        // file, so free clusters can't be counted.
        EXPECT_EQ(d.FreeClusters, 0);
        EXPECT_EQ(d.MftStartLcn, v.mftLcn);
        EXPECT_EQ(d.Mft2StartLcn, v.mftMirrorLcn);
        // The label is UTF-16 in the record and UTF-8 in the result: U+00C6 becomes the bytes C3
        // 86.
        EXPECT_EQ((*device)->volumeInformation().label, "Bare \xC3\x86");
        EXPECT_EQ((*device)->volumeInformation().serial, 0u);
        EXPECT_EQ((*device)->volumeInformation().fileSystem, "NTFS");
    }
}

TEST(BareMft, FallsBackWhenTheRecordsTellLess) {
    SyntheticOptions o;
    o.clusterSize = 65536;
    o.recordCount = 64;
    o.mftExtents = 3;
    const SyntheticVolume v = buildSyntheticVolume(o);
    // The end of the furthest run, not of the last one, since runs need not be in disk order. Runs
    // at 100 for 20 clusters and at 50 for 10 give 120.
    std::int64_t reach = 0;
    for (const testing::SyntheticRun& run : v.mftRuns)
        reach = std::max(reach, run.lcn + run.length);

    // Without $Bitmap the clusters are as far as $MFT's runs reach.
    std::vector<std::byte> noBitmap = v.bareMft();
    // Record 6 is $Bitmap. With its in-use flag cleared its size no longer counts, although the
    // rest of the record is unchanged.
    putLe(std::span(noBitmap).subspan(6 * 1024), kFlags, 0, 2);
    Result<std::unique_ptr<NtfsDevice>> device = openBare(noBitmap);
    ASSERT_TRUE(device.ok());
    EXPECT_EQ((*device)->ntfsVolumeData()->TotalClusters, reach);

    // Without a readable record 0 the cluster size is taken to be 4096 and nothing is known of
    // $MFT's place; the clusters still come from $Bitmap and are never 0.
    std::vector<std::byte> damaged0 = v.bareMft();
    // Bytes 1022 and 1023 end the record's second sector and hold its update sequence check. One
    // flipped bit breaks the match, so record 0 counts as damaged while its signature in the file
    // is still "FILE".
    damaged0[1022] ^= std::byte{1};
    device = openBare(damaged0);
    ASSERT_TRUE(device.ok());
    const NtfsVolumeData d = (*device)->ntfsVolumeData().value();
    EXPECT_EQ(d.BytesPerCluster, 4096u);
    EXPECT_EQ(d.MftStartLcn, 0);
    EXPECT_EQ(d.TotalClusters, v.bitmapDataSize * 8);
    // Record 0 is still delivered, but with "BAAD" as its signature, so a reader can see the
    // damage.
    Result<Delivered> record0 = fetch(**device, 0, 1024);
    ASSERT_TRUE(record0.ok());
    EXPECT_EQ(std::memcmp(record0->bytes.data(), "BAAD", 4), 0);

    // Now both sources of the cluster count are gone, the runs in record 0 and the size in record
    // 6. The exact fallback is left open; it only has to be above 0.
    putLe(std::span(damaged0).subspan(6 * 1024), kFlags, 0, 2);
    device = openBare(damaged0);
    ASSERT_TRUE(device.ok());
    EXPECT_GT((*device)->ntfsVolumeData()->TotalClusters, 0);
}

// Of 64 records 40 are initialized, so the last valid number is 39. Record 50 is asked to be in
// use but lies past that end, and a fetch of 60 has to come down to 39.
TEST(BareMft, HoldsNoRecordsPastTheInitializedData) {
    SyntheticOptions o;
    o.recordCount = 64;
    o.initializedRecords = 40;
    o.inUse = {39, 50};
    const SyntheticVolume v = buildSyntheticVolume(o);
    Result<std::unique_ptr<NtfsDevice>> device = openBare(v.bareMft());
    ASSERT_TRUE(device.ok());
    EXPECT_EQ((*device)->recordCount(), 40);
    EXPECT_EQ((*device)->ntfsVolumeData()->MftValidDataLength, 40 * 1024);
    EXPECT_EQ(fetch(**device, 60, 1024)->number, 39);
}

TEST(BareMft, RefusesWhatIsNotAMftAndReportsNothingInUse) {
    const SyntheticVolume v = buildSyntheticVolume({});
    const std::vector<std::byte> file = v.bareMft();
    // Each of these must be refused with kNotNtfs: no bytes, less than one record, zeros without a
    // signature, a wrong signature, and an impossible record size.
    const std::vector<std::vector<std::byte>> notMft = {
        {},
        std::vector<std::byte>(file.begin(), file.begin() + 1000),  // shorter than one record
        std::vector<std::byte>(4096, std::byte{0}),
        [&] {
            auto f = file;
            std::memcpy(f.data(), "XXXX", 4);
            return f;
        }(),
        [&] {
            auto f = file;
            // Offset 0x1C holds the allocated size of the record, from which the device learns the
            // record size. 1000 is not a multiple of a 512-byte sector.
            putLe(f, 0x1C, 1000, 4);
            return f;
        }(),
    };
    for (const std::vector<std::byte>& bytes : notMft) {
        Result<std::unique_ptr<NtfsDevice>> device = openBare(bytes);
        ASSERT_FALSE(device.ok()) << bytes.size();
        EXPECT_EQ(device.error().code, kNotNtfs);
    }

    // Frees records 0 to 5. The file must still open, because record 0 remains readable even when
    // it isn't in use.
    std::vector<std::byte> freeStart = file;
    for (std::size_t n = 0; n <= 5; ++n)
        putLe(std::span(freeStart).subspan(n * 1024), kFlags, 0, 2);
    Result<std::unique_ptr<NtfsDevice>> device = openBare(freeStart);
    ASSERT_TRUE(device.ok());
    // A fetch looks downwards for a record in use. From 0 or 5 there is none, which is an error,
    // while 6 finds itself.
    for (const std::int64_t n : {0, 5}) {
        Result<Delivered> got = fetch(**device, n, 1024);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, kNotFound);
    }
    EXPECT_EQ(fetch(**device, 6, 1024)->number, 6);
}

TEST(BareMft, GuidFollowsRecordZeroAndTheFileSize) {
    const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    const SyntheticVolume v = buildSyntheticVolume({});
    // A file that doesn't open gives an empty string, which the pattern check on the first GUID
    // would reject.
    auto guidOf = [](std::vector<std::byte> bytes) {
        Result<std::unique_ptr<NtfsDevice>> device = openBare(std::move(bytes));
        return device.ok() ? (*device)->volumeGuid() : std::string();
    };
    const std::vector<std::byte> file = v.bareMft();
    const std::string guid = guidOf(file);
    EXPECT_TRUE(std::regex_match(guid, form)) << guid;
    EXPECT_EQ(guidOf(file), guid);
    std::vector<std::byte> otherRecord0 = file;
    otherRecord0[0x08] ^= std::byte{1};  // the LSN: still a sound record
    std::vector<std::byte> longer = file;
    // Adds one record's length of zero bytes, so the size changes while record 0 stays the same.
    longer.resize(file.size() + 1024);
    std::vector<std::byte> otherLaterRecord = file;
    otherLaterRecord[40 * 1024 + 0x08] ^= std::byte{1};
    EXPECT_NE(guidOf(otherRecord0), guid);
    EXPECT_NE(guidOf(longer), guid);
    EXPECT_EQ(guidOf(otherLaterRecord), guid) << "only record 0 and the size name the file";
    // The volume holds the same $MFT but must get a different GUID, so the two can't be mistaken
    // for one another.
    Result<std::unique_ptr<NtfsDevice>> volume =
        NtfsDevice::open(v.source(), NtfsSourceKind::Volume);
    ASSERT_TRUE(volume.ok());
    EXPECT_NE((*volume)->volumeGuid(), guid);
}

// Sets each byte of record 0 in turn to 0 and to 0xFF, 2048 files in all. Two outcomes are
// accepted: refusal with kNotNtfs, or a device whose answers stay in range.
TEST(BareMft, DamagedRecordZeroNeverLeadsOutsideTheFile) {
    SyntheticOptions o;
    o.recordCount = 32;
    // Two extents and an attribute list give the changed bytes more lengths and offsets to hit
    // than a plain record 0 would.
    o.mftExtents = 2;
    o.attributeList = true;
    const std::vector<std::byte> file = buildSyntheticVolume(o).bareMft();
    for (std::size_t at = 0; at < 1024; ++at) {
        for (const std::byte value : {std::byte{0}, std::byte{0xFF}}) {
            std::vector<std::byte> bytes = file;
            bytes[at] = value;
            Result<std::unique_ptr<NtfsDevice>> device = openBare(std::move(bytes));
            if (!device.ok()) {
                EXPECT_EQ(device.error().code, kNotNtfs) << at;
                continue;
            }
            NtfsDevice& d = **device;
            ASSERT_GT(d.ntfsVolumeData()->TotalClusters, 0) << at;
            // Starts at recordCount(), one past the last record, to cover the upper edge too. The
            // buffer size comes from the device because the changed byte may have altered the
            // record size.
            for (std::int64_t n = d.recordCount(); n >= 0; --n) {
                Result<Delivered> got = fetch(d, n, d.recordSize());
                // A failed fetch is accepted here. A successful one may return n or a lower
                // record, never a higher one.
                if (got.ok()) {
                    ASSERT_LE(got->number, n);
                }
            }
        }
    }
}

}  // namespace
}  // namespace bf::platform
