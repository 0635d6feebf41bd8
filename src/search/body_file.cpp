#include "search/body_file.h"

#include <cstdint>
#include <string_view>

#include "platform/file_attributes.h"

namespace bf {

namespace {

// Record 5 is the root folder on every NTFS volume.
constexpr std::int64_t kRootRecord = 5;

// FILETIME (100 ns since 1601) to whole seconds since 1970; a time before 1970 reads as 0.
std::uint64_t unixSeconds(FileTime time) {
    constexpr FileTime kUnixEpoch = 116444736000000000ull;
    return time < kUnixEpoch ? 0 : (time - kUnixEpoch) / 10000000ull;
}

// The path below the drive, with "/" between the names. A control character in a name (a
// POSIX name may hold a line break) is shown as "^", so that a name cannot end its line.
void appendBodyPath(std::string& out, std::string_view fullPath) {
    const std::size_t root = fullPath.find('\\');
    if (root == std::string_view::npos) {
        out += '/';
        return;
    }
    const std::size_t from = out.size();
    out.append(fullPath.substr(root));
    for (std::size_t i = from; i < out.size(); ++i) {
        if (out[i] == '\\') out[i] = '/';
        if (static_cast<unsigned char>(out[i]) < 0x20) out[i] = '^';
    }
}

void appendDecimal(std::string& out, std::uint64_t value) {
    char digits[20];
    char* const end = digits + sizeof digits;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(at, static_cast<std::size_t>(end - at));
}

void appendDecimal(std::string& out, std::int64_t value) {
    if (value < 0) {
        out += '-';
        appendDecimal(out, std::uint64_t{0} - static_cast<std::uint64_t>(value));
    } else {
        appendDecimal(out, static_cast<std::uint64_t>(value));
    }
}

bool isFolder(ExportKind kind) {
    return kind == ExportKind::Folder || kind == ExportKind::DeletedFolder;
}

// The type of the name ("-" once deleted: the folder entry is gone), the type of the record,
// then permissions: read-only takes away the reading, hidden the writing.
struct ModeText {
    char text[12];  // "r/rrwxrwxrwx"
};

ModeText modeText(const ExportEntry& e) {
    const char type = isFolder(e.Kind) ? 'd' : 'r';
    ModeText mode;
    mode.text[0] = e.InUse ? type : '-';
    mode.text[1] = '/';
    mode.text[2] = type;
    const bool readOnly = (e.Attributes & platform::file_attribute::kReadOnly) != 0;
    const bool hidden = (e.Attributes & platform::file_attribute::kHidden) != 0;
    for (int who = 0; who < 3; ++who) {
        mode.text[3 + who * 3] = readOnly ? '-' : 'r';
        mode.text[4 + who * 3] = hidden ? '-' : 'w';
        mode.text[5 + who * 3] = 'x';
    }
    return mode;
}

// One line: the path with `suffix` (" ($FILE_NAME)" or nothing) and `deleted` after it, the
// record and, for an attribute, "-type-id" as the inode.
void appendLine(std::string& out, const ExportEntry& e, std::string_view suffix,
                std::string_view deleted, std::uint32_t type, std::uint32_t id, std::int64_t size,
                const RecordTimes& t, const ModeText& mode) {
    out += "0|";
    appendBodyPath(out, e.FullPath);
    out += suffix;
    out += deleted;
    out += '|';
    appendDecimal(out, e.Record);
    if (type != 0) {
        out += '-';
        appendDecimal(out, std::uint64_t{type});
        out += '-';
        appendDecimal(out, std::uint64_t{id});
    }
    out += '|';
    out.append(mode.text, sizeof mode.text);
    out += '|';
    appendDecimal(out, std::uint64_t{e.Body.OwnerId});
    out += "|0|";
    appendDecimal(out, size);
    for (const FileTime time : {t.Read, t.Altered, t.RecordChanged, t.Created}) {
        out += '|';
        appendDecimal(out, unixSeconds(time));
    }
    out += '\n';
}

}  // namespace

void appendBodyLines(std::string& out, const ExportEntry& entry) {
    // The root folder has no line: a listing starts inside it, as timeline tools expect.
    if (entry.InUse && entry.Record == kRootRecord) return;
    const ModeText mode = modeText(entry);
    const std::string_view deleted = entry.InUse ? "" : " (deleted)";
    if (entry.Body.StreamType != 0) {
        appendLine(out, entry, {}, deleted, entry.Body.StreamType, entry.Body.StreamId,
                   entry.Body.StreamSize, entry.Standard, mode);
    } else if (!entry.InUse) {
        // A deleted entry whose record kept no data attribute still has its line: the record
        // number alone as the inode, no size.
        appendLine(out, entry, {}, deleted, 0, 0, 0, entry.Standard, mode);
    }
    const bool stream = entry.Kind == ExportKind::Stream || entry.Kind == ExportKind::DeletedStream;
    if (!stream && entry.HasFileName) {
        appendLine(out, entry, " ($FILE_NAME)", deleted, 48, entry.Body.NameId,
                   entry.Body.NameLength, entry.FileName, mode);
    }
}

}  // namespace bf
