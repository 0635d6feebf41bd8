#pragma once

// One attribute of a file, gathered from every record that holds a piece of it. A base record
// whose attributes do not fit carries an $ATTRIBUTE_LIST naming, for each attribute piece, the
// record that holds it and the first VCN it maps; the pieces of a non-resident attribute are
// joined in VCN order into one run list. $MFT itself is gathered this way: its extension
// records lie in clusters that the pieces found so far already map.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/run_list.h"

namespace bf::platform {

struct AttributeValue {
    bool resident = false;
    std::vector<std::byte> value;    // resident only
    std::int64_t allocatedSize = 0;  // non-resident only, from the piece at VCN 0
    std::int64_t dataSize = 0;
    std::int64_t initializedSize = 0;
    std::uint16_t flags = 0;           // the attribute flags (compressed, encrypted, sparse)
    std::uint8_t compressionUnit = 0;  // non-resident only: log2 of clusters per unit
    RunList runs;
};

struct GatherAccess {
    // Loads record `number` with its fixups applied. `known` holds the runs of the attribute
    // gathered so far, which is what locates $MFT's own extension records.
    std::function<Result<std::vector<std::byte>>(std::int64_t number, const RunList& known)>
        loadRecord;
    // Reads a non-resident $ATTRIBUTE_LIST; empty when there is no volume to read it from.
    std::function<Status(const RunList& runs, std::uint64_t offset, std::span<std::byte> out)>
        readStream;
    RunLimits limits;
};

// The attribute `type` named `name` (UTF-16 units compared exactly as stored; empty: the
// unnamed one) of base record `baseNumber` (fixups applied). Nothing when the file has no such
// attribute; kCorrupt when its pieces or the attribute list are damaged.
Result<std::optional<AttributeValue>> gatherAttribute(std::span<const std::byte> baseRecord,
                                                      std::int64_t baseNumber, std::uint32_t type,
                                                      const GatherAccess& access,
                                                      std::u16string_view name = {});

// The name of an attribute (its bytes, header included), or nothing when it does not lie
// inside them. Empty for an unnamed attribute.
std::optional<std::u16string> attributeName(std::span<const std::byte> attribute);

}  // namespace bf::platform
