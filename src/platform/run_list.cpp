#include "platform/run_list.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bf::platform {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A little-endian integer of `size` bytes (1..8), sign-extended when `isSigned`.
std::int64_t readPacked(std::span<const std::byte> bytes, std::size_t size, bool isSigned) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::to_integer<std::uint64_t>(bytes[i]) << (8 * i);
    }
    if (isSigned && size < 8 && (value >> (8 * size - 1)) != 0) {
        value |= ~std::uint64_t{0} << (8 * size);
    }
    return static_cast<std::int64_t>(value);
}

// One mapping pair: a header byte (low nibble: size of the length field, high nibble: size of
// the offset field), the run length, and the LCN as a signed offset from the previous run's.
// A pair without offset field is a sparse run.
struct Pair {
    std::int64_t length = 0;
    std::int64_t lcnDelta = 0;
    bool sparse = false;
    std::size_t size = 0;  // bytes the pair takes, header included
};

bool decodePair(std::span<const std::byte> bytes, Pair& pair) {
    const auto header = std::to_integer<unsigned>(bytes[0]);
    const std::size_t lengthSize = header & 0x0F;
    const std::size_t offsetSize = header >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) return false;
    if (1 + lengthSize + offsetSize > bytes.size()) return false;
    pair.length = readPacked(bytes.subspan(1), lengthSize, true);
    pair.sparse = offsetSize == 0;
    pair.lcnDelta = pair.sparse ? 0 : readPacked(bytes.subspan(1 + lengthSize), offsetSize, true);
    pair.size = 1 + lengthSize + offsetSize;
    return pair.length > 0;
}

}  // namespace

RunLimits runLimitsFor(std::int64_t clusterCount, std::uint32_t clusterSize) {
    const std::int64_t limit = kInt64Max / std::max<std::uint32_t>(clusterSize, 1);
    return RunLimits{std::min(clusterCount, limit), limit};
}

bool RunList::appendPiece(std::span<const std::byte> mappingPairs, std::int64_t lowestVcn,
                          std::int64_t highestVcn, const RunLimits& limits) {
    if (lowestVcn != m_endVcn) return false;
    std::vector<Run> added;
    std::int64_t vcn = lowestVcn;
    std::int64_t lcn = 0;  // each piece's offsets start again from cluster 0
    std::size_t at = 0;
    while (at < mappingPairs.size() && mappingPairs[at] != std::byte{0}) {
        Pair pair;
        if (!decodePair(mappingPairs.subspan(at), pair)) return false;
        if (pair.length > limits.vcnLimit - vcn) return false;
        if (!pair.sparse) {
            if (__builtin_add_overflow(lcn, pair.lcnDelta, &lcn)) return false;
            if (lcn < 0 || lcn > limits.clusterCount - pair.length) return false;
        }
        added.push_back(Run{vcn, pair.sparse ? kSparseLcn : lcn, pair.length});
        vcn += pair.length;
        at += pair.size;
    }
    // Pairs that stop short leave part of the piece unmapped: damaged. Pairs that run on past
    // the highest VCN (a $MFT copied out of a volume by a tool that shrank its sizes) map
    // clusters that hold none of the data, and are cut off there.
    if (highestVcn < lowestVcn - 1 || highestVcn >= vcn) return false;
    const std::int64_t end = highestVcn + 1;
    while (!added.empty() && added.back().vcn >= end) added.pop_back();
    if (!added.empty()) added.back().length = end - added.back().vcn;
    m_runs.insert(m_runs.end(), added.begin(), added.end());
    m_endVcn = end;
    return true;
}

bool RunList::appendRun(std::int64_t lcn, std::int64_t length, const RunLimits& limits) {
    if (length <= 0 || length > limits.vcnLimit - m_endVcn) return false;
    if (lcn != kSparseLcn && (lcn < 0 || lcn > limits.clusterCount - length)) return false;
    m_runs.push_back(Run{m_endVcn, lcn, length});
    m_endVcn += length;
    return true;
}

const Run* RunList::find(std::int64_t vcn) const {
    if (vcn < 0 || vcn >= m_endVcn) return nullptr;
    // The last run whose first VCN is not above `vcn`; runs are contiguous, so it holds it.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), vcn,
                               [](std::int64_t v, const Run& run) { return v < run.vcn; });
    return &*std::prev(it);
}

Status readThroughRuns(const ByteSource& source, const RunList& runs, std::uint32_t clusterSize,
                       std::uint64_t offset, std::span<std::byte> out) {
    const std::uint64_t cluster = clusterSize;
    while (!out.empty()) {
        const Run* run = cluster == 0 ? nullptr
                                      : runs.find(static_cast<std::int64_t>(
                                            std::min<std::uint64_t>(offset / cluster, kInt64Max)));
        if (run == nullptr) {
            return Error{kCorrupt,
                         "the data of an attribute in " + source.name() + " reaches past its runs"};
        }
        // Limits keep (vcn + length) * cluster inside int64, see RunList::appendPiece.
        const std::uint64_t runStart = static_cast<std::uint64_t>(run->vcn) * cluster;
        const std::uint64_t runEnd = static_cast<std::uint64_t>(run->vcn + run->length) * cluster;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), runEnd - offset));
        if (run->lcn == kSparseLcn) {
            std::memset(out.data(), 0, take);
        } else {
            const std::uint64_t at =
                static_cast<std::uint64_t>(run->lcn) * cluster + (offset - runStart);
            if (Status st = source.readAt(at, out.first(take)); !st) return st;
        }
        out = out.subspan(take);
        offset += take;
    }
    return {};
}

void willReadThroughRuns(const ByteSource& source, const RunList& runs, std::uint32_t clusterSize,
                         std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t cluster = clusterSize;
    while (length > 0 && cluster != 0) {
        const Run* run = runs.find(
            static_cast<std::int64_t>(std::min<std::uint64_t>(offset / cluster, kInt64Max)));
        if (run == nullptr) return;
        const std::uint64_t runStart = static_cast<std::uint64_t>(run->vcn) * cluster;
        const std::uint64_t runEnd = static_cast<std::uint64_t>(run->vcn + run->length) * cluster;
        const std::uint64_t take = std::min(length, runEnd - offset);
        if (run->lcn != kSparseLcn)
            source.willRead(static_cast<std::uint64_t>(run->lcn) * cluster + (offset - runStart),
                            take);
        length -= take;
        offset += take;
    }
}

}  // namespace bf::platform
