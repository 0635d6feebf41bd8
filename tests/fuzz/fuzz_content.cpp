// Files' data: the bytes are opened as an NTFS volume, and every in-use record's facts are
// read and each of its streams read whole, as Open and Copy To read them; every record not in
// use is opened as a deleted file with the sequence number its header holds (and refused with
// another one), and what opens is read whole too; and the bytes taken
// as the stored clusters of one compression unit, and as one chunk of a system-compressed file.

#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "platform/compressed_data.h"
#include "platform/file_content.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_device_state.h"
#include "volume_index.h"

namespace bf::fuzz {
namespace {

// What one input may make the reader deliver in all: a sparse stream may claim exabytes.
constexpr std::uint64_t kReadBudget = 16 * 1024 * 1024;
constexpr std::int64_t kRecordLimit = 4096;
// An odd piece, so that reads end inside clusters, chunks and units.
constexpr std::size_t kPiece = 256 * 1024 + 17;

// Reads the stream whole, or as far as the budget goes; answers the bytes read.
std::uint64_t readStream(platform::FileContent& content, std::vector<std::byte>& buffer,
                         std::uint64_t budget) {
    const std::uint64_t size = content.size();
    std::uint64_t offset = 0;
    while (offset < size && offset < budget) {
        Result<std::size_t> got = content.read(offset, buffer);
        if (!got) return offset;
        // Whole pieces until the end of the data, never past it.
        FUZZ_CHECK(*got == std::min<std::uint64_t>(buffer.size(), size - offset),
                   "a read delivers a whole piece, short only at the end");
        offset += *got;
    }
    if (offset >= size) {
        Result<std::size_t> past = content.read(size, buffer);
        FUZZ_CHECK(past && *past == 0, "a read at the end delivers nothing");
    }
    return offset;
}

}  // namespace

std::size_t fuzzContent(Bytes data) {
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        platform::NtfsDevice::open(memorySource(data), platform::NtfsSourceKind::Volume);
    if (!device) return 0;
    std::vector<std::byte> buffer(kPiece);
    std::uint64_t budget = kReadBudget;
    std::size_t streams = 0;
    const std::int64_t records = std::min((*device)->recordCount(), kRecordLimit);
    for (std::int64_t n = 0; n < records; ++n) {
        if (!(*device)->isInUse(n)) {
            Result<std::vector<std::byte>> record = (*device)->state().reader->single(n);
            if (!record || record->size() < 0x12) continue;
            const auto sequence =
                static_cast<std::uint16_t>(std::to_integer<unsigned>((*record)[0x10]) |
                                           (std::to_integer<unsigned>((*record)[0x11]) << 8));
            Result<platform::FileFacts> facts =
                platform::readDeletedFileFacts(**device, n, sequence);
            FUZZ_CHECK(!platform::FileContent::openDeleted(**device, n,
                                                           static_cast<std::uint16_t>(sequence + 1))
                            .ok(),
                       "a deleted file is never opened with another sequence number");
            if (!facts) continue;
            for (const platform::StreamFacts& stream : facts->streams) {
                Result<std::unique_ptr<platform::FileContent>> content =
                    platform::FileContent::openDeleted(**device, n, sequence, stream.name);
                if (!content) continue;
                ++streams;
                FUZZ_CHECK((*content)->size() == static_cast<std::uint64_t>(stream.dataSize),
                           "the content's size is the stream's data size");
                budget -= readStream(**content, buffer, budget);
            }
            continue;
        }
        Result<platform::FileFacts> facts = platform::readFileFacts(**device, n);
        if (!facts) continue;
        for (const platform::StreamFacts& stream : facts->streams) {
            Result<std::unique_ptr<platform::FileContent>> content =
                platform::FileContent::open(**device, n, stream.name);
            if (!content) continue;
            ++streams;
            FUZZ_CHECK((*content)->size() == static_cast<std::uint64_t>(stream.dataSize),
                       "the content's size is the stream's data size");
            budget -= readStream(**content, buffer, budget);
        }
    }
    return streams;
}

std::size_t fuzzCompressionUnit(Bytes data) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data.data());
    const std::span<const std::byte> in(bytes, data.size());
    std::vector<std::byte> unit(64 * 1024);
    std::size_t delivered = 0;
    Result<std::size_t> decoded = platform::decodeLznt1Unit(in, unit);
    if (decoded) {
        FUZZ_CHECK(*decoded <= unit.size(), "a unit decodes to at most its size");
        delivered += *decoded;
    }
    // The same bytes as a system-compressed file's XPRESS chunk, of each chunk size.
    for (std::size_t chunk : {4096, 8192, 16384}) {
        if (platform::decodeXpressChunk(in, std::span(unit).first(chunk))) delivered += chunk;
    }
    return delivered;
}

}  // namespace bf::fuzz
