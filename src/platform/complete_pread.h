#pragma once

// The one place where the platform layer reads from a file descriptor. pread may return fewer
// bytes than asked (signals, device limits) or fail with EINTR; both are retried here so that
// every caller sees all of the bytes or an Error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace bf::platform {

// Fills `out` from `offset` of `fd`. `name` names the file in messages. Reaching the end of the
// file before `out` is full is an error (kOutOfRange): callers check sizes first, so it means
// the file shrank under us.
Status completePread(int fd, std::span<std::byte> out, std::uint64_t offset,
                     const std::string& name);

}  // namespace bf::platform
