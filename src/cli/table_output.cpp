#include "cli/table_output.h"

#include <charconv>
#include <string>

#include "platform/decimal_text.h"
#include "platform/text.h"

namespace bf::cli {

namespace {

// The longest line before its name: ten numbers of at most 20 digits and a sign, tabs.
constexpr std::size_t kFieldsMax = 10 * 22;

// putDecimal may write up to 21 bytes from p, past its digits; the tab then follows them.
char* putNumber(char* p, std::int64_t value) {
    p = platform::putDecimal(p, value);
    *p++ = '\t';
    return p;
}

char* putNumber(char* p, std::uint64_t value) {
    p = platform::putDecimal(p, value);
    *p++ = '\t';
    return p;
}

char* putHex8(char* p, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kDigits[(value >> shift) & 0xF];
    *p++ = '\t';
    return p;
}

}  // namespace

bool writeTable(const TFileIDs& table, std::FILE* out, bool withFullPath) {
    // Lines are gathered into one large buffer and written in blocks: a million entries are
    // printed without a million small writes.
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string buffer;
    buffer.reserve(kFlushAt + 4096);
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        char fields[kFieldsMax];
        char* p = fields;
        p = putNumber(p, e.FileRef);
        p = putNumber(p, e.BaseRef);
        p = putNumber(p, e.ParentRef);
        p = putNumber(p, std::uint64_t{e.Kind});
        p = putHex8(p, e.Attributes);
        p = putNumber(p, e.Size);
        p = putNumber(p, e.AllocatedSize);
        p = putNumber(p, e.Created);
        p = putNumber(p, e.Altered);
        p = putNumber(p, e.Read);
        buffer.append(fields, p);
        platform::appendUtf8(buffer, table.name(i));
        if (withFullPath) {
            buffer.push_back('\t');
            platform::appendUtf8(buffer, table.fullPath(i));
        }
        buffer.push_back('\n');
        if (buffer.size() >= kFlushAt) {
            if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
            buffer.clear();
        }
    }
    if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
    return std::fflush(out) == 0;
}

bool writeOrder(const char* name, const TCardinalArray& order, std::FILE* out) {
    std::string line = name;
    line += ':';
    char digits[12];
    for (std::uint32_t index : order) {
        line.push_back(' ');
        line.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    }
    line.push_back('\n');
    return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

}  // namespace bf::cli
