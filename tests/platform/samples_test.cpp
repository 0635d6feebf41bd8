// The device on real volumes: Windows' own (the shared samples) and ours made by mkntfs and
// ntfs-3g (tests/fixtures), checked against what sleuthkit and ntfs-3g's tools listed of them.
// The images are unpacked by the build; a test skips when its image is absent.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "device_checks.h"
#include "platform/byte_source.h"
#include "platform/disk_layout.h"
#include "platform/ntfs_device.h"
#include "synthetic_volume.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using testing::Delivered;
using testing::fetch;

// Images and their listings lie in separate trees: the images come from the PLATFORM_ directories,
// the text listings and the bare $MFT files from the BURROWFIND_ ones. An image can thus be absent
// while its listing is there.
const fs::path kWindowsImages = PLATFORM_SAMPLES_DIR;
const fs::path kWindowsListings = fs::path(BURROWFIND_SAMPLES_DIR) / "images";
const fs::path kWindowsMfts = fs::path(BURROWFIND_SAMPLES_DIR) / "mft";
const fs::path kOurImages = PLATFORM_FIXTURES_DIR;
const fs::path kOurListings = BURROWFIND_FIXTURES_DIR;

// Nullopt means only that the file could not be opened; an empty file gives an empty string.
// Callers that take value() at once throw on an absent listing, which fails the test; only the
// oracle lookup tests the optional and passes over the fixture.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "Key: value" lines of fsstat and ntfsinfo (which indents them with tabs).
std::map<std::string, std::string> fieldsOf(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t colon = line.find(": ");
        if (start == std::string::npos || colon == std::string::npos || colon < start) continue;
        // emplace keeps the first value when a key repeats, so a later line can't replace an
        // earlier field. "\tCluster Size: 4096" gives the key "Cluster Size" and the value "4096".
        fields.emplace(line.substr(start, colon - start), line.substr(colon + 2));
    }
    return fields;
}

// stoll stops at the first character after the digits, so a unit behind the number does no harm.
// Text that doesn't start with a number throws and fails the test.
std::int64_t number(const std::string& text) {
    return std::stoll(text);
}
// "0 - 261374" -> 261374
std::int64_t rangeEnd(const std::string& text) {
    // The result is the last index, not a count: checkAgainstFsstat adds 1 to it for clusters and
    // sectors.
    return std::stoll(text.substr(text.find('-') + 1));
}

// Record numbers fls lists as allocated: "r/r 38-128-3:\tNine.txt"; "*" marks a deleted name.
std::set<std::int64_t> allocatedInFls(const std::string& text) {
    std::set<std::int64_t> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Cutting at the first colon keeps the file name out of the checks below, so a name with
        // blanks or an asterisk in it can't be taken for a mark or a number.
        const std::string head = line.substr(0, line.find(':'));
        // V/V rows are sleuthkit's virtual entries, which have no record in the $MFT.
        if (head.find(" * ") != std::string::npos || head.starts_with("V/V")) continue;
        const std::size_t space = head.rfind(' ');
        // For "r/r 38-128-3" the last word is "38-128-3", and stoll stops at the dash, giving 38.
        // The set folds together the several names or streams one record may have.
        if (space != std::string::npos) records.insert(std::stoll(head.substr(space + 1)));
    }
    return records;
}

// Record numbers in an ntfsls -l listing: the first column of every entry line.
std::set<std::int64_t> recordsInNtfsls(const std::string& text) {
    std::set<std::int64_t> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        long long n = 0;
        // A line counts only when it begins with a number, which drops headings and blank lines.
        // Lines with "Could not" are messages rather than entries, even if a number leads them.
        if (std::sscanf(line.c_str(), " %lld ", &n) == 1 &&
            line.find("Could not") == std::string::npos)
            records.insert(n);
    }
    return records;
}

// The first column of an oracle.tsv: every record sleuthkit's istat calls allocated.
std::set<std::int64_t> recordsInOracle(const std::string& text) {
    std::set<std::int64_t> records;
    std::istringstream lines(text);
    std::string line;
    // The header has to be consumed here, since stoll in the loop would throw on its text.
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        if (!line.empty()) records.insert(std::stoll(line));
    }
    return records;
}

// Partition 0 stands for the source as a whole, either a volume or a bare $MFT; any other value is
// looked up among the partition numbers the layout probe reports. Errors from opening and probing
// are handed on unchanged.
Result<std::unique_ptr<NtfsDevice>> openImage(const fs::path& path, int partition) {
    Result<std::unique_ptr<ByteSource>> file = openFileSource(path);
    if (!file) return file.error();
    // The unique pointer becomes a shared one so that the source can be passed on below by copying
    // the pointer.
    std::shared_ptr<const ByteSource> source = std::move(file.value());
    Result<SourceLayout> layout = probeSourceLayout(*source);
    if (!layout) return layout.error();
    if (partition == 0) {
        // The probe's answer picks between just two kinds: whatever isn't a bare $MFT is opened as
        // a volume, and it is then up to NtfsDevice::open to accept it.
        const bool bare = layout->kind == SourceLayout::Kind::BareMft;
        return NtfsDevice::open(source, bare ? NtfsSourceKind::BareMft : NtfsSourceKind::Volume);
    }
    for (const NtfsPartition& p : layout->partitions) {
        if (p.number == partition) {
            // The slice starts at the partition's offset, so the device gets a source that looks
            // like an image of that volume alone.
            return NtfsDevice::open(makeSliceSource(source, p.offset, p.length),
                                    NtfsSourceKind::Volume);
        }
    }
    // Reached as well when the layout has no partitions at all.
    return Error{kNotFound, "no partition " + std::to_string(partition)};
}

// Fields are read with at(), so a listing that lacks one throws and fails the test instead of
// passing with a comparison left out.
void checkAgainstFsstat(NtfsDevice& device, const std::map<std::string, std::string>& f) {
    const NtfsVolumeData d = device.ntfsVolumeData().value();
    char serial[24];
    // The serial is compared as text, so it must have fsstat's form: 16 upper-case hex digits with
    // leading zeros. 0x1A2B becomes "0000000000001A2B", and with its terminator it fits the 24
    // bytes.
    std::snprintf(serial, sizeof serial, "%016llX",
                  static_cast<unsigned long long>(d.VolumeSerialNumber));
    EXPECT_EQ(serial, f.at("Volume Serial Number"));
    EXPECT_EQ(device.volumeInformation().label, f.at("Volume Name"));
    EXPECT_EQ(d.MftStartLcn, number(f.at("First Cluster of MFT")));
    EXPECT_EQ(d.Mft2StartLcn, number(f.at("First Cluster of MFT Mirror")));
    EXPECT_EQ(d.BytesPerFileRecordSegment, number(f.at("Size of MFT Entries")));
    EXPECT_EQ(d.BytesPerSector, number(f.at("Sector Size")));
    EXPECT_EQ(d.BytesPerCluster, number(f.at("Cluster Size")));
    // The range is inclusive and starts at 0: "0 - 261374" means 261375 clusters. The sector range
    // below works the same way.
    EXPECT_EQ(d.TotalClusters, rangeEnd(f.at("Total Cluster Range")) + 1);
    EXPECT_EQ(d.NumberSectors, rangeEnd(f.at("Total Sector Range")) + 1);
    // fsstat's range ends with its own virtual entry for orphan files, one past the last record.
    EXPECT_EQ(device.recordCount(), rangeEnd(f.at("Range")));
}

// Covers much the same geometry as checkAgainstFsstat, under ntfsinfo's field names. Free clusters
// are compared only here; the serial number, sector total and record count are not.
void checkAgainstNtfsinfo(NtfsDevice& device, const std::map<std::string, std::string>& f) {
    const NtfsVolumeData d = device.ntfsVolumeData().value();
    EXPECT_EQ(device.volumeInformation().label, f.at("Volume Name"));
    EXPECT_EQ(d.BytesPerSector, number(f.at("Sector Size")));
    EXPECT_EQ(d.BytesPerCluster, number(f.at("Cluster Size")));
    EXPECT_EQ(d.BytesPerFileRecordSegment, number(f.at("MFT Record Size")));
    EXPECT_EQ(d.TotalClusters, number(f.at("Volume Size in Clusters")));
    EXPECT_EQ(d.FreeClusters, number(f.at("Free Clusters")));
    EXPECT_EQ(d.MftStartLcn, number(f.at("LCN of Data Attribute for FILE_MFT")));
    EXPECT_EQ(d.Mft2StartLcn, number(f.at("LCN of Data Attribute for File_MFTMirr")));
}

// Each listed record comes out as itself, a sound record carrying its own number.
void checkListedRecords(NtfsDevice& device, const std::set<std::int64_t>& listed) {
    // Without this, a listing from which no record was parsed would pass, as the loop would have
    // nothing to check. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_FALSE(listed.empty());
    for (std::int64_t n : listed) {
        ASSERT_TRUE(device.isInUse(n)) << n;
        Result<Delivered> got = fetch(device, n, device.recordSize());
        ASSERT_TRUE(got.ok()) << n << ": " << got.error().message;
        // A fetch may succeed with a lower record than the one asked for, so success alone proves
        // nothing; the number must match too.
        EXPECT_EQ(got->number, n);
        EXPECT_EQ(std::memcmp(got->bytes.data(), "FILE", 4), 0) << n;
        // Offset 0x2C of a file record header holds the record's own number in 32 bits, so this
        // catches right bookkeeping around the wrong bytes.
        EXPECT_EQ(testing::getLe(got->bytes, 0x2C, 4), static_cast<std::uint64_t>(n));
    }
}

// Complements checkListedRecords, which can't notice a record marked in use that no listing names.
// The total shows such extras.
std::int64_t countInUse(NtfsDevice& device) {
    std::int64_t count = 0;
    for (std::int64_t n = 0; n < device.recordCount(); ++n) count += device.isInUse(n) ? 1 : 0;
    return count;
}

// The image name is also the prefix of its listings' names. Partition is the number openImage
// expects, 0 for an image that is itself a volume.
struct WindowsSample {
    const char* image;
    int partition;
    std::int64_t inUse;  // records $MFT's $BITMAP marks, per the samples' README (see below)
};

TEST(WindowsSamples, AgreeWithSleuthkit) {
    // The counts add up from the ranges in the notes: 16 + 19 = 35 for ramslack, and 16 + 15 + 2 =
    // 33 for charlie.
    const std::vector<WindowsSample> samples = {
        {"win10_suhanov_ptrn.disk.raw", 1, 37},
        // 35: records 0-15 and 24-42, as sleuthkit's ils lists them.
        {"win10_suhanov_ramslack.disk.raw", 1, 35},
        // 33: ils lists 31 (0-15, 24-38) and leaves out 39 and 40, the extension records of
        // record 38 that the README names; $MFT's $BITMAP marks them too.
        {"win10_velocidex_charlie.raw", 0, 33},
        {"win7_dfvfs_vsstest.raw", 0, 34},
    };
    for (const WindowsSample& s : samples) {
        SCOPED_TRACE(s.image);
        // GTEST_SKIP returns from the whole test, so samples after the first absent image are not
        // run either.
        if (!fs::exists(kWindowsImages / s.image))
            GTEST_SKIP() << "no " << kWindowsImages / s.image;
        Result<std::unique_ptr<NtfsDevice>> device =
            openImage(kWindowsImages / s.image, s.partition);
        ASSERT_TRUE(device.ok()) << device.error().message;
        const std::string listing = (kWindowsListings / s.image).string();
        checkAgainstFsstat(**device, fieldsOf(readText(listing + ".fsstat.txt").value()));
        EXPECT_EQ(countInUse(**device), s.inUse);
        checkListedRecords(**device, allocatedInFls(readText(listing + ".fls.txt").value()));
    }
}

TEST(WindowsSamples, TwoMebibyteClustersAgreeWithNtfsinfo) {
    const fs::path image = kWindowsImages / "win10_suhanov_2m_clusters.disk.raw";
    if (!fs::exists(image)) GTEST_SKIP() << "no " << image;
    Result<std::unique_ptr<NtfsDevice>> device = openImage(image, 1);
    ASSERT_TRUE(device.ok()) << device.error().message;
    const std::string listing = (kWindowsListings / "win10_suhanov_2m_clusters.disk.raw").string();
    checkAgainstNtfsinfo(**device, fieldsOf(readText(listing + ".ntfsinfo.txt").value()));
    EXPECT_EQ((*device)->recordCount(), 2048);  // README: 2048 records pre-formatted, 31 in use
    EXPECT_EQ(countInUse(**device), 31);
    checkListedRecords(**device, recordsInNtfsls(readText(listing + ".ntfsls.txt").value()));
}

TEST(WindowsSamples, BareMftFiles) {
    const fs::path ezmft = kWindowsMfts / "ezmft_xw.mft";
    if (!fs::exists(ezmft)) GTEST_SKIP() << "no " << ezmft;
    Result<std::unique_ptr<NtfsDevice>> device = openImage(ezmft, 0);
    ASSERT_TRUE(device.ok()) << device.error().message;
    NtfsDevice& d = **device;
    // README: 628 records, 467 in use by the header flag; its 2 "BAAD" records are not in use.
    EXPECT_EQ(d.recordCount(), 628);
    EXPECT_EQ(d.recordSize(), 1024u);
    EXPECT_EQ(countInUse(d), 467);
    const NtfsVolumeData data = d.ntfsVolumeData().value();
    // 628 records of 1024 bytes make 643072 bytes, so the valid length covers the whole file.
    EXPECT_EQ(data.MftValidDataLength, 628 * 1024);
    EXPECT_EQ(data.BytesPerSector, 512u);
    // A bare $MFT has no boot sector to take a cluster count from, so only a positive value is
    // asked for.
    EXPECT_GT(data.TotalClusters, 0);
    // Starts at 628, one past the last record, so a request beyond the end is covered too. Each
    // request, whether or not its record is in use, must deliver some record in use with a "FILE"
    // signature, hence the checks go by got->number and not n.
    for (std::int64_t n = d.recordCount(); n >= 0; --n) {
        Result<Delivered> got = fetch(d, n, d.recordSize());
        ASSERT_TRUE(got.ok()) << n << ": " << got.error().message;
        ASSERT_TRUE(d.isInUse(got->number));
        EXPECT_EQ(std::memcmp(got->bytes.data(), "FILE", 4), 0) << got->number;
    }

    const fs::path other = kWindowsMfts / "libfsntfs_mft_metadata_file.1.mft";
    // The assignment replaces the first device, which d still refers to, so d must not be used
    // from here on.
    device = openImage(other, 0);
    ASSERT_TRUE(device.ok()) << device.error().message;
    EXPECT_EQ((*device)->recordCount(), 256);
    // Records 0 to 11 are NTFS's own metadata files, from $MFT to $Extend, so they can be named
    // here without a listing.
    checkListedRecords(**device, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

// Image and listing prefix are separate because one disk can hold several listed volumes:
// disk_gpt.img is opened once for partition 1 and once for partition 3.
struct OurFixture {
    const char* image;
    int partition;
    const char* listing;  // prefix of its listings in tests/fixtures
};

// Our fixtures come with the exact set of allocated records (oracle.tsv, from istat), so the
// device's rule is checked for every number: itself when listed, else the nearest lower one.
TEST(OurFixtures, AgreeWithSleuthkitOnEveryRecord) {
    const std::vector<OurFixture> fixtures = {
        {"basic.img", 0, "basic"},           {"sector4k.img", 0, "sector4k"},
        {"cluster512.img", 0, "cluster512"}, {"cluster64k.img", 0, "cluster64k"},
        {"disk_mbr.img", 1, "disk_mbr.p1"},  {"disk_gpt.img", 1, "disk_gpt.p1"},
        {"disk_gpt.img", 3, "disk_gpt.p3"},  {"many_mft_extents.img", 0, "many_mft_extents"},
    };
    int checked = 0;
    for (const OurFixture& f : fixtures) {
        SCOPED_TRACE(f.listing);
        const std::optional<std::string> oracle =
            readText(kOurListings / (std::string(f.listing) + ".oracle.tsv"));
        // An absent fixture is passed over, and the others still run; the test is skipped at the
        // end only if none was checked. An image with an oracle but no fsstat listing fails
        // instead.
        if (!fs::exists(kOurImages / f.image) || !oracle) continue;
        Result<std::unique_ptr<NtfsDevice>> device = openImage(kOurImages / f.image, f.partition);
        ASSERT_TRUE(device.ok()) << device.error().message;
        checkAgainstFsstat(
            **device,
            fieldsOf(readText(kOurListings / (std::string(f.listing) + ".fsstat.txt")).value()));
        const std::set<std::int64_t> allocated = recordsInOracle(*oracle);
        const std::int64_t count = (*device)->recordCount();
        // A fatal failure inside the helper would return from the helper alone; the macro makes it
        // end this test as well.
        ASSERT_NO_FATAL_FAILURE(testing::checkEveryFetch(**device, allocated, count, nullptr));
        checkListedRecords(**device, allocated);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no fixtures unpacked in " << kOurImages;
}

TEST(OurFixtures, TwoMebibyteAndOneMebibyteClustersAgreeWithNtfsinfo) {
    for (const char* name : {"cluster1m", "cluster2m"}) {
        SCOPED_TRACE(name);
        const fs::path image = kOurImages / (std::string(name) + ".img");
        if (!fs::exists(image)) continue;
        Result<std::unique_ptr<NtfsDevice>> device = openImage(image, 0);
        ASSERT_TRUE(device.ok()) << device.error().message;
        checkAgainstNtfsinfo(
            **device,
            fieldsOf(readText(kOurListings / (std::string(name) + ".ntfsinfo.txt")).value()));
        // ntfsls supplies the record numbers here, and no oracle is read, so only listed records
        // are fetched, not every number.
        checkListedRecords(
            **device,
            recordsInNtfsls(readText(kOurListings / (std::string(name) + ".ntfsls.txt")).value()));
    }
}

// Every partition we list lies where mmls says one does; every partition with listings is found.
TEST(OurFixtures, PartitionsAgreeWithMmls) {
    // The comparison runs one way: a partition we report must have an mmls row, but a row we don't
    // report is no failure by itself. The last loop covers the partitions that must be found.
    for (const char* disk : {"disk_mbr", "disk_gpt"}) {
        SCOPED_TRACE(disk);
        const fs::path image = kOurImages / (std::string(disk) + ".img");
        if (!fs::exists(image)) continue;
        Result<std::unique_ptr<ByteSource>> source = openFileSource(image);
        ASSERT_TRUE(source.ok());
        Result<SourceLayout> layout = probeSourceLayout(**source);
        ASSERT_TRUE(layout.ok()) << layout.error().message;
        std::map<std::int64_t, std::int64_t> rows;  // start -> length, in 512-byte sectors
        std::istringstream lines(
            readText(kOurListings / (std::string(disk) + ".mmls.txt")).value());
        // "004:  000       0000002048   0000012287   0000010240   Data one": a partition's slot
        // is a number ("000", "000:000" in an MBR); "Meta" and "-------" rows are not partitions.
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string row, slot, start, end, length;
            // The five reads come first, so slot is known to be non-empty when its first character
            // is tested. The cast matters because isdigit is undefined for negative values.
            if (words >> row >> slot >> start >> end >> length &&
                std::isdigit(static_cast<unsigned char>(slot[0]))) {
                // stoll reads decimal despite the leading zeros: the sample row above gives
                // rows[2048] = 10240.
                rows[std::stoll(start)] = std::stoll(length);
            }
        }
        for (const NtfsPartition& p : layout->partitions) {
            // mmls counts in 512-byte sectors and we in bytes: offset 1048576 looks up row 2048,
            // and a length of 10240 there must equal 5242880 bytes.
            const auto row = rows.find(static_cast<std::int64_t>(p.offset / 512));
            ASSERT_NE(row, rows.end()) << "partition " << p.number;
            EXPECT_EQ(p.length, static_cast<std::uint64_t>(row->second) * 512);
        }
        // The presence of an fsstat listing marks a partition as one that has to be found; numbers
        // from 1 to 4 without one are passed over.
        for (int n = 1; n <= 4; ++n) {
            if (!fs::exists(kOurListings /
                            (std::string(disk) + ".p" + std::to_string(n) + ".fsstat.txt")))
                continue;
            EXPECT_TRUE(std::any_of(layout->partitions.begin(), layout->partitions.end(),
                                    [n](const NtfsPartition& p) { return p.number == n; }))
                << n;
        }
    }
}

}  // namespace
}  // namespace bf::platform
