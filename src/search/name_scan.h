#pragma once

// The scan for the names that hold a text, 32 bytes of the name buffer at a time, on
// processors that have AVX2. Besides the candidates (first and last byte of the text in place)
// each block yields its name ends (zero bytes), so the entry of a hit is counted from the
// block's zero bytes instead of being looked up in the starts of the names: the scan reads
// nothing but the names.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bf {

// Whether this processor runs listNamesHoldingWide (AVX2, POPCNT and BMI1).
bool wideNameScanAvailable();

// Lists in `out`, in table order, each entry whose name holds `text`, and answers how many:
// `names` holds whole names back to back, each ended by a zero byte, the first of them the
// name of entry `first`; `out` has room for an entry per name. `text` holds no zero byte.
// Only where wideNameScanAvailable() answers true.
std::size_t listNamesHoldingWide(std::string_view names, std::uint32_t first, std::string_view text,
                                 std::uint32_t* out);

// Room for the hits of one block of the scan, one per thread, kept between blocks.
std::vector<std::uint32_t>& nameScanHits();

}  // namespace bf
