#pragma once

// The seven texts of a result row, as the grid shows them and the export writes them:
//
//   0 Name       the entry's name
//   1 Parent     the drive, then the full path without the name: "C:\Windows\"
//   2 Size       "%.0n B" below 1024 bytes, else "%.0n KB" of the size / 1024
//   3 Attribute  the attribute flags as at least eight upper-case hex digits
//   4 Created, 5 Altered, 6 Read   the times in local time (FormatFileTime)
//
// Parent followed by Name is the hit's full path; Attribute is read back as a number. The
// texts are made when they are read, never for every hit up front.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/file_table.h"
#include "index/index_build.h"

namespace bf {

inline constexpr int kResultColumns = 7;
inline constexpr std::array<std::string_view, kResultColumns> kResultColumnTitles = {
    "Name", "Parent", "Size", "Attribute", "Created", "Altered", "Read"};

using ResultRow = std::array<std::string, kResultColumns>;

// The locale's short date, then one space and its long time; the date alone when the time of
// day is exactly local midnight (fractions of a second are not looked at). A time that has no
// calendar date (a FILETIME of 2^63 or more, which is negative as a signed value) gives "".
std::string FormatFileTime(FileTime Time);

// "1,023 B", "2 KB": the size with the locale's grouping, rounded half away from zero.
std::string sizeText(std::int64_t Size);
// "%.8x" of the attribute flags, upper-case: 32 gives "00000020".
std::string attributeText(std::uint32_t Attributes);

// One cell of the row of table entry `entry`.
std::string resultCell(const FileIndex& index, std::uint32_t entry, int column);
// The same text appended to `out` (a list writer makes every cell into one buffer).
void appendResultCell(std::string& out, const FileIndex& index, std::uint32_t entry, int column);
ResultRow resultRow(const FileIndex& index, std::uint32_t entry);

// "%.0n files found".
std::string filesFoundText(std::size_t hits);

}  // namespace bf
