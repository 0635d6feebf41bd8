#pragma once

// Walking UTF-8 text one character (code point) at a time, as the matchers count characters.
//
// The rules for a broken byte sequence are those of platform::toUtf16: a byte that does not
// start a complete, shortest-form sequence of a character is one character of its own, U+FFFD.
// Every matcher and the case folding decode with these helpers, so "the n-th character" means
// the same thing everywhere, also for text that is not valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bf::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at byte `pos` of `text` (pos < text.size()) and moves `pos` past it.
inline char32_t decode(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<std::uint8_t>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const int extra = (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    if (extra < 0 || pos + static_cast<std::size_t>(extra) >= text.size()) {
        ++pos;
        return kReplacement;
    }
    char32_t cp = extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<std::uint8_t>(text[pos + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The byte position just after the first `count` characters of `text` (text.size() when it
// has fewer).
inline std::size_t skipChars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (; count > 0 && pos < text.size(); --count) {
        if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
            ++pos;
        } else {
            decode(text, pos);
        }
    }
    return pos;
}

inline std::size_t countChars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
            ++pos;
        } else {
            decode(text, pos);
        }
    }
    return count;
}

// Writes the UTF-8 form of `cp` (a Unicode scalar value) to `out`; returns the bytes written.
inline std::size_t encode(char* out, char32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, encode(bytes, cp));
}

// Every character of `text`, decoded.
inline std::u32string toCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode(text, pos));
    return out;
}

inline std::string fromCodePoints(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) append(out, cp);
    return out;
}

}  // namespace bf::utf8
