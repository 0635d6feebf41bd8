#include "platform/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bf::platform {

void appendUtf8(std::string& out, std::u16string_view text) {
    // Most names and paths are ASCII: room for one byte a unit, filled eight units at a time
    // where the processor allows, until the first unit that is not ASCII; the rest, if any, is
    // encoded in full.
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* const at = out.data() + start;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) !=
            0xFFFF) {
            break;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < text.size() && text[i] < 0x80; ++i) at[i] = static_cast<char>(text[i]);
    if (i == text.size()) return;
    // A unit that is not ASCII: what follows it is encoded in full (a surrogate pair starts
    // there at the earliest).
    out.resize(start + i);
    appendMappedUtf8(out, text.substr(i), [](char32_t c) { return c; });
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf8(out, text);
    return out;
}

std::u16string utf16FromLittleEndian(std::span<const std::byte> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * i]) |
                                         std::to_integer<unsigned>(bytes[2 * i + 1]) << 8);
    }
    return units;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = decodeUtf8(text, pos);
        char16_t units[U16_MAX_LENGTH];
        std::size_t length = 0;
        // Does no bounds or validity check; the array holds a full surrogate pair, and decodeUtf8
        // returns only scalar values.
        U16_APPEND_UNSAFE(units, length, c);
        out.append(units, length);
    }
    return out;
}

std::u32string utf8ToCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decodeUtf8(text, pos));
    return out;
}

std::string codePointsToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) appendCodePoint(out, cp);
    return out;
}

std::u16string_view withUnpairedReplaced(std::u16string_view text, std::u16string& scratch) {
    std::size_t i = 0;
    std::size_t unpaired = text.size();
    while (i < text.size()) {
        const std::size_t at = i;
        // A real question mark decodes to the same value as a lone surrogate, so the source unit
        // has to tell them apart.
        if (decodeUtf16(text, i) == kUnpairedSurrogate && text[at] != u'?') {
            unpaired = at;
            break;
        }
    }
    if (unpaired == text.size()) return text;
    scratch.assign(text.substr(0, unpaired));
    for (i = unpaired; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = decodeUtf16(text, i);
        if (c == kUnpairedSurrogate) {
            scratch.push_back(u'?');
        } else {
            scratch.append(text.substr(at, i - at));
        }
    }
    // This view points into scratch, so it lasts only until scratch is changed or destroyed.
    return scratch;
}

}  // namespace bf::platform
