#pragma once

// The NTFS structures this layer reads, field by field. Offsets are from the start of the
// structure; all integers are little-endian.

#include <cstdint>

#include "platform/disk_field.h"
#include "platform/file_attributes.h"

namespace bf::platform::ntfs {

// Boot sector (the first 512 bytes of the volume).
namespace boot {
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kOemIdOffset = 0x03;  // 8 bytes, "NTFS    "
inline constexpr Field<std::uint16_t> kBytesPerSector{0x0B};
inline constexpr Field<std::uint8_t> kSectorsPerCluster{0x0D};  // 244..255: 2^(256-n) sectors
inline constexpr Field<std::uint64_t> kTotalSectors{0x28};
inline constexpr Field<std::uint64_t> kMftLcn{0x30};
inline constexpr Field<std::uint64_t> kMftMirrorLcn{0x38};
inline constexpr Field<std::int8_t> kClustersPerRecord{0x40};  // negative n: 2^-n bytes
inline constexpr Field<std::uint64_t> kSerialNumber{0x48};
inline constexpr Field<std::uint16_t> kEndMarker{0x1FE};  // 0xAA55
}  // namespace boot

// File record header, and the update sequence that protects every multi-sector record.
namespace record {
inline constexpr Field<std::uint32_t> kSignature{0x00};  // "FILE", or "BAAD" once damaged
inline constexpr Field<std::uint16_t> kUpdateSequenceOffset{0x04};
inline constexpr Field<std::uint16_t> kUpdateSequenceCount{0x06};  // 1 + protected strides
inline constexpr Field<std::uint16_t> kFirstAttributeOffset{0x14};
inline constexpr Field<std::uint16_t> kFlags{0x16};
inline constexpr Field<std::uint32_t> kBytesInUse{0x18};
inline constexpr Field<std::uint32_t> kBytesAllocated{0x1C};
inline constexpr Field<std::uint16_t> kSequenceNumber{0x10};  // bumped each time it is reused
inline constexpr Field<std::uint64_t> kBaseRecord{0x20};      // file reference; 0 for a base record
inline constexpr std::size_t kMinHeaderSize = 0x30;

inline constexpr std::uint16_t kFlagInUse = 0x0001;
inline constexpr std::uint16_t kFlagDirectory = 0x0002;
inline constexpr std::uint32_t kSignatureFile = 0x454C4946;  // "FILE"
inline constexpr std::uint32_t kSignatureBaad = 0x44414142;  // "BAAD"
// NTFS protects a record in strides of 512 bytes, whatever the sector size of the device.
inline constexpr std::uint32_t kFixupStride = 512;
}  // namespace record

// Attribute header, common part and the two forms.
namespace attribute {
inline constexpr Field<std::uint32_t> kType{0x00};
inline constexpr Field<std::uint32_t> kLength{0x04};
inline constexpr Field<std::uint8_t> kNonResident{0x08};
inline constexpr Field<std::uint8_t> kNameLength{0x09};   // UTF-16 units
inline constexpr Field<std::uint16_t> kNameOffset{0x0A};  // UTF-16LE name, in the header
inline constexpr Field<std::uint16_t> kFlags{0x0C};
inline constexpr Field<std::uint16_t> kId{0x0E};  // unique within the record
inline constexpr std::size_t kCommonSize = 0x10;
inline constexpr std::uint16_t kFlagCompressed = 0x0001;  // the low byte names the method
inline constexpr std::uint16_t kFlagCompressionMask = 0x00FF;
inline constexpr std::uint16_t kFlagEncrypted = 0x4000;
inline constexpr std::uint16_t kFlagSparse = 0x8000;
// Resident form.
inline constexpr Field<std::uint32_t> kValueLength{0x10};
inline constexpr Field<std::uint16_t> kValueOffset{0x14};
inline constexpr std::size_t kResidentSize = 0x18;
// Non-resident form.
inline constexpr Field<std::int64_t> kLowestVcn{0x10};
inline constexpr Field<std::int64_t> kHighestVcn{0x18};
inline constexpr Field<std::uint16_t> kMappingPairsOffset{0x20};
inline constexpr Field<std::uint8_t> kCompressionUnit{0x22};  // log2 of clusters per unit
inline constexpr Field<std::int64_t> kAllocatedSize{0x28};
inline constexpr Field<std::int64_t> kDataSize{0x30};
inline constexpr Field<std::int64_t> kInitializedSize{0x38};
inline constexpr std::size_t kNonResidentSize = 0x40;

inline constexpr std::uint32_t kEnd = 0xFFFFFFFF;
inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kFileName = 0x30;
inline constexpr std::uint32_t kVolumeName = 0x60;
inline constexpr std::uint32_t kData = 0x80;
inline constexpr std::uint32_t kIndexRoot = 0x90;
inline constexpr std::uint32_t kBitmap = 0xB0;
inline constexpr std::uint32_t kReparsePoint = 0xC0;
}  // namespace attribute

// $STANDARD_INFORMATION value (always resident).
namespace standard_information {
inline constexpr Field<std::uint64_t> kCreated{0x00};        // FILETIME
inline constexpr Field<std::uint64_t> kAltered{0x08};        // FILETIME, last write
inline constexpr Field<std::uint64_t> kRecordChanged{0x10};  // FILETIME, record last changed
inline constexpr Field<std::uint64_t> kRead{0x18};           // FILETIME, last access
inline constexpr Field<std::uint32_t> kAttributes{0x20};
inline constexpr std::size_t kMinSize = 0x24;
// Only in the longer form NTFS 3.0 writes (72 bytes); the older 48-byte form ends before it.
inline constexpr Field<std::uint32_t> kOwnerId{0x30};
}  // namespace standard_information

// $FILE_NAME value (always resident).
namespace file_name {
inline constexpr Field<std::uint64_t> kParent{0x00};  // file reference
// The times as they were when the name was last written: often older than the file's own.
inline constexpr Field<std::uint64_t> kCreated{0x08};
inline constexpr Field<std::uint64_t> kAltered{0x10};
inline constexpr Field<std::uint64_t> kRecordChanged{0x18};
inline constexpr Field<std::uint64_t> kRead{0x20};
inline constexpr Field<std::uint64_t> kAllocatedSize{0x28};
inline constexpr Field<std::uint64_t> kDataSize{0x30};
inline constexpr Field<std::uint32_t> kFlags{0x38};
inline constexpr Field<std::uint8_t> kNameLength{0x40};  // UTF-16 units
inline constexpr Field<std::uint8_t> kNameSpace{0x41};
inline constexpr std::size_t kNameOffset = 0x42;  // UTF-16LE
inline constexpr std::uint8_t kNameSpaceDos = 2;
inline constexpr std::uint32_t kFlagDirectory = file_attribute::kDirectoryIndex;
}  // namespace file_name

// One entry of an $ATTRIBUTE_LIST value.
namespace list_entry {
inline constexpr Field<std::uint32_t> kType{0x00};
inline constexpr Field<std::uint16_t> kLength{0x04};
inline constexpr Field<std::uint8_t> kNameLength{0x06};
inline constexpr Field<std::uint8_t> kNameOffset{0x07};
inline constexpr Field<std::int64_t> kLowestVcn{0x08};
inline constexpr Field<std::uint64_t> kRecordReference{0x10};
inline constexpr std::size_t kMinSize = 0x1A;
}  // namespace list_entry

// $REPARSE_POINT value: the tag, then the length of the data that follows the 8-byte header.
namespace reparse {
inline constexpr Field<std::uint32_t> kTag{0x00};
inline constexpr Field<std::uint16_t> kDataLength{0x04};
inline constexpr std::size_t kDataOffset = 0x08;
inline constexpr std::uint32_t kTagDedup = 0x80000013;
inline constexpr std::uint32_t kTagWof = 0x80000017;
// The cloud files' tags: 0x9000001A, with the provider's number in bits 12..15.
inline constexpr std::uint32_t kTagCloudMask = 0xFFFF0FFF;
inline constexpr std::uint32_t kTagCloud = 0x9000001A;
// A system-compressed file's reparse data: a WOF header (version, provider), then the file
// provider's (version, algorithm, flags).
inline constexpr Field<std::uint32_t> kWofProvider{kDataOffset + 0x04};
inline constexpr Field<std::uint32_t> kWofAlgorithm{kDataOffset + 0x0C};
inline constexpr std::uint32_t kWofProviderFile = 2;
}  // namespace reparse

// A file reference: record number in the low 48 bits, sequence number in the high 16.
inline constexpr std::uint64_t recordNumberOf(std::uint64_t reference) {
    return reference & 0x0000FFFFFFFFFFFFull;
}

// Records with a fixed meaning.
inline constexpr std::int64_t kMftRecord = 0;
inline constexpr std::int64_t kMftMirrorRecord = 1;
inline constexpr std::int64_t kVolumeRecord = 3;
inline constexpr std::int64_t kRootRecord = 5;  // the root folder
inline constexpr std::int64_t kBitmapRecord = 6;
inline constexpr std::int64_t kExtendRecord = 11;  // $Extend
// The records below this one belong to the volume itself, in use or reserved.
inline constexpr std::int64_t kFirstUserRecord = 16;

}  // namespace bf::platform::ntfs
