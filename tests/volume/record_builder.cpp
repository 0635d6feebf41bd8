/*
 * Lays out NTFS file records byte by byte and serves them from a volume held in memory. Steps that
 * add an attribute go through begin(), which reserves the space and moves the write position, and
 * then fill fields at fixed offsets from the start it returns, so call order is attribute order.
 * build() finishes a copy with the end marker and the used size. Devices opened on the volume
 * forward to it, so they share its records, failure settings and fetch counter, and a test can
 * change these between calls.
 */
#include "volume/record_builder.h"

#include <algorithm>
#include <cassert>

namespace bf::test {

namespace {

// Holds only a reference, so the FakeVolume must outlive each device opened on it.
class FakeDevice final : public platform::VolumeDevice {
public:
    explicit FakeDevice(FakeVolume& volume) : m_volume(volume) {}
    Result<platform::NtfsVolumeData> ntfsVolumeData() override { return m_volume.data; }
    Status fileRecord(std::int64_t number, std::span<std::byte> out) override {
        return m_volume.fileRecord(number, out);
    }
    Result<std::size_t> readNonResident(std::span<const std::byte>,
                                        std::span<std::byte> out) override {
        return m_volume.readNonResident(out);
    }

private:
    FakeVolume& m_volume;
};

}  // namespace

// The buffer starts zero-filled, so a field that no step writes reads as zero. The flags start as
// in use, and a record without baseReference() keeps a zero reference, which marks it as a base
// record.
RecordBuilder::RecordBuilder(std::uint32_t size, std::uint16_t firstAttribute)
    : m_bytes(size), m_next(firstAttribute) {
    std::memcpy(m_bytes.data(), "FILE", 4);
    put<std::uint16_t>(m_bytes, 0x14, firstAttribute);
    put<std::uint16_t>(m_bytes, 0x16, 0x0001);
    put<std::uint32_t>(m_bytes, 0x1C, size);
}

// Replaces the whole word: a directory in use needs 0x3, since 0x2 alone clears the in-use bit.
RecordBuilder& RecordBuilder::flags(std::uint16_t flags) {
    put<std::uint16_t>(m_bytes, 0x16, flags);
    return *this;
}

RecordBuilder& RecordBuilder::baseReference(std::uint64_t reference) {
    put<std::uint64_t>(m_bytes, 0x20, reference);
    return *this;
}

// Rounds the length up to a multiple of 8, as NTFS aligns attributes: a name of one character
// needs 0x18 + 0x44 = 92 bytes and takes 96. The assertion keeps 8 bytes free behind the attribute
// for the end marker that build() writes.
std::size_t RecordBuilder::begin(std::uint32_t type, std::size_t length) {
    length = (length + 7) & ~std::size_t{7};
    assert(m_next + length + 8 <= m_bytes.size());
    const std::size_t at = m_next;
    put<std::uint32_t>(m_bytes, at, type);
    // The rounded length is stored because a reader adds it to this offset to find the next
    // attribute.
    put<std::uint32_t>(m_bytes, at + 4, static_cast<std::uint32_t>(length));
    m_offsets.push_back(at);
    m_next += length;
    return at;
}

RecordBuilder& RecordBuilder::standardInformation(std::uint64_t created, std::uint64_t altered,
                                                  std::uint64_t read, std::uint32_t attributes) {
    const std::size_t at = begin(0x10, 0x18 + 0x48);
    put<std::uint32_t>(m_bytes, at + 0x10, 0x48);
    put<std::uint16_t>(m_bytes, at + 0x14, 0x18);
    put<std::uint64_t>(m_bytes, at + 0x18, created);
    put<std::uint64_t>(m_bytes, at + 0x20, altered);
    put<std::uint64_t>(m_bytes, at + 0x28, 0x1111);  // change time: never read
    put<std::uint64_t>(m_bytes, at + 0x30, read);
    put<std::uint32_t>(m_bytes, at + 0x38, attributes);
    return *this;
}

RecordBuilder& RecordBuilder::fileName(std::uint64_t parent, std::u16string_view name,
                                       std::uint8_t nameSpace, std::uint32_t flags,
                                       std::uint64_t allocated, std::uint64_t size) {
    // The fixed part is 0x42 bytes and each UTF-16 unit adds two: "dir" gives 66 + 6 = 72. The
    // length field at 0x40 is one byte and counts units, so a name may have at most 255.
    const std::size_t valueLength = 0x42 + 2 * name.size();
    const std::size_t at = begin(0x30, 0x18 + valueLength);
    put<std::uint32_t>(m_bytes, at + 0x10, static_cast<std::uint32_t>(valueLength));
    put<std::uint16_t>(m_bytes, at + 0x14, 0x18);
    const std::size_t v = at + 0x18;
    put<std::uint64_t>(m_bytes, v + 0x00, parent);
    put<std::uint64_t>(m_bytes, v + 0x28, allocated);
    put<std::uint64_t>(m_bytes, v + 0x30, size);
    put<std::uint32_t>(m_bytes, v + 0x38, flags);
    m_bytes[v + 0x40] = static_cast<std::byte>(name.size());
    m_bytes[v + 0x41] = static_cast<std::byte>(nameSpace);
    for (std::size_t i = 0; i < name.size(); ++i) put<char16_t>(m_bytes, v + 0x42 + 2 * i, name[i]);
    return *this;
}

RecordBuilder& RecordBuilder::residentData(std::uint32_t length) {
    // The header states the full length while the body stops at 64 bytes, so residentData(5000)
    // takes 88 bytes of the record and still reports a size of 5000.
    const std::size_t body = std::min<std::size_t>(length, 64);  // the value bytes are not read
    const std::size_t at = begin(0x80, 0x18 + body);
    put<std::uint32_t>(m_bytes, at + 0x10, length);
    put<std::uint16_t>(m_bytes, at + 0x14, 0x18);
    return *this;
}

RecordBuilder& RecordBuilder::nonResidentData(std::uint64_t allocated, std::uint64_t size) {
    const std::size_t at = begin(0x80, 0x48);
    // Byte 8 is the non-resident flag; the resident attributes leave it zero. No run list is
    // written, as FakeDevice ignores the attribute it is asked to read.
    m_bytes[at + 8] = std::byte{1};
    put<std::uint64_t>(m_bytes, at + 0x28, allocated);
    put<std::uint64_t>(m_bytes, at + 0x30, size);
    put<std::uint64_t>(m_bytes, at + 0x38, size);
    return *this;
}

// Each entry has 0x1A fixed bytes and no name, padded to 0x20, so two entries make 64 bytes.
Bytes attributeListValue(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries) {
    constexpr std::size_t kEntry = 0x20;
    Bytes list(kEntry * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = kEntry * i;
        put<std::uint32_t>(list, e + 0x00, entries[i].first);
        put<std::uint16_t>(list, e + 0x04, static_cast<std::uint16_t>(kEntry));
        list[e + 0x07] = std::byte{0x1A};  // name offset
        put<std::uint64_t>(list, e + 0x10, entries[i].second);
    }
    return list;
}

RecordBuilder& RecordBuilder::attributeList(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries) {
    const Bytes list = attributeListValue(entries);
    const std::size_t at = begin(0x20, 0x18 + list.size());
    put<std::uint32_t>(m_bytes, at + 0x10, static_cast<std::uint32_t>(list.size()));
    put<std::uint16_t>(m_bytes, at + 0x14, 0x18);
    std::memcpy(m_bytes.data() + at + 0x18, list.data(), list.size());
    return *this;
}

RecordBuilder& RecordBuilder::nonResidentAttributeList() {
    const std::size_t at = begin(0x20, 0x48);
    m_bytes[at + 8] = std::byte{1};
    return *this;
}

RecordBuilder& RecordBuilder::attribute(std::uint32_t type, std::size_t length) {
    begin(type, length);
    return *this;
}

RecordBuilder& RecordBuilder::skipTo(std::size_t offset) {
    // The filler needs room for a 0x18-byte header, and a gap that is a multiple of 8 keeps
    // begin() from rounding past the offset. The filler also counts in attributeOffset().
    assert(offset >= m_next + 0x18 && (offset - m_next) % 8 == 0);
    begin(0x100, offset - m_next);  // a logged utility stream the decoder passes over
    return *this;
}

// Works on a copy, so the builder can take more attributes and build again. With the default start
// and no attributes, the used size is 0x38 + 8 = 64.
Bytes RecordBuilder::build() const {
    Bytes bytes = m_bytes;
    put<std::uint32_t>(bytes, m_next, 0xFFFFFFFF);
    put<std::uint32_t>(bytes, 0x18, static_cast<std::uint32_t>(m_next + 8));  // bytes in use
    return bytes;
}

Bytes fileRecord(std::uint64_t parent, std::u16string_view name, std::uint32_t dataLength) {
    return RecordBuilder()
        .standardInformation(100, 200, 300, 0x20)
        .fileName(parent, name, 3)
        .residentData(dataLength)
        .build();
}

FakeVolume::FakeVolume() {
    info = {"Test", "NTFS", 0x1A2B3C4D, 255, 0x3};
    data.TotalClusters = 1000;
    data.BytesPerSector = 512;
    data.BytesPerCluster = 4096;
    setRecordSize(1024);
}

// The $MFT length stays at 64 KiB: 64 records of 1024 bytes, or 16 of 4096. Records already stored
// keep their size.
void FakeVolume::setRecordSize(std::uint32_t size) {
    data.BytesPerFileRecordSegment = size;
    data.MftValidDataLength = 64 * 1024;
}

std::optional<std::string> FakeVolume::volumeNameForMountPoint(std::string_view mountPoint) {
    if (!hasVolumeName || mountPoint != "T:\\") return std::nullopt;
    return std::string("\\\\?\\Volume{00000000-0000-0000-0000-00000000000T}\\");
}

std::optional<platform::VolumeInformation> FakeVolume::volumeInformation(std::string_view root) {
    if (root != "T:\\") return std::nullopt;
    return info;
}

Result<std::unique_ptr<platform::VolumeDevice>> FakeVolume::openDevice(std::string_view path) {
    ++opens;
    if (openFails || path != "\\\\.\\Volume{00000000-0000-0000-0000-00000000000T}") {
        return Error{13, "cannot open " + std::string(path) + ": Permission denied"};
    }
    return std::unique_ptr<platform::VolumeDevice>(std::make_unique<FakeDevice>(*this));
}

Result<std::size_t> FakeVolume::readNonResident(std::span<std::byte> out) {
    if (nonResidentData.empty()) return Error{failingCode, "no clusters"};
    const std::size_t n = std::min(out.size(), nonResidentData.size());
    std::memcpy(out.data(), nonResidentData.data(), n);
    return n;
}

Status FakeVolume::fileRecord(std::int64_t number, std::span<std::byte> out) {
    ++fetches;
    // The check is on the number asked for, not the one delivered: with 30 in the failing set,
    // asking for a free 31 still delivers record 30.
    if (number < 0 || out.size() < platform::kFileRecordHeaderSize || failing.count(number)) {
        return Error{failingCode, "fetch failed"};
    }
    // Finds the greatest number not above the request. With 30 and 36 stored, asking for 35
    // delivers 30, so the caller must compare the number in the header with its own.
    auto it = records.upper_bound(number);
    if (it == records.begin()) return Error{failingCode, "no record at or below"};
    --it;
    const Bytes& record = it->second;
    std::memcpy(out.data(), &it->first, 8);
    // The header gives the record's full length even when the buffer is too short and the copy
    // below is cut.
    const auto length = static_cast<std::uint32_t>(record.size());
    std::memcpy(out.data() + 8, &length, 4);
    const std::size_t n = std::min(record.size(), out.size() - platform::kFileRecordHeaderSize);
    std::memcpy(out.data() + platform::kFileRecordHeaderSize, record.data(), n);
    return {};
}

}  // namespace bf::test
