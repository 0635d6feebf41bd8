// The CSV row and the JSON line of an entry with any bytes as its name and parent path. Input:
// the name, the parent path, then bytes for the numbers and the eight times (little-endian,
// eight bytes each), separated by zero bytes. The row must split by RFC 4180's rules into its
// eighteen fields, and the line must be one JSON object by a small checker of its own; in both
// the texts must read back as the name with each byte that is not valid UTF-8 as U+FFFD, and
// the times as the plain calendar's text.

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export_reference.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "search/export_lines.h"

namespace bf::fuzz {
namespace {

// Takes the next number off the front of `bytes` and advances the caller's view, so consecutive
// calls read consecutive numbers. Short input is no error: the high bytes that are lacking count
// as zero, so the two bytes 01 02 give 0x0201 = 513, and an empty view gives 0.
std::uint64_t takeNumber(std::string_view& bytes) {
    std::uint64_t value = 0;
    const std::size_t n = std::min<std::size_t>(8, bytes.size());
    for (std::size_t i = 0; i < n; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    bytes.remove_prefix(n);
    return value;
}

// The fields of one CSV record ending in CR LF that fills `text`, or nullopt when it is not one.
std::optional<std::vector<std::string>> splitCsvRecord(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        // A field counts as quoted when the quote is its very first character; a quote further
        // into a bare field fails the record below.
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) return std::nullopt;  // an unclosed quote
                if (text[i] == '"') {
                    // Two quotes in a row stand for one quote of the text, and a single one closes
                    // the field. So `"a""b"` reads back as a"b.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            // A bare field runs to the next comma or CR. A quote or a lone LF inside it means the
            // writer should have quoted the field, so the record is refused.
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                if (text[i] == '"' || text[i] == '\n') return std::nullopt;
                field += text[i++];
            }
        }
        // Pushed even when empty: `a,,b` gives three fields, and a comma right before the CR LF
        // gives a last empty one.
        fields.push_back(std::move(field));
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        // The rest must be exactly CR LF. This also refuses text after a closing quote, a lone CR
        // and anything after the record's end.
        if (text.substr(i) != "\r\n") return std::nullopt;
        return fields;
    }
}

// A JSON value of one line: an object of strings, numbers, true, false and null. Strings are
// decoded to UTF-8; a raw control character, a bad escape or bytes that are not UTF-8 fail.
class JsonLine {
public:
    // Keeps a view, not a copy: the text must outlive the checker. What object() returns owns its
    // strings.
    explicit JsonLine(std::string_view text) : m_text(text) {}

    // Reads the whole text as one object, moving m_at forward as it goes. No white space is
    // skipped, and `{}` fails because the loop wants at least one member.
    std::optional<std::map<std::string, std::string>> object() {
        std::map<std::string, std::string> members;
        if (!take('{')) return std::nullopt;
        do {
            std::optional<std::string> key = string();
            if (!key || !take(':')) return std::nullopt;
            // A nested object or array ends up in scalar(), which refuses its first character.
            std::optional<std::string> value = peek() == '"' ? string() : scalar();
            // A repeated name fails, so the size of the map is the true number of members written.
            if (!value || members.count(*key)) return std::nullopt;
            members[*key] = *value;
        } while (take(','));
        if (!take('}') || m_at != m_text.size()) return std::nullopt;
        return members;
    }

private:
    // The end of the text reads as '\0'. take() is called with other characters, so it cannot step
    // past the end.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++m_at;
        return true;
    }

    // A number, true, false or null, as its text.
    std::optional<std::string> scalar() {
        const std::size_t from = m_at;
        for (const std::string_view word : {"true", "false", "null"}) {
            if (m_text.substr(m_at, word.size()) == word) {
                m_at += word.size();
                return std::string(word);
            }
        }
        take('-');
        // A leading zero ends the number: for `007` this returns "0", and object() then fails on
        // the next 0, where it wants a comma or a brace. Fractions and exponents fail the same
        // way, at the point or the e.
        if (peek() == '0') {
            ++m_at;
        } else {
            if (peek() < '1' || peek() > '9') return std::nullopt;
            while (peek() >= '0' && peek() <= '9') ++m_at;
        }
        return std::string(m_text.substr(from, m_at - from));
    }

    // Expects a code point that is no surrogate, which string() ensures before the call. U+00E9
    // takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
    static void appendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Reads four hex digits of either case, so `00e9` gives 0xE9. On a bad digit m_at stays where
    // it stopped; the callers then give up the whole line.
    std::optional<char32_t> hex4() {
        if (m_at + 4 > m_text.size()) return std::nullopt;
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_at++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<char32_t>(digit);
        }
        return value;
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (true) {
            if (m_at >= m_text.size()) return std::nullopt;
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return out;
            }
            if (c < 0x20) return std::nullopt;
            if (c >= 0x80) {
                // The sequence is checked and copied whole, so its later bytes are never looked at
                // as characters of their own.
                const reference::Utf8Sequence s = reference::utf8At(m_text, m_at);
                if (s.length == 0) return std::nullopt;
                out += m_text.substr(m_at, s.length);
                m_at += s.length;
                continue;
            }
            ++m_at;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char e = peek();
            // If the text ends after the backslash, this puts m_at one past the end; `e` is then
            // '\0', and the function fails before m_at is used again.
            ++m_at;
            // The two strings run in parallel: the letter at position k of the first means the
            // character at position k of the second, as `n` at 5 means LF.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const std::size_t k = simple.find(e); k != std::string_view::npos && e != '\0') {
                out += meant[k];
                continue;
            }
            if (e != 'u') return std::nullopt;
            std::optional<char32_t> unit = hex4();
            if (!unit) return std::nullopt;
            char32_t value = *unit;
            // Code points above U+FFFF come as two escapes, high surrogate first. D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half without its low half fails, as
            // does a low half alone.
            if (value >= 0xD800 && value <= 0xDBFF) {
                if (!take('\\') || !take('u')) return std::nullopt;
                std::optional<char32_t> low = hex4();
                if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
            } else if (value >= 0xDC00 && value <= 0xDFFF) {
                return std::nullopt;
            }
            appendUtf8(out, value);
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// In the order of `times` in fuzzExport: the first four are those of e.Standard, the last four
// those of e.FileName. The JSON check pairs them by index.
constexpr std::array<std::string_view, 8> kTimeFields = {
    "si_created", "si_altered", "si_record_changed", "si_read",
    "fn_created", "fn_altered", "fn_record_changed", "fn_read"};

}  // namespace

std::size_t fuzzExport(Bytes data) {
    const std::vector<std::string_view> fields = splitFields(data);
    ExportEntry e;
    e.Name = std::string(field(fields, 0));
    e.ParentPath = std::string(field(fields, 1));
    // Joined as raw bytes, before any repair: a parent path ending in C3 and a name starting with
    // A9 form a valid character here, though each byte alone becomes U+FFFD in its own field. The
    // full path is therefore checked against its own repaired text, not against the two repaired
    // parts.
    e.FullPath = e.ParentPath + e.Name;
    std::string_view numbers = field(fields, 2);
    std::array<FileTime, 8> times{};
    // The order of the takeNumber calls is the input format: eight times, the facts, then record,
    // size and allocated size. A changed order gives saved inputs another meaning.
    for (FileTime& t : times) t = takeNumber(numbers);
    // One number packs the small fields. With 0x507, bits 0 and 1 set HasFileName and InUse, the
    // kind is 321 % 6 = 3 and the sequence is 5; the attributes come from the upper 32 bits.
    const std::uint64_t facts = takeNumber(numbers);
    e.Standard = {times[0], times[1], times[2], times[3]};
    e.FileName = {times[4], times[5], times[6], times[7]};
    e.HasFileName = (facts & 1) != 0;
    e.InUse = (facts & 2) != 0;
    e.Kind = static_cast<ExportKind>((facts >> 2) % 6);
    e.Record = static_cast<std::int64_t>(takeNumber(numbers));
    e.Sequence = static_cast<std::uint16_t>(facts >> 8);
    e.Size = static_cast<std::int64_t>(takeNumber(numbers));
    e.AllocatedSize = static_cast<std::int64_t>(takeNumber(numbers));
    e.Attributes = static_cast<std::uint32_t>(facts >> 32);

    // The text expected for time t: empty for a file-name time when the entry has no file name,
    // and for a time that isoTime gives no text for.
    const auto timeText = [&](std::size_t t) {
        return t < 4 || e.HasFileName ? reference::isoTime(times[t]) : std::string();
    };

    // A row after what the buffer held before it, as in a list.
    std::string csv = "x";
    appendCsvRow(csv, e);
    const std::optional<std::vector<std::string>> row = splitCsvRecord(csv.substr(1));
    FUZZ_CHECK(row.has_value(), "the CSV row splits by RFC 4180");
    // Checked before the fields are indexed below, the last of them at 17.
    FUZZ_CHECK(row->size() == 18, "eighteen CSV fields");
    FUZZ_CHECK((*row)[3] == reference::validUtf8(e.FullPath), "CSV full path");
    FUZZ_CHECK((*row)[4] == reference::validUtf8(e.Name), "CSV name");
    FUZZ_CHECK((*row)[5] == reference::validUtf8(e.ParentPath), "CSV parent path");
    FUZZ_CHECK((*row)[0] == std::to_string(e.Record), "CSV record");
    FUZZ_CHECK((*row)[6] == std::to_string(e.Size), "CSV size");
    // The eight times lie in columns 9 to 16, in the order of `times`.
    for (std::size_t t = 0; t < 8; ++t) FUZZ_CHECK((*row)[9 + t] == timeText(t), "CSV time");
    FUZZ_CHECK((*row)[17] == kindName(e.Kind), "CSV kind");

    std::string json = "x";
    appendJsonLine(json, e);
    FUZZ_CHECK(json.size() > 2 && json.back() == '\n', "a JSON line ends with LF");
    // Drops the leading x and the closing LF, hence the length less 2. The view points into
    // `json`, which must not change while it is in use.
    const std::string_view line = std::string_view(json).substr(1, json.size() - 2);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, "one JSON line");
    std::optional<std::map<std::string, std::string>> object = JsonLine(line).object();
    FUZZ_CHECK(object.has_value(), "the JSON line is one object");
    FUZZ_CHECK(object->size() == 18, "eighteen JSON members");
    FUZZ_CHECK((*object)["full_path"] == reference::validUtf8(e.FullPath), "JSON full path");
    FUZZ_CHECK((*object)["name"] == reference::validUtf8(e.Name), "JSON name");
    FUZZ_CHECK((*object)["parent_path"] == reference::validUtf8(e.ParentPath), "JSON parent");
    FUZZ_CHECK((*object)["record"] == std::to_string(e.Record), "JSON record");
    FUZZ_CHECK((*object)["attributes"] == std::to_string(e.Attributes), "JSON attributes");
    for (std::size_t t = 0; t < 8; ++t) {
        const std::string want = timeText(t);
        // A time without text is an empty field in the CSV row but null in JSON, which scalar()
        // hands back as the text "null".
        FUZZ_CHECK((*object)[std::string(kTimeFields[t])] == (want.empty() ? "null" : want),
                   "JSON time");
    }
    return row->size();
}

}  // namespace bf::fuzz
