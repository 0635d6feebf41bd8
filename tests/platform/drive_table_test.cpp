// Drive letters: the machine's NTFS partitions from udisks2's list or the udev database, drives
// that come and go, and sources added by name.

#include "platform/drive_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/udisks.h"
#include "synthetic_disk.h"
#include "synthetic_volume.h"
#include "temp_dir.h"

namespace bf::platform {
namespace {

using testing::buildSyntheticVolume;
using testing::GptSlot;
using testing::place;
using testing::SyntheticOptions;
using testing::TempDir;
using testing::writeFile;
using testing::writeGpt;
using testing::writeText;

struct FakeDevice {
    std::string name;  // as in /sys/class/block
    std::string dev;   // major:minor
    std::string size;  // 512-byte sectors
    std::string udev;  // the database entry; empty: none
};

// Lays out the two trees that discovery reads: dev and size for each name under sys, and one udev
// file named b plus the device number. That number is the only tie between them, so an entry is
// found by number, not by name.
void makeFakeMachine(const TempDir& dir, const std::vector<FakeDevice>& devices) {
    for (const FakeDevice& d : devices) {
        // The values end in a newline, as in sysfs, so the reader has to cope with it.
        writeText(dir.path() / "sys" / d.name / "dev", d.dev + "\n");
        writeText(dir.path() / "sys" / d.name / "size", d.size + "\n");
        // No file at all stands for a device the database does not know, which differs from an
        // entry without a filesystem type.
        if (!d.udev.empty()) writeText(dir.path() / "udev" / ("b" + d.dev), d.udev);
    }
}

// Nine devices give four drives. The others fall out for another type (ext4, and ntfsx, which
// merely begins alike), for no type (sda), for no entry (loop0) or for an unreadable device number
// (broken).
TEST(DriveTable, DiscoversNtfsPartitionsThroughUdevInNameOrder) {
    TempDir dir;
    makeFakeMachine(
        dir,
        {
            {"sdb1", "8:17", "2048",
             "S:disk/by-label/"
             "Data\nE:ID_FS_LABEL=My_Data\nE:ID_FS_LABEL_ENC=My\\x20Data\nE:ID_FS_TYPE=ntfs\n"},
            {"sda1", "8:1", "100", "E:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL=System\n"},
            {"sda2", "8:2", "100", "E:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=Linux\n"},
            {"sda", "8:0", "300", "E:ID_PART_TABLE_TYPE=gpt\n"},
            {"loop0", "7:0", "10", ""},
            {"nvme0n1p1", "259:1", "8", "E:ID_FS_TYPE=ntfs\n"},
            {"cciss!c0d0p1", "104:1", "16",
             "E:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL_ENC=\\xc3\\x84rger\n"},
            {"broken", "not-a-number", "1", "E:ID_FS_TYPE=ntfs\n"},
            {"sdc1", "8:33", "5", "E:ID_FS_TYPE=ntfsx\n"},
        });
    const DriveTable table = DriveTable::discoverMachine(dir / "sys", dir / "udev");
    struct Expected {
        char letter;
        const char* path;
        std::uint64_t length;
        const char* label;
    };
    // Letters follow the sorted names, not the order of creation. The exclamation mark in
    // cciss!c0d0p1 becomes a slash, and 2048 sectors of 512 bytes give 1,048,576 bytes. The
    // encoded label wins over the plain one, its \x20 turning into a space; sda1 has no encoded
    // label and falls back to ID_FS_LABEL.
    const std::vector<Expected> expected = {
        {'C', "/dev/cciss/c0d0p1", 16 * 512, "\xC3\x84rger"},
        {'D', "/dev/nvme0n1p1", 8 * 512, ""},
        {'E', "/dev/sda1", 100 * 512, "System"},
        {'F', "/dev/sdb1", 2048 * 512, "My Data"},
    };
    ASSERT_EQ(table.drives().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DriveEntry& d = table.drives()[i];
        EXPECT_EQ(d.letter, expected[i].letter);
        EXPECT_EQ(d.sourcePath, expected[i].path);
        EXPECT_EQ(d.length, expected[i].length);
        EXPECT_EQ(d.label, expected[i].label);
        // The device node is the volume itself, so there is no partition number and no offset into
        // it.
        EXPECT_EQ(d.partition, 0);
        EXPECT_EQ(d.offset, 0u);
        EXPECT_FALSE(d.fromCommandLine);
        EXPECT_FALSE(d.bareMft);
    }
}

TEST(DriveTable, MachineWithoutTheDatabaseHasNoDrives) {
    TempDir dir;
    // Missing directories are no error; the table is just empty.
    EXPECT_TRUE(DriveTable::discoverMachine(dir / "none", dir / "none").drives().empty());
    // Here sysfs knows the partition but no udev file is written, so its type is unknown and it
    // gets no letter.
    makeFakeMachine(dir, {{"sda1", "8:1", "100", ""}});
    EXPECT_TRUE(DriveTable::discoverMachine(dir / "sys", dir / "udev").drives().empty());
    // This machine's own table: whatever it holds is well formed.
    const DriveTable machine = DriveTable::discoverMachine();
    // The contents depend on the machine, so only their form is checked, and the loop may run zero
    // times.
    for (const DriveEntry& d : machine.drives()) {
        EXPECT_GE(d.letter, 'C');
        EXPECT_LE(d.letter, 'Z');
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(d.sourcePath.rfind("/dev/", 0), 0u) << d.sourcePath;
    }
}

TEST(DriveTable, GivesLettersFromCToZOnly) {
    DriveTable table;
    // C to Z makes 24 letters, and each add must hand out the next one.
    for (char expected = 'C'; expected <= 'Z'; ++expected) {
        DriveEntry e;
        e.sourcePath = std::string("/dev/x") + expected;
        ASSERT_EQ(table.add(e), expected);
    }
    // A full table answers 0 and stores nothing, so the count stays 24.
    EXPECT_EQ(table.add(DriveEntry{}), 0);
    EXPECT_EQ(table.drives().size(), 24u);
    // Lookup ignores case. Letters that were not given out, and characters that are no letters,
    // find null.
    ASSERT_NE(table.find('q'), nullptr);
    EXPECT_EQ(table.find('q'), table.find('Q'));
    EXPECT_EQ(table.find('Q')->sourcePath, "/dev/xQ");
    EXPECT_EQ(table.find('A'), nullptr);
    EXPECT_EQ(table.find('b'), nullptr);
    EXPECT_EQ(table.find('1'), nullptr);
}

// Writes four sources afresh for each test: a volume, its bare $MFT, a GPT disk holding the same
// volume twice, and bytes that are none of these.
class DriveTableSources : public ::testing::Test {
protected:
    void SetUp() override {
        SyntheticOptions o;
        o.freeTail = 2;
        const testing::SyntheticVolume volume = buildSyntheticVolume(o);
        m_volumeSize = volume.image.size();
        writeFile(m_dir / "volume.img", volume.image);
        writeFile(m_dir / "mft.bin", volume.bareMft());
        const std::uint64_t n = volume.image.size() / 512;
        std::vector<std::byte> disk;
        // The unused second slot makes the second volume partition 3. The volumes start at sectors
        // 2048 and 4096, so the image may have at most 2048 sectors (1 MiB) before the two would
        // overlap.
        writeGpt(disk, 512,
                 {GptSlot{true, 2048, 2048 + n - 1}, {false, 0, 0}, {true, 4096, 4096 + n - 1}});
        place(disk, 2048 * 512, volume.image);
        place(disk, 4096 * 512, volume.image);
        writeFile(m_dir / "disk.img", disk);
        writeFile(m_dir / "garbage.bin", std::vector<std::byte>(8192, std::byte{0x42}));
    }

    TempDir m_dir;
    std::uint64_t m_volumeSize = 0;
};

TEST_F(DriveTableSources, AddsOneLetterPerNtfsVolume) {
    DriveTable table;
    Result<std::vector<char>> volume = table.addSource(m_dir / "volume.img");
    ASSERT_TRUE(volume.ok()) << volume.error().message;
    EXPECT_EQ(*volume, std::vector<char>{'C'});
    // Letters go on from the sources added before: C is taken, so the disk's two volumes get D and
    // E in slot order.
    Result<std::vector<char>> disk = table.addSource(m_dir / "disk.img");
    ASSERT_TRUE(disk.ok()) << disk.error().message;
    EXPECT_EQ(*disk, (std::vector<char>{'D', 'E'}));
    Result<std::vector<char>> bare = table.addSource(m_dir / "mft.bin");
    ASSERT_TRUE(bare.ok()) << bare.error().message;
    EXPECT_EQ(*bare, std::vector<char>{'F'});

    struct Expected {
        char letter;
        const char* file;
        int partition;
        std::uint64_t offset;
        bool bareMft;
    };
    // Partition 0 marks a source used whole, with offset 0. Volume and bare $MFT look alike in
    // these fields, so the flag has to tell them apart.
    for (const Expected& e :
         {Expected{'C', "volume.img", 0, 0, false}, Expected{'D', "disk.img", 1, 2048 * 512, false},
          Expected{'E', "disk.img", 3, 4096 * 512, false}, Expected{'F', "mft.bin", 0, 0, true}}) {
        const DriveEntry* d = table.find(e.letter);
        ASSERT_NE(d, nullptr) << e.letter;
        EXPECT_EQ(d->sourcePath, m_dir / e.file);
        EXPECT_EQ(d->partition, e.partition);
        EXPECT_EQ(d->offset, e.offset);
        EXPECT_EQ(d->bareMft, e.bareMft);
        EXPECT_TRUE(d->fromCommandLine);
        // The length is checked only where it comes from a partition table.
        if (e.partition != 0) {
            EXPECT_EQ(d->length, m_volumeSize);
        }
    }
}

TEST_F(DriveTableSources, FailsWithTheReasonAndTakesNoLetter) {
    DriveTable table;
    Result<std::vector<char>> garbage = table.addSource(m_dir / "garbage.bin");
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().code, kNotNtfs);
    Result<std::vector<char>> missing = table.addSource(m_dir / "missing.img");
    ASSERT_FALSE(missing.ok());
    // The system's errno comes through as the code, while garbage.bin, which can be read but holds
    // no volume, gives kNotNtfs.
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().message.find(m_dir / "missing.img"), std::string::npos);
    EXPECT_TRUE(table.drives().empty());

    // One letter left: a disk with two volumes does not fit, a volume does.
    for (int i = 0; i < 23; ++i) table.add(DriveEntry{});
    // The 23 entries took C to Y. The disk needs two letters, so the call fails as a whole rather
    // than adding just its first volume, and Z is still free for the single volume that follows.
    Result<std::vector<char>> disk = table.addSource(m_dir / "disk.img");
    ASSERT_FALSE(disk.ok());
    EXPECT_EQ(disk.error().code, kNotFound);
    EXPECT_EQ(table.drives().size(), 23u);
    Result<std::vector<char>> volume = table.addSource(m_dir / "volume.img");
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(*volume, std::vector<char>{'Z'});
    // With Z gone even a single volume is refused.
    EXPECT_FALSE(table.addSource(m_dir / "volume.img").ok());
}

// Makes a udisks2 block as the table receives it. An empty type means no filesystem, which is how
// the whole disk sda is described below. The size is in bytes, not in sectors.
UdisksBlock block(const std::string& name, const std::string& type, const std::string& label = {},
                  std::vector<std::string> mounts = {}) {
    UdisksBlock b;
    b.objectPath = "/org/freedesktop/UDisks2/block_devices/" + name;
    b.kernelDevice = "/dev/" + name;
    b.device = b.kernelDevice;
    b.size = 4096;
    b.idType = type;
    b.label = label;
    b.hasFilesystem = !type.empty();
    b.mountPoints = std::move(mounts);
    return b;
}

// "C:/dev/sda1 D:/dev/loop0" for the table's drives, in letter order.
std::string lettersOf(const DriveTable& table) {
    std::string text;
    for (const DriveEntry& d : table.drives()) {
        text += (text.empty() ? "" : " ") + std::string(1, d.letter) + ":" + d.sourcePath;
    }
    return text;
}

TEST(DriveTable, TakesTheNtfsVolumesOfUdisks) {
    const DriveTable table = DriveTable::fromUdisks({
        block("loop0", "ntfs", "Image", {"/media/me/Image"}),
        block("sda", ""),
        block("sda1", "ntfs", "System"),
        block("sda2", "ext4", "Linux"),
        block("sdb1", "vfat", "Stick"),
    });
    // Only blocks of type ntfs get letters, and those passed over use none up, so sda1 follows
    // loop0 directly as D.
    EXPECT_EQ(lettersOf(table), "C:/dev/loop0 D:/dev/sda1");
    const DriveEntry* image = table.find('c');
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->label, "Image");
    EXPECT_EQ(image->length, 4096u);
    EXPECT_EQ(image->udisksObject, "/org/freedesktop/UDisks2/block_devices/loop0");
    EXPECT_EQ(image->mountPoints, std::vector<std::string>{"/media/me/Image"});
    EXPECT_FALSE(image->fromCommandLine);
}

// Drives that come and go while the program runs: the letters of the others stay, a letter
// stays with the drive that had it, and the drives named by the user are never touched.
TEST(DriveTable, FollowsDrivesThatComeAndGo) {
    DriveTable table = DriveTable::fromUdisks({block("sda1", "ntfs"), block("sdb1", "ntfs")});
    DriveEntry image;
    image.sourcePath = "/home/me/disk.img";
    // This flag marks the drive as the user's own; updateMachine must leave it alone although no
    // block list names it.
    image.fromCommandLine = true;
    ASSERT_EQ(table.add(image), 'E');

    struct Step {
        std::vector<UdisksBlock> blocks;
        std::string letters;  // afterwards
        std::vector<char> added;
        std::vector<char> removed;
    };
    // The steps build on one another: one table is carried through the loop, so their order
    // matters, and a letter set aside in one step is given back in a later one.
    const Step steps[] = {
        // Unchanged: nothing to tell.
        {{block("sda1", "ntfs"), block("sdb1", "ntfs")},
         "C:/dev/sda1 D:/dev/sdb1 E:/home/me/disk.img",
         {},
         {}},
        // A stick is pulled: D: goes and is kept for it; a new one takes the next free letter.
        {{block("sda1", "ntfs"), block("sdc1", "ntfs")},
         "C:/dev/sda1 E:/home/me/disk.img F:/dev/sdc1",
         {'F'},
         {'D'}},
        // It comes back and gets D: again.
        {{block("sda1", "ntfs"), block("sdb1", "ntfs"), block("sdc1", "ntfs")},
         "C:/dev/sda1 D:/dev/sdb1 E:/home/me/disk.img F:/dev/sdc1",
         {'D'},
         {}},
        // A device that is no longer NTFS (formatted) is gone as a drive.
        {{block("sda1", "ntfs"), block("sdb1", "exfat"), block("sdc1", "ntfs")},
         "C:/dev/sda1 E:/home/me/disk.img F:/dev/sdc1",
         {},
         {'D'}},
        // udisks2 lists nothing: only the user's source stays.
        {{}, "E:/home/me/disk.img", {}, {'C', 'F'}},
    };
    for (const Step& step : steps) {
        const DriveChanges changes = table.updateMachine(step.blocks);
        EXPECT_EQ(lettersOf(table), step.letters);
        // Both lists hold letters and are compared in order. A drive that stays appears in
        // neither.
        EXPECT_EQ(changes.added, step.added) << step.letters;
        EXPECT_EQ(changes.removed, step.removed) << step.letters;
    }
}

TEST(DriveTable, UpdatesLabelsAndMountPointsOfDrivesThatStay) {
    DriveTable table = DriveTable::fromUdisks({block("sda1", "ntfs", "Old")});
    const DriveChanges changes =
        table.updateMachine({block("sda1", "ntfs", "New", {"/media/me/New"})});
    // The changes tell of letters that came or went, so a new label and mount point leave them
    // empty although the entry itself is updated.
    EXPECT_TRUE(changes.empty());
    ASSERT_NE(table.find('C'), nullptr);
    EXPECT_EQ(table.find('C')->label, "New");
    EXPECT_EQ(table.find('C')->mountPoints, std::vector<std::string>{"/media/me/New"});
}

// Letters kept for drives that went count as taken, for a disk that needs several too.
TEST(DriveTable, LettersKeptForGoneDrivesAreNotGivenOut) {
    // The 24 partitions sda1 to sdx1 take C to Z, so the last one, sdx1, holds Z.
    std::vector<UdisksBlock> many;
    for (char c = 'a'; c < 'a' + 24; ++c)
        many.push_back(block(std::string("sd") + c + "1", "ntfs"));
    DriveTable table = DriveTable::fromUdisks(many);
    ASSERT_EQ(table.drives().size(), 24u);
    many.pop_back();
    EXPECT_EQ(table.updateMachine(many).removed, std::vector<char>{'Z'});
    DriveEntry other;
    other.sourcePath = "/home/me/other.img";
    // Z has left the table but is set aside for sdx1, so a new source gets no letter even with 23
    // drives listed.
    EXPECT_EQ(table.add(other), 0);
    // sdz1 is another drive than sdx1 and may not have Z either. The update leaves it out without
    // an error and reports nothing as added.
    many.push_back(block("sdz1", "ntfs"));
    const DriveChanges full = table.updateMachine(many);
    EXPECT_TRUE(full.added.empty());
    EXPECT_EQ(table.drives().size(), 23u);
}

}  // namespace
}  // namespace bf::platform
