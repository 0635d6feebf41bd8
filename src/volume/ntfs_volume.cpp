/*
 * Reads the properties of one volume and fetches single NTFS file records from it by number. The
 * constructor resolves the device path first, then the volume information, and asks for the NTFS
 * data only when the file system is "NTFS"; failures in these steps leave the members they would
 * have filled at their defaults. Records are fetched in two ways. QueryFileRecord opens a device
 * for that one call, while fetchInto and its two wrappers need the Handle that OpenVolume sets.
 * fetchInto also keeps m_recordBufferHolds in step with RecordBuffer, so that the decoder can
 * reuse a record instead of fetching it again.
 */
#include "volume/ntfs_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/disk_field.h"
#include "platform/volume_flags.h"

namespace bf {

namespace {

namespace volume_flag = platform::volume_flag;

constexpr std::size_t kHeader = platform::kFileRecordHeaderSize;
constexpr std::size_t kRecordBufferSize = kHeader + 1024;

struct FlagName {
    const char* name;
    std::uint32_t bit;
};

// The order in which FlagsText lists the flags.
constexpr FlagName kFlagNames[] = {
    {"FILE_CASE_PRESERVED_NAMES", volume_flag::kCasePreservedNames},
    {"FILE_CASE_SENSITIVE_SEARCH", volume_flag::kCaseSensitiveSearch},
    {"FILE_FILE_COMPRESSION", volume_flag::kFileCompression},
    {"FILE_NAMED_STREAMS", volume_flag::kNamedStreams},
    {"FILE_PERSISTENT_ACLS", volume_flag::kPersistentAcls},
    {"FILE_READ_ONLY_VOLUME", volume_flag::kReadOnlyVolume},
    {"FILE_SUPPORTS_ENCRYPTION", volume_flag::kSupportsEncryption},
    {"FILE_SUPPORTS_OBJECT_IDS", volume_flag::kSupportsObjectIds},
    {"FILE_SUPPORTS_REPARSE_POINTS", volume_flag::kSupportsReparsePoints},
    {"FILE_SUPPORTS_REMOTE_STORAGE", volume_flag::kSupportsRemoteStorage},
    {"FILE_SUPPORTS_SPARSE_FILES", volume_flag::kSupportsSparseFiles},
    {"FILE_UNICODE_ON_DISK", volume_flag::kUnicodeOnDisk},
    {"FILE_VOLUME_IS_COMPRESSED", volume_flag::kVolumeIsCompressed},
    {"FILE_VOLUME_QUOTAS", volume_flag::kVolumeQuotas},
};

}  // namespace

// The digits are plain ASCII, so widening each char to one UTF-16 unit is exact. The leading
// backslash matches the one the decoder puts before real names.
std::u16string placeholderName(std::int64_t RecordNumber) {
    const std::string digits = std::to_string(RecordNumber);
    std::u16string name = u"\\$### ID=";
    name.append(digits.begin(), digits.end());
    name += u" ###";
    return name;
}

std::string formatSerialText(std::uint32_t serial) {
    // Nine characters and the terminating NUL: 0x0000000F gives "0000-000F".
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    return text;
}

std::string formatFlagsText(std::uint32_t flags) {
    std::string text;
    for (const FlagName& f : kFlagNames) {
        if (flags & f.bit) {
            text += f.name;
            text += '|';
        }
    }
    // Drops the separator after the last name. With no known flag set the text is empty, and
    // pop_back on an empty string would be undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

// Turns a volume name such as "\\?\Volume{GUID}\" into "\\.\Volume{GUID}". The text is cut at the
// first NUL, if there is one, before the other edits, so that back() sees the real last character.
std::string GetVolumeDevicePath(platform::VolumeServices& services, std::string_view MountPoint) {
    std::optional<std::string> name = services.volumeNameForMountPoint(MountPoint);
    if (!name) return {};
    std::string path = name->substr(0, name->find('\0'));
    if (path.size() >= 3) path[2] = '.';
    // With a trailing backslash Windows would take the path for the volume's root directory, not
    // the volume itself.
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

TNTFSVolume::TNTFSVolume(std::string_view drive, platform::VolumeServices& services,
                         platform::MessageSink* messages)
    : RecordBuffer(kRecordBufferSize), m_services(services), m_messages(messages) {
    char letter = drive.empty() ? '\0' : drive.front();
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Drive = std::string(1, letter) + ":";
    DevicePath = GetVolumeDevicePath(m_services, Drive + "\\");
    ReadVolumeInformation();
    if (FileSystem == "NTFS") ReadNtfsVolumeData();
}

TNTFSVolume::~TNTFSVolume() = default;

void TNTFSVolume::ReadVolumeInformation() {
    std::optional<platform::VolumeInformation> info = m_services.volumeInformation(Drive + "\\");
    if (!info) return;
    VolumeLabel = info->label;
    FileSystem = info->fileSystem;
    SerialText = formatSerialText(info->serial);
    FlagsText = formatFlagsText(info->flags);
    MaxComponentLength = info->maxComponentLength;
}

// The device opened here is local and closes on return; Handle is not touched. If any step fails,
// TotalClusters stays 0, which QueryFileRecord and HighestRecordNumber take as a sign that no
// volume data is known.
void TNTFSVolume::ReadNtfsVolumeData() {
    if (DevicePath.empty()) return;
    Result<std::unique_ptr<platform::VolumeDevice>> device = m_services.openDevice(DevicePath);
    if (!device) return;
    Result<platform::NtfsVolumeData> data = (*device)->ntfsVolumeData();
    if (!data) return;
    const platform::NtfsVolumeData& d = *data;
    VolumeSerialNumber = d.VolumeSerialNumber;
    NumberSectors = d.NumberSectors;
    TotalClusters = d.TotalClusters;
    FreeClusters = d.FreeClusters;
    TotalReserved = d.TotalReserved;
    BytesPerSector = d.BytesPerSector;
    BytesPerCluster = d.BytesPerCluster;
    BytesPerFileRecordSegment = d.BytesPerFileRecordSegment;
    ClustersPerFileRecordSegment = d.ClustersPerFileRecordSegment;
    MftValidDataLength = d.MftValidDataLength;
    MftStartLcn = d.MftStartLcn;
    Mft2StartLcn = d.Mft2StartLcn;
    MftZoneStart = d.MftZoneStart;
    MftZoneEnd = d.MftZoneEnd;
    Records1024 = BytesPerFileRecordSegment == 1024;
    // QueryFileRecord copies 1024 bytes into LastRecord whenever Records1024 is set, so the two
    // must be set together.
    if (Records1024) LastRecord.assign(1024, std::byte{0});
}

bool TNTFSVolume::OpenVolume() {
    // The old device is released first, so a failed open leaves Handle null and later fetches fail
    // instead of reading through the earlier device.
    Handle.reset();
    if (DevicePath.empty()) return false;
    Result<std::unique_ptr<platform::VolumeDevice>> device = m_services.openDevice(DevicePath);
    if (!device) return false;
    Handle = std::move(device.value());
    return true;
}

void TNTFSVolume::CloseVolume() {
    Handle.reset();
}

// Gives 1036 for 1024-byte records and 4108 for 4096-byte ones.
std::size_t TNTFSVolume::recordAnswerSize() const {
    // The answer buffers hold at least one 1024-byte record even before the volume data is
    // known, and one whole record of whatever size the volume uses.
    return kHeader + std::max<std::size_t>(1024, BytesPerFileRecordSegment);
}

// The answer goes into a buffer of its own, so Dest receives the record without the device header
// and may be LastRecord itself. The result is the number the device reports, which can be lower
// than the one asked for.
std::int64_t TNTFSVolume::QueryFileRecord(std::span<std::byte> Dest, std::int64_t RecordNumber) {
    if (TotalClusters == 0 || DevicePath.empty() || FileSystem != "NTFS") return -1;
    Result<std::unique_ptr<platform::VolumeDevice>> device = m_services.openDevice(DevicePath);
    if (!device) return -1;
    std::vector<std::byte> answer(kHeader + BytesPerFileRecordSegment);
    Status status = (*device)->fileRecord(RecordNumber, answer);
    if (!status) {
        if (m_messages) m_messages->showMessage(std::to_string(status.error().code), "error");
        return -1;
    }
    const std::span<const std::byte> record = std::span<const std::byte>(answer).subspan(kHeader);
    std::copy_n(record.begin(), std::min(record.size(), Dest.size()), Dest.begin());
    if (Records1024) std::copy_n(record.begin(), 1024, LastRecord.begin());
    return platform::readField(answer, platform::kAnswerRecordNumber).value_or(-1);
}

std::optional<std::int64_t> TNTFSVolume::fetchInto(std::span<std::byte> dest,
                                                   std::int64_t RecordNumber) {
    const bool intoRecordBuffer = dest.data() == RecordBuffer.data();
    // Cleared before the fetch, because a failed one may leave the buffer's content unknown and
    // deliveredRecord must not serve it.
    if (intoRecordBuffer) m_recordBufferHolds = -1;
    if (!Handle || dest.size() < kHeader) return std::nullopt;
    if (!Handle->fileRecord(RecordNumber, dest)) return std::nullopt;
    const std::optional<std::int64_t> delivered =
        platform::readField(dest, platform::kAnswerRecordNumber);
    // Notes the delivered number, not the requested one: if 30 is asked for and 28 arrives, a
    // later request for 30 must not be served from this buffer.
    if (intoRecordBuffer && delivered) m_recordBufferHolds = *delivered;
    return delivered;
}

std::int64_t TNTFSVolume::FetchFileRecord(std::span<std::byte> Dest, std::int64_t RecordNumber) {
    return fetchInto(Dest, RecordNumber).value_or(-1);
}

// A result of 0 can mean failure or a delivered record 0; fetchBase calls fetchInto directly to
// tell them apart.
std::int64_t TNTFSVolume::FetchIntoRecordBuffer(std::int64_t RecordNumber) {
    return fetchInto(RecordBuffer, RecordNumber).value_or(0);
}

std::int64_t TNTFSVolume::LastRecordNumber() const {
    // Divides by 1024 whatever the record size: for larger records the number lies past the
    // last record, and the device answers with the highest in-use record below it.
    if (MftValidDataLength == 0) return 0;
    // For 1048576 valid bytes this gives 1023; with 4096-byte records only 0 to 255 exist.
    return MftValidDataLength / 1024 - 1;
}

// Answers 0 when the volume data is missing, but -1 when the query itself fails.
std::int64_t TNTFSVolume::HighestRecordNumber() {
    if (TotalClusters == 0 || DevicePath.empty() || FileSystem != "NTFS") return 0;
    if (Records1024) return QueryFileRecord(LastRecord, LastRecordNumber());
    std::vector<std::byte> record(BytesPerFileRecordSegment);
    return QueryFileRecord(record, LastRecordNumber());
}

}  // namespace bf
