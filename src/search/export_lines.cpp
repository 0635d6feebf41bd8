#include "search/export_lines.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace bf {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kSecondsPerDay = 86'400;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

constexpr std::array<std::string_view, 18> kFieldNames = {
    "record",     "sequence",    "in_use",     "full_path",
    "name",       "parent_path", "size",       "allocated_size",
    "attributes", "si_created",  "si_altered", "si_record_changed",
    "si_read",    "fn_created",  "fn_altered", "fn_record_changed",
    "fn_read",    "kind"};

template <typename Number>
void appendNumber(std::string& out, Number value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// `digits` decimal digits of `value`, with leading zeros.
void appendDigits(std::string& out, std::uint64_t value, int digits) {
    char text[20];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(text, static_cast<std::size_t>(digits));
}

void appendHex8(std::string& out, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    out.append(text, 8);
}

bool hasDate(FileTime time) {
    return time < (std::uint64_t{1} << 63);
}

// The length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    const auto continuation = [&](std::size_t k) {
        return k < text.size() && (byte(k) & 0xC0) == 0x80;
    };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b == 0xED && b1 >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b == 0xF0 && b1 < 0x90) return 0;   // overlong
        if (b == 0xF4 && b1 >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Copies text, each byte that is not part of valid UTF-8 replaced by U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

// A CSV field: as it stands, or quoted with its quotes doubled when it holds a quote, a
// comma, CR or LF.
void appendCsvText(std::string& out, std::string_view text) {
    const bool quoted = text.find_first_of("\",\r\n") != std::string_view::npos;
    if (quoted) out.push_back('"');
    std::size_t from = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '"') continue;
        appendValidUtf8(out, text.substr(from, i - from));
        if (i < text.size()) out.append("\"\"");
        from = i + 1;
    }
    if (quoted) out.push_back('"');
}

void appendJsonText(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                out.append("\\ufffd");
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void appendJsonTime(std::string& out, FileTime time, bool present) {
    if (!present || !hasDate(time)) {
        out.append("null");
        return;
    }
    out.push_back('"');
    appendIsoTime(out, time);
    out.push_back('"');
}

std::array<FileTime, 8> timesOf(const ExportEntry& e) {
    return {e.Standard.Created, e.Standard.Altered, e.Standard.RecordChanged, e.Standard.Read,
            e.FileName.Created, e.FileName.Altered, e.FileName.RecordChanged, e.FileName.Read};
}

}  // namespace

std::string_view kindName(ExportKind kind) {
    switch (kind) {
        case ExportKind::File:
            return "file";
        case ExportKind::Folder:
            return "folder";
        case ExportKind::Stream:
            return "stream";
        case ExportKind::DeletedFile:
            return "deleted file";
        case ExportKind::DeletedFolder:
            return "deleted folder";
        case ExportKind::DeletedStream:
            return "deleted stream";
    }
    return "file";
}

// Days to a civil date by the proleptic Gregorian calendar (the era-based conversion: 400-year
// eras of 146,097 days, the year counted from March so that the leap day comes last).
void appendIsoTime(std::string& out, FileTime time) {
    if (!hasDate(time)) return;
    const std::uint64_t seconds = time / kTicksPerSecond;
    const std::uint64_t ticks = time % kTicksPerSecond;
    const std::int64_t days =
        static_cast<std::int64_t>(seconds / kSecondsPerDay) - kDaysFrom1601To1970;
    const std::uint64_t ofDay = seconds % kSecondsPerDay;

    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    // Years from 1601 on: four digits up to 9999, more after (a FILETIME reaches year 30828).
    appendDigits(out, static_cast<std::uint64_t>(year), year > 9999 ? 5 : 4);
    out.push_back('-');
    appendDigits(out, static_cast<std::uint64_t>(month), 2);
    out.push_back('-');
    appendDigits(out, static_cast<std::uint64_t>(day), 2);
    out.push_back('T');
    appendDigits(out, ofDay / 3600, 2);
    out.push_back(':');
    appendDigits(out, ofDay / 60 % 60, 2);
    out.push_back(':');
    appendDigits(out, ofDay % 60, 2);
    out.push_back('.');
    appendDigits(out, ticks, 7);
    out.push_back('Z');
}

void appendCsvHeader(std::string& out) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(kFieldNames[i]);
    }
    out.append("\r\n");
}

void appendCsvRow(std::string& out, const ExportEntry& e) {
    appendNumber(out, e.Record);
    out.push_back(',');
    appendNumber(out, e.Sequence);
    out.append(e.InUse ? ",true," : ",false,");
    appendCsvText(out, e.FullPath);
    out.push_back(',');
    appendCsvText(out, e.Name);
    out.push_back(',');
    appendCsvText(out, e.ParentPath);
    out.push_back(',');
    appendNumber(out, e.Size);
    out.push_back(',');
    appendNumber(out, e.AllocatedSize);
    out.push_back(',');
    appendHex8(out, e.Attributes);
    const std::array<FileTime, 8> times = timesOf(e);
    for (std::size_t t = 0; t < times.size(); ++t) {
        out.push_back(',');
        if (t < 4 || e.HasFileName) appendIsoTime(out, times[t]);
    }
    out.push_back(',');
    out.append(kindName(e.Kind));  // never needs quotes
    out.append("\r\n");
}

void appendJsonLine(std::string& out, const ExportEntry& e) {
    // Keys are written with their separators: "{\"record\":", ",\"sequence\":", ...
    const auto key = [&out](std::size_t field) {
        out.append(field == 0 ? "{\"" : ",\"");
        out.append(kFieldNames[field]);
        out.append("\":");
    };
    key(0);
    appendNumber(out, e.Record);
    key(1);
    appendNumber(out, e.Sequence);
    key(2);
    out.append(e.InUse ? "true" : "false");
    key(3);
    appendJsonText(out, e.FullPath);
    key(4);
    appendJsonText(out, e.Name);
    key(5);
    appendJsonText(out, e.ParentPath);
    key(6);
    appendNumber(out, e.Size);
    key(7);
    appendNumber(out, e.AllocatedSize);
    key(8);
    appendNumber(out, e.Attributes);
    const std::array<FileTime, 8> times = timesOf(e);
    for (std::size_t t = 0; t < times.size(); ++t) {
        key(9 + t);
        appendJsonTime(out, times[t], t < 4 || e.HasFileName);
    }
    key(17);
    out.push_back('"');
    out.append(kindName(e.Kind));
    out.append("\"}\n");
}

}  // namespace bf
