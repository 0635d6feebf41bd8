// The machine's block devices from a fake sysfs tree and udev database: what the drive table
// and the mount look-ups both ask of them.

#include "platform/block_devices.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

// A disk sdb with partitions 1 and 2 (class/block links into the device tree, a partition's
// directory inside its disk's), a loop device over an image at an offset, a device whose dev
// file is not a device number.
class BlockDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path sys = m_dir.path() / "sys";
        writeText(sys / "devices/sdb/dev", "8:16\n");
        writeText(sys / "devices/sdb/size", "4096\n");
        writeText(sys / "devices/sdb/sdb1/dev", "8:17\n");
        writeText(sys / "devices/sdb/sdb1/partition", "1\n");
        writeText(sys / "devices/sdb/sdb2/dev", "8:18\n");
        writeText(sys / "devices/sdb/sdb2/partition", "2\n");
        writeText(sys / "devices/sdb/sdb2/size", "2048\n");
        writeText(sys / "devices/loop7/dev", "7:7\n");
        writeText(sys / "devices/loop7/loop/backing_file", "/images/disk one.img \n");
        writeText(sys / "devices/loop7/loop/offset", "1048576\n");
        writeText(sys / "devices/odd/dev", "8:x\n");
        writeText(sys / "devices/odd/size", "12 sectors\n");
        fs::create_directories(sys / "class/block");
        for (const char* link : {"sdb", "sdb/sdb1", "sdb/sdb2", "loop7", "odd"}) {
            const fs::path target = fs::path("../../devices") / link;
            fs::create_directory_symlink(target, sys / "class/block" / target.filename());
        }
        writeText(m_dir.path() / "udev/b8:18", "E:ID_FS_TYPE=ntfs\nE:ID_FS_LABEL_ENC=a\\x2fb\n");
        writeText(m_dir.path() / "udev/b8:17", "E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=BOOT\n");

        BlockDeviceRoots roots;
        roots.classBlock = sys / "class/block";
        roots.block = sys / "devices";
        roots.udevData = m_dir.path() / "udev";
        m_devices = BlockDevices(roots);
    }

    TempDir m_dir;
    BlockDevices m_devices;
};

TEST_F(BlockDevicesTest, ListsTheDevicesInNameOrder) {
    EXPECT_EQ(m_devices.names(), (std::vector<std::string>{"loop7", "odd", "sdb", "sdb1", "sdb2"}));
}

TEST_F(BlockDevicesTest, ReadsNumbersSizesAndPartitions) {
    EXPECT_EQ(m_devices.deviceNumber("sdb2"), "8:18");
    EXPECT_EQ(m_devices.deviceNumber("odd"), "");
    EXPECT_EQ(m_devices.deviceNumber("missing"), "");
    EXPECT_EQ(m_devices.sizeInBytes("sdb2"), 2048u * 512);
    EXPECT_EQ(m_devices.sizeInBytes("sdb1"), 0u);  // no size file
    EXPECT_EQ(m_devices.sizeInBytes("odd"), 0u);   // not a number alone
    EXPECT_EQ(m_devices.partitionNumber("sdb2"), 2);
    EXPECT_EQ(m_devices.partitionNumber("sdb"), 0);
}

TEST_F(BlockDevicesTest, FindsADisksPartitionsAndAPartitionsDisk) {
    EXPECT_EQ(m_devices.partitionOf("sdb", 1), "sdb1");
    EXPECT_EQ(m_devices.partitionOf("sdb", 2), "sdb2");
    EXPECT_EQ(m_devices.partitionOf("sdb", 3), "");
    EXPECT_EQ(m_devices.parentDisk("sdb2"), "sdb");
    EXPECT_EQ(m_devices.parentDisk("missing"), "");
}

TEST_F(BlockDevicesTest, ReadsALoopDevicesBackingFile) {
    const std::optional<LoopBacking> loop = m_devices.loop("loop7");
    ASSERT_TRUE(loop);
    // Only the newline the kernel adds is cut: the blank belongs to the file's name.
    EXPECT_EQ(loop->backingFile, "/images/disk one.img ");
    EXPECT_EQ(loop->offset, 1048576u);
    EXPECT_FALSE(m_devices.loop("sdb"));
}

TEST_F(BlockDevicesTest, ReadsTheUdevEntryOfADeviceNumber) {
    const UdevFacts ntfs = m_devices.udevFacts("8:18");
    EXPECT_TRUE(ntfs.ntfs);
    EXPECT_EQ(ntfs.label, "a/b");
    const UdevFacts fat = m_devices.udevFacts("8:17");
    EXPECT_FALSE(fat.ntfs);
    EXPECT_EQ(fat.label, "BOOT");
    EXPECT_FALSE(m_devices.udevFacts("8:16").ntfs);  // no entry
}

TEST(BlockDeviceNames, KernelNamesAndDevicePathsAreEachOthersInverse) {
    EXPECT_EQ(kernelName("/dev/sdb2"), "sdb2");
    EXPECT_EQ(kernelName("/dev/cciss/c0d0p1"), "cciss!c0d0p1");
    EXPECT_EQ(kernelName("/dev/"), "");
    EXPECT_EQ(kernelName("/tmp/disk.img"), "");
    EXPECT_EQ(devicePath("cciss!c0d0p1"), "/dev/cciss/c0d0p1");
    EXPECT_EQ(devicePath(kernelName("/dev/nvme0n1p3")), "/dev/nvme0n1p3");
}

}  // namespace
}  // namespace bf::platform
