#pragma once

// Raw $MFT records by number, read through $MFT's runs a chunk at a time. Chunks lie on a fixed
// grid (chunk k holds records [k * n, (k + 1) * n)); a chunk may span several runs, and sparse
// runs read as zeros. The buffer is reused from chunk to chunk and keeps the bytes as they lie
// on disk: fixups are applied by whoever copies a record out. A scan walking down the numbers
// reads each chunk once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/byte_source.h"
#include "platform/result.h"
#include "platform/run_list.h"

namespace bf::platform {

class MftRecordReader {
public:
    static constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;

    // `runs` map $MFT's data in clusters of `clusterSize`; a bare $MFT file is one run of
    // clusters of one record each. `recordCount` records lie inside the runs.
    MftRecordReader(std::shared_ptr<const ByteSource> source, RunList runs,
                    std::uint32_t clusterSize, std::uint32_t recordSize, std::int64_t recordCount,
                    std::size_t chunkBytes = kChunkBytes);

    std::int64_t recordCount() const { return m_recordCount; }
    std::uint32_t recordSize() const { return m_recordSize; }
    const RunList& runs() const { return m_runs; }
    const ByteSource& source() const { return *m_source; }

    // The bytes of record `number` in [0, recordCount()), valid until the next call. When its
    // chunk cannot be read (a truncated image), the record alone is read instead.
    Result<std::span<const std::byte>> raw(std::int64_t number);

    // Record `number` read on its own, past the chunk buffer: for the few lookups made while a
    // device is opened, which would otherwise read and fill a whole chunk each time.
    Result<std::vector<std::byte>> single(std::int64_t number) const;

private:
    Status load(std::int64_t first, std::int64_t count);

    std::shared_ptr<const ByteSource> m_source;
    RunList m_runs;
    std::uint32_t m_clusterSize;
    std::uint32_t m_recordSize;
    std::int64_t m_recordCount;
    std::int64_t m_recordsPerChunk;
    std::vector<std::byte> m_buffer;  // holds records [m_first, m_first + m_held)
    std::int64_t m_first = 0;
    std::int64_t m_held = 0;
    std::int64_t m_failedChunk = -1;  // a chunk that could not be read whole
};

}  // namespace bf::platform
