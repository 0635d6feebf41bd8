#pragma once

// The one case folding of the program: every test that ignores case (query terms, patterns,
// "+" folder entries) goes through these functions.
//
// Case is ignored by ICU's simple, one-to-one case mapping, one code point to one code point,
// so a text keeps its length in characters when it is folded. Its length in bytes may change
// ("ı", U+0131, folds to "I"), but because every character maps to exactly one character,
// comparing folded UTF-8 bytes is the same as comparing folded characters, and a folded text
// is always valid UTF-8.

#include <span>
#include <string>
#include <string_view>

namespace bf {

// ICU's mappings for characters beyond ASCII.
char32_t foldUpperBeyondAscii(char32_t c);
char32_t foldLowerBeyondAscii(char32_t c);

// ICU's simple upper-case mapping (u_toupper): "ä" -> "Ä", "ı" -> "I", "ſ" -> "S"; "ß" stays.
// ASCII, most of every name, is mapped here without a call.
inline char32_t foldUpper(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    return foldUpperBeyondAscii(c);
}
// ICU's simple lower-case mapping (u_tolower): "Ä" -> "ä", "İ" -> "i", "K" (Kelvin) -> "k".
inline char32_t foldLower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return foldLowerBeyondAscii(c);
}

// A character that foldUpper changes, and what it gives.
struct CaseChange {
    char32_t from;
    char32_t to;
};
// Every character that foldUpper changes (about 1,450), in ascending order. With it a range of
// characters is upper-folded as a whole: all but these characters stay as they are. Made on
// the first call, which may come from any thread.
std::span<const CaseChange> upperFoldChanges();

// Appends the UTF-8 form of `name` with every character upper-folded. An unpaired surrogate
// becomes "?", as in platform::appendUtf8. Allocates nothing beyond the growth of `out`, so
// that the names of a whole index can be folded into one buffer.
void appendFoldedUtf8(std::string& out, std::u16string_view name);
// The same with every character lower-folded (foldLower), as the pattern matcher compares.
void appendLoweredUtf8(std::string& out, std::u16string_view name);

// The same for UTF-8 text; a byte that is not part of a valid character becomes U+FFFD.
std::string foldUtf8(std::string_view utf8);
// UTF-8 text with every character lower-folded (foldLower); invalid bytes become U+FFFD.
std::string lowerUtf8(std::string_view utf8);

}  // namespace bf
