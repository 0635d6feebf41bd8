// What a scan reads of its source: every byte of $MFT once, whatever the chunks the records are
// read in, and a bare $MFT file not once per open of it.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/file_table.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_device_state.h"
#include "platform/temp_dir.h"
#include "volume/ntfs_volume.h"

namespace bf {
namespace {

using platform::ByteSource;
using platform::NtfsDevice;
using platform::NtfsSourceKind;

struct NoMessages final : platform::MessageLoop {
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

std::string unpacked(const std::string& name) {
    return std::string(BURROWFIND_UNPACKED_DIR) + "/" + name;
}

// A source that counts how often each of its bytes is read, from any thread: the reader's
// helpers read chunks ahead as the file source allows.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::shared_ptr<const ByteSource> inner)
        : m_inner(std::move(inner)), m_reads(m_inner->size()) {}

    std::uint64_t size() const override { return m_inner->size(); }
    const std::string& name() const override { return m_inner->name(); }
    bool concurrentReads() const override { return m_inner->concurrentReads(); }
    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        const auto end = std::min<std::uint64_t>(offset + out.size(), m_reads.size());
        for (std::uint64_t i = std::min<std::uint64_t>(offset, end); i < end; ++i) {
            m_reads[i].fetch_add(1, std::memory_order_relaxed);
        }
        return m_inner->readAt(offset, out);
    }

    // Bytes read more often than once, each counted once for every extra read.
    std::uint64_t rereadBytes() const {
        std::uint64_t extra = 0;
        for (const auto& count : m_reads) {
            const std::uint32_t n = count.load(std::memory_order_relaxed);
            extra += n > 1 ? n - 1 : 0;
        }
        return extra;
    }

private:
    std::shared_ptr<const ByteSource> m_inner;
    mutable std::vector<std::atomic<std::uint32_t>> m_reads;
};

// A device lent out by OneDeviceServices; the services keep it.
class LentDevice final : public platform::VolumeDevice {
public:
    explicit LentDevice(NtfsDevice& device) : m_device(device) {}
    Result<platform::NtfsVolumeData> ntfsVolumeData() override { return m_device.ntfsVolumeData(); }
    Status fileRecord(std::int64_t number, std::span<std::byte> out) override {
        return m_device.fileRecord(number, out);
    }
    Result<std::size_t> readNonResident(std::span<const std::byte> attribute,
                                        std::span<std::byte> out) override {
        return m_device.readNonResident(attribute, out);
    }
    bool cutShort() const override { return m_device.cutShort(); }

private:
    NtfsDevice& m_device;
};

// Drive C: is one device opened on the test's source with the test's chunk size, opened once,
// so that what the source counts is what the scan reads.
class OneDeviceServices final : public platform::VolumeServices {
public:
    explicit OneDeviceServices(std::unique_ptr<NtfsDevice> device) : m_device(std::move(device)) {}
    std::optional<std::string> volumeNameForMountPoint(std::string_view) override {
        return "\\\\?\\Volume" + m_device->volumeGuid() + "\\";
    }
    std::optional<platform::VolumeInformation> volumeInformation(std::string_view) override {
        return m_device->volumeInformation();
    }
    Result<std::unique_ptr<platform::VolumeDevice>> openDevice(std::string_view) override {
        return std::unique_ptr<platform::VolumeDevice>(std::make_unique<LentDevice>(*m_device));
    }

private:
    std::unique_ptr<NtfsDevice> m_device;
};

void expectSameTables(const TFileIDs& a, const TFileIDs& b) {
    ASSERT_EQ(a.Count, b.Count);
    for (std::uint32_t i = 0; i < a.Count; ++i) {
        const TFileID& x = a.Items[i];
        const TFileID& y = b.Items[i];
        EXPECT_TRUE(x.FileRef == y.FileRef && x.BaseRef == y.BaseRef &&
                    x.ParentRef == y.ParentRef && x.Kind == y.Kind &&
                    x.Attributes == y.Attributes && x.Size == y.Size &&
                    x.AllocatedSize == y.AllocatedSize && x.Created == y.Created &&
                    x.Altered == y.Altered && x.Read == y.Read && a.name(i) == b.name(i))
            << "entry " << i << ", record " << x.FileRef;
    }
}

struct ScanCount {
    TFileIDs table;
    std::uint64_t rereadBytes = 0;
};

// Scans `image` with $MFT read `chunkBytes` at a time, counting the bytes read more than once.
void scanCounting(std::shared_ptr<const ByteSource> image, std::size_t chunkBytes, ScanCount& out) {
    auto counting = std::make_shared<CountingSource>(std::move(image));
    Result<std::unique_ptr<NtfsDevice>> device =
        NtfsDevice::open(counting, NtfsSourceKind::Volume, chunkBytes);
    ASSERT_TRUE(device) << device.error().message;
    OneDeviceServices services(std::move(device.value()));
    TNTFSVolume volume("C:", services);
    NoMessages loop;
    const ScanSummary summary = volume.ScanVolume(out.table, loop);
    ASSERT_TRUE(summary.opened);
    EXPECT_EQ(summary.unreadable, 0);
    out.rereadBytes = counting->rereadBytes();
}

// The decoder reads some records more than once whatever the reader does: those read at open
// ($MFT, $Volume, $Bitmap) and, for each extension record, its base record and the attribute
// list and records that hold the base's names. Reading $MFT a chunk at a time must add nothing
// to that: small chunks put a folder's extension records into other chunks than its base
// record, as on a large volume, where each base record fetched through the chunk buffer made
// the scan read two whole chunks again. Nor may the table depend on the chunk size.
TEST(ScanReads, ChunksReadNoByteMoreThanRecordsReadOneByOne) {
    for (const char* fixture : {"content.img", "many_mft_extents.img", "basic.img"}) {
        SCOPED_TRACE(fixture);
        Result<std::unique_ptr<ByteSource>> file = platform::openFileSource(unpacked(fixture));
        ASSERT_TRUE(file) << file.error().message;
        std::shared_ptr<const ByteSource> image = std::move(file.value());
        ScanCount oneByOne;
        ASSERT_NO_FATAL_FAILURE(scanCounting(image, 1024, oneByOne));
        for (std::size_t chunkBytes : {4096u, 16384u, 65536u, 4u * 1024 * 1024}) {
            SCOPED_TRACE(chunkBytes);
            ScanCount chunked;
            ASSERT_NO_FATAL_FAILURE(scanCounting(image, chunkBytes, chunked));
            expectSameTables(chunked.table, oneByOne.table);
            EXPECT_LE(chunked.rereadBytes, oneByOne.rereadBytes + 4096);
        }
    }
}

std::uint64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// A bare $MFT is opened for the drive's description, its volume data, its highest record and the
// scan. The services open it once for all of them, the open reads no more than the records it
// looks up, and the scan learns which records are in use from the headers it reads anyway: the
// file is read once in all, not five times.
TEST(ScanReads, OpensABareMftOncePerScan) {
    Result<std::unique_ptr<ByteSource>> file = platform::openFileSource(unpacked("content.img"));
    ASSERT_TRUE(file) << file.error().message;
    std::shared_ptr<const ByteSource> image = std::move(file.value());
    Result<std::unique_ptr<NtfsDevice>> device = NtfsDevice::open(image, NtfsSourceKind::Volume);
    ASSERT_TRUE(device) << device.error().message;
    const platform::DeviceState& state = (*device)->state();
    std::vector<std::byte> mft(static_cast<std::size_t>(state.reader->recordCount()) *
                               state.reader->recordSize());
    ASSERT_TRUE(platform::readThroughRuns(*image, state.reader->runs(), state.clusterSize, 0, mft));
    platform::testing::TempDir dir;
    const std::string path = dir / "content.mft";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(mft.data()), static_cast<std::streamsize>(mft.size()));

    const std::uint64_t before = bytesReadByThisProcess();
    platform::DriveTable drives;
    Result<std::vector<char>> letters = drives.addSource(path);
    ASSERT_TRUE(letters && letters->size() == 1);
    platform::LinuxVolumeServices services(std::move(drives));
    TNTFSVolume volume(std::string(1, letters->front()), services);
    TFileIDs table;
    NoMessages loop;
    const ScanSummary summary = volume.ScanVolume(table, loop);
    const std::uint64_t read = bytesReadByThisProcess() - before;
    ASSERT_TRUE(summary.opened);
    EXPECT_GT(table.Count, 800u);
    EXPECT_LE(read, mft.size() + 64 * 1024) << "the $MFT file holds " << mft.size() << " bytes";
}

}  // namespace
}  // namespace bf
