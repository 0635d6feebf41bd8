// The digits of the long listings against std::to_chars: every length, the edges of each
// eight-digit group, both ends of both types, and many numbers drawn at random.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "platform/decimal_text.h"

namespace bf::platform {
namespace {

template <typename T>
void expectLikeToChars(T value) {
    char expected[24];
    const char* expectedEnd = std::to_chars(expected, expected + sizeof expected, value).ptr;
    // Room for what putDecimal may write, filled with a byte no digit is, and one more after
    // it that must stay as it was.
    char got[22];
    std::memset(got, '#', sizeof got);
    const char* end = putDecimal(got, value);
    ASSERT_EQ(std::string_view(got, static_cast<std::size_t>(end - got)),
              std::string_view(expected, static_cast<std::size_t>(expectedEnd - expected)))
        << value;
    ASSERT_EQ(got[21], '#') << value;
}

std::vector<std::uint64_t> edges() {
    std::vector<std::uint64_t> values = {0,
                                         1,
                                         9,
                                         std::numeric_limits<std::uint64_t>::max(),
                                         std::numeric_limits<std::uint64_t>::max() - 1,
                                         std::uint64_t{1} << 63,
                                         (std::uint64_t{1} << 63) - 1,
                                         134432888918745778ULL,
                                         99999999,
                                         100000000,
                                         9999999999999999ULL,
                                         10000000000000000ULL};
    for (std::uint64_t power = 10; power <= 10000000000000000000ULL; power *= 10) {
        values.insert(values.end(), {power - 1, power, power + 1, 2 * power - 1, 5 * power});
        if (power > std::numeric_limits<std::uint64_t>::max() / 10) break;
    }
    return values;
}

TEST(DecimalText, UnsignedLikeToChars) {
    for (std::uint64_t v : edges()) expectLikeToChars(v);
    for (std::uint64_t v = 0; v < 200000; ++v) expectLikeToChars(v);
    std::mt19937_64 random(20270101);
    for (int i = 0; i < 200000; ++i) {
        // Every length equally often: a random number shifted down by a random amount.
        expectLikeToChars(random() >> (random() % 64));
    }
}

TEST(DecimalText, SignedLikeToChars) {
    for (std::uint64_t v : edges()) {
        const auto s = static_cast<std::int64_t>(v);
        expectLikeToChars(s);
        if (s != std::numeric_limits<std::int64_t>::min()) expectLikeToChars(-s);
    }
    expectLikeToChars(std::numeric_limits<std::int64_t>::min());
    expectLikeToChars(std::numeric_limits<std::int64_t>::max());
    for (std::int64_t v = -100000; v < 100000; ++v) expectLikeToChars(v);
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        expectLikeToChars(static_cast<std::int64_t>(random()) >> (random() % 64));
    }
}

}  // namespace
}  // namespace bf::platform
