// What a source holds: a volume, a partitioned disk, a bare $MFT or none of these.

#include "platform/disk_layout.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/ntfs_device.h"
#include "synthetic_disk.h"
#include "synthetic_volume.h"

namespace bf::platform {
namespace {

using testing::buildSyntheticVolume;
using testing::GptSlot;
using testing::MbrSlot;
using testing::place;
using testing::SyntheticOptions;
using testing::SyntheticVolume;
using testing::writeGpt;
using testing::writeMbr;

// Partition type bytes for the MBR slots. 0x0F marks the extended partition in the first sector;
// the links between EBRs below use 0x05.
constexpr std::uint8_t kNtfsType = 0x07;
constexpr std::uint8_t kLinuxType = 0x83;
constexpr std::uint8_t kExtendedType = 0x0F;

// Builds volumes that differ only in label and sector size. Tests measure one image and use its
// sector count for others, so images of one sector size must come out equally long whatever the
// label.
std::vector<std::byte> volumeImage(const std::u16string& label, std::uint32_t sectorSize = 512) {
    SyntheticOptions o;
    o.label = label;
    o.sectorSize = sectorSize;
    o.freeTail = 2;
    return buildSyntheticVolume(o).image;
}

// Sector count as the 32-bit value an MBR slot takes. The division drops a remainder, so the image
// must be a whole number of sectors.
std::uint32_t sectorsOf(const std::vector<std::byte>& image, std::uint32_t sectorSize = 512) {
    return static_cast<std::uint32_t>(image.size() / sectorSize);
}

// The name given here matters: failed probes are expected to mention disk.img.
Result<SourceLayout> probe(const std::vector<std::byte>& disk) {
    return probeSourceLayout(*makeMemorySource(disk, "disk.img"));
}

struct Expected {
    int number;
    std::uint64_t offset;
    std::uint64_t length;
};

// Fatal assertions guard the error case and the partition count, since the loop indexes both
// lists. They only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE before they
// touch layout->partitions.
void expectPartitions(const Result<SourceLayout>& layout, std::uint32_t sectorSize,
                      const std::vector<Expected>& expected) {
    ASSERT_TRUE(layout.ok()) << layout.error().message;
    EXPECT_EQ(layout->kind, SourceLayout::Kind::Disk);
    EXPECT_EQ(layout->sectorSize, sectorSize);
    ASSERT_EQ(layout->partitions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout->partitions[i].number, expected[i].number) << i;
        EXPECT_EQ(layout->partitions[i].offset, expected[i].offset) << i;
        EXPECT_EQ(layout->partitions[i].length, expected[i].length) << i;
    }
}

// The volume of a partition, opened through a window of the disk, tells its own label.
std::string labelOfPartition(const std::vector<std::byte>& disk, const NtfsPartition& p) {
    std::shared_ptr<const ByteSource> source = makeMemorySource(disk, "disk.img");
    Result<std::unique_ptr<NtfsDevice>> device =
        NtfsDevice::open(makeSliceSource(source, p.offset, p.length), NtfsSourceKind::Volume);
    // A failed open comes back as its message in angle brackets, so the label comparison fails and
    // prints the reason.
    return device.ok() ? (*device)->volumeInformation().label : "<" + device.error().message + ">";
}

TEST(DiskLayout, RecognisesAVolumeAndABareMft) {
    const Result<SourceLayout> volume = probe(volumeImage(u"V"));
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(volume->kind, SourceLayout::Kind::Volume);
    EXPECT_TRUE(volume->partitions.empty());
    // The sector size has to be found from the image itself, as the probe is given no hint.
    const Result<SourceLayout> volume4k = probe(volumeImage(u"V", 4096));
    ASSERT_TRUE(volume4k.ok());
    EXPECT_EQ(volume4k->sectorSize, 4096u);

    const Result<SourceLayout> bare = probe(buildSyntheticVolume({}).bareMft());
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->kind, SourceLayout::Kind::BareMft);
}

TEST(DiskLayout, FindsNtfsPartitionsOfAnMbr) {
    // Start sectors 128 and 2048 are bytes 65,536 and 1,048,576; the probe must take the place
    // from the table, not assume one.
    for (const std::uint32_t start : {128u, 2048u}) {
        const std::vector<std::byte> volume = volumeImage(u"First");
        std::vector<std::byte> disk;
        writeMbr(disk, 0, {MbrSlot{kNtfsType, start, sectorsOf(volume)}, {}, {}, {}});
        place(disk, start * 512ull, volume);
        const Result<SourceLayout> layout = probe(disk);
        ASSERT_NO_FATAL_FAILURE(
            expectPartitions(layout, 512, {{1, start * 512ull, volume.size()}}));
        EXPECT_EQ(labelOfPartition(disk, layout->partitions[0]), "First");
    }
}

// The partition's own content decides. A slot that drops out keeps its number, so the survivors
// are 2 and 3, not 1 and 2.
TEST(DiskLayout, ChecksTheBootSectorNotTheTypeCode) {
    const std::vector<std::byte> a = volumeImage(u"A");
    const std::vector<std::byte> b = volumeImage(u"B");
    // One count serves all the slots, which relies on a and b having equal size.
    const std::uint32_t n = sectorsOf(a);
    std::vector<std::byte> disk;
    // Slot 1 says NTFS but holds zeros; slot 2 says Linux but holds NTFS; slot 4 is empty.
    writeMbr(
        disk, 0,
        {MbrSlot{kNtfsType, 2048, n}, {kLinuxType, 2048 + n, n}, {kNtfsType, 2048 + 2 * n, n}, {}});
    place(disk, (2048ull + n) * 512, a);
    place(disk, (2048ull + 2 * n) * 512, b);
    const Result<SourceLayout> layout = probe(disk);
    ASSERT_NO_FATAL_FAILURE(expectPartitions(
        layout, 512, {{2, (2048ull + n) * 512, a.size()}, {3, (2048ull + 2 * n) * 512, b.size()}}));
    EXPECT_EQ(labelOfPartition(disk, layout->partitions[0]), "A");
    EXPECT_EQ(labelOfPartition(disk, layout->partitions[1]), "B");
}

// Logical partitions are numbered from 5 in chain order. The Linux one is not reported but uses up
// 6, so the last is 7.
TEST(DiskLayout, FollowsTheExtendedPartitionChain) {
    const std::vector<std::byte> primary = volumeImage(u"Primary");
    const std::vector<std::byte> fifth = volumeImage(u"Fifth");
    const std::vector<std::byte> seventh = volumeImage(u"Seventh");
    const std::uint32_t n = sectorsOf(primary);
    // With n = 1000 both extended and step are 3048: the EBRs lie at sectors 3048, 6096 and 9144,
    // and the logical partitions at 5096, 8144 and 11192.
    const std::uint32_t extended = 2048 + n;
    // EBRs at the extended partition's start, then each 2048 + n sectors further; each logical
    // partition starts 2048 sectors after its EBR (relative to the EBR), each link is relative
    // to the extended partition's start.
    const std::uint32_t step = 2048 + n;
    std::vector<std::byte> disk;
    writeMbr(disk, 0, {MbrSlot{kNtfsType, 2048, n}, {kExtendedType, extended, 3 * step}, {}, {}});
    place(disk, 2048ull * 512, primary);
    writeMbr(disk, extended * 512ull, {MbrSlot{kNtfsType, 2048, n}, {0x05, step, step}, {}, {}});
    // A reader that added the link 2 * step to this EBR's own sector, instead of to the extended
    // partition's start, would land one step too far.
    writeMbr(disk, (extended + step) * 512ull,
             {MbrSlot{kLinuxType, 2048, n}, {0x05, 2 * step, step}, {}, {}});
    // An empty second slot ends the chain.
    writeMbr(disk, (extended + 2 * step) * 512ull, {MbrSlot{kNtfsType, 2048, n}, {}, {}, {}});
    place(disk, (extended + 2048ull) * 512, fifth);
    place(disk, (extended + 2ull * step + 2048) * 512, seventh);
    const Result<SourceLayout> layout = probe(disk);
    ASSERT_NO_FATAL_FAILURE(
        expectPartitions(layout, 512,
                         {{1, 2048ull * 512, primary.size()},
                          {5, (extended + 2048ull) * 512, fifth.size()},
                          {7, (extended + 2ull * step + 2048) * 512, seventh.size()}}));
    EXPECT_EQ(labelOfPartition(disk, layout->partitions[1]), "Fifth");
    EXPECT_EQ(labelOfPartition(disk, layout->partitions[2]), "Seventh");
}

TEST(DiskLayout, StopsAnExtendedChainThatLoops) {
    const std::vector<std::byte> volume = volumeImage(u"Loop");
    const std::uint32_t n = sectorsOf(volume);
    std::vector<std::byte> disk;
    // The extended partition has to reach past its logical one, which begins 2048 sectors in and
    // takes n sectors.
    writeMbr(disk, 0, {MbrSlot{kExtendedType, 2048, 4096 + n}, {}, {}, {}});
    // The EBR's link points back at itself.
    writeMbr(disk, 2048 * 512, {MbrSlot{kNtfsType, 2048, n}, {0x05, 0, 4096 + n}, {}, {}});
    place(disk, 4096ull * 512, volume);
    // The partition must be listed once, although the chain offers it again on each pass.
    ASSERT_NO_FATAL_FAILURE(
        expectPartitions(probe(disk), 512, {{5, 4096ull * 512, volume.size()}}));
}

TEST(DiskLayout, ReadsGptWith512And4096ByteSectors) {
    for (const std::uint32_t ss : {512u, 4096u}) {
        SCOPED_TRACE(ss);
        const std::vector<std::byte> one = volumeImage(u"One", ss);
        const std::vector<std::byte> two = volumeImage(u"Two", ss);
        const std::uint64_t n = one.size() / ss;
        // 1 MiB in either unit: sector 2048 at 512 bytes, sector 256 at 4096 bytes. A slot's last
        // sector is inclusive, hence the - 1 in the ranges below.
        const std::uint64_t first = 2048 * 512 / ss;
        std::vector<std::byte> disk;
        // Slot 3 is unused (zero type) but still names where an old volume lies.
        writeGpt(disk, ss,
                 {GptSlot{true, first, first + n - 1},
                  {true, first + n, first + 2 * n - 1},
                  {false, first + 3 * n, first + 4 * n - 1},
                  {true, first + 2 * n, first + 3 * n - 1}});
        place(disk, first * ss, one);
        place(disk, (first + n) * ss, std::vector<std::byte>(n * ss, std::byte{0x11}));  // not NTFS
        place(disk, (first + 2 * n) * ss, two);
        // A real volume lies here, so a reader that ignores the zero type would report one
        // partition too many.
        place(disk, (first + 3 * n) * ss, volumeImage(u"Old", ss));
        const Result<SourceLayout> layout = probe(disk);
        ASSERT_NO_FATAL_FAILURE(expectPartitions(
            layout, ss, {{1, first * ss, n * ss}, {4, (first + 2 * n) * ss, n * ss}}));
        EXPECT_EQ(labelOfPartition(disk, layout->partitions[0]), "One");
        EXPECT_EQ(labelOfPartition(disk, layout->partitions[1]), "Two");
    }
}

TEST(DiskLayout, DistrustsAGptHeaderWithAbsurdSizes) {
    const std::vector<std::byte> volume = volumeImage(u"G");
    const std::uint64_t n = volume.size() / 512;
    struct Case {
        std::uint32_t entryCount;
        std::uint32_t entrySize;
    };
    // The first two pairs claim tables of about 512 GiB (0xFFFFFFFF * 128 bytes), the third an
    // entry too short for its fields, and the last an entry size that would not advance at all.
    for (const Case& c :
         {Case{0xFFFFFFFF, 128}, Case{128, 0xFFFFFFF8}, Case{128, 7}, Case{128, 0}}) {
        std::vector<std::byte> disk;
        writeGpt(disk, 512, {GptSlot{true, 2048, 2048 + n - 1}}, c.entryCount, c.entrySize);
        // A good volume stands where the slot says, so the probe fails because of the header and
        // not for want of NTFS.
        place(disk, 2048 * 512, volume);
        const Result<SourceLayout> layout = probe(disk);
        ASSERT_FALSE(layout.ok()) << c.entryCount << " x " << c.entrySize;
        EXPECT_EQ(layout.error().code, kNotNtfs);
    }
}

TEST(DiskLayout, SaysWhyWhenThereIsNoNtfs) {
    std::vector<std::byte> linuxOnly;
    writeMbr(linuxOnly, 0, {MbrSlot{kLinuxType, 2048, 100}, {}, {}, {}});
    // Sector 2148 is just past the partition (2048 + 100), so the disk holds it whole and
    // truncation plays no part in the answer.
    place(linuxOnly, 2148 * 512, std::vector<std::byte>(512));
    const Result<SourceLayout> noNtfs = probe(linuxOnly);
    ASSERT_FALSE(noNtfs.ok());
    EXPECT_EQ(noNtfs.error().code, kNotNtfs);
    EXPECT_EQ(noNtfs.error().message, "the partition table of disk.img lists no NTFS partition");

    // The noise comes from a fixed multiplication, so each run sees the same bytes.
    std::vector<std::byte> noise(64 * 1024);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
    // Empty, shorter than a sector, 1 MiB of zeros, and noise: each must end in an error that
    // names the source.
    for (const std::vector<std::byte>& bytes :
         {std::vector<std::byte>{}, std::vector<std::byte>(100), std::vector<std::byte>(1 << 20),
          noise}) {
        const Result<SourceLayout> layout = probe(bytes);
        ASSERT_FALSE(layout.ok()) << bytes.size();
        EXPECT_EQ(layout.error().code, kNotNtfs);
        EXPECT_NE(layout.error().message.find("disk.img"), std::string::npos);
    }
}

TEST(DiskLayout, TruncatedDiskKeepsWhatItHolds) {
    const std::vector<std::byte> volume = volumeImage(u"Cut");
    const std::uint32_t n = sectorsOf(volume);
    std::vector<std::byte> disk;
    writeMbr(disk, 0, {MbrSlot{kNtfsType, 2048, n}, {kNtfsType, 2048 + n, n}, {}, {}});
    place(disk, 2048ull * 512, volume);
    place(disk, (2048ull + n) * 512, volume);
    // Cut the second partition after its boot sector, and then before it.
    const std::size_t secondStart = (2048ull + n) * 512;
    // Eight sectors of the second partition remain, so its length is what the disk holds, 4096,
    // and not the n sectors of the table.
    disk.resize(secondStart + 4096);
    ASSERT_NO_FATAL_FAILURE(expectPartitions(
        probe(disk), 512, {{1, 2048ull * 512, volume.size()}, {2, secondStart, 4096}}));
    // Now the second partition would start exactly at the end of the disk; it is left out, as it
    // has no boot sector to read.
    disk.resize(secondStart);
    ASSERT_NO_FATAL_FAILURE(
        expectPartitions(probe(disk), 512, {{1, 2048ull * 512, volume.size()}}));

    std::vector<std::byte> gptDisk;
    writeGpt(gptDisk, 512, {GptSlot{true, 2048, 2048 + n - 1}});
    place(gptDisk, 2048ull * 512, volume);
    // The same limit holds for GPT: 4096 bytes are reported although the slot spans n sectors.
    gptDisk.resize(2048 * 512 + 4096);
    ASSERT_NO_FATAL_FAILURE(expectPartitions(probe(gptDisk), 512, {{1, 2048ull * 512, 4096}}));
}

}  // namespace
}  // namespace bf::platform
