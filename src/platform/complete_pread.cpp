/*
 * Loops over pread until the span is full, advancing file and buffer positions by the same count;
 * the descriptor's own offset is neither used nor moved.
 */
#include "platform/complete_pread.h"

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace bf::platform {

Status completePread(int fd, std::span<std::byte> out, std::uint64_t offset,
                     const std::string& name) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        // Tested on each pass, because a larger value would not survive the cast to the signed
        // off_t.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return Error{kOutOfRange, "cannot read " + name + ": offset too large"};
        }
        const ssize_t got =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return systemError(errno, "cannot read " + name);
        }
        // A zero count adds nothing to done, so continuing here would loop forever.
        if (got == 0) {
            return Error{kOutOfRange, "cannot read " + name + ": unexpected end at offset " +
                                          std::to_string(at)};
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace bf::platform
