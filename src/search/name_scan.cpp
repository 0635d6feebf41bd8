/*
 * Finds the names in a zero-terminated name buffer that hold a text, comparing 32 positions at
 * once and finishing the tail byte by byte. Entry numbers come from counting zero bytes along the
 * way, so both loops share one running entry and one last-listed mark. Callers ask for processor
 * support first, then pass an output array, for which the per-thread vector can serve. Builds for
 * other targets report no support.
 */
#include "search/name_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BF_WIDE_NAME_SCAN 1
#include <immintrin.h>
#endif

namespace bf {

// The reference stays valid for the life of the thread, but the next scan on that thread
// overwrites the contents.
std::vector<std::uint32_t>& nameScanHits() {
    thread_local std::vector<std::uint32_t> hits;
    return hits;
}

#if defined(BF_WIDE_NAME_SCAN)

bool wideNameScanAvailable() {
    // Initialised once, even when threads race here; later calls only read the stored answer.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
               __builtin_cpu_supports("bmi");
    }();
    return available;
}

namespace {

// Whether the `length` bytes at a and b are equal; inline, so that the scan calls nothing and
// keeps its vectors in registers.
inline bool sameBytes(const char* a, const char* b, std::size_t length) {
    for (std::size_t j = 0; j < length; ++j) {
        if (a[j] != b[j]) return false;
    }
    return true;
}

}  // namespace

// The attribute permits these instructions in this function alone, so calling it on a processor
// without them would fault.
__attribute__((target("avx2,popcnt,bmi"))) std::size_t listNamesHoldingWide(std::string_view names,
                                                                            std::uint32_t first,
                                                                            std::string_view text,
                                                                            std::uint32_t* out) {
    const std::size_t n = names.size();
    const std::size_t k = text.size();
    // An empty text has no first or last byte to load, and k - 1 would wrap.
    if (k == 0 || k > n) return 0;
    const char* s = names.data();
    const char* middle = text.data() + 1;
    const std::size_t middleLength = k >= 2 ? k - 2 : 0;
    const __m256i front = _mm256_set1_epi8(text.front());
    const __m256i back = _mm256_set1_epi8(text.back());
    const __m256i zero = _mm256_setzero_si256();
    std::size_t listed = 0;
    // The last entry listed: a later candidate in its name is passed over. No entry is ~0.
    std::uint64_t lastListed = ~std::uint64_t{0};
    std::uint32_t entry = first;  // the entry of the byte at i
    std::size_t i = 0;
    // The blocks: a block without a candidate only counts its name ends.
    if (n >= k - 1 + 32) {
        // The last start at which both loads stay inside the buffer: with n = 40 and k = 5 it is
        // 4, so one block runs and the tail resumes at 32.
        const std::size_t blocksEnd = n - (k - 1) - 32;
        for (; i <= blocksEnd; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
            const auto ends =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
            auto candidates = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(a, front), _mm256_cmpeq_epi8(b, back))));
            while (candidates != 0) [[unlikely]] {
                    const auto bit = static_cast<unsigned>(__builtin_ctz(candidates));
                    // Drops the lowest candidate before the checks, so that the continue below
                    // still makes progress.
                    candidates &= candidates - 1;
                    // Keeps the name ends before the candidate: with ends at bits 3 and 9 and a
                    // candidate at bit 12, two remain and the hit belongs to entry + 2.
                    const std::uint32_t before = ends & ((std::uint32_t{1} << bit) - 1u);
                    const std::uint32_t at =
                        entry + static_cast<std::uint32_t>(__builtin_popcount(before));
                    if (at == lastListed || !sameBytes(s + i + bit + 1, middle, middleLength)) {
                        continue;
                    }
                    out[listed++] = at;
                    lastListed = at;
                }
            // Advanced only after the candidates, whose numbers count from the block's start.
            entry += static_cast<std::uint32_t>(__builtin_popcount(ends));
        }
    }
    // The last bytes one by one.
    for (; i + k <= n; ++i) {
        if (s[i] == '\0') {
            ++entry;
        } else if (entry != lastListed && s[i] == text.front() &&
                   sameBytes(s + i, text.data(), k)) {
            out[listed++] = entry;
            lastListed = entry;
        }
    }
    return listed;
}

#else

bool wideNameScanAvailable() {
    return false;
}

std::size_t listNamesHoldingWide(std::string_view, std::uint32_t, std::string_view,
                                 std::uint32_t*) {
    // Means nothing was scanned, not that no name matches.
    return 0;
}

#endif

}  // namespace bf
