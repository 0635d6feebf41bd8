#include "search/folder_tests.h"

#include <algorithm>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {

namespace {

enum class ListVerdict { kMatch, kNoMatch, kUnknown };

// Calls visit(code point) for the characters of the drive, the parent part and the name, in
// that order, until visit answers false. The characters are those of the UTF-8 path that
// folderEntryMatches reads, so an unpaired surrogate is "?".
template <typename Visit>
void forEachPathCharacter(std::string_view drive, std::u16string_view parent,
                          std::u16string_view name, Visit visit) {
    for (std::size_t pos = 0; pos < drive.size();) {
        if (!visit(platform::decodeUtf8(drive, pos))) return;
    }
    for (std::u16string_view part : {parent, name}) {
        for (std::size_t i = 0; i < part.size();) {
            if (!visit(platform::decodeUtf16(part, i))) return;
        }
    }
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

}  // namespace

FolderTests::FolderTests(const SearchIndex& index, const FolderList& include,
                         const FolderList& exclude)
    : m_table(index.index().FileIDs), m_drive(index.index().Drive) {
    for (const std::string& entry : include) m_include.push_back(prepare(entry));
    for (const std::string& entry : exclude) m_exclude.push_back(prepare(entry));
    for (const auto* list : {&m_include, &m_exclude}) {
        for (const Prepared& folder : *list) {
            m_longestSubfolderEntry = std::max(m_longestSubfolderEntry, folder.folded.size());
        }
    }
}

// The flag is the entry's last character; "+" covers subfolders, anything else does not.
FolderTests::Prepared FolderTests::prepare(std::string_view entry) {
    Prepared prepared;
    if (entry.empty()) {
        prepared.never = true;
        return prepared;
    }
    std::size_t flagAt = 0;
    for (std::size_t pos = 0; pos < entry.size();) {
        flagAt = pos;
        platform::decodeUtf8(entry, pos);
    }
    const std::string_view folder = entry.substr(0, flagAt);
    prepared.subfolders = entry.substr(flagAt) == "+";
    if (prepared.subfolders) {
        for (std::size_t pos = 0; pos < folder.size();) {
            prepared.folded.push_back(foldUpper(platform::decodeUtf8(folder, pos)));
        }
    } else {
        prepared.withSeparator = std::string(folder) + "\\";
    }
    return prepared;
}

bool FolderTests::Prepared::matches(std::string_view drive, std::u16string_view parent,
                                    std::u16string_view name) const {
    if (never) return false;
    std::size_t matched = 0;
    if (subfolders) {
        // The path starts with the folder, case ignored.
        if (folded.empty()) return true;
        forEachPathCharacter(drive, parent, name, [&](char32_t c) {
            if (foldUpper(c) != folded[matched]) return false;
            return ++matched < folded.size();
        });
        return matched == folded.size();
    }
    // The drive and the parent part are the folder and "\", case ignored for A to Z.
    bool equal = true;
    char bytes[4];
    forEachPathCharacter(drive, parent, {}, [&](char32_t c) {
        const std::size_t length = platform::encodeUtf8(bytes, c);
        for (std::size_t k = 0; k < length; ++k, ++matched) {
            if (matched >= withSeparator.size() ||
                asciiUpper(bytes[k]) != asciiUpper(withSeparator[matched])) {
                equal = false;
                return false;
            }
        }
        return true;
    });
    return equal && matched == withSeparator.size();
}

// Most answers depend on the parent folder part alone: a "-" entry never looks at the name, and
// a "+" entry only when its folder is longer than the drive and parent part.
std::uint8_t FolderTests::parentVerdict(std::uint32_t entry) const {
    const std::u16string_view parent = m_table.parentPath(entry);
    // Characters of the drive and parent part, counted as far as the longest "+" folder.
    std::size_t characters = 0;
    forEachPathCharacter(m_drive, parent, {},
                         [&](char32_t) { return ++characters <= m_longestSubfolderEntry; });
    auto listVerdict = [&](const std::vector<Prepared>& list) {
        bool unknown = false;
        for (const Prepared& folder : list) {
            if (folder.subfolders && folder.folded.size() > characters) {
                unknown = true;
            } else if (folder.matches(m_drive, parent, {})) {
                return ListVerdict::kMatch;
            }
        }
        return unknown ? ListVerdict::kUnknown : ListVerdict::kNoMatch;
    };
    const ListVerdict included = m_include.empty() ? ListVerdict::kMatch : listVerdict(m_include);
    if (included == ListVerdict::kNoMatch) return kFail;
    const ListVerdict excluded = listVerdict(m_exclude);
    if (excluded == ListVerdict::kMatch) return kFail;
    return included == ListVerdict::kMatch && excluded == ListVerdict::kNoMatch ? kPass
                                                                                : kNeedsName;
}

bool FolderTests::passesWithName(std::uint32_t entry) const {
    const std::u16string_view parent = m_table.parentPath(entry);
    const std::u16string_view name = m_table.name(entry);
    auto matches = [&](const Prepared& folder) { return folder.matches(m_drive, parent, name); };
    if (!m_include.empty() && std::none_of(m_include.begin(), m_include.end(), matches)) {
        return false;
    }
    return std::none_of(m_exclude.begin(), m_exclude.end(), matches);
}

}  // namespace bf
