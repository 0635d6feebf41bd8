/*
 * Partial kernel transfers are looped into whole ones here, and a file is replaced by writing a
 * temporary and renaming it. completePread, readSome and writeAll advance by what each call moved
 * and turn errno into an Error carrying the caller's name for the file. A ReplacementFile goes
 * through create, writes on its descriptor, finish, then commit, in that order; m_keep decides
 * whether its destructor unlinks the temporary name. The flock taken in create is what
 * removeAbandonedTemporaries tests before it deletes a leftover.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bf::platform {

// The descriptor held so far is closed before the new one is taken over. Without the self check,
// moving an object onto itself would close its own descriptor.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(m_fd, -1);
}

void UniqueFd::reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

// With nothing owned this passes -1 to the kernel and answers false with EBADF, unlike reset(),
// which skips the call.
bool UniqueFd::close() {
    // Linux frees the descriptor even when close fails, so it is never closed twice.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

Status completePread(int fd, std::span<std::byte> out, std::uint64_t offset,
                     const std::string& name) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        // off_t is signed, so a larger offset would turn negative in the cast below. The test is
        // repeated each round because `at` grows with `done`.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return Error{kOutOfRange, "cannot read " + name + ": offset too large"};
        }
        const ssize_t got =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return systemError(errno, "cannot read " + name);
        }
        if (got == 0) {
            return Error{kOutOfRange, "cannot read " + name + ": unexpected end at offset " +
                                          std::to_string(at)};
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Result<std::size_t> readSome(int fd, std::span<std::byte> out, const std::string& name) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemError(errno, "cannot read " + name);
        // End of file is a success here: with 10 bytes left and room for 16, the first round adds
        // 10, the next reads 0, and the answer is 10.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Status writeAll(int fd, std::span<const std::byte> data, const std::string& name) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so a stale value could be reported; EIO stands in
        // for it.
        if (written <= 0) return systemError(written < 0 ? errno : EIO, "cannot write " + name);
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// "/a/disk.img" becomes "/a/.disk.img.XXXXXX"; without a slash the name starts at 0 and the
// pattern is relative to the current folder.
std::string ReplacementFile::hiddenTempPattern(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
}

namespace {

// How long a temporary file must have lain unwritten before it is taken for abandoned,
// besides being unlocked.
constexpr std::time_t kAbandonedSeconds = 60;

// `ownFile` is compared with the six characters after the prefix, not with the whole name. For the
// prefix "disk.img." (9 characters), "disk.img.a1B2c3" (15) matches, while "disk.img.backup1" is
// too long.
bool isTemporaryOf(std::string_view name, std::string_view prefix, std::string_view ownFile) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    if (!ownFile.empty() && name.substr(prefix.size()) == ownFile) return false;
    for (char c : name.substr(prefix.size())) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

void removeAbandonedTemporaries(const std::string& target, std::string_view ownFile) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, prefix, ownFile)) continue;
        const std::string path = folder + "/" + entry->d_name;
        // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a pipe of that name
        // from hanging the sweep. The checks below use the descriptor, so they describe the file
        // that was opened.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A modification time in the future gives a negative age, so such a file is left too.
        if (now - st.st_mtim.tv_sec < kAbandonedSeconds) continue;
        // Getting the lock without waiting shows that no other open file holds it. It is kept
        // through the unlink and dropped when `fd` closes at the end of the round.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

Result<ReplacementFile> ReplacementFile::create(std::string target, std::string tempPattern) {
    // mkostemp overwrites the six X's in place, so from here on `tempPattern` holds the real name
    // of the file.
    UniqueFd fd(::mkostemp(tempPattern.data(), O_CLOEXEC));
    if (!fd.valid()) return systemError(errno, "cannot create " + tempPattern);
    // The lock belongs to the open file: it goes with the last descriptor of it.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    return ReplacementFile(std::move(target), std::move(tempPattern), std::move(fd));
}

ReplacementFile::ReplacementFile(std::string target, std::string temp, UniqueFd fd)
    : m_target(std::move(target)), m_temp(std::move(temp)), m_fd(std::move(fd)) {}

// Setting the source's m_keep to true stops its destructor from unlinking the file that now
// belongs to this object.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)),
      m_fd(std::move(other.m_fd)),
      m_durable(other.m_durable),
      m_keep(std::exchange(other.m_keep, true)) {}

ReplacementFile::~ReplacementFile() {
    m_fd.reset();
    if (!m_keep) ::unlink(m_temp.c_str());
}

// fsync needs the open descriptor, so it comes before the close. Afterwards fd() answers -1 and
// nothing more can be written.
Status ReplacementFile::finish(bool durable) {
    m_durable = durable;
    if (durable && ::fsync(m_fd.get()) != 0) return systemError(errno, "cannot write " + m_temp);
    if (!m_fd.close()) return systemError(errno, "cannot write " + m_temp);
    return {};
}

Status ReplacementFile::commit() {
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        return systemError(errno, "cannot replace " + m_target);
    }
    // The temporary name no longer belongs to this object, so the destructor must not unlink
    // whatever may appear under it later.
    m_keep = true;
    if (!m_durable) return {};
    const std::size_t slash = m_target.rfind('/');
    // Keeping the slash makes "/disk.img" yield "/" rather than an empty path.
    const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash + 1);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the folder puts the renamed entry on the disk; the fsync in finish() covered only
    // the file itself.
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

}  // namespace bf::platform
