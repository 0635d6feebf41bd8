/*
 * Builds an NTFS volume image in memory for tests to read back. The build checks the options,
 * plans where each structure lies in clusters, marks the used clusters, then writes the $MFT
 * records, the bitmaps and two copies of the boot sector. The steps share one volume object:
 * record 0 describes the same runs that imageOffset uses to place the records, so runs, sizes and
 * the in-use set must be complete before the first record is made. A record with a place on disk
 * exists twice, protected in the image and plain in the record list, so a reader's result can be
 * compared.
 */
#include "synthetic_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace bf::platform::testing {
namespace {

// The update sequence works in steps of 512 bytes even when the sector size is 4096, so this does
// not follow the sector size option.
constexpr std::size_t kStride = 512;
constexpr std::size_t kUsaOffset = 0x30;
// The sequence number sits in the top 16 bits of a reference and must equal the 1 that makeRecord
// writes at 0x10 of each record. OR-ing in a record number gives a reference to that record.
constexpr std::uint64_t kMftReference = 0x0001'0000'0000'0000;  // record 0, sequence 1
// Extents after the first are dealt out to these two records in turn. Both lie below 16, the
// smallest record count that validate accepts.
constexpr std::int64_t kExtensionRecords[2] = {14, 15};

std::size_t align8(std::size_t v) {
    return (v + 7) & ~std::size_t{7};
}
// Rounds up for a non-negative dividend and a positive divisor: 4097 bytes in clusters of 4096
// give 2, and 0 gives 0.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

// Bytes a signed value takes in a mapping pair.
std::size_t signedSize(std::int64_t v) {
    // The top bit of the last byte is the sign, so the range of n bytes is lopsided: 127 and -128
    // fit in one byte, while 128 needs two, because a lone 0x80 would read back as -128.
    for (std::size_t n = 1; n < 8; ++n) {
        const std::int64_t limit = std::int64_t{1} << (8 * n - 1);
        if (v >= -limit && v < limit) return n;
    }
    return 8;
}

void appendLe(std::vector<std::byte>& out, std::int64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // The value becomes unsigned before the shift, so a negative one keeps its two's
        // complement bytes: -4 in one byte is 0xFC.
        out.push_back(static_cast<std::byte>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
}

std::vector<std::byte> residentAttribute(std::uint32_t type, std::span<const std::byte> value,
                                         std::uint16_t id) {
    // The attribute's length is rounded up to 8 so that the next one starts aligned, while the
    // value length at 0x10 stays exact. A 10-byte value gives 0x18 + 10 = 34, rounded to 40, with
    // zeros in the last 6 bytes. The flag at 0x08 stays 0, which means resident.
    std::vector<std::byte> a(align8(0x18 + value.size()));
    putLe(a, 0x00, type, 4);
    putLe(a, 0x04, a.size(), 4);
    putLe(a, 0x0A, 0x18, 2);  // name offset
    putLe(a, 0x0E, id, 2);
    putLe(a, 0x10, value.size(), 4);
    putLe(a, 0x14, 0x18, 2);
    std::copy(value.begin(), value.end(), a.begin() + 0x18);
    return a;
}

// One attribute record's share of a non-resident stream. Both VCNs are inclusive, so the default
// -1 stands for an empty piece. The three sizes are in bytes and describe the whole stream;
// mftDataPieces fills them in for the first piece and leaves them 0 in later ones.
struct Piece {
    std::int64_t lowestVcn = 0;
    std::int64_t highestVcn = -1;
    std::vector<SyntheticRun> runs;
    std::int64_t allocated = 0;
    std::int64_t dataSize = 0;
    std::int64_t initialized = 0;
};

std::vector<std::byte> nonResidentAttribute(std::uint32_t type, const Piece& p, std::uint16_t id) {
    const std::vector<std::byte> pairs = encodeRuns(p.runs);
    std::vector<std::byte> a(align8(0x40 + pairs.size()));
    putLe(a, 0x00, type, 4);
    putLe(a, 0x04, a.size(), 4);
    // The non-resident flag: it tells a reader to take the fields below as VCNs and sizes, and to
    // find the mapping pairs at the offset stored at 0x20.
    putLe(a, 0x08, 1, 1);
    putLe(a, 0x0A, 0x40, 2);
    putLe(a, 0x0E, id, 2);
    putLe(a, 0x10, static_cast<std::uint64_t>(p.lowestVcn), 8);
    putLe(a, 0x18, static_cast<std::uint64_t>(p.highestVcn), 8);
    putLe(a, 0x20, 0x40, 2);
    putLe(a, 0x28, static_cast<std::uint64_t>(p.allocated), 8);
    putLe(a, 0x30, static_cast<std::uint64_t>(p.dataSize), 8);
    putLe(a, 0x38, static_cast<std::uint64_t>(p.initialized), 8);
    std::copy(pairs.begin(), pairs.end(), a.begin() + 0x40);
    return a;
}

// A plain record: header, the attributes, the end marker, and a pattern in the free space so
// that every stride end holds bytes the update sequence must put back.
std::vector<std::byte> makeRecord(std::uint32_t size, std::int64_t number, bool inUse,
                                  std::uint64_t baseReference,
                                  const std::vector<std::vector<std::byte>>& attributes) {
    std::vector<std::byte> r(size);
    const std::size_t usaCount = size / kStride + 1;
    // The first attribute starts after the update sequence array, rounded up to 8. A record of
    // 1024 bytes has 3 array entries (the number itself and one for each stride), so it ends at
    // 0x36 and attributes begin at 0x38.
    const std::size_t first = align8(kUsaOffset + 2 * usaCount);
    putLe(r, 0x00, 0x454C4946, 4);  // "FILE"
    putLe(r, 0x04, kUsaOffset, 2);
    putLe(r, 0x06, usaCount, 2);
    putLe(r, 0x08, static_cast<std::uint64_t>(number) * 3 + 1, 8);  // LSN
    putLe(r, 0x10, 1, 2);
    putLe(r, 0x12, 1, 2);
    putLe(r, 0x14, first, 2);
    putLe(r, 0x16, inUse ? 1 : 0, 2);
    putLe(r, 0x1C, size, 4);
    putLe(r, 0x20, baseReference, 8);
    putLe(r, 0x28, attributes.size() + 1, 2);
    putLe(r, 0x2C, static_cast<std::uint64_t>(number), 4);
    std::size_t at = first;
    for (const std::vector<std::byte>& a : attributes) {
        // The 8 extra bytes keep room for the end marker and its padding. Many extents or a large
        // resident bitmap can overrun a small record, and that throws here instead of writing past
        // the buffer.
        require(at + a.size() + 8 <= size, "attributes do not fit in the record");
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    putLe(r, at, 0xFFFFFFFF, 4);
    at += 8;
    // The used size counts the 8 bytes of the end marker, so it can be set only after the
    // attributes are in place.
    putLe(r, 0x18, at, 4);
    for (std::size_t i = at; i < size; ++i) {
        r[i] = static_cast<std::byte>((number * 31 + static_cast<std::int64_t>(i) * 7) & 0xFF);
    }
    return r;
}

std::vector<std::byte> standardInformation(std::int64_t number) {
    std::vector<std::byte> value(48);
    // The record number goes into the value's first 8 bytes, so that records with no other
    // attribute still differ from one another in their attribute data.
    putLe(value, 0, static_cast<std::uint64_t>(number), 8);
    return residentAttribute(0x10, value, 0);
}

// Where things lie, in clusters.
struct Layout {
    std::vector<std::int64_t> extentLength;  // $MFT's extents in VCN order
    std::vector<std::int64_t> extentLcn;
    std::int64_t mftBitmapLcn = -1;
    std::int64_t mftBitmapBytes = 0;
    std::int64_t listLcn = -1;
    std::int64_t listClusters = 0;
    std::int64_t bitmapLcn = 0;
    std::int64_t bitmapClusters = 0;
    std::vector<bool> used;  // clusters marked in $Bitmap
};

// Runs before any layout arithmetic, which divides by these sizes. The power-of-two checks also
// matter to bootSector, whose logarithm is a count of trailing zero bits. A negative count of
// initialized records passes, since mftDataPieces takes it to mean all records.
void validate(const SyntheticOptions& o) {
    require(o.sectorSize == 512 || o.sectorSize == 4096, "sector size");
    require(std::has_single_bit(o.clusterSize) && o.clusterSize >= o.sectorSize &&
                o.clusterSize <= 2u * 1024 * 1024,
            "cluster size");
    require(std::has_single_bit(o.recordSize) && o.recordSize >= 1024 && o.recordSize <= 65536,
            "record size");
    require(o.recordCount >= 16, "at least 16 records");
    require(o.mftExtents >= 1 && o.sparseClusters >= 0, "extents");
    require(o.initializedRecords <= o.recordCount, "initialized records");
}

// Hands out clusters with a single rising cursor: boot sector, mirror, optional $MFT bitmap,
// optional attribute list, $MFT extents, $Bitmap, free tail. Since each structure takes its place
// from the cursor, none overlap. It also sets the mirror's position and the cluster total in the
// volume.
Layout planLayout(const SyntheticOptions& o, SyntheticVolume& v) {
    const std::int64_t cs = o.clusterSize;
    const std::int64_t k = o.mftExtents;
    Layout l;
    std::int64_t next = 1;  // cluster 0 holds the boot sector
    v.mftMirrorLcn = next;
    next += ceilDiv(4 * o.recordSize, cs);
    // One bit for each record, rounded up to whole 8-byte units: 100 records need 13 bytes and get
    // 16.
    l.mftBitmapBytes =
        static_cast<std::int64_t>(align8(static_cast<std::size_t>(ceilDiv(o.recordCount, 8))));
    if (o.nonResidentMftBitmap) {
        l.mftBitmapLcn = next;
        next += ceilDiv(l.mftBitmapBytes, cs);
    }
    if (o.attributeList && o.nonResidentAttributeList) {
        l.listLcn = next;
        // One 0x20-byte entry for each of the k pieces of $DATA, plus one for standard information
        // and one for the bitmap. This count must match what attributeListValue produces.
        l.listClusters = ceilDiv(0x20 * (k + 2), cs);
        next += l.listClusters;
    }
    // The first extent holds records 0..15 (the extension records among them).
    const std::int64_t need =
        std::max<std::int64_t>(ceilDiv(o.recordCount * o.recordSize, cs) - o.sparseClusters, 1);
    // The runs of later extents are described in records 14 and 15, so a reader must reach those
    // through the run in record 0 alone. With 64 records of 1024 bytes, clusters of 4096 and 3
    // extents, need is 16 and this gives max(4, 5) = 5 clusters.
    const std::int64_t first = std::max(ceilDiv(16 * o.recordSize, cs), need / k);
    // The lower bound gives each later extent at least one cluster, even if $MFT then has more
    // clusters than its records fill.
    const std::int64_t rest = std::max(need - first, k - 1);
    l.extentLength.push_back(first);
    // The last extent takes the remainder: a rest of 11 over two extents gives 5 and 6. With a
    // single extent the loop does not run, so the division by k - 1 is never a division by zero.
    for (std::int64_t i = 1; i < k; ++i)
        l.extentLength.push_back(rest / (k - 1) + (i == k - 1 ? rest % (k - 1) : 0));
    // Backwards, one free cluster apart: every later extent lies before the earlier one.
    l.extentLcn.assign(static_cast<std::size_t>(k), 0);
    // With extents of 4 and 3 clusters and the cursor at 2, the second extent goes to cluster 2
    // and the first to cluster 6, leaving 5 and 10 free. The step from the first to the second is
    // then -4, which makes a reader handle negative offsets in the mapping pairs.
    for (std::int64_t i = k - 1; i >= 0; --i) {
        l.extentLcn[static_cast<std::size_t>(i)] = next;
        next += l.extentLength[static_cast<std::size_t>(i)] + 1;
    }
    l.bitmapLcn = next;
    l.bitmapClusters = 1;
    // $Bitmap must also cover its own clusters, so its size is repeated until it settles. With
    // clusters of 512 bytes and 4096 other clusters, one bitmap cluster makes 4097 bits, or 520
    // bytes, which needs two; the second pass has 4098 bits, still needs two, and stops.
    for (;;) {
        const std::int64_t total = next + l.bitmapClusters + o.freeTail;
        const std::int64_t clusters = ceilDiv(
            static_cast<std::int64_t>(align8(static_cast<std::size_t>(ceilDiv(total, 8)))), cs);
        if (clusters == l.bitmapClusters) break;
        l.bitmapClusters = clusters;
    }
    next += l.bitmapClusters;
    v.totalClusters = next + o.freeTail;
    return l;
}

// Needs the finished plan and the cluster total. The single clusters between the $MFT extents are
// left unmarked, so they count as free.
void markUsed(Layout& l, const SyntheticVolume& v) {
    l.used.assign(static_cast<std::size_t>(v.totalClusters), false);
    auto mark = [&l](std::int64_t lcn, std::int64_t length) {
        for (std::int64_t c = lcn; c < lcn + length; ++c)
            l.used[static_cast<std::size_t>(c)] = true;
    };
    const std::int64_t cs = v.options.clusterSize;
    mark(0, 1);
    mark(v.mftMirrorLcn, ceilDiv(4 * v.options.recordSize, cs));
    if (l.mftBitmapLcn >= 0) mark(l.mftBitmapLcn, ceilDiv(l.mftBitmapBytes, cs));
    if (l.listLcn >= 0) mark(l.listLcn, l.listClusters);
    for (std::size_t i = 0; i < l.extentLcn.size(); ++i) mark(l.extentLcn[i], l.extentLength[i]);
    mark(l.bitmapLcn, l.bitmapClusters);
    // Some files in the free tail, so that free space is not one stretch.
    for (std::int64_t c = l.bitmapLcn + l.bitmapClusters; c < v.totalClusters; c += 4) mark(c, 1);
}

// Bit i goes to byte i / 8, lowest bit first, so cluster 10 is mask 0x04 of byte 1. The padding
// choice shows only past the last given bit: with 20 bits in 8 bytes, the upper half of byte 2 and
// bytes 3 to 7 keep it. The byte count must be large enough for all bits.
std::vector<std::byte> bitmapBytes(const std::vector<bool>& bits, std::size_t bytes,
                                   bool padWithOnes) {
    std::vector<std::byte> out(bytes, padWithOnes ? std::byte{0xFF} : std::byte{0});
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const auto mask = static_cast<std::byte>(1u << (i % 8));
        out[i / 8] = bits[i] ? (out[i / 8] | mask) : (out[i / 8] & ~mask);
    }
    return out;
}

// The entries stand in rising order of type, and those for $DATA in rising order of VCN, as NTFS
// keeps them. The id and record number in an entry must agree with where attributesOf puts that
// piece.
std::vector<std::byte> attributeListValue(const std::vector<Piece>& pieces) {
    std::vector<std::byte> list;
    auto entry = [&list](std::uint32_t type, std::int64_t vcn, std::int64_t record,
                         std::uint16_t id) {
        std::vector<std::byte> e(0x20);
        putLe(e, 0x00, type, 4);
        putLe(e, 0x04, 0x20, 2);
        putLe(e, 0x07, 0x1A, 1);
        putLe(e, 0x08, static_cast<std::uint64_t>(vcn), 8);
        putLe(e, 0x10, kMftReference | static_cast<std::uint64_t>(record), 8);
        putLe(e, 0x18, id, 2);
        list.insert(list.end(), e.begin(), e.end());
    };
    entry(0x10, 0, 0, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Piece 0 stays in record 0, then pieces 1, 2 and 3 go to records 14, 15 and 14. The id is
        // the piece's index plus one, which keeps pieces sharing a record apart.
        entry(0x80, pieces[i].lowestVcn, i == 0 ? 0 : kExtensionRecords[(i - 1) % 2],
              static_cast<std::uint16_t>(i + 1));
    }
    entry(0xB0, 0, 0, 9);
    return list;
}

// $MFT's $DATA split into pieces: the first extent (and the sparse run) in record 0, each
// later extent a piece of its own when there is an attribute list, else all in one.
std::vector<Piece> mftDataPieces(const SyntheticVolume& v) {
    const SyntheticOptions& o = v.options;
    std::int64_t totalVcn = 0;
    for (const SyntheticRun& r : v.mftRuns) totalVcn += r.length;
    const std::int64_t initialized =
        o.initializedRecords < 0 ? o.recordCount : o.initializedRecords;
    std::vector<Piece> pieces(1);
    std::int64_t vcn = 0;
    for (std::size_t i = 0; i < v.mftRuns.size(); ++i) {
        // A sparse run has a negative LCN and so stays in the piece before it. With runs of 4
        // clusters, 2 sparse and 3 clusters, the first piece covers VCN 0 to 5 and the second 6 to
        // 8.
        const bool newPiece = o.attributeList && i > 0 && v.mftRuns[i].lcn >= 0;
        if (newPiece) pieces.push_back(Piece{vcn, vcn - 1, {}, 0, 0, 0});
        pieces.back().runs.push_back(v.mftRuns[i]);
        vcn += v.mftRuns[i].length;
        pieces.back().highestVcn = vcn - 1;
    }
    // The allocated size counts the sparse clusters too, because it is taken from the whole VCN
    // range.
    pieces.front().allocated = totalVcn * o.clusterSize;
    pieces.front().dataSize = o.recordCount * o.recordSize;
    pieces.front().initialized = initialized * o.recordSize;
    return pieces;
}

// Chooses by record number: 0 is $MFT, 1 its mirror, 3 $Volume with the label, 6 $Bitmap, and 14
// and 15 are extension records when there is an attribute list. Other records get standard
// information alone. Attributes are added in rising order of type, the order they take in the
// record.
std::vector<std::vector<std::byte>> attributesOf(std::int64_t n, const SyntheticVolume& v,
                                                 const Layout& l,
                                                 const std::vector<Piece>& pieces) {
    const SyntheticOptions& o = v.options;
    const std::int64_t cs = o.clusterSize;
    std::vector<std::vector<std::byte>> attrs{standardInformation(n)};
    if (n == 0) {
        if (o.attributeList) {
            const std::vector<std::byte> list = attributeListValue(pieces);
            // Here the record holds just the run of the list; buildSyntheticVolume writes the list
            // itself to that cluster, from the same pieces.
            if (o.nonResidentAttributeList) {
                const auto size = static_cast<std::int64_t>(list.size());
                attrs.push_back(nonResidentAttribute(0x20,
                                                     Piece{0,
                                                           l.listClusters - 1,
                                                           {{l.listLcn, l.listClusters}},
                                                           l.listClusters * cs,
                                                           size,
                                                           size},
                                                     0));
            } else {
                attrs.push_back(residentAttribute(0x20, list, 0));
            }
        }
        attrs.push_back(nonResidentAttribute(0x80, pieces.front(), 1));
        const std::vector<bool> bits = [&] {
            std::vector<bool> b(static_cast<std::size_t>(o.recordCount));
            for (std::int64_t r : v.inUse) b[static_cast<std::size_t>(r)] = true;
            return b;
        }();
        const std::vector<std::byte> value =
            bitmapBytes(bits, static_cast<std::size_t>(l.mftBitmapBytes), false);
        // As with the list, a non-resident bitmap leaves its bits to be written later by
        // buildSyntheticVolume, while a resident one carries them in the record.
        if (o.nonResidentMftBitmap) {
            const std::int64_t clusters = ceilDiv(l.mftBitmapBytes, cs);
            attrs.push_back(nonResidentAttribute(0xB0,
                                                 Piece{0,
                                                       clusters - 1,
                                                       {{l.mftBitmapLcn, clusters}},
                                                       clusters * cs,
                                                       l.mftBitmapBytes,
                                                       l.mftBitmapBytes},
                                                 9));
        } else {
            attrs.push_back(residentAttribute(0xB0, value, 9));
        }
    } else if (n == 1) {
        const std::int64_t clusters = ceilDiv(4 * o.recordSize, cs);
        attrs.push_back(nonResidentAttribute(0x80,
                                             Piece{0,
                                                   clusters - 1,
                                                   {{v.mftMirrorLcn, clusters}},
                                                   clusters * cs,
                                                   4 * o.recordSize,
                                                   4 * o.recordSize},
                                             1));
    } else if (n == 3) {
        std::vector<std::byte> label;
        // Two bytes for each UTF-16 unit and no terminator; a reader takes the label's length from
        // the attribute's value length.
        for (char16_t c : o.label) appendLe(label, c, 2);
        attrs.push_back(residentAttribute(0x60, label, 1));
    } else if (n == 6) {
        attrs.push_back(nonResidentAttribute(0x80,
                                             Piece{0,
                                                   l.bitmapClusters - 1,
                                                   {{l.bitmapLcn, l.bitmapClusters}},
                                                   l.bitmapClusters * cs,
                                                   v.bitmapDataSize,
                                                   v.bitmapDataSize},
                                             1));
    } else if (o.attributeList && (n == kExtensionRecords[0] || n == kExtensionRecords[1])) {
        // Uses the same alternation as attributeListValue; the two must change together, or the
        // list would point at records without the piece.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (kExtensionRecords[(i - 1) % 2] == n) {
                attrs.push_back(
                    nonResidentAttribute(0x80, pieces[i], static_cast<std::uint16_t>(i + 1)));
            }
        }
    }
    return attrs;
}

void writeAt(std::vector<std::byte>& image, std::uint64_t offset,
             std::span<const std::byte> bytes) {
    require(offset + bytes.size() <= image.size(), "write outside the image");
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Copies cluster by cluster, translating the offset anew each time, because a record larger than a
// cluster may continue in another extent. A 4096-byte record in clusters of 1024 takes four
// writes. A part without a place in the image throws.
void writeMft(SyntheticVolume& v, std::uint64_t offset, std::span<const std::byte> bytes) {
    const std::uint64_t cs = v.options.clusterSize;
    while (!bytes.empty()) {
        const std::optional<std::size_t> at = v.imageOffset(offset);
        require(at.has_value(), "record in a sparse run or past the runs");
        const std::size_t take = std::min<std::size_t>(bytes.size(), cs - offset % cs);
        writeAt(v.image, *at, bytes.first(take));
        bytes = bytes.subspan(take);
        offset += take;
    }
}

// Every record of $MFT, protected by its update sequence, where the runs put it (and records
// 0..3 again in $MFTMirr); what a fetch must deliver is kept in v.records.
void writeRecords(SyntheticVolume& v, const Layout& l, const std::vector<Piece>& pieces) {
    const SyntheticOptions& o = v.options;
    const std::int64_t cs = o.clusterSize;
    v.records.assign(static_cast<std::size_t>(o.recordCount), std::vector<std::byte>(o.recordSize));
    for (std::int64_t n = 0; n < o.recordCount; ++n) {
        const std::uint64_t offset = static_cast<std::uint64_t>(n) * o.recordSize;
        // A record in the sparse run has no place on disk; it stays zeros.
        if (!v.imageOffset(offset) || !v.imageOffset(offset + o.recordSize - 1)) continue;
        const bool extension =
            o.attributeList && (n == kExtensionRecords[0] || n == kExtensionRecords[1]);
        std::vector<std::byte> plain =
            makeRecord(o.recordSize, n, v.inUse.count(n) != 0, extension ? kMftReference : 0,
                       attributesOf(n, v, l, pieces));
        std::vector<std::byte> written = plain;
        // The update sequence number stays within 0x10 to 0xFFFF: record 0xFFEF gets 0xFFFF and
        // record 0xFFF0 starts again at 0x10. It is therefore nonzero and fits its 16 bits. The
        // plain copy is taken first, because this call overwrites the stride ends.
        protectRecord(written, static_cast<std::uint16_t>(n % 0xFFF0 + 0x10));
        // What a fetch delivers: the plain record with the update sequence array filled in.
        const std::size_t arrayEnd = kUsaOffset + 2 * (o.recordSize / kStride + 1);
        std::copy(written.begin() + kUsaOffset,
                  written.begin() + static_cast<std::ptrdiff_t>(arrayEnd),
                  plain.begin() + kUsaOffset);
        writeMft(v, offset, written);
        if (n < 4) {
            writeAt(v.image, static_cast<std::uint64_t>(v.mftMirrorLcn * cs + n * o.recordSize),
                    written);
        }
        v.records[static_cast<std::size_t>(n)] = std::move(plain);
    }
}

std::vector<std::byte> bootSector(const SyntheticVolume& v) {
    const SyntheticOptions& o = v.options;
    std::vector<std::byte> b(512);
    const std::uint8_t jump[3] = {0xEB, 0x52, 0x90};
    for (int i = 0; i < 3; ++i) b[i] = static_cast<std::byte>(jump[i]);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    const std::uint32_t spc = o.clusterSize / o.sectorSize;
    const auto log2 = [](std::uint32_t x) {
        return static_cast<std::uint32_t>(std::countr_zero(x));
    };
    putLe(b, 0x0B, o.sectorSize, 2);
    // Above 128 sectors the byte holds a negative power of two instead of a count: 2 MiB clusters
    // of 512-byte sectors have 4096 sectors, so it is 256 - 12 = 244.
    putLe(b, 0x0D, spc <= 128 ? spc : 256 - log2(spc), 1);
    putLe(b, 0x15, 0xF8, 1);
    putLe(b, 0x28, static_cast<std::uint64_t>(v.totalSectors), 8);
    putLe(b, 0x30, static_cast<std::uint64_t>(v.mftLcn), 8);
    putLe(b, 0x38, static_cast<std::uint64_t>(v.mftMirrorLcn), 8);
    const std::uint32_t rs = o.recordSize;
    // A record smaller than a cluster cannot be given as a number of clusters, so the byte is
    // minus its base-2 logarithm: 1024 bytes give 256 - 10 = 246, which read as signed is -10. The
    // index record size below is written the same way for a fixed 4096 bytes.
    putLe(b, 0x40, rs >= o.clusterSize ? rs / o.clusterSize : 256 - log2(rs), 1);
    putLe(b, 0x44, 4096 >= o.clusterSize ? 4096 / o.clusterSize : 256 - 12, 1);
    putLe(b, 0x48, o.serial, 8);
    putLe(b, 0x1FE, 0xAA55, 2);
    return b;
}

}  // namespace

// Writes NTFS mapping pairs: a header byte with the offset's size in the high half and the
// length's size in the low half, then the length, then the LCN's distance from the previous run.
// Runs {6, 4}, {-1, 2}, {2, 3} become 11 04 06, 01 02, 11 03 FC and the closing 00.
std::vector<std::byte> encodeRuns(const std::vector<SyntheticRun>& runs) {
    std::vector<std::byte> out;
    std::int64_t previous = 0;
    for (const SyntheticRun& run : runs) {
        const std::size_t lengthSize = signedSize(run.length);
        // A size of 0 marks a sparse run, and the previous LCN is then left as it was, so the next
        // distance counts from the last run with a place on disk. A distance of 0 still takes one
        // byte and so is not mistaken for sparse.
        const std::size_t offsetSize = run.lcn < 0 ? 0 : signedSize(run.lcn - previous);
        out.push_back(static_cast<std::byte>(offsetSize << 4 | lengthSize));
        appendLe(out, run.length, lengthSize);
        if (offsetSize != 0) {
            appendLe(out, run.lcn - previous, offsetSize);
            previous = run.lcn;
        }
    }
    out.push_back(std::byte{0});
    return out;
}

// Writes the low bytes of the value and drops any higher ones without notice. The size may be at
// most 8, the width of the value; a range outside the bytes throws std::invalid_argument.
void putLe(std::span<std::byte> bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
    require(offset + size <= bytes.size(), "putLe outside the bytes");
    for (std::size_t i = 0; i < size; ++i)
        bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

std::uint64_t getLe(std::span<const std::byte> bytes, std::size_t offset, std::size_t size) {
    require(offset + size <= bytes.size(), "getLe outside the bytes");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::to_integer<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// Finds the array through the header, so the record must have its offset and count at 0x04 and
// 0x06 already. Call it once per record: a second call would save the stamped numbers over the
// original bytes.
void protectRecord(std::span<std::byte> record, std::uint16_t usn) {
    const std::size_t offset = getLe(record, 0x04, 2);
    const std::size_t count = getLe(record, 0x06, 2);
    putLe(record, offset, usn, 2);
    for (std::size_t i = 1; i < count; ++i) {
        // The last two bytes of each stride must be saved before they are stamped. In a 1024-byte
        // record the bytes at 510 and 1022 move to array entries 1 and 2, and entry 0 holds the
        // number itself.
        const std::size_t end = i * kStride - 2;
        putLe(record, offset + 2 * i, getLe(record, end, 2), 2);
        putLe(record, end, usn, 2);
    }
}

// Walks the runs, taking each length off the VCN until it falls inside one. With clusters of 4096
// and runs {6, 4}, {-1, 2}, {2, 3}, offset 24676 is VCN 6 plus 100 bytes; it ends up at the start
// of the third run, image offset 2 * 4096 + 100 = 8292. Sparse runs and offsets past the last run
// give no value.
std::optional<std::size_t> SyntheticVolume::imageOffset(std::uint64_t offset) const {
    const std::uint64_t cs = options.clusterSize;
    std::uint64_t vcn = offset / cs;
    for (const SyntheticRun& run : mftRuns) {
        const auto length = static_cast<std::uint64_t>(run.length);
        if (vcn < length) {
            if (run.lcn < 0) return std::nullopt;
            return static_cast<std::size_t>((static_cast<std::uint64_t>(run.lcn) + vcn) * cs +
                                            offset % cs);
        }
        vcn -= length;
    }
    return std::nullopt;
}

// Returns $MFT as one stretch in VCN order, in its protected on-disk form, unlike the plain record
// list. Bytes in the sparse run stay zero. The length comes from the record list, so clusters past
// the last record are left out.
std::vector<std::byte> SyntheticVolume::bareMft() const {
    const std::uint32_t rs = options.recordSize;
    std::vector<std::byte> out(records.size() * rs);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (const std::optional<std::size_t> at = imageOffset(i)) out[i] = image[*at];
    }
    return out;
}

std::shared_ptr<const ByteSource> SyntheticVolume::source() const {
    return makeMemorySource(image, "synthetic.img");
}

SyntheticVolume buildSyntheticVolume(const SyntheticOptions& o) {
    validate(o);
    SyntheticVolume v;
    v.options = o;
    Layout l = planLayout(o, v);
    const std::int64_t cs = o.clusterSize;
    const std::int64_t spc = cs / o.sectorSize;
    // One cluster's worth of sectors past the last whole cluster, which TotalClusters drops.
    v.totalSectors = v.totalClusters * spc + (spc - 1);
    // The extra sector holds the second copy of the boot sector, which lies just past the counted
    // sectors.
    v.image.assign(static_cast<std::size_t>((v.totalSectors + 1) * o.sectorSize), std::byte{0});
    v.mftLcn = l.extentLcn[0];
    v.bitmapLcn = l.bitmapLcn;
    // The runs must be in VCN order, with the sparse one straight after the first extent:
    // encodeRuns, mftDataPieces and imageOffset all take VCNs from their position in this list.
    v.mftRuns.push_back({l.extentLcn[0], l.extentLength[0]});
    if (o.sparseClusters > 0) v.mftRuns.push_back({-1, o.sparseClusters});
    for (std::size_t i = 1; i < l.extentLcn.size(); ++i)
        v.mftRuns.push_back({l.extentLcn[i], l.extentLength[i]});
    markUsed(l, v);
    v.freeClusters = std::count(l.used.begin(), l.used.end(), false);
    // Set before the records are written, because record 6 stores it as the size of $Bitmap.
    v.bitmapDataSize =
        static_cast<std::int64_t>(align8(static_cast<std::size_t>(ceilDiv(v.totalClusters, 8))));

    // Records 0 to 11, the fixed metadata files, are in use whatever the options say. Numbers from
    // the options that lie outside the table are dropped without an error.
    for (std::int64_t n = 0; n < 12; ++n) v.inUse.insert(n);
    if (o.attributeList) v.inUse.insert(std::begin(kExtensionRecords), std::end(kExtensionRecords));
    for (std::int64_t n : o.inUse) {
        if (n >= 0 && n < o.recordCount) v.inUse.insert(n);
    }
    const std::vector<Piece> pieces = mftDataPieces(v);
    writeRecords(v, l, pieces);
    // The same bits that attributesOf builds for record 0, written to the cluster that record's
    // run points to. Unused bits at the end are zeros here, unlike those of $Bitmap.
    if (o.nonResidentMftBitmap) {
        std::vector<bool> bits(static_cast<std::size_t>(o.recordCount));
        for (std::int64_t r : v.inUse) bits[static_cast<std::size_t>(r)] = true;
        writeAt(v.image, static_cast<std::uint64_t>(l.mftBitmapLcn * cs),
                bitmapBytes(bits, static_cast<std::size_t>(l.mftBitmapBytes), false));
    }
    if (o.attributeList && o.nonResidentAttributeList) {
        writeAt(v.image, static_cast<std::uint64_t>(l.listLcn * cs), attributeListValue(pieces));
    }
    // Bits past the last cluster are set, as the driver leaves them: they must not count.
    writeAt(v.image, static_cast<std::uint64_t>(l.bitmapLcn * cs),
            bitmapBytes(l.used, static_cast<std::size_t>(v.bitmapDataSize), true));
    const std::vector<std::byte> boot = bootSector(v);
    writeAt(v.image, 0, boot);
    writeAt(v.image, static_cast<std::uint64_t>(v.totalSectors * o.sectorSize), boot);
    return v;
}

}  // namespace bf::platform::testing
