#include "search/case_fold.h"

#include <cstddef>
#include <vector>

#include <unicode/uchar.h>

#include "search/utf8.h"

namespace bf {

namespace {

bool isHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

template <char32_t (*Fold)(char32_t)>
std::string foldEach(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) utf8::append(out, Fold(utf8::decode(utf8, pos)));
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
            if (const char32_t upper = foldUpper(c); upper != c) found.push_back({c, upper});
        }
        return found;
    }();
    return changes;
}

namespace {

template <char32_t (*Fold)(char32_t)>
void appendFolded(std::string& out, std::u16string_view name) {
    // Room for the worst case (four bytes per UTF-16 unit), written through a pointer and cut
    // back at the end; std::string grows its capacity geometrically, so a buffer that collects
    // many names still grows in amortised constant time.
    const std::size_t start = out.size();
    out.resize(start + 4 * name.size());
    char* const begin = out.data() + start;
    char* at = begin;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char32_t u = name[i];
        if (u < 0x80) {
            *at++ = static_cast<char>(Fold(u));
        } else if (isHighSurrogate(u) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
            at += utf8::encode(at, Fold(0x10000 + ((u - 0xD800) << 10) + (name[i + 1] - 0xDC00)));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            *at++ = '?';
        } else {
            at += utf8::encode(at, Fold(u));
        }
    }
    out.resize(start + static_cast<std::size_t>(at - begin));
}

}  // namespace

void appendFoldedUtf8(std::string& out, std::u16string_view name) {
    appendFolded<foldUpper>(out, name);
}

void appendLoweredUtf8(std::string& out, std::u16string_view name) {
    appendFolded<foldLower>(out, name);
}

std::string foldUtf8(std::string_view utf8) {
    return foldEach<foldUpper>(utf8);
}

std::string lowerUtf8(std::string_view utf8) {
    return foldEach<foldLower>(utf8);
}

}  // namespace bf
