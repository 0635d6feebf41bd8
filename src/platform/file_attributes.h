#pragma once

// The attribute flags of a file, as $STANDARD_INFORMATION and $FILE_NAME store them and as
// the table, the grid and the attributes dialog show them (the Attribute column in hex).

#include <cstdint>

namespace bf::platform::file_attribute {

inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
// The directory flag of the system's own listings; NTFS's records mark a directory with
// kDirectoryIndex instead.
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kDevice = 0x40;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kTemporary = 0x100;
inline constexpr std::uint32_t kSparseFile = 0x200;
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kCompressed = 0x800;
inline constexpr std::uint32_t kOffline = 0x1000;
inline constexpr std::uint32_t kNotContentIndexed = 0x2000;
inline constexpr std::uint32_t kEncrypted = 0x4000;
// NTFS's own flags of a file name: the file has a directory index (it is a folder), or an
// index of another kind (a view index, as some of $Extend's files have).
inline constexpr std::uint32_t kDirectoryIndex = 0x10000000;
inline constexpr std::uint32_t kViewIndex = 0x20000000;

}  // namespace bf::platform::file_attribute
