// The volume object: drive letter, device path, volume information and data, and the three
// record fetches with their failure values.

#include <gtest/gtest.h>

#include "volume/ntfs_volume.h"
#include "volume/record_builder.h"

namespace bf::test {
namespace {

// Builds volume objects over a fake device and checks what the constructor derives from the drive
// name, the volume information and the volume data. Settings of the fake that the constructor
// reads must be made before the object is built. Records are then read in two ways: the scan's
// fetches need OpenVolume first, while QueryFileRecord works without it. Asked for a record that
// is not in use, both answer with the number of a lower one.
TEST(NtfsVolume, TheDriveIsTheFirstLetterUpperCased) {
    FakeVolume fake;
    // Only the first character counts: "dxyz" gives "D:" and the rest is dropped.
    for (const auto& [given, drive] : std::vector<std::pair<std::string, std::string>>{
             {"c", "C:"}, {"d:", "D:"}, {"dxyz", "D:"}, {"T:\\", "T:"}, {"t", "T:"}}) {
        EXPECT_EQ(TNTFSVolume(given, fake).Drive, drive) << given;
    }
}

TEST(NtfsVolume, ReadsInformationAndDataOfAnNtfsVolume) {
    FakeVolume fake;
    fake.info.flags = 0x3;
    fake.data.MftValidDataLength = 262144;
    fake.data.MftStartLcn = 786432;
    TNTFSVolume volume("t:", fake);
    // There is no backslash at the end: with one, Windows would open the root directory instead of
    // the volume.
    EXPECT_EQ(volume.DevicePath, "\\\\.\\Volume{00000000-0000-0000-0000-00000000000T}");
    EXPECT_EQ(volume.VolumeLabel, "Test");
    EXPECT_EQ(volume.SerialText, "1A2B-3C4D");
    EXPECT_EQ(volume.FlagsText, "FILE_CASE_PRESERVED_NAMES|FILE_CASE_SENSITIVE_SEARCH");
    EXPECT_EQ(volume.MaxComponentLength, 255u);
    EXPECT_EQ(volume.TotalClusters, 1000);
    EXPECT_EQ(volume.MftStartLcn, 786432);
    EXPECT_TRUE(volume.Records1024);
    // 262144 / 1024 = 256 records, numbered from 0, so the last is 255.
    EXPECT_EQ(volume.LastRecordNumber(), 255);
    // The constructor leaves no handle open; a scan has to call OpenVolume.
    EXPECT_EQ(volume.Handle, nullptr);
}

TEST(NtfsVolume, TextsOfSerialAndFlags) {
    EXPECT_EQ(formatSerialText(0xABCD), "0000-ABCD");
    EXPECT_EQ(formatSerialText(0xFFFFFFFF), "FFFF-FFFF");
    EXPECT_EQ(formatFlagsText(0), "");
    // The names come in a fixed order, not in that of the bits: 0x8000 stands before 0x20.
    EXPECT_EQ(formatFlagsText(0x8000 | 0x20), "FILE_VOLUME_IS_COMPRESSED|FILE_VOLUME_QUOTAS");
    EXPECT_EQ(formatFlagsText(0x000F00FF | 0x100 | 0x8000),
              "FILE_CASE_PRESERVED_NAMES|FILE_CASE_SENSITIVE_SEARCH|FILE_FILE_COMPRESSION|"
              "FILE_NAMED_STREAMS|FILE_PERSISTENT_ACLS|FILE_READ_ONLY_VOLUME|"
              "FILE_SUPPORTS_ENCRYPTION|FILE_SUPPORTS_OBJECT_IDS|FILE_SUPPORTS_REPARSE_POINTS|"
              "FILE_SUPPORTS_REMOTE_STORAGE|FILE_SUPPORTS_SPARSE_FILES|FILE_UNICODE_ON_DISK|"
              "FILE_VOLUME_IS_COMPRESSED|FILE_VOLUME_QUOTAS");
}

TEST(NtfsVolume, LastRecordNumberDividesBy1024) {
    FakeVolume fake;
    TNTFSVolume volume("T", fake);
    // Part of a record does not count: 263167 / 1024 is 256, so the last number stays 255. A
    // length of 0 gives 0, not -1, the same answer as a single record.
    for (const auto& [length, last] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {1024, 0}, {262144, 255}, {262144 + 1023, 255}}) {
        volume.MftValidDataLength = length;
        EXPECT_EQ(volume.LastRecordNumber(), last) << length;
    }
}

TEST(NtfsVolume, AVolumeThatIsNotNtfsIsNeverRead) {
    FakeVolume fake;
    // The file system name is compared with its case, so this spelling is not NTFS and the volume
    // data stays at zero.
    fake.info.fileSystem = "ntfs";
    TNTFSVolume volume("T", fake);
    EXPECT_EQ(volume.FileSystem, "ntfs");
    EXPECT_EQ(volume.TotalClusters, 0);
    // Taken after construction, so the comparison below covers just the calls in between, which
    // must give up before opening the device.
    const int opens = fake.opens;
    EXPECT_EQ(volume.HighestRecordNumber(), 0);
    std::vector<std::byte> dest(1024);
    EXPECT_EQ(volume.QueryFileRecord(dest, 0), -1);
    EXPECT_EQ(fake.opens, opens);
}

TEST(NtfsVolume, WithoutAVolumeNameNothingIsOpened) {
    FakeVolume fake;
    fake.hasVolumeName = false;
    TNTFSVolume volume("T", fake);
    EXPECT_EQ(volume.DevicePath, "");
    EXPECT_FALSE(volume.OpenVolume());
    EXPECT_EQ(volume.HighestRecordNumber(), 0);
    EXPECT_EQ(fake.opens, 0);
}

TEST(NtfsVolume, FetchesAnswerTheDeliveredNumberOrTheirFailureValue) {
    FakeVolume fake;
    fake.put(0, fileRecord(5, u"$MFT"));
    fake.put(7, fileRecord(5, u"seven"));
    TNTFSVolume volume("T", fake);
    std::vector<std::byte> dest(volume.recordAnswerSize());
    // Without the scan's handle both scan-time fetches fail.
    EXPECT_EQ(volume.FetchFileRecord(dest, 7), -1);
    EXPECT_EQ(volume.FetchIntoRecordBuffer(7), 0);
    ASSERT_TRUE(volume.OpenVolume());
    EXPECT_EQ(volume.FetchFileRecord(dest, 7), 7);
    EXPECT_EQ(volume.FetchFileRecord(dest, 9), 7);
    EXPECT_EQ(volume.FetchIntoRecordBuffer(9), 7);
    // The device's answer puts 12 bytes in front of the record: an 8-byte record number and a
    // 4-byte length.
    EXPECT_EQ(std::memcmp(volume.RecordBuffer.data() + 12, "FILE", 4), 0);
    fake.failing = {7};
    EXPECT_EQ(volume.FetchFileRecord(dest, 7), -1);
    EXPECT_EQ(volume.FetchIntoRecordBuffer(7), 0);
    volume.CloseVolume();
    EXPECT_EQ(volume.Handle, nullptr);
}

TEST(NtfsVolume, QueryFileRecordCopiesTheRecordAndReportsFailures) {
    FakeVolume fake;
    fake.put(0, fileRecord(5, u"$MFT"));
    fake.put(12, fileRecord(5, u"twelve"));
    struct Sink final : platform::MessageSink {
        std::vector<std::string> shown;
        void showMessage(std::string_view text, std::string_view caption) override {
            shown.push_back(std::string(caption) + ":" + std::string(text));
        }
    } sink;
    TNTFSVolume volume("T", fake, &sink);
    std::vector<std::byte> dest(1024);
    EXPECT_EQ(volume.QueryFileRecord(dest, 40), 12);
    // Unlike RecordBuffer, dest receives the record alone, without the 12 bytes in front.
    EXPECT_EQ(dest, fake.records[12]);
    EXPECT_EQ(volume.LastRecord, fake.records[12]);
    EXPECT_EQ(volume.HighestRecordNumber(), 12);  // the device's answer for record 63
    fake.failingCode = 1117;
    fake.failing = {40};
    EXPECT_EQ(volume.QueryFileRecord(dest, 40), -1);
    EXPECT_EQ(sink.shown, std::vector<std::string>{"error:1117"});
    fake.openFails = true;
    EXPECT_EQ(volume.QueryFileRecord(dest, 12), -1);
    EXPECT_EQ(sink.shown.size(), 1u);  // a device that cannot be opened fails silently
}

TEST(NtfsVolume, TheDeviceIsNeverGivenMoreRoomThanTheBuffersHave) {
    FakeVolume fake;
    fake.setRecordSize(4096);
    Bytes record = RecordBuilder(4096).fileName(5, u"big", 3).build();
    // Marks the last of the 4096 bytes, so the final check can show that the whole record was
    // copied.
    record.back() = std::byte{0x5A};
    fake.put(0, record);
    TNTFSVolume volume("T", fake);
    ASSERT_TRUE(volume.OpenVolume());
    EXPECT_EQ(volume.FetchIntoRecordBuffer(0), 0);
    // 12 + 1024 bytes: the buffer does not grow for larger records, so the device must be told
    // this size and not that of the record.
    EXPECT_EQ(volume.RecordBuffer.size(), 1036u);
    std::vector<std::byte> dest(100);
    EXPECT_EQ(volume.QueryFileRecord(dest, 0), 0);
    EXPECT_FALSE(volume.Records1024);
    std::vector<std::byte> whole(4096);
    EXPECT_EQ(volume.QueryFileRecord(whole, 0), 0);
    EXPECT_EQ(whole.back(), std::byte{0x5A});
}

}  // namespace
}  // namespace bf::test
