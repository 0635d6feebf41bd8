// System-compressed files: the data lies in the stream WofCompressedData as a table of chunk
// offsets and XPRESS chunks (made here by wimlib's compressor, the format Windows writes),
// while the unnamed $DATA is sparse.

#include <wimlib.h>

#include <gtest/gtest.h>

#include "content_volume.h"
#include "platform/file_content.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_structures.h"

namespace bf::platform {
namespace {

using testing::Bytes;
using testing::ContentVolume;
using testing::NonResident;
using testing::putLe;
using testing::RecordMaker;

// Builds the reparse point that marks a file as system-compressed; the algorithm in its last field
// tells the reader the chunk size.
Bytes wofReparse(std::uint32_t algorithm) {
    Bytes r(0x18);
    putLe(r, 0, ntfs::reparse::kTagWof, 4);
    // The length leaves out the 8 bytes of tag and header: 0x18 - 8 = 0x10, the four 4-byte fields
    // that follow.
    putLe(r, 4, 0x10, 2);
    putLe(r, 8, 1, 4);   // WOF version
    putLe(r, 12, 2, 4);  // the file provider
    putLe(r, 16, 1, 4);
    putLe(r, 20, algorithm, 4);
    return r;
}

// Text that compresses, with one chunk's worth of bytes that do not, which is stored as it is.
Bytes sample(std::size_t size, std::size_t chunk) {
    Bytes out(size);
    // A fixed start value gives the same bytes in each run.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // True for the second chunk alone: with chunks of 4096, for the bytes 4096 to 8191.
        const bool noise = i / chunk == 1;
        // The noise comes from the upper bits of x, as the low bits of such a generator repeat
        // after a few steps. The text is 13 characters long, hence the remainder.
        out[i] = static_cast<std::byte>(noise ? (x >> 16) : "line of text\n"[i % 13]);
    }
    return out;
}

// The stream as Windows writes it: chunk offsets (after the first chunk, from the end of the
// table), then each chunk compressed, or as it is when compressing does not shrink it.
Bytes packStream(const Bytes& data, std::size_t chunk, int* storedChunks) {
    wimlib_compressor* compressor = nullptr;
    EXPECT_EQ(wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk, 0, &compressor), 0);
    // Rounds up, so a shorter last chunk counts too: 5 * 4096 + 1234 bytes make 6 chunks.
    const std::size_t count = (data.size() + chunk - 1) / chunk;
    Bytes table;
    Bytes chunks;
    for (std::size_t i = 0; i < count; ++i) {
        // The first chunk begins right after the table and gets no entry: 6 chunks have 5 entries,
        // 20 bytes in all. An entry is the size of the chunks packed so far, written as 4 bytes
        // with the lowest first.
        if (i > 0) {
            for (int b = 0; b < 4; ++b)
                table.push_back(static_cast<std::byte>(chunks.size() >> (8 * b)));
        }
        const std::size_t length = std::min(chunk, data.size() - i * chunk);
        Bytes out(length);
        // With room for one byte less than the input, a chunk that would not shrink gives 0. What
        // is packed is therefore shorter than its data, and a chunk of full length can be
        // recognised as stored.
        const std::size_t packed =
            wimlib_compress(data.data() + i * chunk, length, out.data(), length - 1, compressor);
        if (packed == 0) {
            // Adds to the caller's counter, which must start at 0.
            ++*storedChunks;
            chunks.insert(chunks.end(), data.begin() + static_cast<std::ptrdiff_t>(i * chunk),
                          data.begin() + static_cast<std::ptrdiff_t>(i * chunk + length));
        } else {
            chunks.insert(chunks.end(), out.begin(),
                          out.begin() + static_cast<std::ptrdiff_t>(packed));
        }
    }
    wimlib_free_compressor(compressor);
    // The offsets were counted without the table, so it can go in front without changing them.
    table.insert(table.end(), chunks.begin(), chunks.end());
    return table;
}

TEST(SystemCompressed, XpressFormsReadAsTheirData) {
    // Each algorithm number goes with one chunk size and must be paired with it, since the reparse
    // point carries only the number.
    for (auto [algorithm, chunk] : {std::pair{0u, 4096u}, {2u, 8192u}, {3u, 16384u}}) {
        SCOPED_TRACE(chunk);
        const Bytes data = sample(5 * chunk + 1234, chunk);
        int stored = 0;
        const Bytes packed = packStream(data, chunk, &stored);
        // Only the noise was stored as it is, so reading covers both packed and stored chunks.
        EXPECT_EQ(stored, 1);
        const auto clusters = static_cast<std::int64_t>((packed.size() + 4095) / 4096);
        const auto dataClusters = static_cast<std::int64_t>((data.size() + 4095) / 4096);
        ContentVolume v({16, 17}, 2 * clusters + 2);
        const std::int64_t lcn = v.allocate(clusters);
        v.writeClusters(lcn, packed);
        const auto size = static_cast<std::int64_t>(data.size());
        RecordMaker record;
        // The unnamed data is one run without clusters, marked by -1, and has the full size.
        // Reading it directly would give zeros, so the comparison below holds only if the named
        // stream is unpacked.
        record.standardInformation(1, 2, 3, 4, 0x620)
            .fileName(0x0005'0000'0000'0005, u"system.dll")
            .resident(ntfs::attribute::kReparsePoint, u"", wofReparse(algorithm))
            .nonResident(ntfs::attribute::kData, u"",
                         {.runs = {{-1, dataClusters}},
                          .dataSize = size,
                          .flags = ntfs::attribute::kFlagSparse})
            .nonResident(
                ntfs::attribute::kData, u"WofCompressedData",
                {.runs = {{lcn, clusters}}, .dataSize = static_cast<std::int64_t>(packed.size())});
        v.putRecord(16, record.build());
        // The same with the second chunk's offset past the data.
        Bytes broken = packed;
        // Bytes 4 to 7 are the second entry of the table, where the second chunk ends and the
        // third begins.
        putLe(broken, 4, 0x7FFFFFF, 4);
        // The broken stream gets clusters of its own, so record 16 stays readable on the same
        // volume.
        const std::int64_t lcn2 = v.allocate(clusters);
        v.writeClusters(lcn2, broken);
        v.putRecord(17, RecordMaker()
                            .standardInformation(1, 2, 3, 4, 0x620)
                            .resident(ntfs::attribute::kReparsePoint, u"", wofReparse(algorithm))
                            .nonResident(ntfs::attribute::kData, u"",
                                         {.runs = {{-1, dataClusters}}, .dataSize = size})
                            .nonResident(ntfs::attribute::kData, u"WofCompressedData",
                                         {.runs = {{lcn2, clusters}},
                                          .dataSize = static_cast<std::int64_t>(packed.size())})
                            .build());

        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(v.source(), NtfsSourceKind::Volume);
        ASSERT_TRUE(device.ok()) << device.error().message;
        Result<std::unique_ptr<FileContent>> content = FileContent::open(**device, 16);
        ASSERT_TRUE(content.ok()) << content.error().message;
        EXPECT_EQ((*content)->size(), data.size());
        // The largest piece takes the whole file in one read, chunk - 1 makes the reads drift
        // across the chunk borders, and 777 needs several reads for one chunk.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{chunk - 1}, std::size_t{777}}) {
            Bytes out;
            Bytes buffer(piece);
            while (out.size() < data.size()) {
                Result<std::size_t> got = (*content)->read(out.size(), buffer);
                ASSERT_TRUE(got.ok()) << got.error().message;
                // A read may give less than was asked for, but one that gave nothing would keep
                // this loop going forever.
                ASSERT_GT(*got, 0u);
                out.insert(out.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            }
            EXPECT_EQ(out, data) << "pieces of " << piece;
        }

        // Opening succeeds, and the bad offset shows when the data is read. The path given here is
        // the one expected in the error message.
        Result<std::unique_ptr<FileContent>> bad = FileContent::open(**device, 17, {}, "C:\\bad");
        ASSERT_TRUE(bad.ok()) << bad.error().message;
        // Large enough for the whole file, so the read has to go through the chunk with the bad
        // offset.
        Bytes buffer(data.size());
        Result<std::size_t> failed = (*bad)->read(0, buffer);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().code, kCorrupt);
        EXPECT_NE(failed.error().message.find("C:\\bad"), std::string::npos);
    }
}

}  // namespace
}  // namespace bf::platform
