#pragma once

// Files of a test's own making on a synthetic volume (synthetic_volume.h): file records built
// attribute by attribute in records 16 and up, and their data in the clusters past the
// volume's own. A test builds the record as NTFS lays it out, then changes one field.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "synthetic_volume.h"

namespace bf::platform::testing {

using Bytes = std::vector<std::byte>;

Bytes bytesOf(std::string_view text);

// What a non-resident attribute piece says of itself.
struct NonResident {
    std::vector<SyntheticRun> runs;
    std::int64_t lowestVcn = 0;
    std::int64_t highestVcn = -1;  // -1: the runs' last VCN
    std::int64_t allocated = -1;   // -1: the runs' clusters
    std::int64_t dataSize = 0;
    std::int64_t initialized = -1;  // -1: the data size
    std::uint16_t flags = 0;
    std::uint8_t compressionUnit = 0;
};

class RecordMaker {
public:
    explicit RecordMaker(std::uint32_t size = 1024);

    RecordMaker& directory();
    // The record is no longer in use: a deleted file's record as NTFS leaves it.
    RecordMaker& notInUse();
    RecordMaker& sequence(std::uint16_t sequence);
    RecordMaker& baseRecord(std::uint64_t reference);
    RecordMaker& standardInformation(std::uint64_t created, std::uint64_t altered,
                                     std::uint64_t changed, std::uint64_t read,
                                     std::uint32_t attributes = 0x20);
    RecordMaker& fileName(std::uint64_t parent, std::u16string_view name,
                          std::uint8_t nameSpace = 1, std::uint64_t firstTime = 0);
    RecordMaker& resident(std::uint32_t type, std::u16string_view name,
                          std::span<const std::byte> value, std::uint16_t flags = 0);
    RecordMaker& nonResident(std::uint32_t type, std::u16string_view name,
                             const NonResident& piece);

    // Offset of the i-th attribute added.
    std::size_t attributeOffset(std::size_t i) const { return m_offsets.at(i); }
    Bytes build() const;

private:
    void add(Bytes attribute);

    std::uint32_t m_size;
    std::uint16_t m_flags = 0x1;
    std::uint16_t m_sequence = 1;
    std::uint64_t m_base = 0;
    std::vector<Bytes> m_attributes;
    std::vector<std::size_t> m_offsets;
};

// The value of an attribute list: one entry per (type, name, lowest VCN, record).
struct ListEntry {
    std::uint32_t type = 0;
    std::u16string name;
    std::int64_t lowestVcn = 0;
    std::int64_t record = 0;
};
Bytes attributeList(const std::vector<ListEntry>& entries);

class ContentVolume {
public:
    // `records`: the record numbers the test fills (16 and up); `dataClusters` free clusters
    // for their data.
    ContentVolume(std::vector<std::int64_t> records, std::int64_t dataClusters,
                  SyntheticOptions options = {});

    std::uint32_t clusterSize() const { return volume.options.clusterSize; }
    std::uint32_t recordSize() const { return volume.options.recordSize; }
    // The first of `count` clusters not handed out yet.
    std::int64_t allocate(std::int64_t count);
    void writeClusters(std::int64_t lcn, std::span<const std::byte> bytes);
    // Sets (used) or clears the bits of clusters [lcn, lcn + count) in $Bitmap.
    void markClusters(std::int64_t lcn, std::int64_t count, bool used);
    // Protects the plain record with its update sequence and writes it where $MFT's runs put it.
    void putRecord(std::int64_t number, Bytes plain);
    std::shared_ptr<const ByteSource> source() const { return volume.source(); }

    SyntheticVolume volume;

private:
    std::int64_t m_next = 0;
};

}  // namespace bf::platform::testing
