#include "platform/cluster_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace bf::platform {
namespace {

constexpr std::size_t kPieceBytes = 4 * 1024 * 1024;

std::int64_t countOnes(std::span<const std::byte> bytes) {
    std::int64_t ones = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        ones += std::popcount(word);
    }
    for (; i < bytes.size(); ++i) ones += std::popcount(std::to_integer<unsigned>(bytes[i]));
    return ones;
}

}  // namespace

Result<std::int64_t> countFreeClusters(const ByteSource& source, const AttributeValue& bitmap,
                                       std::uint32_t clusterSize, std::int64_t totalClusters) {
    const std::int64_t dataBits = std::min(bitmap.dataSize, INT64_MAX / 8) * 8;
    const std::int64_t bits = std::clamp<std::int64_t>(dataBits, 0, totalClusters);
    const std::int64_t bytes = (bits + 7) / 8;
    // A boot sector may claim far more clusters than the source holds (a truncated image, or
    // a damaged or crafted one): a bitmap cannot be larger than the source it lies on, and is
    // never read past that, even where sparse runs would yield zeros.
    const std::int64_t stored = std::clamp<std::int64_t>(
        bitmap.initializedSize, 0,
        std::min<std::int64_t>(
            bytes, static_cast<std::int64_t>(std::min<std::uint64_t>(source.size(), INT64_MAX))));
    std::vector<std::byte> piece(
        static_cast<std::size_t>(std::min<std::int64_t>(stored, kPieceBytes)));
    std::int64_t ones = 0;
    std::byte last{0};
    for (std::int64_t at = 0; at < stored;) {
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(stored - at, kPieceBytes));
        const std::span<std::byte> out = std::span<std::byte>(piece).first(take);
        if (Status st = readThroughRuns(source, bitmap.runs, clusterSize,
                                        static_cast<std::uint64_t>(at), out);
            !st) {
            return st.error();
        }
        ones += countOnes(out);
        last = out.back();
        at += static_cast<std::int64_t>(take);
    }
    // The last byte may hold bits for clusters past the end of the volume.
    if (bits % 8 != 0 && stored == bytes) {
        const unsigned beyond = std::to_integer<unsigned>(last) & ~((1u << (bits % 8)) - 1);
        ones -= std::popcount(beyond);
    }
    return bits - ones;
}

}  // namespace bf::platform
