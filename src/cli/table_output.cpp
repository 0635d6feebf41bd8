#include "cli/table_output.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
    // Takes four bits at a time from the top, keeping leading zeros: 0x20 gives "00000020".
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kDigits[(value >> shift) & 0xF];
    *p++ = '\t';
    return p;
}

void appendLine(const TFileIDs& table, std::uint32_t i, bool withFullPath, std::string& out) {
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
    out.append(fields, p);
    platform::appendUtf8(out, table.name(i));
    if (withFullPath) {
        out.push_back('\t');
        platform::appendUtf8(out, table.fullPath(i));
    }
    out.push_back('\n');
}

bool writeAll(const std::string& text, std::FILE* out) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The lines on the calling thread, gathered into a large buffer and written a MiB at a time:
// a million entries are printed without a million small writes.
bool writeLines(const TFileIDs& table, std::FILE* out, bool withFullPath) {
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string buffer;
    buffer.reserve(kFlushAt + 4096);
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        appendLine(table, i, withFullPath, buffer);
        if (buffer.size() >= kFlushAt) {
            if (!writeAll(buffer, out)) return false;
            buffer.clear();
        }
    }
    return writeAll(buffer, out);
}

// The lines of [from, to), in `text` (emptied first; its room is used again).
std::string blockText(const TFileIDs& table, std::uint32_t from, std::uint32_t to,
                      bool withFullPath, std::string text) {
    text.clear();
    text.reserve(std::size_t{to - from} * 128);
    for (std::uint32_t i = from; i < to; ++i) appendLine(table, i, withFullPath, text);
    return text;
}

// The lines in blocks made side by side, at most `threads` blocks at once, and written in
// order by the calling thread. A block written gives its buffer to a block started later, so
// that the text does not take fresh memory (a page fault every 4 KiB) all the way. A thread
// the system refuses leaves its block to the calling thread. However this returns, the blocks
// still being made are waited for (a future of std::async waits in its destructor), so none
// outlives the table.
bool writeBlocks(const TFileIDs& table, std::FILE* out, bool withFullPath,
                 const TableWriting& how) {
    std::deque<std::future<std::string>> made;
    std::vector<std::string> spare;
    std::uint32_t next = 0;
    const auto startBlock = [&] {
        const std::uint32_t from = next;
        const std::uint32_t to =
            table.Count - from > how.blockRows ? from + how.blockRows : table.Count;
        next = to;
        std::string buffer;
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
        try {
            made.push_back(std::async(std::launch::async, blockText, std::cref(table), from, to,
                                      withFullPath, std::move(buffer)));
        } catch (const std::system_error&) {
            std::promise<std::string> here;
            here.set_value(blockText(table, from, to, withFullPath, std::move(buffer)));
            made.push_back(here.get_future());
        }
    };
    while (made.size() < how.threads && next < table.Count) startBlock();
    while (!made.empty()) {
        std::string text = made.front().get();
        made.pop_front();
        if (next < table.Count) startBlock();
        if (!writeAll(text, out)) return false;
        spare.push_back(std::move(text));
    }
    return true;
}

}  // namespace

bool writeTable(const TFileIDs& table, std::FILE* out, bool withFullPath, const TableWriting& how) {
    TableWriting chosen = how;
    if (chosen.threads == 0) {
        chosen.threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    }
    const bool blocks =
        chosen.threads > 1 && chosen.blockRows > 0 && table.Count > chosen.blockRows;
    const bool written = blocks ? writeBlocks(table, out, withFullPath, chosen)
                                : writeLines(table, out, withFullPath);
    return written && std::fflush(out) == 0;
}

// Does not flush, so the caller must do so to learn of late write errors. An empty order gives
// just the name and a colon.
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
