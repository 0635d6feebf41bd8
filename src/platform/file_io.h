#pragma once

// The one place where the program reads and writes file descriptors. read, pread and write may
// move fewer bytes than asked (signals, device limits, pipes) or fail with EINTR; both are
// retried here, so that every caller sees all of its bytes or an Error. A descriptor is owned
// by exactly one UniqueFd, and a file that must never be seen half-written is made under a
// temporary name and renamed into place by ReplacementFile.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bf::platform {

// Owns a descriptor and closes it when it goes; -1 owns nothing. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    // Closes whatever is owned, ignoring the outcome: for descriptors nothing was written to.
    void reset();
    // Closes now and says whether the writes made it: NFS and FUSE may report a failed write
    // only here. errno tells why when it did not.
    bool close();

private:
    int m_fd = -1;
};

// Fills `out` from `offset` of `fd`. `name` names the file in messages. Reaching the end of the
// file before `out` is full is an error (kOutOfRange): callers check sizes first, so it means
// the file shrank under us.
Status completePread(int fd, std::span<std::byte> out, std::uint64_t offset,
                     const std::string& name);

// Reads from the descriptor's position into `out`; answers the bytes read, fewer than asked
// only at the end of the file.
Result<std::size_t> readSome(int fd, std::span<std::byte> out, const std::string& name);

// Writes every byte of `data` at the descriptor's position. A write that moves nothing is taken
// as an input/output error rather than retried for ever. Fails with "cannot write <name>: ...".
Status writeAll(int fd, std::span<const std::byte> data, const std::string& name);

// A new file that takes the place of `target` only once it is complete: it is made beside the
// target (the same file system, so the rename is atomic), written through fd(), finished, and
// renamed onto the target. Until commit() succeeds the target is untouched, and a file that is
// given up is removed, so no half-written file is ever left under either name.
// Removes the temporary files ("<target>.XXXXXX", six letters or digits after the dot) that
// runs killed in the middle of a replacement of `target` left beside it, so that they do not
// pile up: those that no live writer holds locked (ReplacementFile locks its file while it is
// written) and that have not been written for a minute (a writer of another process may not
// have locked its new file yet, nor does one of an earlier version of the program). `ownFile`,
// when not empty, is a file of that shape beside `target` that is no temporary file. Nothing
// here fails: a file that cannot be removed is left.
void removeAbandonedTemporaries(const std::string& target, std::string_view ownFile = {});

class ReplacementFile {
public:
    // A hidden name in the target's folder: ".<name>.XXXXXX".
    static std::string hiddenTempPattern(const std::string& target);

    // Creates the temporary file from `tempPattern` (ending in "XXXXXX", in the target's
    // folder), private to its owner until finish() gives it other permission bits, and locked
    // (flock) until finish() closes it, so that removeAbandonedTemporaries passes it over.
    // Fails with "cannot create <pattern>: ...".
    static Result<ReplacementFile> create(std::string target, std::string tempPattern);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return m_fd.get(); }
    const std::string& tempName() const { return m_temp; }

    // Ends the writing: with `durable` the data is on the disk first; the descriptor is closed
    // and the close checked. The file is still under its temporary name.
    // Fails with "cannot write <temporary name>: ...".
    Status finish(bool durable);
    // Renames the finished file onto the target, and after a durable finish makes the rename
    // itself durable (a failure of that is not one of the replacement: the file is complete
    // either way). Fails with "cannot replace <target>: ..." and then leaves the temporary
    // file to the destructor, or to keepTemporary().
    Status commit();
    // Leaves the file under its temporary name whatever comes: for a caller that has already
    // given up the only other copy of the data.
    void keepTemporary() { m_keep = true; }

private:
    ReplacementFile(std::string target, std::string temp, UniqueFd fd);

    std::string m_target;
    std::string m_temp;
    UniqueFd m_fd;
    bool m_durable = false;
    bool m_keep = false;  // committed, kept or moved from: the destructor leaves the name alone
};

}  // namespace bf::platform
