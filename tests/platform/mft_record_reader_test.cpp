// The $MFT reader with its chunks read ahead on helper threads: whatever the walk (down, up,
// jumps over free records, looks aside), the chunk size, and whether the source lets helpers
// read it, every record reads back as it lies on the disk, a truncated source fails the same
// records in the same way, and a walk reads each byte of $MFT once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/mft_record_reader.h"
#include "platform/run_list.h"

namespace bf::platform {
namespace {

constexpr std::uint32_t kClusterSize = 4096;
constexpr std::uint32_t kRecordSize = 1024;
constexpr std::int64_t kRecordsPerCluster = kClusterSize / kRecordSize;

struct Layout {
    std::int64_t vcn, lcn, length;
};
// A fragmented $MFT: its second run lies before its first on the volume, and a sparse run in
// between reads as zeros.
constexpr Layout kRuns[] = {{0, 600, 100}, {100, kSparseLcn, 100}, {200, 10, 550}};
constexpr std::int64_t kVcns = 750;
constexpr std::int64_t kRecords = kVcns * kRecordsPerCluster;
constexpr std::uint64_t kImageBytes = 700 * std::uint64_t{kClusterSize};

std::byte byteOf(std::int64_t record, std::size_t i) {
    for (const Layout& run : kRuns) {
        const std::int64_t vcn = record / kRecordsPerCluster;
        if (vcn >= run.vcn && vcn < run.vcn + run.length && run.lcn == kSparseLcn) {
            return std::byte{0};
        }
    }
    return static_cast<std::byte>((record * 7 + static_cast<std::int64_t>(i) * 13 + i / 256) &
                                  0xFF);
}

std::vector<std::byte> imageBytes() {
    std::vector<std::byte> image(kImageBytes, std::byte{0xEE});
    for (const Layout& run : kRuns) {
        if (run.lcn == kSparseLcn) continue;
        for (std::int64_t c = 0; c < run.length * kRecordsPerCluster; ++c) {
            const std::int64_t record = run.vcn * kRecordsPerCluster + c;
            const auto at = static_cast<std::size_t>(run.lcn * kClusterSize + c * kRecordSize);
            for (std::size_t i = 0; i < kRecordSize; ++i) image[at + i] = byteOf(record, i);
        }
    }
    return image;
}

RunList mftRuns() {
    RunList runs;
    const RunLimits limits = runLimitsFor(1 << 20, kClusterSize);
    for (const Layout& run : kRuns) EXPECT_TRUE(runs.appendRun(run.lcn, run.length, limits));
    return runs;
}

// The image, cut to `size` bytes, counting how often each byte is read; helpers may read it
// only when `concurrent` says so.
class TestSource final : public ByteSource {
public:
    TestSource(std::uint64_t size, bool concurrent)
        : m_inner(makeMemorySource(cut(imageBytes(), size), "mft.img")),
          m_concurrent(concurrent),
          m_reads(size) {}

    std::uint64_t size() const override { return m_inner->size(); }
    const std::string& name() const override { return m_inner->name(); }
    bool concurrentReads() const override { return m_concurrent; }
    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        const std::uint64_t end = std::min<std::uint64_t>(offset + out.size(), m_reads.size());
        for (std::uint64_t i = std::min(offset, end); i < end; ++i) {
            m_reads[i].fetch_add(1, std::memory_order_relaxed);
        }
        return m_inner->readAt(offset, out);
    }
    std::uint64_t rereadBytes() const {
        std::uint64_t extra = 0;
        for (const auto& n : m_reads) extra += std::max<std::uint32_t>(n.load(), 1) - 1;
        return extra;
    }

private:
    static std::vector<std::byte> cut(std::vector<std::byte> bytes, std::uint64_t size) {
        bytes.resize(static_cast<std::size_t>(size));
        return bytes;
    }
    std::unique_ptr<ByteSource> m_inner;
    bool m_concurrent;
    mutable std::vector<std::atomic<std::uint32_t>> m_reads;
};

// One request of a walk: raw() or look().
struct Step {
    std::int64_t record;
    bool look = false;
};

std::vector<Step> walkDown() {
    std::vector<Step> steps;
    for (std::int64_t n = kRecords - 1; n >= 0; --n) steps.push_back({n});
    return steps;
}

std::vector<Step> walkUp() {
    std::vector<Step> steps;
    for (std::int64_t n = 0; n < kRecords; ++n) steps.push_back({n});
    return steps;
}

// Down over free stretches longer than a chunk, with a look aside at a base record far away
// every so often and a raw() of a record in another chunk, as extension records cause.
std::vector<Step> walkWithJumps() {
    std::vector<Step> steps;
    for (std::int64_t n = kRecords - 1; n >= 0; --n) {
        if (n % 1000 == 999) n -= 600;
        if (n < 0) break;
        steps.push_back({n});
        if (n % 97 == 0) steps.push_back({(n * 31) % kRecords, true});
        if (n % 401 == 0) steps.push_back({(n * 17 + 5) % kRecords});
    }
    return steps;
}

// What the walk read, record by record: the bytes, or the error's message.
std::vector<std::string> readAll(const std::shared_ptr<const TestSource>& source,
                                 std::size_t chunkBytes, const std::vector<Step>& steps) {
    MftRecordReader reader(source, mftRuns(), kClusterSize, kRecordSize, kRecords, chunkBytes);
    std::vector<std::string> seen;
    for (const Step& step : steps) {
        Result<std::span<const std::byte>> raw =
            step.look ? reader.look(step.record) : reader.raw(step.record);
        if (!raw) {
            seen.push_back("error: " + raw.error().message);
            continue;
        }
        std::string bytes(reinterpret_cast<const char*>(raw->data()), raw->size());
        seen.push_back(std::move(bytes));
    }
    return seen;
}

TEST(MftRecordReader, EveryWalkReadsTheRecordsAsOnDiskWithAndWithoutHelpers) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } walks[] = {{"down", walkDown()}, {"up", walkUp()}, {"with jumps", walkWithJumps()}};
    for (const auto& walk : walks) {
        for (std::size_t chunkBytes : {std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20,
                                       MftRecordReader::kChunkBytes}) {
            SCOPED_TRACE(std::string(walk.name) + ", chunks of " + std::to_string(chunkBytes));
            for (bool concurrent : {false, true}) {
                auto source = std::make_shared<const TestSource>(kImageBytes, concurrent);
                const std::vector<std::string> seen = readAll(source, chunkBytes, walk.steps);
                ASSERT_EQ(seen.size(), walk.steps.size());
                for (std::size_t i = 0; i < seen.size(); ++i) {
                    const std::int64_t record = walk.steps[i].record;
                    std::string expected(kRecordSize, '\0');
                    for (std::size_t b = 0; b < kRecordSize; ++b) {
                        expected[b] = static_cast<char>(byteOf(record, b));
                    }
                    ASSERT_EQ(seen[i], expected)
                        << "record " << record << ", helpers " << concurrent;
                }
            }
        }
    }
}

TEST(MftRecordReader, ATruncatedSourceFailsTheSameRecordsWithHelpers) {
    // The image ends inside the last run: chunks there fail whole, and the records the source
    // still holds are read one by one; the helpers' reads fail too and change nothing.
    const std::uint64_t size = (10 + 300) * std::uint64_t{kClusterSize} + 512;
    for (std::size_t chunkBytes : {std::size_t{65536}, std::size_t{1} << 20}) {
        SCOPED_TRACE(chunkBytes);
        for (const auto& steps : {walkDown(), walkWithJumps()}) {
            const auto plain =
                readAll(std::make_shared<const TestSource>(size, false), chunkBytes, steps);
            const auto helped =
                readAll(std::make_shared<const TestSource>(size, true), chunkBytes, steps);
            EXPECT_EQ(plain, helped);
            EXPECT_NE(std::count_if(plain.begin(), plain.end(),
                                    [](const std::string& s) { return s.starts_with("error"); }),
                      0);
        }
    }
}

TEST(MftRecordReader, AWalkReadsEachByteOnceAndEndsWithReadsInFlight) {
    for (bool concurrent : {false, true}) {
        for (const auto& steps : {walkDown(), walkUp()}) {
            auto source = std::make_shared<const TestSource>(kImageBytes, concurrent);
            readAll(source, 65536, steps);
            EXPECT_EQ(source->rereadBytes(), 0u) << "helpers " << concurrent;
        }
        // A reader given up right after its first chunk, with the chunks after it still being
        // read: it waits for them before its buffers go.
        for (int round = 0; round < 20; ++round) {
            auto source = std::make_shared<const TestSource>(kImageBytes, concurrent);
            MftRecordReader reader(source, mftRuns(), kClusterSize, kRecordSize, kRecords, 4096);
            ASSERT_TRUE(reader.raw(kRecords - 1 - round));
        }
    }
}

}  // namespace
}  // namespace bf::platform
