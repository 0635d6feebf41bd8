#pragma once

// The fuzz targets: one function per entry point of the program that takes outside bytes.
// Each takes any bytes, never fails for bad input (the program must answer it with an error
// or a result) and aborts only when a property of the program is broken (fuzz_check.h). Each
// answers how much the input got through: the entries of the indexes built, or the hits of
// the searches, so that the replay test can tell that a valid seed is read as valid.
// libFuzzer calls one of them from libfuzzer_entry.cpp; the replay test calls every one on
// the seeds and on the committed crashing inputs in regressions/<target>/.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace bf::fuzz {

using Bytes = std::span<const std::uint8_t>;

std::size_t fuzzVolume(Bytes data);      // a volume image: scan, paths, cache file, orders
std::size_t fuzzBareMft(Bytes data);     // the same for a bare $MFT file
std::size_t fuzzPartitions(Bytes data);  // a whole disk: its partition table, each NTFS partition
std::size_t fuzzCache(Bytes data);       // a cache file (or its inflated body): load, orders, save
std::size_t fuzzOrders(Bytes data);      // the orders file beside a cache file (or its values)
std::size_t fuzzTable(Bytes data);       // the table file beside a cache file (or its values)
std::size_t fuzzQuery(Bytes data);       // find and exclude texts against names, the search walk
std::size_t fuzzPattern(Bytes data);     // a pattern against names, the search walk
std::size_t fuzzFolder(Bytes data);      // folder entries against paths, the search walk
std::size_t fuzzContent(Bytes data);     // a volume image: every stream of every file read whole
std::size_t fuzzForensic(Bytes data);    // a volume image: every record, deleted entries, streams
std::size_t fuzzCompressionUnit(Bytes data);  // one compression unit's clusters; an XPRESS chunk
std::size_t fuzzUdisksObjects(Bytes data);    // udisks2's list of objects, as an answer on the bus
std::size_t fuzzExport(Bytes data);  // names and times as CSV rows and JSON lines, read back

struct Target {
    std::string_view name;  // as the libFuzzer binary, the seed and regression folders name it
    std::size_t (*run)(Bytes);
    bool builds = false;  // answers the entries of an index: every valid seed gives some
};

inline constexpr Target kTargets[] = {
    {"fuzz_volume", fuzzVolume, true},
    {"fuzz_bare_mft", fuzzBareMft, true},
    {"fuzz_partitions", fuzzPartitions, true},
    {"fuzz_cache", fuzzCache, true},
    {"fuzz_orders", fuzzOrders, true},
    {"fuzz_table", fuzzTable, true},
    {"fuzz_query", fuzzQuery},
    {"fuzz_pattern", fuzzPattern},
    {"fuzz_export", fuzzExport},
    {"fuzz_folder", fuzzFolder},
    {"fuzz_content", fuzzContent},
    {"fuzz_forensic", fuzzForensic, true},
    {"fuzz_compression_unit", fuzzCompressionUnit},
    {"fuzz_udisks_objects", fuzzUdisksObjects},
};

}  // namespace bf::fuzz
