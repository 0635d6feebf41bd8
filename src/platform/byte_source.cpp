#include "platform/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace bf::platform {
namespace {

// True when [offset, offset + length) lies inside [0, size), without overflow.
bool fitsIn(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

Error outsideError(const std::string& name, std::uint64_t offset, std::size_t length,
                   std::uint64_t size) {
    return Error{kOutOfRange, "cannot read " + std::to_string(length) + " bytes at offset " +
                                  std::to_string(offset) + " of " + name + ": it holds only " +
                                  std::to_string(size) + " bytes"};
}

// Owns the descriptor; pread keeps no file position, so one source can serve several readers.
class FileSource final : public ByteSource {
public:
    FileSource(UniqueFd fd, std::string name, std::uint64_t size, std::uint32_t sectorSize)
        : m_fd(std::move(fd)), m_name(std::move(name)), m_size(size), m_sectorSize(sectorSize) {}

    std::uint64_t size() const override { return m_size; }
    const std::string& name() const override { return m_name; }
    std::uint32_t logicalSectorSize() const override { return m_sectorSize; }

    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (!fitsIn(offset, out.size(), m_size))
            return outsideError(m_name, offset, out.size(), m_size);
        return completePread(m_fd.get(), out, offset, m_name);
    }

    void willRead(std::uint64_t offset, std::uint64_t length) const override {
        if (offset >= m_size || offset > static_cast<std::uint64_t>(INT64_MAX)) return;
        length = std::min(length, m_size - offset);
        // Only a hint: a failure changes nothing but the speed.
        (void)::posix_fadvise(m_fd.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                              POSIX_FADV_WILLNEED);
    }
    bool concurrentReads() const override { return true; }

private:
    UniqueFd m_fd;
    std::string m_name;
    std::uint64_t m_size;
    std::uint32_t m_sectorSize;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(std::vector<std::byte> bytes, std::string name)
        : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

    std::uint64_t size() const override { return m_bytes.size(); }
    const std::string& name() const override { return m_name; }

    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (!fitsIn(offset, out.size(), m_bytes.size())) {
            return outsideError(m_name, offset, out.size(), m_bytes.size());
        }
        if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + offset, out.size());
        return {};
    }
    bool concurrentReads() const override { return true; }

private:
    std::vector<std::byte> m_bytes;
    std::string m_name;
};

// A window of its parent. The window may reach past the parent's end (a partition table that
// promises more than a truncated image holds); such reads fail in the parent.
class SliceSource final : public ByteSource {
public:
    SliceSource(std::shared_ptr<const ByteSource> parent, std::uint64_t offset,
                std::uint64_t length)
        : m_parent(std::move(parent)), m_offset(offset), m_length(length) {
        m_name = m_offset == 0 ? m_parent->name()
                               : m_parent->name() + " at byte " + std::to_string(m_offset);
    }

    std::uint64_t size() const override { return m_length; }
    const std::string& name() const override { return m_name; }
    std::uint32_t logicalSectorSize() const override { return m_parent->logicalSectorSize(); }

    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (!fitsIn(offset, out.size(), m_length) || offset > UINT64_MAX - m_offset) {
            return outsideError(m_name, offset, out.size(), m_length);
        }
        return m_parent->readAt(m_offset + offset, out);
    }

    void willRead(std::uint64_t offset, std::uint64_t length) const override {
        if (offset >= m_length || offset > UINT64_MAX - m_offset) return;
        m_parent->willRead(m_offset + offset, std::min(length, m_length - offset));
    }
    bool concurrentReads() const override { return m_parent->concurrentReads(); }

private:
    std::shared_ptr<const ByteSource> m_parent;
    std::uint64_t m_offset;
    std::uint64_t m_length;
    std::string m_name;
};

// Only regular files and block devices hold a volume. Anything else is refused by its kind:
// a named pipe or a terminal would block the reader forever, /dev/zero never ends.
Status checkKind(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {};
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                                              : "not a file";
    return Error{kUnsupported, "cannot open " + path + ": it is " + std::string(kind) +
                                   ", not a volume or disk image, a block device or a $MFT file"};
}

// Size and logical sector size of an open descriptor; only files and block devices qualify.
Status sizeOf(int fd, const std::string& path, std::uint64_t& size, std::uint32_t& sectorSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return systemError(errno, "cannot open " + path);
    if (Status kind = checkKind(st, path); !kind) return kind;
    sectorSize = 0;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        return {};
    }
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return systemError(errno, "cannot open " + path);
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) {
        sectorSize = static_cast<std::uint32_t>(logical);
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<ByteSource>> openFileSource(const std::string& path) {
    // The kind is checked before the open, which blocks on a named pipe without a writer, and
    // the open does not block either, in case the path is replaced in between; the descriptor
    // is checked again and made blocking once it is known to be a file or block device.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return systemError(errno, "cannot open " + path);
    if (Status kind = checkKind(st, path); !kind) return kind.error();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return systemError(errno, "cannot open " + path);
    std::uint64_t size = 0;
    std::uint32_t sectorSize = 0;
    Status status = sizeOf(fd.get(), path, size, sectorSize);
    if (status && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        status = systemError(errno, "cannot open " + path);
    }
    if (!status) return status.error();
    return std::unique_ptr<ByteSource>(
        std::make_unique<FileSource>(std::move(fd), path, size, sectorSize));
}

Result<std::unique_ptr<ByteSource>> openDescriptorSource(UniqueFd fd, const std::string& name) {
    std::uint64_t size = 0;
    std::uint32_t sectorSize = 0;
    if (Status status = sizeOf(fd.get(), name, size, sectorSize); !status) return status.error();
    return std::unique_ptr<ByteSource>(
        std::make_unique<FileSource>(std::move(fd), name, size, sectorSize));
}

std::unique_ptr<ByteSource> makeMemorySource(std::vector<std::byte> bytes, std::string name) {
    return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

std::unique_ptr<ByteSource> makeSliceSource(std::shared_ptr<const ByteSource> parent,
                                            std::uint64_t offset, std::uint64_t length) {
    return std::make_unique<SliceSource>(std::move(parent), offset, length);
}

}  // namespace bf::platform
