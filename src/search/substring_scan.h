#pragma once

// Finding one text in a long buffer of names: the search runs it over every folded name of an
// index on every keystroke, so it compares sixteen positions at a time. A position is a
// candidate when both the first and the last byte of the needle match there; only candidates
// are compared in full. That is the filter that makes a scan of 20 MB of names take a few
// milliseconds.

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bf {

// Calls found(position) for occurrences of `needle` in `text`, from left to right. found
// answers the position at which to look on (at least position + 1), so the caller can skip
// the rest of a name once it holds the needle. An empty needle occurs nowhere.
template <typename Found>
void forEachOccurrence(std::string_view text, std::string_view needle, Found&& found) {
    const std::size_t n = text.size();
    const std::size_t k = needle.size();
    if (k == 0 || k > n) return;
    const char* s = text.data();
    const char* middle = needle.data() + 1;
    const std::size_t middleLength = k >= 2 ? k - 2 : 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    while (i + (k - 1) + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        std::size_t next = i + 16;
        while (mask != 0) {
            const std::size_t position = i + static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            // A needle of one or two bytes is whole once its ends match; a call to compare
            // nothing would cost more than the rest of the scan.
            if (middleLength != 0 && std::memcmp(s + position + 1, middle, middleLength) != 0)
                continue;
            const std::size_t resume = found(position);
            if (resume >= i + 16) {
                next = resume;
                break;
            }
            // Drop the candidates before the resume point within this block.
            mask &= ~((1u << (resume - i)) - 1u);
        }
        i = next;
    }
#endif
    while (i + k <= n) {
        const void* hit = memmem(s + i, n - i, needle.data(), k);
        if (!hit) return;
        i = found(static_cast<std::size_t>(static_cast<const char*>(hit) - s));
    }
}

}  // namespace bf
