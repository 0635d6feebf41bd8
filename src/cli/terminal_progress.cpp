/*
 * Draws progress on one terminal line that is rewritten in place, for a volume scan and for a file
 * copy. Both classes stay silent when standard error is not a terminal, limit how often they draw,
 * and erase their line on destruction, so the object should go out of scope before other messages
 * are printed.
 */
#include "cli/terminal_progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/source_index.h"

namespace bf::cli {

TerminalProgress::TerminalProgress(const TNTFSVolume& volume, std::string what)
    : m_volume(volume), m_what(std::move(what)), m_enabled(isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    if (m_enabled && m_shown >= 0) std::fputs("\r\033[K", stderr);
}

platform::LoopControl TerminalProgress::processMessages() {
    // The scan calls this once per record; the clock is read only every few thousand calls.
    if (!m_enabled || (++m_calls & 0xFFF) != 0) return platform::LoopControl::Continue;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < std::chrono::milliseconds(100)) return platform::LoopControl::Continue;
    // Set even when the percentage has not changed, so the next comparison also waits 100 ms.
    m_lastDraw = now;
    const int percent = static_cast<int>(m_volume.ScanProgress.load());
    if (percent != m_shown) draw(percent);
    return platform::LoopControl::Continue;
}

void TerminalProgress::draw(int percent) {
    m_shown = percent;
    std::fprintf(stderr, "\r%s %d%%", m_what.c_str(), percent);
    std::fflush(stderr);
}

CopyProgress::CopyProgress(std::string what)
    : m_what(std::move(what)),
      m_enabled(isatty(STDERR_FILENO) == 1),
      m_start(std::chrono::steady_clock::now()) {}

CopyProgress::~CopyProgress() {
    if (m_shown) std::fputs("\r\033[K", stderr);
}

void CopyProgress::update(std::uint64_t done, std::uint64_t total) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing appears in the first half second, so short copies leave the terminal untouched.
    if (now - m_start < std::chrono::milliseconds(500) ||
        now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    m_shown = true;
    // An empty file counts as complete, which also avoids dividing by zero.
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    // The line is erased before each draw because its text can get shorter, as when "1023.0 KiB"
    // turns into "1.0 MiB".
    std::fprintf(stderr, "\r\033[K%s %d%% (%s of %s)", m_what.c_str(), percent,
                 sizeText(done).c_str(), sizeText(total).c_str());
    std::fflush(stderr);
}

}  // namespace bf::cli
