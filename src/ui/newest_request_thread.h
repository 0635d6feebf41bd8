#pragma once

// A thread that works on the newest request handed to it. A request handed over while another
// runs cancels that one (its run's `cancelled` is set, and the work looks at it between steps);
// one queued behind it that has not begun yet is replaced. Each request has a run of its own
// (a Run: `number`, `cancelled`, whatever progress the work reports), which the caller keeps
// for as long as it wants to watch it.
//
// No Qt here.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace bf::ui {

template <typename Request, typename Run>
class NewestRequestThread {
public:
    using Work = std::function<void(const Request&, Run&)>;

    // `atStart`, when given, runs first on the new thread (to set what the thread is, such as
    // its priority).
    explicit NewestRequestThread(Work work, std::function<void()> atStart = {})
        : m_work(std::move(work)), m_atStart(std::move(atStart)), m_thread([this] { loop(); }) {}
    // Cancels the running request, drops a queued one and waits for the thread.
    ~NewestRequestThread() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
            m_pending.reset();
            if (m_running) m_running->cancelled = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    NewestRequestThread(const NewestRequestThread&) = delete;
    NewestRequestThread& operator=(const NewestRequestThread&) = delete;

    std::shared_ptr<Run> start(Request request) {
        auto run = std::make_shared<Run>();
        run->number = request.number;
        {
            std::lock_guard lock(m_lock);
            if (m_running) m_running->cancelled = true;
            m_pending = std::move(request);
            m_pendingRun = run;
        }
        m_wake.notify_all();
        return run;
    }

    // A request is queued or its work is running.
    bool busy() const {
        std::lock_guard lock(m_lock);
        return m_running != nullptr || m_pending.has_value();
    }

    // Cancels the running request and drops a queued one.
    void cancelAll() {
        std::lock_guard lock(m_lock);
        if (m_running) m_running->cancelled = true;
        m_pending.reset();
        m_pendingRun.reset();
    }

private:
    void loop() {
        if (m_atStart) m_atStart();
        for (;;) {
            Request request;
            std::shared_ptr<Run> run;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [this] { return m_stop || m_pending.has_value(); });
                if (m_stop) return;
                request = std::move(*m_pending);
                m_pending.reset();
                run = std::move(m_pendingRun);
                m_running = run;
            }
            m_work(request, *run);
            std::lock_guard lock(m_lock);
            m_running.reset();
        }
    }

    Work m_work;
    std::function<void()> m_atStart;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    std::shared_ptr<Run> m_pendingRun;
    std::shared_ptr<Run> m_running;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once everything it uses is made
};

}  // namespace bf::ui
