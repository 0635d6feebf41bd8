#include "platform/file_extract.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace bf::platform {
namespace {

// Large pieces keep the reads few (a fragmented file still takes one read per extent part);
// the buffer is never larger than the data.
constexpr std::uint64_t kPieceBytes = 4 * 1024 * 1024;

// FILETIME counts 100 ns from 1601-01-01; the Unix epoch lies 11644473600 s later.
constexpr std::int64_t kFiletimeUnixOffset = 116444736000000000;

timespec timespecOf(std::uint64_t filetime) {
    const auto ticks = static_cast<std::int64_t>(
        std::min<std::uint64_t>(filetime, std::numeric_limits<std::int64_t>::max()));
    const std::int64_t since = ticks - kFiletimeUnixOffset;
    std::int64_t seconds = since / 10'000'000;
    std::int64_t rest = since % 10'000'000;
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

Error cancelled(const std::string& what) {
    return Error{ECANCELED, "copying " + what + " was cancelled"};
}

// Reads all of `content` piece by piece and hands each piece to `write`.
template <typename Write>
Result<std::uint64_t> copyAll(FileContent& content, const std::string& what,
                              const ExtractProgress& progress, Write&& write) {
    const std::uint64_t total = content.size();
    std::vector<std::byte> buffer(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(total, 1, kPieceBytes)));
    std::uint64_t done = 0;
    while (done < total) {
        Result<std::size_t> got = content.read(done, buffer);
        if (!got) return got.error();
        if (*got == 0) {
            return Error{kCorrupt, "cannot read " + what + ": its data ends before its size"};
        }
        if (Status st = write(std::span<const std::byte>(buffer).first(*got)); !st) {
            return st.error();
        }
        done += *got;
        if (progress && !progress(done, total)) return cancelled(what);
    }
    return done;
}

std::string whatOf(const FileContent& content, const std::string& to) {
    const FileFacts& f = content.file();
    std::string name =
        f.names.empty() ? "file record " + std::to_string(f.record) : f.names.front().name;
    if (!content.stream().name.empty()) name += ":" + content.stream().name;
    return name + " to " + to;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts the finished temporary file in place. With Fail it must not take an existing target's
// place even if one appeared during the copy: a hard link is made atomically or not at all
// (the temporary name goes with the ReplacementFile). File systems without hard links get a
// check and a rename.
Status place(ReplacementFile& file, const std::string& target, ExistingTarget existing) {
    if (existing == ExistingTarget::Replace) return file.commit();
    if (::link(file.tempName().c_str(), target.c_str()) == 0) return {};
    const int error = errno;
    if (error == EEXIST) return Error{EEXIST, "cannot write " + target + ": it already exists"};
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS) {
        return systemError(error, "cannot write " + target);
    }
    if (exists(target)) return Error{EEXIST, "cannot write " + target + ": it already exists"};
    return file.commit();
}

// A target that is there and is no regular file: a device or a pipe ("/dev/null", a FIFO)
// takes the bytes as they come, as a program writing to it expects, and is never replaced by
// a regular file (a rename would take a device's name away from it); a folder is refused.
std::optional<Result<std::uint64_t>> writeIntoSpecialFile(FileContent& content,
                                                          const std::string& target,
                                                          const ExtractProgress& progress) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) {
        return Result<std::uint64_t>(Error{EISDIR, "cannot write " + target + ": it is a folder"});
    }
    const UniqueFd fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Result<std::uint64_t>(systemError(errno, "cannot write " + target));
    return extractToDescriptor(content, fd.get(), target, progress);
}

}  // namespace

Result<std::uint64_t> extractToFile(FileContent& content, const std::string& target,
                                    ExistingTarget existing, const ExtractProgress& progress) {
    if (std::optional<Result<std::uint64_t>> special =
            writeIntoSpecialFile(content, target, progress)) {
        return std::move(*special);
    }
    if (existing == ExistingTarget::Fail && exists(target)) {
        return Error{EEXIST, "cannot write " + target + ": it already exists"};
    }
    Result<ReplacementFile> file =
        ReplacementFile::create(target, ReplacementFile::hiddenTempPattern(target));
    if (!file) return file.error();
    const int fd = file->fd();
    Result<std::uint64_t> copied =
        copyAll(content, whatOf(content, target), progress,
                [&](std::span<const std::byte> piece) { return writeAll(fd, piece, target); });
    if (!copied) return copied.error();

    // The times last, as every write changes them.
    const timespec times[2] = {timespecOf(content.file().read), timespecOf(content.file().altered)};
    if (::fchmod(fd, 0644) != 0) return systemError(errno, "cannot write " + target);
    if (::futimens(fd, times) != 0) return systemError(errno, "cannot set the times of " + target);
    if (Status st = file->finish(false); !st) {
        return systemError(st.error().code, "cannot write " + target);
    }
    if (Status st = place(*file, target, existing); !st) return st.error();
    return copied;
}

Result<std::uint64_t> extractToDescriptor(FileContent& content, int fd, std::string_view fdName,
                                          const ExtractProgress& progress) {
    const std::string name(fdName);
    return copyAll(content, whatOf(content, name), progress,
                   [&](std::span<const std::byte> piece) { return writeAll(fd, piece, name); });
}

std::optional<std::string> linuxNameProblem(std::string_view utf8Name) {
    if (utf8Name.empty()) return "it is empty";
    if (utf8Name == ".") return "\".\" names the folder itself on Linux";
    if (utf8Name == "..") return "\"..\" names the folder above on Linux";
    if (utf8Name.find('/') != std::string_view::npos) return "it holds a '/'";
    if (utf8Name.find('\0') != std::string_view::npos) return "it holds a NUL character";
    if (utf8Name.size() > 255) {
        return "it is longer than 255 bytes (" + std::to_string(utf8Name.size()) +
               " bytes in UTF-8)";
    }
    return std::nullopt;
}

}  // namespace bf::platform
