#pragma once

// Raw $MFT records by number, read through $MFT's runs a chunk at a time. Chunks lie on a fixed
// grid (chunk k holds records [k * n, (k + 1) * n)); a chunk may span several runs, and sparse
// runs read as zeros. The buffer is reused from chunk to chunk and keeps the bytes as they lie
// on disk: fixups are applied by whoever copies a record out. A scan walking down the numbers
// reads each chunk once.
//
// A scan also looks aside: an extension record sends it to its base record, a base record's
// attribute list to its extension records, usually in a chunk far from the one being walked.
// Such a record is read on its own into a second, one-record buffer, so that the chunk being
// walked stays where it is; otherwise every folder with extension records would cost two
// chunk reads. A chunk is loaded only when a walk reaches it: nothing is held yet, the record
// lies just past the end of the held chunk that the walk moves towards (either end before the
// walk has moved), or the request before this one fell into the same chunk at or above this
// record (a walk down that jumped over free records). A lookup aside goes to a base record and
// from there up to its extension records, and so does not load a chunk.
//
// Once a chunk is loaded, the chunks the walk reaches next are read on helper threads into
// buffers of their own (BackgroundRead) while the records of this one are decoded, where the
// source allows reads from several threads; a buffer changes places with the reader's when the
// walk gets there. Chunk k is always read by helper k % kReadAhead, so that the helpers take
// the chunks in turn. Else the source is only told that the next chunk is read soon.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/background_read.h"
#include "platform/byte_source.h"
#include "platform/result.h"
#include "platform/run_list.h"

namespace bf::platform {

class MftRecordReader {
public:
    // Small enough that a chunk read ahead is mostly still in the processor's cache when the
    // walk gets to it.
    static constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;
    // Chunks read ahead of the walk at once. One copy from the page cache on one thread is
    // slower than the decoding of what it copied.
    static constexpr int kReadAhead = 2;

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

    // The same bytes as raw(number), looked at without counting as a request of the walk: a
    // record read aside stays aside, so that asking for it again next (to deliver it after its
    // header was looked at) does not take the walk there.
    Result<std::span<const std::byte>> look(std::int64_t number);

    // Record `number` read on its own, past the chunk buffer: for the few lookups made while a
    // device is opened, which would otherwise read and fill a whole chunk each time.
    Result<std::vector<std::byte>> single(std::int64_t number) const;

private:
    Status load(std::int64_t first, std::int64_t count);
    // Has the chunks after `chunk`, the one just loaded, read meanwhile along the walk.
    void readAhead(std::int64_t chunk);
    // Has the processor fetch the held record a few steps after `number` along the walk.
    void prefetchAhead(std::int64_t number) const;
    // Whether a request for `number`, outside the held chunk, should load its chunk (see above).
    bool walksInto(std::int64_t number) const;
    Result<std::span<const std::byte>> readAside(std::int64_t number);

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
    std::vector<std::byte> m_aside;   // one record read on its own, away from the chunk
    std::int64_t m_asideNumber = -1;  // the record m_aside holds, -1: none
    std::int64_t m_missed = -1;       // the previous request, when it missed the held chunk
    int m_direction = 0;  // where the last chunk loaded lies from the one before: -1, 0, 1
    // Read the next chunks meanwhile; empty when the source cannot be read from two threads.
    // Last, so that they end (and wait for their reads) before the members they read are gone.
    std::vector<std::unique_ptr<BackgroundRead>> m_ahead;
};

}  // namespace bf::platform
