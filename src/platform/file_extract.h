#pragma once

// Copying a stream out of a volume into a local file, the one way every command does it: the
// bytes go to a temporary file beside the target, which takes the target's name only once it is
// complete, so an interrupted or failed copy never leaves a half file under that name. The
// copy gets the file's altered and read times from its record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_content.h"
#include "platform/result.h"

namespace bf::platform {

// Asked after each piece with the bytes written so far and the total; answering false cancels
// the copy (it then fails with ECANCELED and leaves nothing behind).
using ExtractProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

enum class ExistingTarget { Fail, Replace };

// Copies all of `content` to `target` (a local path). An existing target is replaced only with
// ExistingTarget::Replace, and then only once the copy is complete; with Fail, an existing
// target fails with EEXIST. A target that is a device or a pipe ("/dev/null") is written into
// as it is, in either case, and a folder fails with EISDIR. Answers the bytes written. Failures
// name the target or the file and say why (no room on the disk, no rights, a read error of the
// source).
Result<std::uint64_t> extractToFile(FileContent& content, const std::string& target,
                                    ExistingTarget existing, const ExtractProgress& progress = {});

// Writes all of `content` to the open descriptor `fd` (standard output). `fdName` names it in
// messages.
Result<std::uint64_t> extractToDescriptor(FileContent& content, int fd, std::string_view fdName,
                                          const ExtractProgress& progress = {});

// Why a name from the volume cannot be a file name on Linux ("it holds a '/'", "it is longer than
// 255 bytes"), or nothing when it can.
std::optional<std::string> linuxNameProblem(std::string_view utf8Name);

}  // namespace bf::platform
