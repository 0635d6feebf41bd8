#pragma once

// File records and whole volumes built in memory for the reader's tests: a record is laid out
// attribute by attribute as NTFS lays it out, and a test then changes one field of the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/volume_services.h"

namespace bf::test {

using Bytes = std::vector<std::byte>;

template <typename T>
void put(Bytes& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

class RecordBuilder {
public:
    explicit RecordBuilder(std::uint32_t size = 1024, std::uint16_t firstAttribute = 0x38);

    RecordBuilder& flags(std::uint16_t flags);  // 0x1 in use, 0x2 directory
    RecordBuilder& baseReference(std::uint64_t reference);
    RecordBuilder& standardInformation(std::uint64_t created, std::uint64_t altered,
                                       std::uint64_t read, std::uint32_t attributes);
    RecordBuilder& fileName(std::uint64_t parent, std::u16string_view name, std::uint8_t nameSpace,
                            std::uint32_t flags = 0x20, std::uint64_t allocated = 0,
                            std::uint64_t size = 0);
    RecordBuilder& residentData(std::uint32_t length);
    RecordBuilder& nonResidentData(std::uint64_t allocated, std::uint64_t size);
    RecordBuilder& attribute(std::uint32_t type, std::size_t length);  // zero-filled body
    // A resident attribute list naming, for each (type, record), the record that holds it.
    RecordBuilder& attributeList(
        const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries);
    // An attribute list kept in clusters: its value is what FakeVolume::nonResidentData holds.
    RecordBuilder& nonResidentAttributeList();
    // Moves the next attribute to `offset`; an attribute the decoder ignores fills the gap.
    RecordBuilder& skipTo(std::size_t offset);

    // Offset of the i-th attribute added.
    std::size_t attributeOffset(std::size_t i) const { return m_offsets.at(i); }
    // The record with its end marker.
    Bytes build() const;

private:
    std::size_t begin(std::uint32_t type, std::size_t length);

    Bytes m_bytes;
    std::size_t m_next;
    std::vector<std::size_t> m_offsets;
};

// A volume in memory behind the volume services, on drive T:. A record number is in use when
// `records` holds it; the device delivers the nearest lower one otherwise.
class FakeVolume final : public platform::VolumeServices {
public:
    FakeVolume();

    std::map<std::int64_t, Bytes> records;
    std::set<std::int64_t> failing;  // numbers whose fetch fails
    platform::NtfsVolumeData data;
    platform::VolumeInformation info;
    bool hasVolumeName = true;
    bool openFails = false;
    int failingCode = 5;
    Bytes nonResidentData;  // what reading any non-resident attribute gives
    int fetches = 0;        // device calls for file records
    int opens = 0;

    void setRecordSize(std::uint32_t size);
    void put(std::int64_t number, Bytes record) { records[number] = std::move(record); }

    std::optional<std::string> volumeNameForMountPoint(std::string_view mountPoint) override;
    std::optional<platform::VolumeInformation> volumeInformation(std::string_view root) override;
    Result<std::unique_ptr<platform::VolumeDevice>> openDevice(std::string_view path) override;

    Status fileRecord(std::int64_t number, std::span<std::byte> out);
    Result<std::size_t> readNonResident(std::span<std::byte> out);
};

// The value of an attribute list naming, for each (type, record), the record that holds it.
Bytes attributeListValue(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries);

// A plain file record: standard information, one name of name space 3, a resident value.
Bytes fileRecord(std::uint64_t parent, std::u16string_view name, std::uint32_t dataLength = 10);

}  // namespace bf::test
