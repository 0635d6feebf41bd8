#pragma once

// The free clusters of a volume, counted from $Bitmap (one bit per cluster, set when in use).
// $Bitmap of a 2 TB volume with 4 KiB clusters holds 64 MiB, so it is read in large pieces and
// counted a word at a time.

#include <cstdint>

#include "platform/attribute_gather.h"
#include "platform/byte_source.h"
#include "platform/result.h"

namespace bf::platform {

// Zero bits among the first `totalClusters` bits of $Bitmap's data. Bits past its data size
// describe no cluster and are not counted as free; bytes past its initialized size read as zeros.
Result<std::int64_t> countFreeClusters(const ByteSource& source, const AttributeValue& bitmap,
                                       std::uint32_t clusterSize, std::int64_t totalClusters);

}  // namespace bf::platform
