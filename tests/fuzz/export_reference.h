#pragma once

// Plain forms of what the CSV and JSON lines of an exported entry hold, written for clarity
// rather than speed: the writers' fast paths are compared with them (the list tests and
// fuzz_export). Each decodes and walks the calendar its own way, sharing nothing with the
// writers.

#include <cstdint>
#include <string>
#include <string_view>

namespace bf::reference {

// The code point of the valid UTF-8 sequence at text[i] and its length, or length 0.
struct Utf8Sequence {
    char32_t value = 0;
    std::size_t length = 0;
};

inline Utf8Sequence utf8At(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        value = b & 0x07;
    } else {
        return {};
    }
    if (i + length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return {};
        value = value << 6 | (c & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return {value, length};
}

// `text` with each byte that is not part of valid UTF-8 as U+FFFD.
inline std::string validUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence s = utf8At(text, i);
        if (s.length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out += text.substr(i, s.length);
            i += s.length;
        }
    }
    return out;
}

inline std::string csvField(std::string_view text) {
    const std::string valid = validUtf8(text);
    bool quote = false;
    for (const char c : valid) quote = quote || c == '"' || c == ',' || c == '\r' || c == '\n';
    if (!quote) return valid;
    std::string out = "\"";
    for (const char c : valid) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

inline std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence s = utf8At(text, i);
        if (s.length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const char32_t c = s.value;
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += text.substr(i, s.length);
        }
        i += s.length;
    }
    return out + "\"";
}

inline bool leapYear(std::uint64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline std::string digits(std::uint64_t value, int count) {
    std::string text = std::to_string(value);
    return std::string(text.size() < static_cast<std::size_t>(count) ? count - text.size() : 0,
                       '0') +
           text;
}

// The ISO text of a FILETIME, the years and months counted off one by one from 1601; "" for
// 2^63 and above.
inline std::string isoTime(std::uint64_t time) {
    if (time >= (std::uint64_t{1} << 63)) return {};
    const std::uint64_t ticks = time % 10'000'000;
    const std::uint64_t seconds = time / 10'000'000;
    std::uint64_t days = seconds / 86'400;
    const std::uint64_t ofDay = seconds % 86'400;
    std::uint64_t year = 1601;
    // Whole 400-year cycles first (146,097 days each), so that the walk stays short.
    year += days / 146'097 * 400;
    days %= 146'097;
    while (days >= (leapYear(year) ? 366u : 365u)) days -= leapYear(year++) ? 366 : 365;
    const int monthDays[] = {31, leapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= static_cast<std::uint64_t>(monthDays[month])) days -= monthDays[month++];
    return digits(year, 4) + "-" + digits(static_cast<std::uint64_t>(month) + 1, 2) + "-" +
           digits(days + 1, 2) + "T" + digits(ofDay / 3600, 2) + ":" + digits(ofDay / 60 % 60, 2) +
           ":" + digits(ofDay % 60, 2) + "." + digits(ticks, 7) + "Z";
}

}  // namespace bf::reference
