#include "search/folder_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {

namespace {

// The byte position where the last character of `text` (not empty) begins. An ASCII byte is
// always a character of its own; otherwise the text is walked from the front, so a broken
// sequence splits into characters exactly as the decoder splits it.
std::size_t lastCharStart(std::string_view text) {
    if (static_cast<std::uint8_t>(text.back()) < 0x80) return text.size() - 1;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        start = pos;
        platform::decodeUtf8(text, pos);
    }
    return start;
}

// Whether `text` starts with `prefix`, character by character after upper-folding.
bool startsWithFolded(std::string_view text, std::string_view prefix) {
    std::size_t t = 0;
    for (std::size_t p = 0; p < prefix.size();) {
        if (t >= text.size()) return false;
        if (foldUpper(platform::decodeUtf8(text, t)) != foldUpper(platform::decodeUtf8(prefix, p)))
            return false;
    }
    return true;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool equalAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiUpper(x) == asciiUpper(y);
           });
}

bool anyEntryMatches(const FolderList& entries, std::string_view P, std::string_view N) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return folderEntryMatches(entry, P, N); });
}

}  // namespace

bool folderEntryMatches(std::string_view Entry, std::string_view P, std::string_view N) {
    if (Entry.empty()) return false;
    const std::size_t flagAt = lastCharStart(Entry);
    const std::string_view F = Entry.substr(0, flagAt);
    if (Entry.substr(flagAt) == "+") return startsWithFolded(P, F);
    return P.size() == F.size() + 1 + N.size() && P[F.size()] == '\\' &&
           equalAsciiCase(P.substr(0, F.size()), F) && equalAsciiCase(P.substr(F.size() + 1), N);
}

bool FolderIncluded(const FolderList& IncludeFolders, std::string_view P, std::string_view N) {
    return IncludeFolders.empty() || anyEntryMatches(IncludeFolders, P, N);
}

bool FolderExcluded(const FolderList& ExcludeFolders, std::string_view P, std::string_view N) {
    return anyEntryMatches(ExcludeFolders, P, N);
}

}  // namespace bf
