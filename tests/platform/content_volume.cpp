/*
 * Builds NTFS file records byte by byte and places them, with their data, in a synthetic volume's
 * image. RecordMaker turns each call into a finished attribute, and build() lays these behind a
 * record header in the order they were added. The result stays plain until
 * ContentVolume::putRecord protects it and copies it into the image. Data goes a separate way:
 * allocate() hands out clusters, writeClusters() fills them, markClusters() sets their bitmap
 * bits, and none of the three calls another.
 */
#include "content_volume.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace bf::platform::testing {
namespace {

// Adding 7 and clearing the low three bits rounds up: 36 becomes 43, then 40, while 40 stays 40.
std::size_t align8(std::size_t v) {
    return (v + 7) & ~std::size_t{7};
}

// Two bytes per UTF-16 unit and no terminator, so the caller must store the length elsewhere.
void putName(Bytes& a, std::size_t offset, std::u16string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) putLe(a, offset + 2 * i, name[i], 2);
}

}  // namespace

Bytes bytesOf(std::string_view text) {
    Bytes out(text.size());
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return out;
}

RecordMaker::RecordMaker(std::uint32_t size) : m_size(size) {}

RecordMaker& RecordMaker::directory() {
    m_flags |= 0x2;
    return *this;
}
// Clears bit 0 alone, so a directory keeps its 0x2 and the two calls may come in either order.
RecordMaker& RecordMaker::notInUse() {
    m_flags &= static_cast<std::uint16_t>(~0x1u);
    return *this;
}
RecordMaker& RecordMaker::sequence(std::uint16_t sequence) {
    m_sequence = sequence;
    return *this;
}
// The reference is stored as given, sequence number in its top 16 bits included; 0 marks a base
// record.
RecordMaker& RecordMaker::baseRecord(std::uint64_t reference) {
    m_base = reference;
    return *this;
}

RecordMaker& RecordMaker::standardInformation(std::uint64_t created, std::uint64_t altered,
                                              std::uint64_t changed, std::uint64_t read,
                                              std::uint32_t attributes) {
    Bytes value(0x48);
    putLe(value, 0x00, created, 8);
    putLe(value, 0x08, altered, 8);
    putLe(value, 0x10, changed, 8);
    putLe(value, 0x18, read, 8);
    putLe(value, 0x20, attributes, 4);
    return resident(0x10, u"", value);
}

RecordMaker& RecordMaker::fileName(std::uint64_t parent, std::u16string_view name,
                                   std::uint8_t nameSpace, std::uint64_t firstTime) {
    Bytes value(0x42 + 2 * name.size());
    putLe(value, 0x00, parent, 8);
    // The four times are firstTime to firstTime + 3, so a reader that swaps two of them gets a
    // different value.
    for (std::size_t i = 0; i < 4; ++i) putLe(value, 0x08 + 8 * i, firstTime + i, 8);
    putLe(value, 0x40, name.size(), 1);
    putLe(value, 0x41, nameSpace, 1);
    putName(value, 0x42, name);
    return resident(0x30, u"", value);
}

RecordMaker& RecordMaker::resident(std::uint32_t type, std::u16string_view name,
                                   std::span<const std::byte> value, std::uint16_t flags) {
    // Header, name, then value, each part starting on 8 bytes: a name of 4 units puts the value at
    // 0x20, and 5 bytes of value make the attribute 0x28 long.
    const std::size_t valueOffset = align8(0x18 + 2 * name.size());
    Bytes a(align8(valueOffset + value.size()));
    putLe(a, 0x00, type, 4);
    putLe(a, 0x04, a.size(), 4);
    putLe(a, 0x09, name.size(), 1);
    putLe(a, 0x0A, 0x18, 2);
    putLe(a, 0x0C, flags, 2);
    // The count of attributes so far serves as the id, unique within the record; it has to be read
    // before add() raises it.
    putLe(a, 0x0E, m_attributes.size(), 2);
    putLe(a, 0x10, value.size(), 4);
    putLe(a, 0x14, valueOffset, 2);
    putName(a, 0x18, name);
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    add(std::move(a));
    return *this;
}

RecordMaker& RecordMaker::nonResident(std::uint32_t type, std::u16string_view name,
                                      const NonResident& p) {
    std::int64_t clusters = 0;
    for (const SyntheticRun& r : p.runs) clusters += r.length;
    const Bytes pairs = encodeRuns(p.runs);
    // A compressed attribute's header holds the compressed size too (0x48 bytes).
    const std::size_t header = p.compressionUnit != 0 ? 0x48 : 0x40;
    const std::size_t pairsOffset = align8(header + 2 * name.size());
    Bytes a(align8(pairsOffset + pairs.size()));
    putLe(a, 0x00, type, 4);
    putLe(a, 0x04, a.size(), 4);
    putLe(a, 0x08, 1, 1);
    putLe(a, 0x09, name.size(), 1);
    putLe(a, 0x0A, header, 2);
    putLe(a, 0x0C, p.flags, 2);
    putLe(a, 0x0E, m_attributes.size(), 2);
    putLe(a, 0x10, static_cast<std::uint64_t>(p.lowestVcn), 8);
    // Runs of 3 and 2 clusters from VCN 4 end at 4 + 5 - 1 = 8. With no runs at VCN 0 this gives
    // -1, stored as all ones.
    const std::int64_t highest = p.highestVcn >= 0 ? p.highestVcn : p.lowestVcn + clusters - 1;
    putLe(a, 0x18, static_cast<std::uint64_t>(highest), 8);
    putLe(a, 0x20, pairsOffset, 2);
    putLe(a, 0x22, p.compressionUnit, 1);
    // Only the piece at VCN 0 carries the sizes; the others hold zeros, as NTFS writes them.
    if (p.lowestVcn == 0) {
        // The default takes a cluster as 4096 bytes, since the maker knows no volume; for another
        // cluster size the test passes `allocated` itself.
        const std::int64_t allocated = p.allocated >= 0 ? p.allocated : clusters * 4096;
        putLe(a, 0x28, static_cast<std::uint64_t>(allocated), 8);
        putLe(a, 0x30, static_cast<std::uint64_t>(p.dataSize), 8);
        putLe(a, 0x38, static_cast<std::uint64_t>(p.initialized >= 0 ? p.initialized : p.dataSize),
              8);
    }
    putName(a, header, name);
    std::copy(pairs.begin(), pairs.end(), a.begin() + static_cast<std::ptrdiff_t>(pairsOffset));
    add(std::move(a));
    return *this;
}

// Offsets are summed from 0x38, where build() also starts, and the two must agree for
// attributeOffset() to hold. After a standard information attribute of 0x60 bytes the next one
// stands at 0x98. Nothing sorts the attributes, so the caller adds them in the ascending type
// order NTFS keeps.
void RecordMaker::add(Bytes attribute) {
    std::size_t at = 0x38;
    for (const Bytes& a : m_attributes) at += a.size();
    m_offsets.push_back(at);
    m_attributes.push_back(std::move(attribute));
}

Bytes RecordMaker::build() const {
    Bytes r(m_size);
    // One entry per 512-byte sector plus the sequence number itself: 3 for 1024 bytes, filling
    // 0x30 to 0x35, ahead of the attributes.
    const std::size_t usaCount = m_size / 512 + 1;
    putLe(r, 0x00, 0x454C4946, 4);  // "FILE"
    putLe(r, 0x04, 0x30, 2);
    putLe(r, 0x06, usaCount, 2);
    putLe(r, 0x10, m_sequence, 2);
    putLe(r, 0x12, 1, 2);
    putLe(r, 0x14, 0x38, 2);
    putLe(r, 0x16, m_flags, 2);
    putLe(r, 0x1C, m_size, 4);
    putLe(r, 0x20, m_base, 8);
    std::size_t at = 0x38;
    for (const Bytes& a : m_attributes) {
        // The 8 bytes kept free are for the end marker and its padding, which the used size at
        // 0x18 counts too.
        if (at + a.size() + 8 > m_size) throw std::invalid_argument("attributes do not fit");
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    putLe(r, at, 0xFFFFFFFF, 4);
    putLe(r, 0x18, at + 8, 4);
    return r;
}

Bytes attributeList(const std::vector<ListEntry>& entries) {
    Bytes list;
    std::uint16_t id = 0;
    for (const ListEntry& e : entries) {
        Bytes entry(align8(0x1A + 2 * e.name.size()));
        putLe(entry, 0x00, e.type, 4);
        putLe(entry, 0x04, entry.size(), 2);
        putLe(entry, 0x06, e.name.size(), 1);
        putLe(entry, 0x07, 0x1A, 1);
        putLe(entry, 0x08, static_cast<std::uint64_t>(e.lowestVcn), 8);
        // The top 16 bits hold sequence number 1, RecordMaker's default; a record given another
        // sequence() no longer matches its entry.
        putLe(entry, 0x10, 0x0001'0000'0000'0000 | static_cast<std::uint64_t>(e.record), 8);
        putLe(entry, 0x18, id++, 2);
        putName(entry, 0x1A, e.name);
        list.insert(list.end(), entry.begin(), entry.end());
    }
    return list;
}

namespace {
SyntheticOptions withRecords(SyntheticOptions o, const std::vector<std::int64_t>& records,
                             std::int64_t dataClusters) {
    for (std::int64_t n : records) {
        o.inUse.insert(n);
        // Raises the count, never lowers it: records 16 and 20 need at least 21.
        o.recordCount = std::max(o.recordCount, n + 1);
    }
    o.freeTail = dataClusters;
    return o;
}
}  // namespace

// m_next is computed from `volume`, so `volume` must stay declared before it in the class. The
// data clusters are the volume's last: with 100 in total and 20 for data, the first handed out is
// 80.
ContentVolume::ContentVolume(std::vector<std::int64_t> records, std::int64_t dataClusters,
                             SyntheticOptions options)
    : volume(buildSyntheticVolume(withRecords(options, records, dataClusters))),
      m_next(volume.totalClusters - dataClusters) {}

std::int64_t ContentVolume::allocate(std::int64_t count) {
    // Checked before m_next moves, so a refused request takes nothing.
    if (m_next + count > volume.totalClusters) throw std::invalid_argument("no free clusters");
    const std::int64_t lcn = m_next;
    m_next += count;
    return lcn;
}

// Bytes run on across cluster borders from `lcn`; a last cluster filled in part keeps its old
// contents after them.
void ContentVolume::writeClusters(std::int64_t lcn, std::span<const std::byte> bytes) {
    const std::uint64_t at = static_cast<std::uint64_t>(lcn) * clusterSize();
    if (at + bytes.size() > volume.image.size()) throw std::invalid_argument("past the image");
    std::copy(bytes.begin(), bytes.end(), volume.image.begin() + static_cast<std::ptrdiff_t>(at));
}

void ContentVolume::markClusters(std::int64_t lcn, std::int64_t count, bool used) {
    const std::size_t bitmap = static_cast<std::size_t>(volume.bitmapLcn) * clusterSize();
    for (std::int64_t c = lcn; c < lcn + count; ++c) {
        // One bit per cluster, lowest bit first: cluster 83 is bit 3 of byte 10. The bitmap is
        // addressed as one contiguous run from bitmapLcn.
        std::byte& bits = volume.image.at(bitmap + static_cast<std::size_t>(c / 8));
        const auto mask = static_cast<std::byte>(1u << (c % 8));
        bits = used ? (bits | mask) : (bits & ~mask);
    }
}

// `plain` is a copy, so protecting it leaves the caller's bytes unchanged. Its length should equal
// recordSize(), as the whole of it is written from the record's start.
void ContentVolume::putRecord(std::int64_t number, Bytes plain) {
    protectRecord(plain, static_cast<std::uint16_t>(0x100 + number));
    const std::uint64_t cs = clusterSize();
    std::uint64_t offset = static_cast<std::uint64_t>(number) * recordSize();
    std::span<const std::byte> rest(plain);
    while (!rest.empty()) {
        const std::optional<std::size_t> at = volume.imageOffset(offset);
        if (!at) throw std::invalid_argument("record in a sparse run");
        // Stops at the cluster's end because the next cluster of $MFT may lie elsewhere in the
        // image. With 512-byte clusters a 1024-byte record takes two rounds, each with its own
        // look-up.
        const std::size_t take = std::min<std::size_t>(rest.size(), cs - offset % cs);
        std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take),
                  volume.image.begin() + static_cast<std::ptrdiff_t>(*at));
        rest = rest.subspan(take);
        offset += take;
    }
}

}  // namespace bf::platform::testing
