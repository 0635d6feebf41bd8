#pragma once

// Fetching through a device in the tests, and the check that walks every number down.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "platform/ntfs_device.h"

namespace bf::platform::testing {

struct Delivered {
    std::int64_t number = -1;
    std::uint32_t length = 0;
    std::vector<std::byte> bytes;  // what followed the 12-byte header
};

Result<Delivered> fetch(NtfsDevice& device, std::int64_t number, std::size_t room);

// Index of the first byte where the two differ, -1 when they are equal (keeps failures short).
std::ptrdiff_t firstDifference(std::span<const std::byte> a, std::span<const std::byte> b);

// The highest member of `inUse` at or below min(n, count - 1), or -1.
std::int64_t nearestInUse(const std::set<std::int64_t>& inUse, std::int64_t count, std::int64_t n);

// Asks for every number from past the end down to 0, as the scan does, and checks each
// answer's number against `inUse` and, unless `expected` is empty, its bytes against
// `expected(number)`. Use with ASSERT_NO_FATAL_FAILURE.
void checkEveryFetch(NtfsDevice& device, const std::set<std::int64_t>& inUse, std::int64_t count,
                     const std::function<std::vector<std::byte>(std::int64_t)>& expected);

}  // namespace bf::platform::testing
