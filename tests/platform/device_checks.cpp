/*
 * Fetches records from a device and checks, number by number, which record it hands back. The walk
 * predicts each answer from the set of numbers in use, fetches through the device, then compares
 * the number, the length and, when wanted, the bytes. It stops at the first mismatch through a
 * fatal assertion.
 */
#include "device_checks.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "synthetic_volume.h"

namespace bf::platform::testing {

Result<Delivered> fetch(NtfsDevice& device, std::int64_t number, std::size_t room) {
    std::vector<std::byte> out(kFileRecordHeaderSize + room);
    if (Status st = device.fileRecord(number, out); !st) return st.error();
    Delivered d;
    d.number = static_cast<std::int64_t>(getLe(out, 0, 8));
    d.length = static_cast<std::uint32_t>(getLe(out, 8, 4));
    // The rest of the buffer is kept whole, whatever length the header names, so callers check
    // length and bytes separately.
    d.bytes.assign(out.begin() + kFileRecordHeaderSize, out.end());
    return d;
}

std::ptrdiff_t firstDifference(std::span<const std::byte> a, std::span<const std::byte> b) {
    // Unequal sizes answer with the shorter size before a byte is compared: 3 and 5 give 3.
    if (a.size() != b.size()) return static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()));
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : mismatch.first - a.begin();
}

std::int64_t nearestInUse(const std::set<std::int64_t>& inUse, std::int64_t count, std::int64_t n) {
    // With {0, 5, 9}, count 8 and n 9 the limit is 7; the first member above it is 9, and the one
    // before that is 5.
    auto it = inUse.upper_bound(std::min(n, count - 1));
    return it == inUse.begin() ? -1 : *std::prev(it);
}

void checkEveryFetch(NtfsDevice& device, const std::set<std::int64_t>& inUse, std::int64_t count,
                     const std::function<std::vector<std::byte>(std::int64_t)>& expected) {
    const std::uint32_t rs = device.recordSize();
    for (std::int64_t n = count + 2; n >= 0; --n) {
        const std::int64_t number = nearestInUse(inUse, count, n);
        Result<Delivered> got = fetch(device, n, rs);
        ASSERT_TRUE(got.ok()) << "record " << n << ": " << got.error().message;
        ASSERT_EQ(got->number, number) << "asked for " << n;
        ASSERT_EQ(got->length, rs);
        if (expected) {
            ASSERT_EQ(firstDifference(got->bytes, expected(number)), -1) << "record " << number;
        }
    }
}

}  // namespace bf::platform::testing
