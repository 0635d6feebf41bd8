/*
 * Converts between typed text, volume paths and local paths by string work alone, opening nothing.
 * Typed text is tried first as a record number; otherwise its drive prefix is checked and cut off,
 * and its names are rejoined into a UTF-16 path from the root. The other way, a full path is split
 * into names that are each checked before joining a relative Linux path, so one unusable name
 * empties the whole result.
 */
#include "cli/extract_paths.h"

#include <cerrno>

#include "platform/file_extract.h"
#include "platform/text.h"

namespace bf::cli {

namespace {

// Record numbers are 48 bits in a file reference.
constexpr std::int64_t kLargestRecord = (std::int64_t{1} << 48) - 1;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<std::int64_t> recordNumber(std::string_view typed) {
    // The cap of 17 characters leaves at most 16 digits after the "#", so n stays below 10^16 and
    // cannot overflow. Leading zeros count towards the cap.
    if (typed.size() < 2 || typed[0] != '#' || typed.size() > 17) return std::nullopt;
    std::int64_t n = 0;
    for (char c : typed.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

Result<WantedFile> parseWantedFile(std::string_view typed, std::string_view drive) {
    WantedFile wanted;
    if (typed.empty()) return Error{EINVAL, "no file named: give a path or #RECORD"};
    // "#" alone or "#12a" goes on to be read as a path. A file in the root whose name is "#" and
    // digits can still be named as "\#12".
    if (typed.size() > 1 && typed[0] == '#' &&
        typed.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        wanted.record = recordNumber(typed);
        if (!wanted.record || *wanted.record > kLargestRecord) {
            return Error{EINVAL, std::string(typed) + " is past the largest record number"};
        }
        return wanted;
    }
    std::string_view path = typed;
    const bool letter =
        typed.size() >= 2 && typed[1] == ':' &&
        ((typed[0] >= 'A' && typed[0] <= 'Z') || (typed[0] >= 'a' && typed[0] <= 'z'));
    if (letter) {
        if (drive.empty() || upper(typed[0]) != upper(drive[0])) {
            return Error{kNotFound, std::string(typed) + " is not on this source, which is drive " +
                                        std::string(drive) + " here; write the path as " +
                                        std::string(drive) + "\\... or without a drive, \\..."};
        }
        path.remove_prefix(2);
    }
    // A name holds no "\" on NTFS, so "\" always separates; "/" does only in a path without
    // any "\" (a POSIX name may hold a "/").
    const char separator = path.find('\\') != std::string_view::npos ? '\\' : '/';
    std::string normal;
    std::size_t start = 0;
    // Empty pieces are dropped, so "a\\b\" becomes "\a\b". What is left empty, as from "C:" or
    // "/", becomes the root below.
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            normal += '\\';
            normal.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    wanted.path = platform::toUtf16(normal.empty() ? std::string("\\") : normal);
    return wanted;
}

LocalPath localPathOf(std::u16string_view fullPath) {
    LocalPath local;
    std::size_t start = 0;
    while (start < fullPath.size()) {
        std::size_t end = fullPath.find(u'\\', start);
        if (end == std::u16string_view::npos) end = fullPath.size();
        // Skips the empty piece before the leading "\"; an empty name further on still goes to the
        // name check.
        if (end > start || start > 0) {
            const std::string name = platform::toUtf8(fullPath.substr(start, end - start));
            // "." and ".." among them: below the folder extracted into, they would name a
            // folder already there or lead out of it.
            if (std::optional<std::string> problem = platform::linuxNameProblem(name)) {
                local.relative.clear();
                local.problem = "the name \"" + name + "\" cannot be a file name here: " + *problem;
                // Counted in UTF-16 units of fullPath, not in UTF-8 bytes: for "\a\..\c" it is 5,
                // the length of "\a\..".
                local.problemPrefix = end;
                return local;
            }
            if (!local.relative.empty()) local.relative += '/';
            local.relative += name;
        }
        start = end + 1;
    }
    return local;
}

std::string streamCopyName(std::string_view fileName, std::string_view stream) {
    std::string name(fileName);
    if (!stream.empty()) {
        name += ':';
        name.append(stream);
    }
    return name;
}

}  // namespace bf::cli
