/*
 * Turns one table entry into the display texts of its row. resultRow asks resultCell for each
 * column in turn, and resultCell picks the entry's field and hands it to the formatter for sizes,
 * attributes or times. No state is kept between calls, so each one formats afresh from the index.
 */
#include "search/result_rows.h"

#include <cstdio>

#include "platform/locale_format.h"
#include "platform/text.h"

namespace bf {

namespace {

// FILETIME counts 100 ns from 1601-01-01; Unix time counts seconds from 1970-01-01.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

}  // namespace

std::string FormatFileTime(FileTime Time) {
    if (Time >= (std::uint64_t{1} << 63)) return {};
    // The division drops fractions of a second. The cast comes before the subtraction so that
    // times before 1970 turn negative instead of wrapping: Time 0 gives -11,644,473,600.
    const std::int64_t seconds =
        static_cast<std::int64_t>(Time / kTicksPerSecond) - kSecondsFrom1601To1970;
    return platform::formatLocalDateTime(seconds);
}

std::string sizeText(std::int64_t Size) {
    // 1023 stays in bytes and 1024 becomes 1 KB; 1536 is 1.5 before rounding.
    if (Size < 1024) return platform::formatGroupedNumber(static_cast<double>(Size)) + " B";
    return platform::formatGroupedNumber(static_cast<double>(Size) / 1024.0) + " KB";
}

std::string attributeText(std::uint32_t Attributes) {
    char text[16];
    std::snprintf(text, sizeof text, "%.8X", Attributes);
    return text;
}

std::string resultCell(const FileIndex& index, std::uint32_t entry, int column) {
    const TFileIDs& table = index.FileIDs;
    // `entry` has to be below the table's Count; only `column` has a fallback.
    const TFileID& id = table.Items[entry];
    switch (column) {
        case 0:
            return platform::toUtf8(table.name(entry));
        case 1: {
            std::string parent = index.Drive;
            platform::appendUtf8(parent, table.parentPath(entry));
            return parent;
        }
        case 2:
            return sizeText(id.Size);
        case 3:
            return attributeText(id.Attributes);
        case 4:
            return FormatFileTime(id.Created);
        case 5:
            return FormatFileTime(id.Altered);
        case 6:
            return FormatFileTime(id.Read);
        default:
            return {};
    }
}

ResultRow resultRow(const FileIndex& index, std::uint32_t entry) {
    ResultRow row;
    for (int column = 0; column < kResultColumns; ++column) {
        row[static_cast<std::size_t>(column)] = resultCell(index, entry, column);
    }
    return row;
}

std::string filesFoundText(std::size_t hits) {
    return platform::formatGroupedNumber(static_cast<double>(hits)) + " files found";
}

}  // namespace bf
