#pragma once

// Progress in a terminal, on standard error, redrawn at most ten times a second and only when
// standard error is a terminal: the scan's ("scanning C: 42%") and a copy's.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/message_loop.h"
#include "volume/ntfs_volume.h"

namespace bf::cli {

class TerminalProgress final : public platform::MessageLoop {
public:
    TerminalProgress(const TNTFSVolume& volume, std::string what);
    ~TerminalProgress() override;
    platform::LoopControl processMessages() override;

private:
    void draw(int percent);

    const TNTFSVolume& m_volume;
    std::string m_what;
    bool m_enabled;
    std::uint32_t m_calls = 0;
    int m_shown = -1;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// "extracting big.iso 42% (1.2 GiB of 2.9 GiB)". Shown only once a copy has run for half a
// second, so that the many short copies of a search's hits leave the terminal alone; the line
// is cleared when the copy ends.
class CopyProgress final {
public:
    explicit CopyProgress(std::string what);
    ~CopyProgress();
    CopyProgress(const CopyProgress&) = delete;
    CopyProgress& operator=(const CopyProgress&) = delete;
    void update(std::uint64_t done, std::uint64_t total);

private:
    std::string m_what;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

}  // namespace bf::cli
