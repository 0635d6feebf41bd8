#pragma once

// The fields of an NTFS file record that the decoder reads, described once. Offsets are in
// bytes from the start of the record, of an attribute, or of an attribute's value.

#include <cstddef>
#include <cstdint>
#include <span>

namespace bf::volume {

namespace record {
inline constexpr std::size_t kSignature = 0x00;             // "FILE"
inline constexpr std::size_t kFirstAttributeOffset = 0x14;  // u16
inline constexpr std::size_t kFlags = 0x16;                 // u16
inline constexpr std::size_t kBaseReference = 0x20;         // u64 file reference
inline constexpr std::size_t kHeaderEnd = 0x28;             // the header fields above fit here
inline constexpr std::uint16_t kFlagDirectory = 0x0002;
}  // namespace record

namespace attribute {
inline constexpr std::size_t kType = 0x00;           // u32
inline constexpr std::size_t kLength = 0x04;         // u32; only the lower 16 bits are used
inline constexpr std::size_t kNonResident = 0x08;    // u8; 1: non-resident
inline constexpr std::size_t kValueLength = 0x10;    // u32, resident only
inline constexpr std::size_t kValueOffset = 0x14;    // u16, resident only
inline constexpr std::size_t kAllocatedSize = 0x28;  // u64, non-resident only
inline constexpr std::size_t kDataSize = 0x30;       // u64, non-resident only
// Standard information and file name values are always resident and read at this offset.
inline constexpr std::size_t kResidentValue = 0x18;

inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kFileName = 0x30;
inline constexpr std::uint32_t kData = 0x80;
inline constexpr std::uint32_t kEnd = 0xFFFFFFFF;
}  // namespace attribute

// One entry of an attribute list: which record holds which attribute.
namespace attribute_list {
inline constexpr std::size_t kType = 0x00;    // u32 attribute type
inline constexpr std::size_t kLength = 0x04;  // u16 entry length
inline constexpr std::size_t kRecord = 0x10;  // u64 file reference of the record holding it
inline constexpr std::size_t kEntryMinimum = 0x18;
}  // namespace attribute_list

namespace standard_information {
inline constexpr std::size_t kCreated = 0x00;     // FILETIME
inline constexpr std::size_t kAltered = 0x08;     // FILETIME, last write
inline constexpr std::size_t kRead = 0x18;        // FILETIME, last access
inline constexpr std::size_t kAttributes = 0x20;  // u32 file attribute flags
inline constexpr std::size_t kEnd = 0x24;
}  // namespace standard_information

namespace file_name {
inline constexpr std::size_t kParent = 0x00;         // u64 file reference
inline constexpr std::size_t kAllocatedSize = 0x28;  // u64
inline constexpr std::size_t kDataSize = 0x30;       // u64
inline constexpr std::size_t kFlags = 0x38;          // u32 file attribute flags
inline constexpr std::size_t kNameLength = 0x40;     // u8, in UTF-16 units
inline constexpr std::size_t kNameSpace = 0x41;      // u8
inline constexpr std::size_t kName = 0x42;           // UTF-16LE
inline constexpr std::uint8_t kNameSpaceDos = 2;
}  // namespace file_name

}  // namespace bf::volume
