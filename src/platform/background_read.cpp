#include "platform/background_read.h"

#include <cerrno>
#include <new>
#include <span>
#include <system_error>
#include <utility>

namespace bf::platform {

BackgroundRead::BackgroundRead(std::shared_ptr<const ByteSource> source, RunList runs,
                               std::uint32_t clusterSize)
    : m_source(std::move(source)), m_runs(std::move(runs)), m_clusterSize(clusterSize) {}

BackgroundRead::~BackgroundRead() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundRead::waitDone(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return !m_pending; });
}

bool BackgroundRead::start(std::uint64_t offset, std::size_t bytes) {
    std::unique_lock lock(m_mutex);
    waitDone(lock);
    m_held = false;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_offset = offset;
    m_bytes = bytes;
    m_pending = true;
    m_held = true;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool BackgroundRead::holds(std::uint64_t offset, std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    return m_held && m_offset == offset && m_bytes == bytes;
}

std::optional<Status> BackgroundRead::take(std::uint64_t offset, std::size_t bytes,
                                           std::vector<std::byte>& buffer) {
    std::unique_lock lock(m_mutex);
    if (!m_held || m_offset != offset || m_bytes != bytes) return std::nullopt;
    waitDone(lock);
    m_held = false;
    if (m_status) std::swap(buffer, m_buffer);
    return m_status;
}

void BackgroundRead::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_pending; });
        if (m_quit) return;
        const std::uint64_t offset = m_offset;
        const std::size_t bytes = m_bytes;
        std::vector<std::byte> buffer = std::move(m_buffer);
        lock.unlock();
        Status status;
        try {
            if (buffer.size() < bytes) buffer.resize(bytes);
        } catch (const std::bad_alloc&) {
            status = systemError(ENOMEM, "cannot read ahead in " + m_source->name());
        }
        if (status) {
            status = readThroughRuns(*m_source, m_runs, m_clusterSize, offset,
                                     std::span<std::byte>(buffer).first(bytes));
        }
        lock.lock();
        m_buffer = std::move(buffer);
        m_status = std::move(status);
        m_pending = false;
        m_changed.notify_all();
    }
}

}  // namespace bf::platform
