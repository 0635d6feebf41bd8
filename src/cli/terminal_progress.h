#pragma once

// The scan's yield point in a terminal: redraws "scanning C: 42%" on standard error at most
// ten times a second, and only when standard error is a terminal.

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

}  // namespace bf::cli
