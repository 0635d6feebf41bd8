#include "search/body_file.h"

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
std::string bodyPath(std::string_view fullPath) {
    const std::size_t root = fullPath.find('\\');
    std::string path = root == std::string_view::npos ? "/" : std::string(fullPath.substr(root));
    for (char& c : path) {
        if (c == '\\') c = '/';
        if (static_cast<unsigned char>(c) < 0x20) c = '^';
    }
    return path;
}

bool isFolder(ExportKind kind) {
    return kind == ExportKind::Folder || kind == ExportKind::DeletedFolder;
}

// The type of the name ("-" once deleted: the folder entry is gone), the type of the record,
// then permissions: read-only takes away the reading, hidden the writing.
std::string modeText(const ExportEntry& e) {
    const char type = isFolder(e.Kind) ? 'd' : 'r';
    std::string mode;
    mode += e.InUse ? type : '-';
    mode += '/';
    mode += type;
    const bool readOnly = (e.Attributes & platform::file_attribute::kReadOnly) != 0;
    const bool hidden = (e.Attributes & platform::file_attribute::kHidden) != 0;
    for (int who = 0; who < 3; ++who) {
        mode += readOnly ? '-' : 'r';
        mode += hidden ? '-' : 'w';
        mode += 'x';
    }
    return mode;
}

void appendLine(std::string& out, const std::string& name, const ExportEntry& e, std::uint32_t type,
                std::uint32_t id, std::int64_t size, const RecordTimes& t,
                const std::string& mode) {
    out += "0|";
    out += name;
    out += '|';
    out += std::to_string(e.Record);
    if (type != 0) {
        out += '-';
        out += std::to_string(type);
        out += '-';
        out += std::to_string(id);
    }
    out += '|';
    out += mode;
    out += '|';
    out += std::to_string(e.Body.OwnerId);
    out += "|0|";
    out += std::to_string(size);
    for (const FileTime time : {t.Read, t.Altered, t.RecordChanged, t.Created}) {
        out += '|';
        out += std::to_string(unixSeconds(time));
    }
    out += '\n';
}

}  // namespace

void appendBodyLines(std::string& out, const ExportEntry& entry) {
    // The root folder has no line: a listing starts inside it, as timeline tools expect.
    if (entry.InUse && entry.Record == kRootRecord) return;
    const std::string path = bodyPath(entry.FullPath);
    const std::string mode = modeText(entry);
    const char* deleted = entry.InUse ? "" : " (deleted)";
    if (entry.Body.StreamType != 0) {
        appendLine(out, path + deleted, entry, entry.Body.StreamType, entry.Body.StreamId,
                   entry.Body.StreamSize, entry.Standard, mode);
    } else if (!entry.InUse) {
        // A deleted entry whose record kept no data attribute still has its line: the record
        // number alone as the inode, no size.
        appendLine(out, path + deleted, entry, 0, 0, 0, entry.Standard, mode);
    }
    const bool stream = entry.Kind == ExportKind::Stream || entry.Kind == ExportKind::DeletedStream;
    if (!stream && entry.HasFileName) {
        appendLine(out, path + " ($FILE_NAME)" + deleted, entry, 48, entry.Body.NameId,
                   entry.Body.NameLength, entry.FileName, mode);
    }
}

}  // namespace bf
