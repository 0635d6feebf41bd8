#pragma once

// The layout of the cache file, described once for its writer (cache_writer.cpp) and its
// reader (cache_reader.cpp). The file is exactly one zlib stream (RFC 1950; written at
// kDeflateLevel with kDeflateStrategy, 15-bit window, memory level 8; any level reads back)
// whose inflated body is little-endian:
//
//   u32 count, then `count` entries in table order, each:
//   the fixed fields below (78 bytes), u32 n, n UTF-16LE units of Name,
//   u32 m, m UTF-16LE units of FullPath
//
// An entry takes 86 + 2 * (n + m) bytes. Name is stored without its leading "\", FullPath in
// full from the volume root; m is 0 in a table saved before its paths were resolved.
//
// A large body is deflated on every core: it is cut into pieces of kCachePieceBytes, each
// deflated on its own as raw deflate data with the last kWindowBytes of the body before it as
// its dictionary, and ended with a sync flush (the last piece with the end of the stream). The
// pieces follow each other behind one zlib header, and the Adler-32 of the whole body is
// combined from theirs, so the file is still one ordinary zlib stream.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "index/file_table.h"
#include "platform/disk_field.h"

namespace bf {

// Body bytes per independently deflated piece of a saved stream.
inline constexpr std::size_t kCachePieceBytes = std::size_t{1} << 20;

namespace cache {

using platform::Field;

// The body begins with the number of entries.
inline constexpr Field<std::uint32_t> kCount{0};
inline constexpr std::size_t kCountBytes = 4;

// The fixed fields of an entry, at their offsets from its start. Each follows the one before
// without padding.
inline constexpr Field<std::int64_t> kFileRef{0};
inline constexpr Field<std::int64_t> kBaseRef{8};
inline constexpr Field<std::int64_t> kParentRef{16};
inline constexpr Field<std::uint8_t> kKind{24};
inline constexpr Field<std::uint32_t> kAttributes{25};
inline constexpr Field<std::int64_t> kSize{29};
inline constexpr Field<std::int64_t> kAllocatedSize{37};
inline constexpr Field<std::int64_t> kReserved{45};  // always written zero, never read
inline constexpr Field<std::uint64_t> kCreated{53};
inline constexpr Field<std::uint64_t> kAltered{61};
inline constexpr Field<std::uint64_t> kRead{69};
inline constexpr Field<std::uint8_t> kTag{77};
inline constexpr std::size_t kFixedEntryBytes = 78;
// The length of Name in units; Name's units follow it.
inline constexpr Field<std::uint32_t> kNameLength{kFixedEntryBytes};
inline constexpr std::size_t kNameStart = kNameLength.offset + 4;
// What an entry takes with an empty Name and an empty FullPath: the fixed fields and the two
// lengths.
inline constexpr std::size_t kMinEntryBytes = kNameStart + 4;

// Where the u32 length of FullPath lies in an entry whose Name has `nameLength` units.
constexpr std::uint64_t pathLengthOffset(std::uint32_t nameLength) {
    return kNameStart + 2 * std::uint64_t{nameLength};
}
// The u32 length of FullPath in units, in an entry whose Name has `nameLength` units.
constexpr Field<std::uint32_t> pathLengthField(std::uint32_t nameLength) {
    return {static_cast<std::size_t>(pathLengthOffset(nameLength))};
}
// The bytes of an entry whose Name and FullPath have these lengths in units.
constexpr std::uint64_t entryBytes(std::uint64_t nameLength, std::uint64_t pathLength) {
    return kMinEntryBytes + 2 * (nameLength + pathLength);
}

template <typename T>
constexpr std::size_t endOf(Field<T> field) {
    return field.offset + sizeof(T);
}
static_assert(endOf(kFileRef) == kBaseRef.offset && endOf(kBaseRef) == kParentRef.offset &&
              endOf(kParentRef) == kKind.offset && endOf(kKind) == kAttributes.offset &&
              endOf(kAttributes) == kSize.offset && endOf(kSize) == kAllocatedSize.offset &&
              endOf(kAllocatedSize) == kReserved.offset && endOf(kReserved) == kCreated.offset &&
              endOf(kCreated) == kAltered.offset && endOf(kAltered) == kRead.offset &&
              endOf(kRead) == kTag.offset && endOf(kTag) == kFixedEntryBytes);
static_assert(entryBytes(0, 0) == 86);

// How the body is deflated. Level 1 takes a fifth to a third of level 6's time for a file 11-13%
// larger (measured at 1M synthetic entries and on a real volume); run-length and Huffman-only
// coding make it 1.7 to 5 times larger, as paths repeat further back than one byte.
inline constexpr int kDeflateLevel = 1;
inline constexpr int kDeflateStrategy = 0;  // Z_DEFAULT_STRATEGY

// FLG's FLEVEL as zlib sets it: what the level and strategy say of the data, for readers that
// care (ours does not).
constexpr unsigned char zlibLevelFlags(int level, int strategy) {
    if (strategy >= 2 || level < 2) return 0;  // Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED; levels 0 and 1
    if (level < 6) return 1;
    return level == 6 ? 2 : 3;
}
constexpr unsigned char zlibFlg(unsigned char cmf, unsigned char levelFlags) {
    const unsigned flg = levelFlags << 6;
    return static_cast<unsigned char>(flg + 31 - ((cmf << 8) | flg) % 31);
}

// The zlib framing around the deflate data: CMF and FLG (deflate, 32 KiB window, the level's
// flags), then after the data the body's Adler-32, big-endian.
inline constexpr unsigned char kZlibHeader[2] = {
    0x78, zlibFlg(0x78, zlibLevelFlags(kDeflateLevel, kDeflateStrategy))};
static_assert(zlibFlg(0x78, 2) == 0x9C && zlibFlg(0x78, 0) == 0x01 && zlibFlg(0x78, 3) == 0xDA);
inline constexpr std::size_t kTrailerBytes = 4;
// Deflate looks back at most this far; a piece's dictionary is this much of the body before it.
inline constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
static_assert(kCachePieceBytes > kWindowBytes + 4);

// Fields are stored as they lie in memory: the body is little-endian, as the host is. The
// callers have made sure that the bytes are there.
template <typename T>
void store(unsigned char* entry, Field<T> field, std::type_identity_t<T> value) {
    std::memcpy(entry + field.offset, &value, sizeof(T));
}

template <typename T>
T load(const unsigned char* entry, Field<T> field) {
    T value;
    std::memcpy(&value, entry + field.offset, sizeof(T));
    return value;
}

// The fixed fields of `e` into the first kFixedEntryBytes at `out`.
inline void storeFixedFields(unsigned char* out, const TFileID& e) {
    store(out, kFileRef, e.FileRef);
    store(out, kBaseRef, e.BaseRef);
    store(out, kParentRef, e.ParentRef);
    store(out, kKind, e.Kind);
    store(out, kAttributes, e.Attributes);
    store(out, kSize, e.Size);
    store(out, kAllocatedSize, e.AllocatedSize);
    store(out, kReserved, std::int64_t{0});
    store(out, kCreated, e.Created);
    store(out, kAltered, e.Altered);
    store(out, kRead, e.Read);
    store(out, kTag, e.Tag);
}

// The fixed fields at `in` into `e`; its texts are left alone.
inline void loadFixedFields(const unsigned char* in, TFileID& e) {
    e.FileRef = load(in, kFileRef);
    e.BaseRef = load(in, kBaseRef);
    e.ParentRef = load(in, kParentRef);
    e.Kind = load(in, kKind);
    e.Attributes = load(in, kAttributes);
    e.Size = load(in, kSize);
    e.AllocatedSize = load(in, kAllocatedSize);
    e.Created = load(in, kCreated);
    e.Altered = load(in, kAltered);
    e.Read = load(in, kRead);
    e.Tag = load(in, kTag);
}

}  // namespace cache
}  // namespace bf
