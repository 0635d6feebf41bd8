// The volume services the reader calls, over drives that are image files.

#include "platform/linux_volume_services.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "device_checks.h"
#include "synthetic_disk.h"
#include "synthetic_volume.h"
#include "temp_dir.h"

namespace bf::platform {
namespace {

using testing::buildSyntheticVolume;
using testing::GptSlot;
using testing::SyntheticOptions;
using testing::TempDir;
using testing::writeFile;

// Checks LinuxVolumeServices over drives backed by image files in a temporary directory. The
// fixture writes the images, registers them in a DriveTable and moves the table into the services,
// so each test starts with drives C to F. The tests then go from mount point to volume name, from
// that to a device path, and from that to an open device. The last test changes the files
// afterwards and expects the next open to notice.
std::vector<std::byte> volumeImage(const std::u16string& label, std::uint64_t serial) {
    SyntheticOptions o;
    o.label = label;
    o.serial = serial;
    o.inUse = {20, 21};
    o.freeTail = 2;
    return buildSyntheticVolume(o).image;
}

// The device path the reader makes of a volume name: third character ".", no final "\".
std::string devicePathOf(std::string volumeName) {
    volumeName[2] = '.';
    if (volumeName.ends_with('\\')) volumeName.pop_back();
    return volumeName;
}

class VolumeServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_dir / "volume.img", volumeImage(u"Vol", 0x1111));
        const std::vector<std::byte> one = volumeImage(u"One", 0x2222);
        const std::vector<std::byte> two = volumeImage(u"Two", 0x3333);
        std::vector<std::byte> disk;
        // A slot's last sector is inclusive, hence the - 1. The first volume has to end before
        // sector 8192, which leaves it 6144 sectors, or 3 MiB.
        testing::writeGpt(disk, 512,
                          {GptSlot{true, 2048, 2048 + one.size() / 512 - 1},
                           GptSlot{true, 8192, 8192 + two.size() / 512 - 1}});
        testing::place(disk, 2048 * 512, one);
        testing::place(disk, 8192 * 512, two);
        writeFile(m_dir / "disk.img", disk);
        SyntheticOptions bare;
        bare.label = u"Bare";
        bare.inUse = {20, 21};
        writeFile(m_dir / "mft.bin", buildSyntheticVolume(bare).bareMft());
        DriveTable drives;
        // The order sets the letters: volume.img is C, the two partitions of disk.img are D and E,
        // and mft.bin is F.
        for (const char* file : {"volume.img", "disk.img", "mft.bin"}) {
            // A fatal failure here makes gtest skip the test body, so no test runs with m_services
            // still null.
            ASSERT_TRUE(drives.addSource(m_dir / file).ok()) << file;
        }
        m_services = std::make_unique<LinuxVolumeServices>(std::move(drives));
    }

    TempDir m_dir;
    std::unique_ptr<LinuxVolumeServices> m_services;
};

TEST_F(VolumeServicesTest, NamesEachDriveByItsVolumeGuid) {
    std::set<std::string> names;
    for (const char letter : {'C', 'D', 'E', 'F'}) {
        Result<std::unique_ptr<NtfsDevice>> device = m_services->openDrive(letter);
        ASSERT_TRUE(device.ok()) << letter << ": " << device.error().message;
        const std::string expected = "\\\\?\\Volume" + (*device)->volumeGuid() + "\\";
        const char lower = static_cast<char>(letter - 'A' + 'a');
        for (const std::string& mountPoint :
             {std::string{letter, ':', '\\'}, std::string{lower, ':', '\\'},
              std::string{letter, ':'}}) {
            EXPECT_EQ(m_services->volumeNameForMountPoint(mountPoint), expected) << mountPoint;
        }
        names.insert(expected);
    }
    // Four distinct names show that the two partitions of one disk file do not share a name.
    EXPECT_EQ(names.size(), 4u);
    // G is the first letter past the last drive, C:\x goes below the root, and C:/ ends in the
    // wrong kind of slash.
    for (const char* bad : {"", "C", "C\\", "C:\\x", "CC:\\", "1:\\", "G:\\", "C:/"}) {
        EXPECT_EQ(m_services->volumeNameForMountPoint(bad), std::nullopt) << bad;
    }
}

TEST_F(VolumeServicesTest, AnswersTheVolumeInformationOfARoot) {
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"C:\\", "Vol"}, {"d:\\", "One"}, {"E:\\", "Two"}, {"F:\\", "Bare"}};
    for (const auto& [root, label] : labels) {
        const std::optional<VolumeInformation> info = m_services->volumeInformation(root);
        ASSERT_TRUE(info.has_value()) << root;
        EXPECT_EQ(info->label, label);
        EXPECT_EQ(info->fileSystem, "NTFS");
    }
    EXPECT_EQ(m_services->volumeInformation("C:\\")->serial, 0x1111u);
    EXPECT_EQ(m_services->volumeInformation("G:\\"), std::nullopt);
}

TEST_F(VolumeServicesTest, OpensTheDeviceOfAVolumeName) {
    for (const char* root : {"C:\\", "E:\\", "F:\\"}) {
        // C is a whole volume, E a partition and F a bare $MFT, so the three kinds of source are
        // opened the same way.
        const std::string path = devicePathOf(m_services->volumeNameForMountPoint(root).value());
        // Each open is a handle of its own: two may be used side by side.
        Result<std::unique_ptr<VolumeDevice>> first = m_services->openDevice(path);
        Result<std::unique_ptr<VolumeDevice>> second = m_services->openDevice(path);
        ASSERT_TRUE(first.ok()) << path << ": " << first.error().message;
        ASSERT_TRUE(second.ok());
        EXPECT_GT((*first)->ntfsVolumeData()->TotalClusters, 0);
        std::vector<std::byte> out(kFileRecordHeaderSize + 1024);
        // Records 22 to 30 are free, so asking for 30 gives 21. The delivered number is the first
        // 8 bytes of the output, little-endian.
        ASSERT_TRUE((*first)->fileRecord(30, out).ok());
        EXPECT_EQ(testing::getLe(out, 0, 8), 21u);
        ASSERT_TRUE((*second)->fileRecord(5, out).ok());
        EXPECT_EQ(testing::getLe(out, 0, 8), 5u);
    }
    const std::string upper = devicePathOf(m_services->volumeNameForMountPoint("D:\\").value());
    std::string lower = upper;
    // The prefix \\.\Volume is 10 characters long, so the change starts at the brace and touches
    // just the GUID's hex digits.
    std::transform(lower.begin() + 10, lower.end(), lower.begin() + 10, ::tolower);
    EXPECT_TRUE(m_services->openDevice(lower).ok()) << lower;
    EXPECT_TRUE(m_services->openDevice(upper + "\\").ok());
}

TEST_F(VolumeServicesTest, SaysWhenAVolumeIsUnknownOrGone) {
    for (const char* path :
         {"\\\\.\\Volume{00000000-0000-0000-0000-000000000000}", "C:", "", "\\\\.\\Volume{C}"}) {
        Result<std::unique_ptr<VolumeDevice>> device = m_services->openDevice(path);
        ASSERT_FALSE(device.ok()) << path;
        EXPECT_EQ(device.error().code, kNotFound);
    }
    Result<std::unique_ptr<NtfsDevice>> unknown = m_services->openDrive('z');
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, kNotFound);
    EXPECT_EQ(unknown.error().message, "no drive Z:");

    const std::string path = devicePathOf(m_services->volumeNameForMountPoint("C:\\").value());
    // The path was taken while the serial was 0x1111. The file now holds serial 0x9999, and the
    // old path must fail rather than open a different volume.
    writeFile(m_dir / "volume.img", volumeImage(u"Other", 0x9999));
    Result<std::unique_ptr<VolumeDevice>> replaced = m_services->openDevice(path);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().code, kNotFound);

    std::filesystem::remove(m_dir / "volume.img");
    // The drive is still in the table but its file is gone, so the system's own error comes back,
    // not kNotFound.
    Result<std::unique_ptr<NtfsDevice>> gone = m_services->openDrive('C');
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, ENOENT);
    EXPECT_NE(gone.error().message.find(m_dir / "volume.img"), std::string::npos);
}

}  // namespace
}  // namespace bf::platform
