#include "search/export_lines.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// Rows are written through a pointer into room made for the longest row the entry can give
// (text fields grow at most six-fold: an invalid byte as "\ufffd" in JSON), then cut back.
class RowRoom {
public:
    RowRoom(std::string& out, std::size_t most) : m_out(out), m_start(out.size()) {
        out.resize(m_start + most);
        m_at = out.data() + m_start;
    }
    ~RowRoom() { m_out.resize(static_cast<std::size_t>(m_at - m_out.data())); }
    RowRoom(const RowRoom&) = delete;
    RowRoom& operator=(const RowRoom&) = delete;

    void put(char c) { *m_at++ = c; }
    void put(std::string_view text) {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    template <typename Number>
    void number(Number value) {
        m_at = std::to_chars(m_at, m_at + 24, value).ptr;
    }
    char*& at() { return m_at; }
    // Copies what was written between `from` and `to` (both earlier in this row) again.
    void putAgain(const char* from, const char* to) {
        const auto length = static_cast<std::size_t>(to - from);
        std::memcpy(m_at, from, length);
        m_at += length;
    }

private:
    std::string& m_out;
    std::size_t m_start;
    char* m_at;
};

// Room for the fixed fields of a row (numbers, times, keys, the kind) beside its texts.
constexpr std::size_t kFixedRoom = 1024;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* putTwo(char* at, std::uint64_t value) {
    std::memcpy(at, kDigitPairs + 2 * value, 2);
    return at + 2;
}

void appendHex8(char*& at, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        at[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    at += 8;
}

bool hasDate(FileTime time) {
    return time < (std::uint64_t{1} << 63);
}

// What a byte of text asks of the writers: nothing, an escape in JSON (a control character,
// a quote, a backslash), quotes in CSV (a quote, a comma, CR, LF), or a look at the UTF-8
// sequence it starts.
enum ByteClass : std::uint8_t {
    kPlain = 0,
    kJsonEscape = 1,
    kCsvQuote = 2,
    kNonAscii = 4,
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[static_cast<std::size_t>(c)] = kJsonEscape;
    for (int c = 0x80; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] = kNonAscii;
    classes['"'] = kJsonEscape | kCsvQuote;
    classes['\\'] = kJsonEscape;
    classes[','] = kCsvQuote;
    classes['\r'] = kJsonEscape | kCsvQuote;
    classes['\n'] = kJsonEscape | kCsvQuote;
    return classes;
}();

std::uint8_t classOf(char c) {
    return kByteClasses[static_cast<unsigned char>(c)];
}

// The classes of all bytes of `text` together.
std::uint8_t classesOf(std::string_view text) {
    std::uint8_t classes = 0;
    for (const char c : text) classes |= classOf(c);
    return classes;
}

// The length of the valid UTF-8 sequence at text[i] (a byte of 0x80 or more), or 0 when the
// bytes there are not one (an overlong form, a surrogate, past U+10FFFF, or cut short).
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

// Copies `text` to `row`, bytes of the classes in `special` handed to `escape` (which writes
// what stands for the byte and tells how many bytes it took); runs of other bytes go in one
// copy.
template <typename Escape>
void putText(RowRoom& row, std::string_view text, std::uint8_t special, Escape escape) {
    std::size_t from = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if ((classOf(text[i]) & special) == 0) {
            ++i;
            continue;
        }
        row.put(text.substr(from, i - from));
        i += escape(text, i);
        from = i;
    }
    row.put(text.substr(from));
}

// A byte of 0x80 or more: the valid sequence it starts, or U+FFFD for the byte alone.
std::size_t putUtf8(RowRoom& row, std::string_view text, std::size_t i, std::string_view bad) {
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
        row.put(bad);
        return 1;
    }
    row.put(text.substr(i, length));
    return length;
}

// The text of a CSV field without its quotes: each quote doubled (a field that holds one is
// always quoted), each byte that is not part of valid UTF-8 as U+FFFD. The same bytes whether
// the field is quoted or not, and the text of a joined string is the texts of its parts
// joined, as long as no UTF-8 sequence spans the join.
void putCsvInner(RowRoom& row, std::string_view text, std::uint8_t classes) {
    if ((classes & (kCsvQuote | kNonAscii)) == 0) {
        row.put(text);
        return;
    }
    putText(row, text, kNonAscii | kCsvQuote,
            [&](std::string_view t, std::size_t i) -> std::size_t {
                if (t[i] == '"') {
                    row.put("\"\"");
                    return 1;
                }
                if (classOf(t[i]) & kNonAscii) return putUtf8(row, t, i, "\xEF\xBF\xBD");
                row.put(t[i]);  // a comma, CR or LF inside the quotes
                return 1;
            });
}

// A CSV field: as it stands, or quoted when it holds a quote, a comma, CR or LF.
void putCsvText(RowRoom& row, std::string_view text) {
    const std::uint8_t classes = classesOf(text);
    const bool quoted = (classes & kCsvQuote) != 0;
    if (quoted) row.put('"');
    putCsvInner(row, text, classes);
    if (quoted) row.put('"');
}

// The text of a JSON string without its quotes; as with CSV, the text of a joined string is
// the texts of its parts joined when no UTF-8 sequence spans the join.
void putJsonInner(RowRoom& row, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    putText(row, text, kJsonEscape | kNonAscii,
            [&](std::string_view t, std::size_t i) -> std::size_t {
                const auto c = static_cast<unsigned char>(t[i]);
                if (c >= 0x80) return putUtf8(row, t, i, "\\ufffd");
                switch (c) {
                    case '"':
                        row.put("\\\"");
                        break;
                    case '\\':
                        row.put("\\\\");
                        break;
                    case '\n':
                        row.put("\\n");
                        break;
                    case '\r':
                        row.put("\\r");
                        break;
                    case '\t':
                        row.put("\\t");
                        break;
                    default:
                        row.put("\\u00");
                        row.put(kHex[c >> 4]);
                        row.put(kHex[c & 0xF]);
                }
                return 1;
            });
}

void putJsonText(RowRoom& row, std::string_view text) {
    row.put('"');
    putJsonInner(row, text);
    row.put('"');
}

// Whether the full path of `e` may be written as the written parent path and name joined:
// it is the two joined, and the parent ends where a UTF-8 sequence ends (in an ASCII byte,
// a folder's "\"), so that no sequence spans the join.
bool pathJoinsParts(const ExportEntry& e) {
    if (e.FullPath.size() != e.ParentPath.size() + e.Name.size()) return false;
    if (!e.ParentPath.empty() && static_cast<unsigned char>(e.ParentPath.back()) >= 0x80)
        return false;
    return std::string_view(e.FullPath).substr(0, e.ParentPath.size()) == e.ParentPath &&
           std::string_view(e.FullPath).substr(e.ParentPath.size()) == e.Name;
}

// The date of a day counted from 1601-01-01, "YYYY-MM-DD" (five digits of year after 9999).
struct DateText {
    std::int64_t day = -1;
    std::uint8_t length = 0;
    char text[11] = {};
};

// Days to a civil date by the proleptic Gregorian calendar (the era-based conversion: 400-year
// eras of 146,097 days, the year counted from March so that the leap day comes last).
DateText dateOf(std::int64_t daysFrom1601) {
    const std::int64_t z = daysFrom1601 - kDaysFrom1601To1970 + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    auto year = static_cast<std::uint64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));

    DateText date;
    date.day = daysFrom1601;
    // Years from 1601 on: four digits up to 9999, more after (a FILETIME reaches year 30828).
    const int yearDigits = year > 9999 ? 5 : 4;
    for (int i = yearDigits - 1; i >= 0; --i) {
        date.text[i] = static_cast<char>('0' + year % 10);
        year /= 10;
    }
    char* at = date.text + yearDigits;
    *at++ = '-';
    at = putTwo(at, static_cast<std::uint64_t>(month));
    *at++ = '-';
    at = putTwo(at, static_cast<std::uint64_t>(day));
    date.length = static_cast<std::uint8_t>(at - date.text);
    return date;
}

// The dates of the days met last, by day number: the times of a list fall on far fewer days
// than there are times, so the calendar is worked out about once per day met.
const DateText& cachedDate(std::int64_t daysFrom1601) {
    thread_local std::array<DateText, 4096> dates{};
    DateText& slot = dates[static_cast<std::size_t>(daysFrom1601) % dates.size()];
    if (slot.day != daysFrom1601) slot = dateOf(daysFrom1601);
    return slot;
}

// The ISO text of a time that has a date: at most 29 characters.
char* putIsoTime(char* at, FileTime time) {
    const std::uint64_t seconds = time / kTicksPerSecond;
    std::uint64_t ticks = time % kTicksPerSecond;
    const DateText& date = cachedDate(static_cast<std::int64_t>(seconds / kSecondsPerDay));
    std::memcpy(at, date.text, date.length);
    at += date.length;
    const std::uint64_t ofDay = seconds % kSecondsPerDay;
    *at++ = 'T';
    at = putTwo(at, ofDay / 3600);
    *at++ = ':';
    at = putTwo(at, ofDay / 60 % 60);
    *at++ = ':';
    at = putTwo(at, ofDay % 60);
    *at++ = '.';
    // Seven digits: one, then three pairs.
    *at++ = static_cast<char>('0' + ticks / 1'000'000);
    ticks %= 1'000'000;
    at = putTwo(at, ticks / 10'000);
    at = putTwo(at, ticks / 100 % 100);
    at = putTwo(at, ticks % 100);
    *at++ = 'Z';
    return at;
}

// The ISO texts of one row's times, each worked out once and copied where the time comes
// again: a record's times repeat (its four $FILE_NAME times are often one).
class RowTimes {
public:
    void put(RowRoom& row, FileTime time) {
        for (std::size_t k = 0; k < m_count; ++k) {
            if (m_times[k] == time) {
                row.putAgain(m_from[k], m_to[k]);
                return;
            }
        }
        const char* from = row.at();
        row.at() = putIsoTime(row.at(), time);
        if (m_count == m_times.size()) return;
        m_times[m_count] = time;
        m_from[m_count] = from;
        m_to[m_count] = row.at();
        ++m_count;
    }

private:
    std::array<FileTime, 8> m_times{};
    std::array<const char*, 8> m_from{};
    std::array<const char*, 8> m_to{};
    std::size_t m_count = 0;
};

void putJsonTime(RowRoom& row, RowTimes& made, FileTime time, bool present) {
    if (!present || !hasDate(time)) {
        row.put("null");
        return;
    }
    row.put('"');
    made.put(row, time);
    row.put('"');
}

std::array<FileTime, 8> timesOf(const ExportEntry& e) {
    return {e.Standard.Created, e.Standard.Altered, e.Standard.RecordChanged, e.Standard.Read,
            e.FileName.Created, e.FileName.Altered, e.FileName.RecordChanged, e.FileName.Read};
}

std::size_t textRoom(const ExportEntry& e, std::size_t perByte) {
    return kFixedRoom + perByte * (e.FullPath.size() + e.Name.size() + e.ParentPath.size());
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

void appendIsoTime(std::string& out, FileTime time) {
    if (!hasDate(time)) return;
    char text[32];
    out.append(text, putIsoTime(text, time));
}

void appendCsvHeader(std::string& out) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(kFieldNames[i]);
    }
    out.append("\r\n");
}

void appendCsvRow(std::string& out, const ExportEntry& e) {
    // A text field at most triples: "" for a quote, three bytes of U+FFFD for a byte.
    RowRoom row(out, textRoom(e, 3));
    row.number(e.Record);
    row.put(',');
    row.number(e.Sequence);
    row.put(e.InUse ? ",true," : ",false,");
    if (pathJoinsParts(e)) {
        // The parent's and the name's texts are made once, for the full path, and copied.
        const std::uint8_t parentClasses = classesOf(e.ParentPath);
        const std::uint8_t nameClasses = classesOf(e.Name);
        const bool quoted = ((parentClasses | nameClasses) & kCsvQuote) != 0;
        if (quoted) row.put('"');
        const char* parentAt = row.at();
        putCsvInner(row, e.ParentPath, parentClasses);
        const char* nameAt = row.at();
        putCsvInner(row, e.Name, nameClasses);
        const char* nameEnd = row.at();
        row.put(quoted ? "\"," : ",");
        const bool nameQuoted = (nameClasses & kCsvQuote) != 0;
        if (nameQuoted) row.put('"');
        row.putAgain(nameAt, nameEnd);
        row.put(nameQuoted ? "\"," : ",");
        const bool parentQuoted = (parentClasses & kCsvQuote) != 0;
        if (parentQuoted) row.put('"');
        row.putAgain(parentAt, nameAt);
        row.put(parentQuoted ? "\"," : ",");
    } else {
        putCsvText(row, e.FullPath);
        row.put(',');
        putCsvText(row, e.Name);
        row.put(',');
        putCsvText(row, e.ParentPath);
        row.put(',');
    }
    row.number(e.Size);
    row.put(',');
    row.number(e.AllocatedSize);
    row.put(',');
    appendHex8(row.at(), e.Attributes);
    const std::array<FileTime, 8> times = timesOf(e);
    RowTimes made;
    for (std::size_t t = 0; t < times.size(); ++t) {
        row.put(',');
        if ((t < 4 || e.HasFileName) && hasDate(times[t])) made.put(row, times[t]);
    }
    row.put(',');
    row.put(kindName(e.Kind));  // never needs quotes
    row.put("\r\n");
}

void appendJsonLine(std::string& out, const ExportEntry& e) {
    // A text field grows at most six-fold: "\ufffd" or "\u001f" for a byte.
    RowRoom row(out, textRoom(e, 6));
    // Keys are written with their separators: "{\"record\":", ",\"sequence\":", ...
    const auto key = [&row](std::size_t field) {
        row.put(field == 0 ? "{\"" : ",\"");
        row.put(kFieldNames[field]);
        row.put("\":");
    };
    key(0);
    row.number(e.Record);
    key(1);
    row.number(e.Sequence);
    key(2);
    row.put(e.InUse ? "true" : "false");
    key(3);
    if (pathJoinsParts(e)) {
        // The parent's and the name's texts are made once, for the full path, and copied.
        row.put('"');
        const char* parentAt = row.at();
        putJsonInner(row, e.ParentPath);
        const char* nameAt = row.at();
        putJsonInner(row, e.Name);
        const char* nameEnd = row.at();
        row.put('"');
        key(4);
        row.put('"');
        row.putAgain(nameAt, nameEnd);
        row.put('"');
        key(5);
        row.put('"');
        row.putAgain(parentAt, nameAt);
        row.put('"');
    } else {
        putJsonText(row, e.FullPath);
        key(4);
        putJsonText(row, e.Name);
        key(5);
        putJsonText(row, e.ParentPath);
    }
    key(6);
    row.number(e.Size);
    key(7);
    row.number(e.AllocatedSize);
    key(8);
    row.number(e.Attributes);
    const std::array<FileTime, 8> times = timesOf(e);
    RowTimes made;
    for (std::size_t t = 0; t < times.size(); ++t) {
        key(9 + t);
        putJsonTime(row, made, times[t], t < 4 || e.HasFileName);
    }
    key(17);
    row.put('"');
    row.put(kindName(e.Kind));
    row.put("\"}\n");
}

}  // namespace bf
