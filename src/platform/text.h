#pragma once

// The one UTF codec of the program, between the UTF-16 of NTFS names and the UTF-8 that stands
// for the "system code page" on Linux (and in which every text is shown, matched and written).
// Two rules make every conversion total, so a name converts the same way wherever it is
// converted and no conversion ever fails:
// - a UTF-16 unit that is half of a surrogate pair without its other half (NTFS names may hold
//   one) becomes "?";
// - a UTF-8 byte that does not start a complete, shortest-form sequence of a character is one
//   character of its own, U+FFFD, and the next character starts at the byte after it. Unlike
//   ICU's U8_NEXT, which takes the longest broken prefix as one character, this counts one per
//   stray byte, so "the n-th character" of a broken text means the same to every matcher.
// A U+FFFD written in a name is an ordinary character both ways.
//
// The character-at-a-time functions are inline: the search decodes and encodes names per
// keystroke, and a call per character would show.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace bf::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr char32_t kUnpairedSurrogate = U'?';

// Decodes the character at byte `pos` of `text` (pos < text.size()) and moves `pos` past it.
inline char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (bytes[pos] < 0x80) return bytes[pos++];
    const std::size_t start = pos;
    UChar32 c = 0;
    U8_NEXT(bytes, pos, text.size(), c);
    if (c >= 0) return static_cast<char32_t>(c);
    pos = start + 1;
    return kReplacementCharacter;
}

// Reads the character at unit `i` of `text` (i < text.size()) and moves `i` past it.
inline char32_t decodeUtf16(std::u16string_view text, std::size_t& i) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, text.size(), c);
    return U_IS_SURROGATE(c) ? kUnpairedSurrogate : static_cast<char32_t>(c);
}

// Writes the UTF-8 form of `cp` (a Unicode scalar value) to `out`; returns the bytes written
// (at most four).
inline std::size_t encodeUtf8(char* out, char32_t cp) {
    std::size_t length = 0;
    U8_APPEND_UNSAFE(out, length, cp);
    return length;
}

inline void appendCodePoint(std::string& out, char32_t cp) {
    char bytes[U8_MAX_LENGTH];
    out.append(bytes, encodeUtf8(bytes, cp));
}

// Appends the UTF-8 form of `text` with every character passed through `map` (a Unicode
// scalar value to another; an unpaired surrogate reaches it as "?"). Allocates nothing beyond
// the growth of `out`, so that the names of a whole index can go into one buffer.
template <typename Map>
void appendMappedUtf8(std::string& out, std::u16string_view text, Map map) {
    // Room for the worst case (four bytes per unit), written through a pointer and cut back at
    // the end; std::string grows its capacity geometrically, so a buffer that collects many
    // names still grows in amortised constant time.
    const std::size_t start = out.size();
    out.resize(start + 4 * text.size());
    char* const begin = out.data() + start;
    char* at = begin;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < 0x80) {
            const char32_t c = map(char32_t{text[i++]});
            if (c < 0x80) {
                *at++ = static_cast<char>(c);
                continue;
            }
            at += encodeUtf8(at, c);
            continue;
        }
        at += encodeUtf8(at, map(decodeUtf16(text, i)));
    }
    out.resize(start + static_cast<std::size_t>(at - begin));
}

// Appends the UTF-8 form of `text` to `out` (no allocation beyond out's growth).
void appendUtf8(std::string& out, std::u16string_view text);
std::string toUtf8(std::u16string_view text);

// The UTF-16 units of little-endian bytes as NTFS stores names (an odd last byte is dropped).
std::u16string utf16FromLittleEndian(std::span<const std::byte> bytes);

// UTF-8 to UTF-16.
std::u16string toUtf16(std::string_view text);

// The byte position just after the first `count` characters of `text` (text.size() when it
// has fewer).
inline std::size_t skipUtf8Chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (; count > 0 && pos < text.size(); --count) decodeUtf8(text, pos);
    return pos;
}

inline std::size_t countUtf8Chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) decodeUtf8(text, pos);
    return count;
}

// Every character of `text`, decoded, and back.
std::u32string utf8ToCodePoints(std::string_view text);
std::string codePointsToUtf8(std::u32string_view text);

// `text` as it reads back from its UTF-8 form: unchanged (and not copied) unless it holds an
// unpaired surrogate, which becomes "?" in `scratch`.
std::u16string_view withUnpairedReplaced(std::u16string_view text, std::u16string& scratch);

}  // namespace bf::platform
