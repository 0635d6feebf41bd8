#pragma once

// The first write to each page of fresh anonymous memory is a page fault in which the kernel
// finds and zeroes a page; on a virtual machine, whose host backs the page only then, that is
// slow even in huge pages (a few hundred MiB a second on one thread, several times that on a
// few). A Prefaulter takes this cost off the thread that fills a large block: helper threads
// ask the kernel to map the block's pages (MADV_POPULATE_WRITE), a step of 2 MiB each at a
// time and in order, never more than a bounded lead past what the owner has filled, so that a
// block reserved far larger than it will be used is not mapped whole.
//
// The helpers never read or write the memory themselves: the kernel maps zeroed pages only
// where none is mapped yet and leaves mapped ones as they are, so the owner writes the block
// while they run. The block must stay mapped until stop() has returned; the destructor stops.
// A kernel without MADV_POPULATE_WRITE (before 5.14), a failed call or a thread the system
// refuses only end the helpers early: the block works the same, faulted in as it is written.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace bf::platform {

class Prefaulter {
public:
    static constexpr std::size_t kStep = std::size_t{2} << 20;

    // Starts populating [base, base + bytes) on `threads` helper threads, at most `lead` bytes
    // past the owner's fill. `base` is page-aligned (memory from mmap).
    Prefaulter(void* base, std::size_t bytes, std::size_t lead, unsigned threads = 2);
    ~Prefaulter() { stop(); }
    Prefaulter(const Prefaulter&) = delete;
    Prefaulter& operator=(const Prefaulter&) = delete;

    // The owner has written the first `bytes` of the block. Cheap: the helper is only woken when
    // the fill has moved on by a step.
    void filled(std::size_t bytes) {
        if (bytes >= m_nextWake) advance(bytes);
    }
    // Ends the helpers and waits for them: once this returns, no populate call runs or will.
    void stop();
    // Waits until the helpers have nothing left to do (the fill plus the lead, or the end, is
    // populated, or they ended) and answers how many bytes they populated.
    std::size_t waitIdle();

private:
    void advance(std::size_t bytes);
    void run();
    bool caughtUp() const;  // under m_mutex

    std::byte* m_base;
    std::size_t m_bytes;
    std::size_t m_lead;
    std::size_t m_nextWake = 0;  // the owner's side only

    std::mutex m_mutex;
    std::condition_variable m_wake;  // the fill moved on, or stop
    std::condition_variable m_idle;  // a step is done, or a helper ended
    std::size_t m_filled = 0;
    std::size_t m_claimed = 0;    // steps handed to a helper, from the start
    std::size_t m_populated = 0;  // bytes of the steps done
    unsigned m_busy = 0;          // helpers inside a populate call
    unsigned m_running = 0;       // helpers not yet ended
    bool m_stopping = false;
    bool m_failed = false;
    std::vector<std::thread> m_threads;
};

}  // namespace bf::platform
