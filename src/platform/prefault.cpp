/*
 * Helper threads claim consecutive steps of the block under one mutex and populate them with the
 * lock released. The owner's fill position sets how far they may claim; they sleep on one
 * condition variable, while waitIdle() sleeps on another.
 */
#include "platform/prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace bf::platform {

Prefaulter::Prefaulter(void* base, std::size_t bytes, std::size_t lead, unsigned threads)
    : m_base(static_cast<std::byte*>(base)), m_bytes(bytes), m_lead(std::min(lead, bytes)) {
    // Held across the loop so that no helper reaches its decrement of m_running before it has been
    // counted.
    std::lock_guard lock(m_mutex);
    for (unsigned i = 0; i < std::max(1U, threads); ++i) {
        try {
            m_threads.emplace_back([this] { run(); });
            ++m_running;
        } catch (const std::system_error&) {
            // Fewer helpers, or none: what they leave is faulted in as it is written.
            break;
        }
    }
}

void Prefaulter::advance(std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_filled = bytes;
    }
    m_nextWake = bytes + kStep;
    m_wake.notify_all();
}

void Prefaulter::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The joinable test lets the destructor call this again after an explicit stop().
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

bool Prefaulter::caughtUp() const {
    // m_lead never exceeds m_bytes, so the subtraction cannot wrap. With 10 MiB and a lead of 4, a
    // fill of 3 gives target 7, a fill of 7 gives 10.
    const std::size_t target = m_filled > m_bytes - m_lead ? m_bytes : m_filled + m_lead;
    return m_claimed >= target;
}

std::size_t Prefaulter::waitIdle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0 || (m_busy == 0 && caughtUp()); });
    return m_populated;
}

void Prefaulter::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping && !m_failed && m_claimed < m_bytes) {
        if (caughtUp()) {
            const std::size_t seen = m_filled;
            m_wake.wait(lock, [&] { return m_stopping || m_failed || m_filled != seen; });
            continue;
        }
        // Steps end on 2 MiB boundaries of the address, so that each call maps whole huge pages.
        const std::size_t from = m_claimed;
        const auto address = reinterpret_cast<std::uintptr_t>(m_base + from);
        // A base 1 MiB past a boundary gets a first step of 1 MiB, then 2 MiB each.
        const std::size_t to = std::min(m_bytes, from + (kStep - address % kStep));
        // Claimed before unlocking, so two helpers never take the same step.
        m_claimed = to;
        ++m_busy;
        lock.unlock();
        const int answer = ::madvise(m_base + from, to - from, MADV_POPULATE_WRITE);
        lock.lock();
        --m_busy;
        if (answer == 0) {
            m_populated += to - from;
        } else {
            m_failed = true;
        }
        m_idle.notify_all();
    }
    --m_running;
    m_wake.notify_all();  // a failure ends the others too
    m_idle.notify_all();
}

}  // namespace bf::platform
