/*
 * Serves $MFT records by number from a $MFT that may lie in scattered runs, tuned for a walk in
 * one direction. raw keeps one chunk in m_buffer and loads another when walksInto judges that the
 * walk has reached it; other requests go through readAside into a one-record buffer, so the chunk
 * survives them. After a load, readAhead starts on the chunks to come, and load later collects
 * them. Spans from raw and look point into these buffers and last only until a later call refills
 * them, while single returns a copy of its own.
 */
#include "platform/mft_record_reader.h"

#include <algorithm>
#include <utility>

namespace bf::platform {

// recordSize must not be 0, as it divides here. A chunk holds at least one record, even when
// chunkBytes is smaller than a record.
MftRecordReader::MftRecordReader(std::shared_ptr<const ByteSource> source, RunList runs,
                                 std::uint32_t clusterSize, std::uint32_t recordSize,
                                 std::int64_t recordCount, std::size_t chunkBytes)
    : m_source(std::move(source)),
      m_runs(std::move(runs)),
      m_clusterSize(clusterSize),
      m_recordSize(recordSize),
      m_recordCount(recordCount),
      m_recordsPerChunk(
          std::max<std::int64_t>(1, static_cast<std::int64_t>(chunkBytes / recordSize))) {
    if (m_source->concurrentReads()) {
        for (int i = 0; i < kReadAhead; ++i) {
            m_ahead.push_back(std::make_unique<BackgroundRead>(m_source, m_runs, m_clusterSize));
        }
    }
}

Result<std::span<const std::byte>> MftRecordReader::raw(std::int64_t number) {
    if (number < 0 || number >= m_recordCount) {
        return Error{kOutOfRange, "record " + std::to_string(number) + " lies outside $MFT"};
    }
    if (number >= m_first && number < m_first + m_held) {
        m_missed = -1;
        prefetchAhead(number);
        const auto offset = static_cast<std::size_t>(number - m_first) * m_recordSize;
        return std::span<const std::byte>(m_buffer).subspan(offset, m_recordSize);
    }
    const std::int64_t chunk = number / m_recordsPerChunk;
    // Asked before m_missed is set to this number; the other way round, every miss would compare
    // with itself and pass for a walk.
    const bool walking = walksInto(number);
    m_missed = number;
    if (!walking || chunk == m_failedChunk) return readAside(number);
    // Chunks start at multiples of their size: with 1024 records each, record 2500 lies in chunk
    // 2, which starts at 2048. If $MFT has 2600 records, that chunk is cut to 552.
    const std::int64_t first = chunk * m_recordsPerChunk;
    // Taken before load overwrites m_first. With nothing held it equals first, which leaves the
    // direction at 0, not yet known.
    const std::int64_t previous = m_held > 0 ? m_first : first;
    if (!load(first, std::min(m_recordsPerChunk, m_recordCount - first))) {
        // A truncated image: the records of the chunk that the source holds are read one by one.
        m_failedChunk = chunk;
        return readAside(number);
    }
    m_missed = -1;
    m_direction = first < previous ? -1 : first > previous ? 1 : 0;
    readAhead(chunk);
    prefetchAhead(number);
    const auto offset = static_cast<std::size_t>(number - m_first) * m_recordSize;
    return std::span<const std::byte>(m_buffer).subspan(offset, m_recordSize);
}

// Unlike raw, a look away from the walk leaves m_missed alone, so it cannot make a later request
// seem part of a walk. Numbers out of range go to raw for its error.
Result<std::span<const std::byte>> MftRecordReader::look(std::int64_t number) {
    if (number < 0 || number >= m_recordCount || walksInto(number)) return raw(number);
    if (number >= m_first && number < m_first + m_held) {
        const auto offset = static_cast<std::size_t>(number - m_first) * m_recordSize;
        return std::span<const std::byte>(m_buffer).subspan(offset, m_recordSize);
    }
    return readAside(number);
}

void MftRecordReader::prefetchAhead(std::int64_t number) const {
    // A chunk read ahead was written by another processor and is not in this one's cache; the
    // walk takes one record after another, so the record a few steps on is asked for now.
    constexpr std::int64_t kRecordsAhead = 4;
    constexpr std::size_t kLine = 64;
    const std::int64_t ahead = number + (m_direction > 0 ? kRecordsAhead : -kRecordsAhead);
    if (ahead < m_first || ahead >= m_first + m_held) return;
    const std::byte* record =
        m_buffer.data() + static_cast<std::size_t>(ahead - m_first) * m_recordSize;
    // One prefetch for each cache line: a record of 1024 bytes takes 16.
    for (std::size_t at = 0; at < m_recordSize; at += kLine) __builtin_prefetch(record + at);
}

bool MftRecordReader::walksInto(std::int64_t number) const {
    if (m_held == 0) return true;
    if (number == m_first - 1 && m_direction <= 0) return true;
    if (number == m_first + m_held && m_direction >= 0) return true;
    // A second miss in the same chunk, at or below the first, counts as a walk down. With 1024
    // records to a chunk, after a miss at 5000 a request for 4990 loads the chunk, while 5010 is
    // read aside.
    return m_missed >= 0 && number <= m_missed &&
           number / m_recordsPerChunk == m_missed / m_recordsPerChunk;
}

Result<std::span<const std::byte>> MftRecordReader::readAside(std::int64_t number) {
    if (number != m_asideNumber) {
        m_aside.resize(m_recordSize);
        // Cleared before the read, so that a failure halfway does not leave the old number
        // standing for overwritten bytes.
        m_asideNumber = -1;
        const auto offset = static_cast<std::uint64_t>(number) * m_recordSize;
        if (Status st = readThroughRuns(*m_source, m_runs, m_clusterSize, offset, m_aside); !st) {
            return st.error();
        }
        m_asideNumber = number;
    }
    return std::span<const std::byte>(m_aside);
}

Result<std::vector<std::byte>> MftRecordReader::single(std::int64_t number) const {
    if (number < 0 || number >= m_recordCount) {
        return Error{kOutOfRange, "record " + std::to_string(number) + " lies outside $MFT"};
    }
    std::vector<std::byte> record(m_recordSize);
    const auto offset = static_cast<std::uint64_t>(number) * m_recordSize;
    if (Status st = readThroughRuns(*m_source, m_runs, m_clusterSize, offset, record); !st) {
        return st.error();
    }
    return record;
}

Status MftRecordReader::load(std::int64_t first, std::int64_t count) {
    const std::size_t bytes = static_cast<std::size_t>(count) * m_recordSize;
    // Nothing counts as held while the buffer is being refilled; after a failed read, raw and look
    // therefore cannot serve its bytes as records.
    m_held = 0;
    const auto offset = static_cast<std::uint64_t>(first) * m_recordSize;
    // The chunk read ahead, if it is this one; a read ahead that failed is made again here, so
    // that its failure is this read's own.
    const std::int64_t chunk = first / m_recordsPerChunk;
    const std::optional<Status> ahead =
        m_ahead.empty() ? std::optional<Status>{}
                        : m_ahead[static_cast<std::size_t>(chunk) % m_ahead.size()]->take(
                              offset, bytes, m_buffer);
    if (!ahead || !*ahead) {
        // The buffer may be longer than the chunk; m_held, not its size, tells how many records
        // are valid.
        if (m_buffer.size() < bytes) m_buffer.resize(bytes);
        if (Status st = readThroughRuns(*m_source, m_runs, m_clusterSize, offset,
                                        std::span<std::byte>(m_buffer).first(bytes));
            !st) {
            return st;
        }
    }
    m_first = first;
    m_held = count;
    return {};
}

void MftRecordReader::readAhead(std::int64_t chunk) {
    // The walk goes on the way it moved from the chunk before; a walk that has not moved yet
    // is taken to go down, as the scan does.
    const std::int64_t step = m_direction > 0 ? 1 : -1;
    const int depth = m_ahead.empty() ? 1 : static_cast<int>(m_ahead.size());
    for (int i = 1; i <= depth; ++i) {
        const std::int64_t next = (chunk + i * step) * m_recordsPerChunk;
        // Ends the reading ahead at either end of $MFT, and also keeps the index below from being
        // computed from a negative chunk number.
        if (next < 0 || next >= m_recordCount) return;
        const std::int64_t records = std::min(m_recordsPerChunk, m_recordCount - next);
        const auto nextOffset = static_cast<std::uint64_t>(next) * m_recordSize;
        const auto nextBytes = static_cast<std::size_t>(records) * m_recordSize;
        if (!m_ahead.empty()) {
            // The same modulo as in load, which is how load finds the helper that has its chunk:
            // with three helpers, chunk 7 belongs to helper 1.
            BackgroundRead& helper =
                *m_ahead[static_cast<std::size_t>(chunk + i * step) % m_ahead.size()];
            if (helper.holds(nextOffset, nextBytes) || helper.start(nextOffset, nextBytes)) {
                continue;
            }
        }
        // No helper: the disk reads the next chunk meanwhile, if it has a cache.
        willReadThroughRuns(*m_source, m_runs, m_clusterSize, nextOffset, nextBytes);
        // Also reached when a helper does not start: that chunk gets the hint, and those farther
        // on wait for the next load.
        return;
    }
}

}  // namespace bf::platform
