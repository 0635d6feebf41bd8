#pragma once

// The runs of a non-resident attribute: which clusters of the volume hold which virtual
// clusters of the attribute. Decoded from the attribute's mapping pairs, piece by piece when
// the attribute is spread over several records, and read through.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/byte_source.h"
#include "platform/result.h"

namespace bf::platform {

inline constexpr std::int64_t kSparseLcn = -1;

struct Run {
    std::int64_t vcn = 0;     // first virtual cluster of the run within the attribute
    std::int64_t lcn = 0;     // first cluster on the volume, or kSparseLcn: no clusters, zeros
    std::int64_t length = 0;  // clusters, > 0
};

// What a run may reach. Both bounds keep cluster * cluster size inside int64.
struct RunLimits {
    std::int64_t clusterCount = 0;  // LCNs lie in [0, clusterCount)
    std::int64_t vcnLimit = 0;      // VCNs lie in [0, vcnLimit)
};
RunLimits runLimitsFor(std::int64_t clusterCount, std::uint32_t clusterSize);

// Invariant: the runs are contiguous from VCN 0 and each is at least one cluster long.
class RunList {
public:
    // Appends the runs of one piece of the attribute, whose mapping pairs cover
    // [lowestVcn, highestVcn]; runs past highestVcn are cut off. False (and the list unchanged)
    // when the piece does not start where the list ends, the pairs are malformed or map less
    // than the piece, or a run leaves the limits.
    bool appendPiece(std::span<const std::byte> mappingPairs, std::int64_t lowestVcn,
                     std::int64_t highestVcn, const RunLimits& limits);

    // Appends one run of `length` clusters at `lcn` (or kSparseLcn); false when it leaves the
    // limits or is empty.
    bool appendRun(std::int64_t lcn, std::int64_t length, const RunLimits& limits);

    const std::vector<Run>& runs() const { return m_runs; }
    std::int64_t endVcn() const { return m_endVcn; }
    // The run holding `vcn`, or nullptr beyond the end.
    const Run* find(std::int64_t vcn) const;

private:
    std::vector<Run> m_runs;
    std::int64_t m_endVcn = 0;
};

// Tells `source` that [offset, offset + length) of the attribute's data is read soon
// (ByteSource::willRead), run by run; what lies past the runs or in sparse runs is left out.
void willReadThroughRuns(const ByteSource& source, const RunList& runs, std::uint32_t clusterSize,
                         std::uint64_t offset, std::uint64_t length);

// Reads out.size() bytes at `offset` of the attribute's data through its runs; sparse runs read
// as zeros. Fails with kCorrupt when the range reaches past the runs.
Status readThroughRuns(const ByteSource& source, const RunList& runs, std::uint32_t clusterSize,
                       std::uint64_t offset, std::span<std::byte> out);

}  // namespace bf::platform
