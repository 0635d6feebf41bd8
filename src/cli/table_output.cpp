#include "cli/table_output.h"

#include <charconv>
#include <string>

#include "platform/text.h"

namespace bf::cli {

namespace {

template <typename T>
void appendNumber(std::string& line, T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
    line.push_back('\t');
}

void appendHex8(std::string& line, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) line.push_back(kDigits[(value >> shift) & 0xF]);
    line.push_back('\t');
}

}  // namespace

bool writeTable(const TFileIDs& table, std::FILE* out) {
    // Lines are gathered into one large buffer and written in blocks: a million entries are
    // printed without a million small writes.
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string buffer;
    buffer.reserve(kFlushAt + 4096);
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        appendNumber(buffer, e.FileRef);
        appendNumber(buffer, e.BaseRef);
        appendNumber(buffer, e.ParentRef);
        appendNumber(buffer, unsigned{e.Kind});
        appendHex8(buffer, e.Attributes);
        appendNumber(buffer, e.Size);
        appendNumber(buffer, e.AllocatedSize);
        appendNumber(buffer, e.Created);
        appendNumber(buffer, e.Altered);
        appendNumber(buffer, e.Read);
        platform::appendUtf8(buffer, table.name(i));
        buffer.push_back('\n');
        if (buffer.size() >= kFlushAt) {
            if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
            buffer.clear();
        }
    }
    if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) return false;
    return std::fflush(out) == 0;
}

}  // namespace bf::cli
