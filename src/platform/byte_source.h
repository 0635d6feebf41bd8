#pragma once

// Where the bytes of a volume come from: an image file, a block device, a window of either
// (one partition of a disk), or memory (tests). Every read is positional and complete: a read
// that cannot deliver every byte asked for fails, so callers never see a short buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/result.h"

namespace bf::platform {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads out.size() bytes at offset. Fails (never short) when the range is outside size().
    virtual Status readAt(std::uint64_t offset, std::span<std::byte> out) const = 0;
    // The name to show to the user in messages ("/dev/sdb2", "disk.img").
    virtual const std::string& name() const = 0;
    // The logical sector size the kernel reports for a block device; 0 when the source is not
    // one (an image file, memory), and partition tables then have to be tried at 512 and 4096.
    virtual std::uint32_t logicalSectorSize() const { return 0; }
    // A hint that [offset, offset + length) is read soon: a file or device starts reading it
    // into the page cache now, so that the reader's work on what it holds overlaps the wait for
    // the disk. Ranges outside the source are ignored, and so is a source without a cache.
    virtual void willRead(std::uint64_t /*offset*/, std::uint64_t /*length*/) const {}
    // Whether readAt may be called from several threads at once, so that a reader can have the
    // part it needs next read on a helper thread while it reads elsewhere itself.
    virtual bool concurrentReads() const { return false; }
};

// Opens a regular file or block device read-only. The size of a block device is asked of the
// kernel; errors carry errno and name the path.
Result<std::unique_ptr<ByteSource>> openFileSource(const std::string& path);

// A descriptor already open read-only on a regular file or block device (one that udisks2
// handed over); `name` is the path to show in messages. Fails for any other kind of file.
Result<std::unique_ptr<ByteSource>> openDescriptorSource(UniqueFd fd, const std::string& name);

// Bytes held in memory (tests, fuzzing).
std::unique_ptr<ByteSource> makeMemorySource(std::vector<std::byte> bytes,
                                             std::string name = "<memory>");

// The window [offset, offset + length) of a parent source, e.g. one partition of a disk.
std::unique_ptr<ByteSource> makeSliceSource(std::shared_ptr<const ByteSource> parent,
                                            std::uint64_t offset, std::uint64_t length);

}  // namespace bf::platform
