/*
 * Turns a table entry into the display texts of a result row, one cell at a time. appendResultCell
 * picks a field by column number and hands it to a helper that writes at the end of the caller's
 * buffer. The functions returning strings start an empty one and go through the same helpers, so
 * both routes give identical text. Nothing is kept between calls.
 */
#include "search/result_rows.h"

#include "platform/locale_format.h"
#include "platform/text.h"

namespace bf {

namespace {

// FILETIME counts 100 ns from 1601-01-01; Unix time counts seconds from 1970-01-01.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// 134,774 days of 86,400 seconds.
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

void appendFileTime(std::string& out, FileTime Time) {
    if (Time >= (std::uint64_t{1} << 63)) return;
    // The quotient is below 2^63 / 10^7, so the cast cannot overflow. The subtraction has to be
    // signed because times before 1970 come out negative: a Time of 0 gives -11,644,473,600.
    const std::int64_t seconds =
        static_cast<std::int64_t>(Time / kTicksPerSecond) - kSecondsFrom1601To1970;
    platform::appendLocalDateTime(out, seconds);
}

void appendSizeText(std::string& out, std::int64_t Size) {
    if (Size < 1024) {
        platform::appendGroupedNumber(out, static_cast<double>(Size));
        out.append(" B");
    } else {
        platform::appendGroupedNumber(out, static_cast<double>(Size) / 1024.0);
        out.append(" KB");
    }
}

void appendAttributeText(std::string& out, std::uint32_t Attributes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[8];
    // Filled from the right, lowest four bits first, and always through all eight places, which
    // yields the leading zeros: for 32, text[7] gets '0', text[6] gets '2' and the rest '0'. There
    // is no terminator, hence the explicit length in the append.
    for (int i = 7; i >= 0; --i) {
        text[i] = kDigits[Attributes & 0xF];
        Attributes >>= 4;
    }
    out.append(text, sizeof text);
}

}  // namespace

std::string FormatFileTime(FileTime Time) {
    std::string text;
    appendFileTime(text, Time);
    return text;
}

std::string sizeText(std::int64_t Size) {
    std::string text;
    appendSizeText(text, Size);
    return text;
}

std::string attributeText(std::uint32_t Attributes) {
    std::string text;
    appendAttributeText(text, Attributes);
    return text;
}

void appendResultCell(std::string& out, const FileIndex& index, std::uint32_t entry, int column) {
    const TFileIDs& table = index.FileIDs;
    // Precondition: entry is a valid position in the table.
    const TFileID& id = table.Items[entry];
    switch (column) {
        case 0:
            platform::appendUtf8(out, table.name(entry));
            break;
        case 1:
            out.append(index.Drive);
            platform::appendUtf8(out, table.parentPath(entry));
            break;
        case 2:
            appendSizeText(out, id.Size);
            break;
        case 3:
            appendAttributeText(out, id.Attributes);
            break;
        case 4:
            appendFileTime(out, id.Created);
            break;
        case 5:
            appendFileTime(out, id.Altered);
            break;
        case 6:
            appendFileTime(out, id.Read);
            break;
        // A column outside 0 to 6 leaves the buffer as it was.
        default:
            break;
    }
}

std::string resultCell(const FileIndex& index, std::uint32_t entry, int column) {
    std::string text;
    appendResultCell(text, index, entry, column);
    return text;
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
