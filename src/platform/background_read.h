#pragma once

// One read at a time of an attribute's data, through its runs, on a helper thread: the owner
// works on the part it holds while the part it needs next is read (from the page cache that is
// a copy as long as the owner's own work, from a disk the wait for it). The read goes into a
// buffer of the helper's, which take() hands over by swapping it with the owner's buffer; the
// owner's old buffer becomes the helper's for the next read.
//
// The helper keeps its own reference to the source and its own copy of the runs, so it does not
// depend on the object that owns it. The source must allow reads from several threads at once
// (ByteSource::concurrentReads): the owner goes on reading it meanwhile. The destructor waits
// for a read in flight.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/byte_source.h"
#include "platform/result.h"
#include "platform/run_list.h"

namespace bf::platform {

class BackgroundRead {
public:
    BackgroundRead(std::shared_ptr<const ByteSource> source, RunList runs,
                   std::uint32_t clusterSize);
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Starts reading `bytes` at `offset` of the data. A read not taken yet is waited for and
    // dropped. False when no helper thread can run: the owner then reads for itself.
    bool start(std::uint64_t offset, std::size_t bytes);
    // Whether the read started last, not taken yet, is of `bytes` at `offset`.
    bool holds(std::uint64_t offset, std::size_t bytes);
    // When the read started last is of `bytes` at `offset`, waits for it and answers its
    // outcome; if it succeeded, `buffer` now holds its bytes at the front (and is at least
    // `bytes` long). The read is then done with. Otherwise (another read, or none) answers
    // nothing and leaves both the read and `buffer` as they are.
    std::optional<Status> take(std::uint64_t offset, std::size_t bytes,
                               std::vector<std::byte>& buffer);

private:
    void run();
    void waitDone(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<const ByteSource> m_source;
    RunList m_runs;
    std::uint32_t m_clusterSize;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::byte> m_buffer;  // the helper's while a read is pending or running
    std::uint64_t m_offset = 0;
    std::size_t m_bytes = 0;
    bool m_pending = false;  // a read is asked for or running
    bool m_held = false;     // a read has been started and not yet taken
    bool m_quit = false;
    Status m_status;
    std::thread m_thread;  // started with the first read
};

}  // namespace bf::platform
