/*
 * Folds UTF-8 and UTF-16 text to one case, a code point at a time. ASCII is settled inline in the
 * header, so only characters from U+0080 up reach ICU here. The table of changes is built by
 * calling foldUpper itself and therefore agrees with it.
 */
#include "search/case_fold.h"

#include <cstddef>
#include <vector>

#include <unicode/uchar.h>

#include "platform/text.h"

namespace bf {

namespace {

template <char32_t (*Fold)(char32_t)>
std::string foldEach(std::string_view utf8) {
    std::string out;
    // Only a first guess: U+FFFD takes three bytes where an invalid byte took one, so `out` may
    // still grow.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        platform::appendCodePoint(out, Fold(platform::decodeUtf8(utf8, pos)));
    }
    return out;
}

}  // namespace

char32_t foldUpperBeyondAscii(char32_t c) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

char32_t foldLowerBeyondAscii(char32_t c) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::span<const CaseChange> upperFoldChanges() {
    // One pass over all code points: ICU's tables are the only source of the mapping, and the
    // pass takes a few milliseconds once.
    static const std::vector<CaseChange> changes = [] {
        std::vector<CaseChange> found;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Ascending `c` leaves the list sorted by `from`, which the binary search in
            // PreparedPattern::addSet relies on.
            if (const char32_t upper = foldUpper(c); upper != c) found.push_back({c, upper});
        }
        return found;
    }();
    return changes;
}

void appendFoldedUtf8(std::string& out, std::u16string_view name) {
    platform::appendMappedUtf8(out, name, [](char32_t c) { return foldUpper(c); });
}

void appendLoweredUtf8(std::string& out, std::u16string_view name) {
    platform::appendMappedUtf8(out, name, [](char32_t c) { return foldLower(c); });
}

std::string foldUtf8(std::string_view utf8) {
    return foldEach<foldUpper>(utf8);
}

std::string lowerUtf8(std::string_view utf8) {
    return foldEach<foldLower>(utf8);
}

}  // namespace bf
