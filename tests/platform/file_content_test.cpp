// The content reader on files of every form: the real fixture volume written by ntfs-3g, and
// records built by hand on a synthetic volume, each with one form or one damage.

#include "platform/file_content.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_volume.h"
#include "platform/byte_source.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_structures.h"

namespace bf::platform {
namespace {

using testing::attributeList;
using testing::Bytes;
using testing::bytesOf;
using testing::ContentVolume;
using testing::ListEntry;
using testing::NonResident;
using testing::putLe;
using testing::RecordMaker;
using testing::SyntheticOptions;

// An NTFS file reference: the low 48 bits are the record number and the high 16 bits its sequence,
// so this is record 5, the root folder, with sequence 5. Tests that compare only the number mask
// with 0xFFFFFFFFFFFF.
constexpr std::uint64_t kRootReference = 0x0005'0000'0000'0005;
constexpr std::uint32_t kData = ntfs::attribute::kData;

// What tools/make-fixtures.sh's `text N LINE` writes: LINE and a newline, repeated, cut at N.
std::string fixtureText(std::size_t size, const std::string& line) {
    // The loop adds whole lines until the size is reached, so it may run over and the resize below
    // trims it. For size 5 and "data" one pass gives "data\n", which is 5 bytes and stays whole;
    // size 0 gives an empty string.
    std::string out;
    while (out.size() < size) out += line + "\n";
    out.resize(size);
    return out;
}

// Reads all of `content` in pieces of `piece` bytes, checking that no read passes the size.
Bytes readWhole(FileContent& content, std::size_t piece) {
    // The bytes gathered so far double as the next offset, so a read that delivers less than asked
    // is simply continued from where it stopped. The loop ends on an error or on a read of 0
    // bytes.
    Bytes out;
    // One buffer serves all reads. Only the first *got bytes are appended, because what follows
    // them may be left from the read before.
    Bytes buffer(piece);
    for (;;) {
        Result<std::size_t> got = content.read(out.size(), buffer);
        EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
        if (!got.ok() || *got == 0) break;
        EXPECT_LE(*got, piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        // A reader that never reports the end would keep this loop going for ever; once more than
        // size() has come out the test has failed anyway and the check below says so.
        if (out.size() > content.size()) break;
    }
    // Catches both ends: content that stops early after an error or a premature 0, and content
    // that runs on too long.
    EXPECT_EQ(out.size(), content.size());
    return out;
}

std::string asText(const Bytes& bytes) {
    // The length is passed explicitly because the data may hold zero bytes. The sparse case is
    // nearly all zeros and would be cut to nothing if taken as a C string.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A source that counts its reads, to see that data is read in as few calls as the runs allow.
class CountingSource final : public ByteSource {
public:
    // Shares ownership of the wrapped source, so a test can keep its own pointer to the counter
    // while the device holds the same object as its source.
    explicit CountingSource(std::shared_ptr<const ByteSource> inner) : m_inner(std::move(inner)) {}
    std::uint64_t size() const override { return m_inner->size(); }
    Status readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        // Counted before the call is passed on, so a read that fails counts too. The size of the
        // read plays no part: sixteen clusters in one call are one read.
        ++reads;
        return m_inner->readAt(offset, out);
    }
    const std::string& name() const override { return m_inner->name(); }
    // Mutable because readAt is const in ByteSource. Tests set it to 0 just before the read they
    // measure, since opening the device and the content reads through the same source.
    mutable std::atomic<int> reads{0};

private:
    std::shared_ptr<const ByteSource> m_inner;
};

// Returns null on failure after noting a non-fatal error: gtest's ASSERT macros need a function
// returning void. Each caller therefore has to ASSERT_NE against nullptr before it uses the
// device.
std::unique_ptr<NtfsDevice> openDevice(std::shared_ptr<const ByteSource> source,
                                       NtfsSourceKind kind = NtfsSourceKind::Volume) {
    Result<std::unique_ptr<NtfsDevice>> device = NtfsDevice::open(std::move(source), kind);
    // The message is chosen by a condition so that error() is asked for only on a failed result.
    EXPECT_TRUE(device.ok()) << (device.ok() ? "" : device.error().message);
    return device.ok() ? std::move(device.value()) : nullptr;
}

// Follows the same pattern as openDevice: null and a noted failure when the open is refused. Tests
// that expect a refusal call FileContent::open themselves, so that they can look at the error.
std::unique_ptr<FileContent> openContent(const NtfsDevice& device, std::int64_t record,
                                         std::string_view stream = {}) {
    Result<std::unique_ptr<FileContent>> content = FileContent::open(device, record, stream);
    EXPECT_TRUE(content.ok()) << (content.ok() ? "" : content.error().message);
    return content.ok() ? std::move(content.value()) : nullptr;
}

// ---- the fixture volume ------------------------------------------------------------------------

class BasicFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests of this fixture may
    // use m_device without checking it for null.
    void SetUp() override {
        Result<std::unique_ptr<ByteSource>> source =
            openFileSource(std::string(PLATFORM_FIXTURES_DIR) + "/basic.img");
        ASSERT_TRUE(source.ok()) << source.error().message;
        m_device = openDevice(std::shared_ptr<const ByteSource>(std::move(source.value())));
        // Needed although openDevice has already checked: its failure is non-fatal, and without
        // this line the body would run on a null device.
        ASSERT_NE(m_device, nullptr);
    }
    std::unique_ptr<NtfsDevice> m_device;
};

TEST_F(BasicFixture, EveryFormReadsAsTheFixtureWroteIt) {
    // 1 MiB of zeros with four bytes of data exactly in the middle, at 524288, so that both a hole
    // before the data and one after it have to come out as zeros.
    std::string sparse(1024 * 1024, '\0');
    sparse.replace(524288, 4, "DATA");
    // Record numbers belong to the image: if basic.img is built anew in another order, they have
    // to be looked up again here and in the tests below.
    struct Case {
        const char* what;
        std::int64_t record;
        const char* stream;
        std::string expected;
    } cases[] = {
        {"resident", 64, "",
         fixtureText(300, "Burrowfind reads the Master File Table straight from the volume.")},
        {"non-resident", 65, "",
         fixtureText(5000, "0123456789abcdef fixed content for a non-resident data attribute")},
        {"compressed", 96, "",
         fixtureText(65536, "This line repeats, so the file compresses well. ")},
        {"sparse", 98, "", sparse},
        {"with an attribute list", 83, "", fixtureText(5, "data")},
        {"unnamed beside a stream", 104, "", fixtureText(50, "file with a stream")},
        {"named stream", 104, "Zone.Identifier", "[ZoneTransfer] ZoneId=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FileContent> content = openContent(*m_device, c.record, c.stream);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->size(), c.expected.size());
        // Whole, and in odd pieces that end inside clusters, chunks and units.
        for (std::size_t piece : {std::size_t{4} << 20, std::size_t{4097}, std::size_t{333}}) {
            // 4 MiB is more than the largest case of 1 MiB, so one read takes everything. With
            // 4097, each read starts one byte further into a 4096-byte block than the last, and
            // 333 gives many reads within one block.
            EXPECT_EQ(asText(readWhole(*content, piece)), c.expected) << "pieces of " << piece;
        }
    }
}

TEST_F(BasicFixture, FactsOfTheRecords) {
    Result<FileFacts> readme = readFileFacts(*m_device, 64);
    ASSERT_TRUE(readme.ok()) << readme.error().message;
    // The times ntfs-3g stamped (basic.oracle.tsv), to the 100 ns.
    EXPECT_EQ(readme->created, 133500654096296226u);
    EXPECT_EQ(readme->altered, 133502382096300547u);
    EXPECT_EQ(readme->read, 133502382096300646u);
    ASSERT_EQ(readme->names.size(), 1u);
    EXPECT_EQ(readme->names[0].name, "readme.txt");
    // The mask drops the sequence in the top 16 bits and leaves the parent's record number, 5 for
    // the root folder.
    EXPECT_EQ(readme->names[0].parent & 0xFFFFFFFFFFFF, 5u);
    ASSERT_EQ(readme->streams.size(), 1u);
    EXPECT_TRUE(readme->streams[0].resident);
    EXPECT_EQ(readme->streams[0].dataSize, 300);

    Result<FileFacts> compressed = readFileFacts(*m_device, 96);
    ASSERT_TRUE(compressed.ok()) << compressed.error().message;
    ASSERT_EQ(compressed->streams.size(), 1u);
    EXPECT_TRUE(compressed->streams[0].compressed);
    // Extents count the stretches that have clusters on the disk; the holes that compression
    // leaves are not among them.
    EXPECT_EQ(compressed->streams[0].extents, 1);

    Result<FileFacts> sparse = readFileFacts(*m_device, 98);
    ASSERT_TRUE(sparse.ok()) << sparse.error().message;
    // at() throws on an empty list, so a missing stream fails the test rather than reading past
    // the vector's end.
    EXPECT_TRUE(sparse->streams.at(0).sparse);

    Result<FileFacts> stream = readFileFacts(*m_device, 104);
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    ASSERT_EQ(stream->streams.size(), 2u);
    // The unnamed data is listed with an empty name, and here it comes before the named stream.
    // Code that picks a stream by index relies on this order.
    EXPECT_EQ(stream->streams[0].name, "");
    EXPECT_EQ(stream->streams[1].name, "Zone.Identifier");

    // 46 names over extension records, all found through the attribute list.
    Result<FileFacts> links = readFileFacts(*m_device, 83);
    ASSERT_TRUE(links.ok()) << links.error().message;
    EXPECT_EQ(links->names.size(), 46u);

    Result<FileFacts> folder = readFileFacts(*m_device, 5);
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_TRUE(folder->directory);
    // A folder has no $DATA attribute, so an empty list is the right answer and no error. Opening
    // its content is what fails, as the next test shows.
    EXPECT_TRUE(folder->streams.empty());
}

TEST_F(BasicFixture, WhatCannotBeOpenedSaysWhy) {
    // One row for each reason, all under the same code: the code alone does not tell a folder from
    // a missing stream or an unused record, so the text is checked as well.
    struct Case {
        std::int64_t record;
        const char* stream;
        int code;
        const char* says;
    } cases[] = {
        {5, "", kNotFound, "it is a folder"},
        {64, "Zone.Identifier", kNotFound, "no stream named \"Zone.Identifier\""},
        {104, "zone.identifier", kNotFound, "no stream named"},  // names compare exactly
        {1'000'000, "", kNotFound, "not in use"},
    };
    for (const Case& c : cases) {
        Result<std::unique_ptr<FileContent>> content =
            FileContent::open(*m_device, c.record, c.stream, "C:\\x");
        ASSERT_FALSE(content.ok()) << c.record << c.stream;
        EXPECT_EQ(content.error().code, c.code) << content.error().message;
        // The display name handed to open has to appear in the message, so that a failure can be
        // traced to a file without knowing record numbers.
        EXPECT_NE(content.error().message.find("C:\\x"), std::string::npos)
            << content.error().message;
        EXPECT_NE(content.error().message.find(c.says), std::string::npos)
            << content.error().message;
    }
}

// The five files ntfs-3g deleted from Deleted/ (records 116 to 120, sequence 2 since their
// deletion): refused by an ordinary open, read through openDeleted with the sequence their
// records carry, and refused again with any other sequence or on a record in use.
TEST_F(BasicFixture, DeletedFilesReadOnlyWhenAskedFor) {
    for (int i = 3; i <= 7; ++i) {
        SCOPED_TRACE(i);
        // Files 3 to 7 map to records 116 to 120: for i = 3, 113 + 3 = 116 holds file03.txt.
        const std::int64_t record = 113 + i;
        // Asked first without the deleted variant: an ordinary open must refuse the record even
        // though its data could still be read.
        Result<std::unique_ptr<FileContent>> plain = FileContent::open(*m_device, record);
        ASSERT_FALSE(plain.ok());
        EXPECT_NE(plain.error().message.find("not in use"), std::string::npos);

        Result<std::unique_ptr<FileContent>> deleted =
            FileContent::openDeleted(*m_device, record, 2);
        ASSERT_TRUE(deleted.ok()) << deleted.error().message;
        // The line "file 3" and its newline make 7 bytes, so 64 bytes are nine whole lines and the
        // single letter "f" of a tenth. Pieces of 7 thus leave a last read of one byte.
        EXPECT_EQ(asText(readWhole(**deleted, 7)), fixtureText(64, "file " + std::to_string(i)));
        Result<FileFacts> facts = readDeletedFileFacts(*m_device, record, 2);
        ASSERT_TRUE(facts.ok()) << facts.error().message;
        ASSERT_FALSE(facts->names.empty());
        EXPECT_EQ(facts->names.front().name, "file0" + std::to_string(i) + ".txt");
    }
    // The first two rows sit on either side of the true sequence 2, so a check that only looked
    // for a smaller or a larger number would let one of them through. The others are a live record
    // and a number beyond the end of $MFT.
    struct Refused {
        std::int64_t record;
        std::uint16_t sequence;
        const char* says;
    } refused[] = {
        {116, 1, "used again since it was deleted (sequence 2, not 1)"},
        {116, 3, "used again since it was deleted (sequence 2, not 3)"},
        {115, 1, "in use again"},  // file02.txt is still there
        {1'000'000, 1, "not part of $MFT"},
    };
    for (const Refused& r : refused) {
        Result<std::unique_ptr<FileContent>> content =
            FileContent::openDeleted(*m_device, r.record, r.sequence, {}, "C:\\Deleted\\x");
        ASSERT_FALSE(content.ok()) << r.record;
        // Checked apart from the reason, so that each refusal is seen to carry both the path and
        // the explanation.
        EXPECT_NE(content.error().message.find("C:\\Deleted\\x"), std::string::npos);
        EXPECT_NE(content.error().message.find(r.says), std::string::npos)
            << content.error().message;
    }
}

// A file Windows compressed, on a volume whose slack holds what was in memory: the cluster of
// its last unit holds its chunks and then bytes that are no chunks at all.
TEST(WindowsSample, CompressedFileWithSlackAfterItsChunks) {
    const std::string image =
        std::string(PLATFORM_SAMPLES_DIR) + "/win10_suhanov_ramslack.disk.raw";
    Result<std::unique_ptr<ByteSource>> file = openFileSource(image);
    // The sample is optional: where it is absent the test is skipped with the reason shown, not
    // failed.
    if (!file.ok()) GTEST_SKIP() << "no sample volume: " << file.error().message;
    std::shared_ptr<const ByteSource> disk(std::move(file.value()));
    // The partition starts at sector 128.
    std::unique_ptr<NtfsDevice> device =
        openDevice(makeSliceSource(disk, 128 * 512, disk->size() - 128 * 512));
    // The slice begins at byte 128 * 512 = 65536 and runs to the end of the disk, so offset 0 of
    // the source is the volume's boot sector, where the device expects it.
    ASSERT_NE(device, nullptr);
    std::unique_ptr<FileContent> content = openContent(*device, 39);  // 1.txt
    ASSERT_NE(content, nullptr);
    // Makes sure the sample still exercises decompression; plain data would pass the comparison
    // below without touching the chunk decoder.
    EXPECT_TRUE(content->stream().compressed);
    std::string expected;
    // 1615 times 4 bytes are 6460, one full chunk of 4096 bytes and a second of 2364. The decoder
    // must stop there and not take the slack behind it for a third chunk.
    for (int i = 0; i < 1615; ++i) expected += "TEST";
    EXPECT_EQ(asText(readWhole(*content, 4096)), expected);
}

// ---- hand-made records -------------------------------------------------------------------------

// A pattern that differs in every byte position of a cluster and between clusters.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 131 is odd, so the 256 bytes of a block all differ, and each 512-byte sector adds 7.
        // With seed 0, byte 0 is 0, byte 1 is 131 and byte 512 is 7. The seed shifts the whole
        // pattern, so data from two seeds cannot be mistaken for each other.
        out[i] = static_cast<std::byte>((i * 131 + (i >> 9) * 7 + seed * 29) & 0xFF);
    }
    return out;
}

// The common start of most records here. It returns the maker and not the finished bytes, so each
// test can add its data attributes or mark the record deleted before it calls build().
RecordMaker plainFile(std::u16string_view name, std::uint32_t attributes = 0x20,
                      std::uint32_t recordSize = 1024) {
    RecordMaker r(recordSize);
    // The four times are small and distinct, so a mix-up of fields shows at once: the stream test
    // expects 100 as created and 300 as recordChanged.
    r.standardInformation(100, 200, 300, 400, attributes).fileName(kRootReference, name);
    return r;
}

// Data written into the clusters of `runs` (sparse runs skipped), `data` in VCN order.
void writeThroughRuns(ContentVolume& v, const std::vector<testing::SyntheticRun>& runs,
                      const Bytes& data) {
    // The position in the file. It moves on for sparse runs too, which keeps data indexed by file
    // offset although nothing is written for a hole.
    std::size_t at = 0;
    for (const testing::SyntheticRun& run : runs) {
        const std::size_t bytes = static_cast<std::size_t>(run.length) * v.clusterSize();
        if (run.lcn >= 0) {
            // The last run may be longer than the data left, so the length is clamped; the inner
            // min keeps the unsigned subtraction from wrapping. With 12788 bytes in runs of 2, a
            // hole of 1, and 1 cluster, the last run starts at 12288 and takes 500. A run with
            // clusters must start within the data, as subspan requires.
            const std::size_t take = std::min(bytes, data.size() - std::min(at, data.size()));
            v.writeClusters(run.lcn, std::span(data).subspan(at, take));
        }
        at += bytes;
    }
}

TEST(FileContent, ResidentAndNamedStreams) {
    ContentVolume v({16}, 8);
    const Bytes unnamed = bytesOf("resident data");
    const Bytes named = bytesOf("resident stream");
    // 9000 bytes in three clusters of 4096: the last one holds 808 bytes of data, so the end of
    // the stream has to come from its data size and not from its clusters.
    const Bytes other = pattern(9000, 1);
    const std::int64_t lcn = v.allocate(3);
    v.writeClusters(lcn, other);
    // Three $DATA attributes in one record, told apart only by name, two resident and one in
    // clusters. The capital in "Second" serves the last check of this test.
    v.putRecord(16, plainFile(u"a.txt")
                        .resident(kData, u"", unnamed)
                        .resident(kData, u"first", named)
                        .nonResident(kData, u"Second", {.runs = {{lcn, 3}}, .dataSize = 9000})
                        .build());
    std::unique_ptr<NtfsDevice> device = openDevice(v.source());
    ASSERT_NE(device, nullptr);

    Result<FileFacts> facts = readFileFacts(*device, 16);
    ASSERT_TRUE(facts.ok()) << facts.error().message;
    ASSERT_EQ(facts->streams.size(), 3u);
    EXPECT_EQ(facts->streams[1].name, "first");
    EXPECT_EQ(facts->streams[2].name, "Second");
    EXPECT_EQ(facts->streams[2].extents, 1);
    EXPECT_EQ(facts->created, 100u);
    EXPECT_EQ(facts->recordChanged, 300u);
    // The times in $FILE_NAME are separate from those in $STANDARD_INFORMATION. The 2 comes from
    // the record maker's name attribute; a 300 here would mean that the wrong attribute was read.
    EXPECT_EQ(facts->names.at(0).recordChanged, 2u);

    for (auto [stream, expected] : {std::pair{"", unnamed}, {"first", named}, {"Second", other}}) {
        std::unique_ptr<FileContent> content = openContent(*device, 16, stream);
        ASSERT_NE(content, nullptr) << stream;
        EXPECT_EQ(readWhole(*content, 1000), expected) << stream;
    }
    // Only "Second" exists, so this succeeds if names are compared without regard to case.
    EXPECT_FALSE(FileContent::open(*device, 16, "second").ok());
}

// A file's data through its runs: fragmented and out of order on the disk, with sparse runs,
// with an initialized size below the data size, at every cluster size.
TEST(FileContent, DataThroughTheRuns) {
    for (std::uint32_t cluster : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(cluster);
        SyntheticOptions o;
        o.clusterSize = cluster;
        ContentVolume v({16, 17, 18}, 40, o);
        // One stretch shared by hand: the runs of record 16 use offsets 0 to 5, 10 to 11, 20 to 23
        // and 30 to 32, and record 17 uses 36 to 39. Offsets added later must keep clear of these.
        const std::int64_t base = v.allocate(40);
        // Five extents placed backwards, a sparse run between them.
        const std::vector<testing::SyntheticRun> runs = {
            {base + 30, 3}, {base + 20, 4}, {-1, 5}, {base + 10, 2}, {base, 6}};
        const std::int64_t clusters = 20;
        // The runs add up to 3 + 4 + 5 + 2 + 6 = 20 clusters. Taking 100 bytes off makes the file
        // end inside its last cluster.
        const std::size_t size = static_cast<std::size_t>(clusters) * cluster - 100;
        Bytes data = pattern(size, cluster);
        // The hole begins after 3 + 4 = 7 clusters and is 5 long, so clusters 7 to 11 of the
        // expected data are zeros. Nothing is written for them on the volume.
        std::fill(data.begin() + 7 * cluster, data.begin() + 12 * cluster, std::byte{0});
        writeThroughRuns(v, runs, data);
        v.putRecord(16, plainFile(u"fragmented")
                            .nonResident(kData, u"", {.runs = runs, .dataSize = std::int64_t(size)})
                            .build());
        // Initialized to the middle of a cluster: the clusters beyond hold bytes that must
        // not come out.
        const std::int64_t initialized = 3 * cluster + 10;
        const std::int64_t lcn17 = base + 36;
        // All four clusters are filled, beyond the initialized size too. If they were left zero, a
        // reader that ignored the initialized size would still pass.
        v.writeClusters(lcn17, pattern(4 * cluster, 9));
        v.putRecord(17, plainFile(u"initialized")
                            .nonResident(kData, u"",
                                         {.runs = {{lcn17, 4}},
                                          .dataSize = 4 * std::int64_t(cluster),
                                          .initialized = initialized})
                            .build());
        // All sparse: nothing is read from the disk.
        v.putRecord(18, plainFile(u"hole")
                            .nonResident(kData, u"",
                                         {.runs = {{-1, 8}},
                                          .dataSize = 8 * std::int64_t(cluster),
                                          .flags = ntfs::attribute::kFlagSparse})
                            .build());
        // Wraps the whole volume, so reads of file records are counted along with reads of data;
        // hence the resets further down.
        auto counting = std::make_shared<CountingSource>(v.source());
        std::unique_ptr<NtfsDevice> device = openDevice(counting);
        ASSERT_NE(device, nullptr);

        std::unique_ptr<FileContent> fragmented = openContent(*device, 16);
        ASSERT_NE(fragmented, nullptr);
        // Five runs but four extents, as the hole has no place on the disk.
        EXPECT_EQ(fragmented->stream().extents, 4);
        EXPECT_TRUE(fragmented->stream().sparse);
        counting->reads = 0;
        // The buffer is larger than the file, so the first read delivers everything and the second
        // finds the end. The count of 4 therefore also shows that reading at the end does not go
        // to the disk.
        EXPECT_EQ(readWhole(*fragmented, size + 1000), data);
        EXPECT_EQ(counting->reads, 4) << "one read per extent";
        // Pieces of 259, 2051 and 32771 bytes for the three cluster sizes, so that reads start and
        // stop inside clusters and cross from one run to the next.
        EXPECT_EQ(readWhole(*fragmented, cluster / 2 + 3), data);

        std::unique_ptr<FileContent> partly = openContent(*device, 17);
        ASSERT_NE(partly, nullptr);
        Bytes expected = pattern(4 * cluster, 9);
        // With 4096-byte clusters the initialized size is 12298 of 16384 bytes, and the last 4086
        // must read as zeros although the clusters hold the pattern.
        std::fill(expected.begin() + initialized, expected.end(), std::byte{0});
        // At 4096-byte clusters the read starting at 11655 ends at 12432 and so spans 12298: one
        // piece has to join bytes from the disk with zeros.
        EXPECT_EQ(readWhole(*partly, 777), expected);

        std::unique_ptr<FileContent> hole = openContent(*device, 18);
        ASSERT_NE(hole, nullptr);
        counting->reads = 0;
        // Eight clusters in pieces of three, so the last piece is short. Zeros must be written
        // into the buffer each time, because nothing else fills it.
        EXPECT_EQ(readWhole(*hole, 3 * cluster), Bytes(8 * cluster));
        EXPECT_EQ(counting->reads, 0);
    }
}

// Runs that continue each other on the disk are read in one call.
TEST(FileContent, ContiguousRunsAreReadTogether) {
    ContentVolume v({16}, 16);
    const std::int64_t lcn = v.allocate(16);
    // Three runs of 2, 3 and 1 clusters, each starting where the one before ends, so together they
    // are one stretch of 6 clusters. A run list may be divided like this without the file being
    // fragmented.
    const std::vector<testing::SyntheticRun> runs = {{lcn, 2}, {lcn + 2, 3}, {lcn + 5, 1}};
    const Bytes data = pattern(6 * 4096, 3);
    writeThroughRuns(v, runs, data);
    v.putRecord(
        16,
        plainFile(u"split").nonResident(kData, u"", {.runs = runs, .dataSize = 6 * 4096}).build());
    auto counting = std::make_shared<CountingSource>(v.source());
    std::unique_ptr<NtfsDevice> device = openDevice(counting);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<FileContent> content = openContent(*device, 16);
    ASSERT_NE(content, nullptr);
    counting->reads = 0;
    Bytes out(data.size());
    ASSERT_TRUE(content->read(0, out).ok());
    EXPECT_EQ(out, data);
    // One read per run would give 3 here, so the runs must have been joined either on opening or
    // while reading.
    EXPECT_EQ(counting->reads, 1);
    // Reads at and past the end deliver nothing; one across it delivers what is left.
    Bytes tail(100);
    EXPECT_EQ(content->read(data.size(), tail).value(), 0u);
    // Far past the end is no error either, so a caller may read until it gets 0 without first
    // comparing its offset with the size.
    EXPECT_EQ(content->read(data.size() + 5000, tail).value(), 0u);
    EXPECT_EQ(content->read(data.size() - 10, tail).value(), 10u);
}

// $DATA split over extension records by an attribute list, its pieces named out of VCN order,
// the list itself resident or in clusters.
TEST(FileContent, DataSplitByAnAttributeList) {
    for (bool listInClusters : {false, true}) {
        SCOPED_TRACE(listInClusters);
        ContentVolume v({20, 21, 22}, 32);
        const std::int64_t lcn = v.allocate(24);
        // 49147 bytes in 12 clusters, in three pieces of 4; the last piece ends 5 bytes before its
        // clusters do.
        const Bytes data = pattern(12 * 4096 - 5, 4);
        // The first piece lies highest on the disk and the third lowest. Joined in disk order, or
        // in the order of the list below, the data would come out wrong.
        const std::vector<testing::SyntheticRun> first = {{lcn + 20, 4}};
        const std::vector<testing::SyntheticRun> second = {{lcn + 8, 4}};
        const std::vector<testing::SyntheticRun> third = {{lcn, 4}};
        writeThroughRuns(v, {{lcn + 20, 4}, {lcn + 8, 4}, {lcn, 4}}, data);
        // Each entry gives type, name, lowest VCN and record. The unnamed pieces are listed as VCN
        // 8, 0 and 4, so the reader has to order them by VCN before it joins them.
        const Bytes list = attributeList({{0x10, u"", 0, 20},
                                          {0x30, u"", 0, 20},
                                          {kData, u"", 8, 22},
                                          {kData, u"", 0, 21},
                                          {kData, u"", 4, 22},
                                          {kData, u"Zone", 0, 21}});
        RecordMaker base = plainFile(u"split");
        if (listInClusters) {
            // Offset 12 is free: the pieces take 0 to 3, 8 to 11 and 20 to 23. The list must not
            // overlap them, or writing it would change the expected data.
            const std::int64_t listLcn = lcn + 12;
            v.writeClusters(listLcn, list);
            base.nonResident(0x20, u"",
                             {.runs = {{listLcn, 1}}, .dataSize = std::int64_t(list.size())});
        } else {
            base.resident(0x20, u"", list);
        }
        v.putRecord(20, base.build());
        // The piece that starts at VCN 0 carries the sizes of the whole stream, here 49147 bytes,
        // although its own runs cover only clusters 0 to 3. The base reference is record 0x14 = 20
        // with sequence 1.
        v.putRecord(21, RecordMaker()
                            .baseRecord(0x0001'0000'0000'0014)
                            .nonResident(kData, u"",
                                         {.runs = first,
                                          .highestVcn = 3,
                                          .allocated = 12 * 4096,
                                          .dataSize = std::int64_t(data.size())})
                            .resident(kData, u"Zone", bytesOf("zone"))
                            .build());
        // Two pieces of the same stream in one record, the later one first. The type and name fit
        // both, so the reader has to match the lowest VCN as well to find the one an entry means.
        v.putRecord(22, RecordMaker()
                            .baseRecord(0x0001'0000'0000'0014)
                            .nonResident(kData, u"", {.runs = third, .lowestVcn = 8})
                            .nonResident(kData, u"", {.runs = second, .lowestVcn = 4})
                            .build());
        std::unique_ptr<NtfsDevice> device = openDevice(v.source());
        ASSERT_NE(device, nullptr);
        // Opening an extension record opens its file.
        for (std::int64_t record : {20, 22}) {
            std::unique_ptr<FileContent> content = openContent(*device, record);
            ASSERT_NE(content, nullptr);
            // The content reports the base record even when opened through record 22, so callers
            // see one identity for the file whichever of its records they start from.
            EXPECT_EQ(content->file().record, 20);
            EXPECT_EQ(content->stream().extents, 3);
            EXPECT_EQ(readWhole(*content, 5000), data);
        }
        std::unique_ptr<FileContent> zone = openContent(*device, 20, "Zone");
        ASSERT_NE(zone, nullptr);
        // This stream is resident in the extension record 21, so the base record alone would not
        // show it; it has to be found through the list too.
        EXPECT_EQ(asText(readWhole(*zone, 10)), "zone");
    }
}

// Each form that cannot be read, and each damage, one at a time: refused with the reason,
// naming the file.
TEST(FileContent, RefusalsAndDamage) {
    struct Case {
        const char* what;
        // Gets a volume made for this case alone and the first of four allocated clusters filled
        // with data. Cases that do not need the clusters leave the parameter unnamed.
        std::function<void(ContentVolume&, std::int64_t lcn)> make;  // fills record 16
        int code;
        const char* says;
    };
    // A reparse point of 24 bytes: an 8-byte header with the tag and the data length 0x10 = 16,
    // then four 4-byte fields. The provider is at 12 and the algorithm at 20; the two version
    // fields stay 0.
    const Bytes reparseWof = [] {
        Bytes r(0x18);
        putLe(r, 0, ntfs::reparse::kTagWof, 4);
        putLe(r, 4, 0x10, 2);
        putLe(r, 8 + 4, 2, 4);
        putLe(r, 8 + 12, 1, 4);  // LZX
        return r;
    }();
    // Only the 8-byte header, with a data length of 0: enough for the cases whose refusal depends
    // on the tag alone.
    auto tag = [](std::uint32_t t) {
        Bytes r(8);
        putLe(r, 0, t, 4);
        return r;
    };
    // Shortens the cases below. A test passes the initialized size only where it is itself the
    // damage, or must be kept apart from it.
    auto sized = [](std::vector<testing::SyntheticRun> runs, std::int64_t size,
                    std::int64_t initialized = -1) {
        return NonResident{.runs = std::move(runs), .dataSize = size, .initialized = initialized};
    };
    const std::vector<Case> cases = {
        {"encrypted attribute",
         [&](ContentVolume& v, std::int64_t lcn) {
             // Here the attribute carries the flag and the file's attributes do not. The next case
             // is the reverse, so each of the two signs must be enough by itself.
             NonResident p = sized({{lcn, 1}}, 100);
             p.flags = ntfs::attribute::kFlagEncrypted;
             v.putRecord(16, plainFile(u"f").nonResident(kData, u"", p).build());
         },
         kUnsupported, "encrypted"},
        {"encrypted file",
         [&](ContentVolume& v, std::int64_t lcn) {
             v.putRecord(
                 16,
                 plainFile(u"f", 0x4020).nonResident(kData, u"", sized({{lcn, 1}}, 100)).build());
         },
         kUnsupported, "encrypted"},
        {"cloud placeholder",
         [&](ContentVolume& v, std::int64_t) {
             // 0x420 adds the reparse bit 0x400 to the plain 0x20. The data is one hole of 16384
             // bytes for a size of 16000, so a reader that ignored the tag would hand out zeros as
             // if they were the file.
             v.putRecord(16, plainFile(u"f", 0x420)
                                 .resident(0xC0, u"", tag(0x9000701A))
                                 .nonResident(kData, u"", sized({{-1, 4}}, 16000))
                                 .build());
         },
         kUnsupported, "cloud"},
        {"other reparse point without clusters",
         [&](ContentVolume& v, std::int64_t) {
             // A tag with no message of its own. What gives it away is a reparse point whose data
             // has no clusters, and the message then names the tag in hexadecimal.
             v.putRecord(16, plainFile(u"f", 0x420)
                                 .resident(0xC0, u"", tag(0x80000021))
                                 .nonResident(kData, u"", sized({{-1, 4}}, 16000))
                                 .build());
         },
         kUnsupported, "0x80000021"},
        {"deduplicated",
         [&](ContentVolume& v, std::int64_t lcn) {
             // This file has a real cluster, unlike the two cases before it, so having clusters
             // must not be taken as proof that the content is there.
             v.putRecord(16, plainFile(u"f", 0x420)
                                 .resident(0xC0, u"", tag(ntfs::reparse::kTagDedup))
                                 .nonResident(kData, u"", sized({{lcn, 1}}, 100))
                                 .build());
         },
         kUnsupported, "deduplication"},
        {"system-compressed with LZX",
         [&](ContentVolume& v, std::int64_t) {
             // The message has to name the algorithm taken from the reparse data, not just the
             // tag.
             v.putRecord(16, plainFile(u"f", 0x420)
                                 .resident(0xC0, u"", reparseWof)
                                 .nonResident(kData, u"", sized({{-1, 4}}, 16000))
                                 .build());
         },
         kUnsupported, "system compression (LZX)"},
        {"run past the end of the volume",
         [&](ContentVolume& v, std::int64_t) {
             // The run starts on the last cluster and is 2 long, so its start is valid and only
             // its end lies outside. A check of the first cluster alone would miss it.
             v.putRecord(16,
                         plainFile(u"f")
                             .nonResident(kData, u"", sized({{v.volume.totalClusters - 1, 2}}, 100))
                             .build());
         },
         kCorrupt, "damaged"},
        {"run into the boot sector",
         [&](ContentVolume& v, std::int64_t) {
             v.putRecord(16, plainFile(u"f").nonResident(kData, u"", sized({{0, 1}}, 100)).build());
         },
         kCorrupt, "boot sector"},
        {"run into $MFT",
         [&](ContentVolume& v, std::int64_t) {
             // One cluster into $MFT rather than its first, so the whole range has to be compared
             // and not just the starting cluster.
             v.putRecord(16, plainFile(u"f")
                                 .nonResident(kData, u"", sized({{v.volume.mftLcn + 1, 1}}, 100))
                                 .build());
         },
         kCorrupt, "$MFT"},
        {"data size past the runs",
         [&](ContentVolume& v, std::int64_t lcn) {
             // One byte more than the single cluster of 4096 can hold, the smallest excess there
             // is.
             v.putRecord(16,
                         plainFile(u"f").nonResident(kData, u"", sized({{lcn, 1}}, 4097)).build());
         },
         kCorrupt, "sizes"},
        {"initialized past the data size",
         [&](ContentVolume& v, std::int64_t lcn) {
             // Both 100 and 200 fit into the cluster, so only the comparison of the two sizes with
             // each other can catch this.
             v.putRecord(
                 16, plainFile(u"f").nonResident(kData, u"", sized({{lcn, 1}}, 100, 200)).build());
         },
         kCorrupt, "sizes"},
        {"negative data size",
         [&](ContentVolume& v, std::int64_t lcn) {
             // The initialized size is given as 0 so that the data size is the only negative
             // number.
             v.putRecord(16,
                         plainFile(u"f").nonResident(kData, u"", sized({{lcn, 1}}, -5, 0)).build());
         },
         kCorrupt, "damaged"},
        {"extension record of another file",
         [&](ContentVolume& v, std::int64_t) {
             v.putRecord(
                 16,
                 plainFile(u"f").resident(0x20, u"", attributeList({{kData, u"", 0, 17}})).build());
             // The base reference is 0x12 = 18, while the list that leads here is in record 16.
             // Without this check the data of one file would be handed out as another's.
             v.putRecord(17, RecordMaker()
                                 .baseRecord(0x0001'0000'0000'0012)
                                 .resident(kData, u"", bytesOf("x"))
                                 .build());
         },
         kCorrupt, "does not belong"},
        {"extension record that names itself its own base",
         [&](ContentVolume& v, std::int64_t) {
             v.putRecord(
                 16,
                 plainFile(u"f").resident(0x20, u"", attributeList({{kData, u"", 0, 17}})).build());
             // No base reference is set, so record 17 stands as a base record with a list that
             // points back to 16. The open has to end with a refusal and not follow the two lists
             // in a circle.
             v.putRecord(17, RecordMaker()
                                 .resident(0x20, u"", attributeList({{kData, u"", 0, 16}}))
                                 .resident(kData, u"", bytesOf("x"))
                                 .build());
         },
         kCorrupt, "does not belong"},
        {"piece listed twice",
         [&](ContentVolume& v, std::int64_t lcn) {
             // The base reference of record 17 is right this time (0x10 = 16), so the repeated
             // entry is the only damage. Taken at face value, VCN 0 would be covered twice.
             v.putRecord(
                 16,
                 plainFile(u"f")
                     .resident(0x20, u"", attributeList({{kData, u"", 0, 17}, {kData, u"", 0, 17}}))
                     .build());
             v.putRecord(17, RecordMaker()
                                 .baseRecord(0x0001'0000'0000'0010)
                                 .nonResident(kData, u"", sized({{lcn, 1}}, 100))
                                 .build());
         },
         kCorrupt, "damaged"},
        {"compressed on 64 KiB clusters is refused elsewhere; unit of 0 here",
         [&](ContentVolume& v, std::int64_t lcn) {
             // The attribute says it is compressed but no compression unit is set. On clusters of
             // 4096 bytes the cluster size is no ground for refusal, so the missing unit has to
             // be.
             NonResident p = sized({{lcn, 1}}, 100);
             p.flags = ntfs::attribute::kFlagCompressed;
             v.putRecord(16, plainFile(u"f").nonResident(kData, u"", p).build());
         },
         kCorrupt, "compression unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new volume for each row keeps the damage of one case from reaching the next.
        ContentVolume v({16, 17, 18}, 16);
        const std::int64_t lcn = v.allocate(4);
        // Real bytes in the clusters, so that a reader lacking a check would deliver data and fail
        // the test, not stumble over something else.
        v.writeClusters(lcn, pattern(4 * 4096, 5));
        c.make(v, lcn);
        std::unique_ptr<NtfsDevice> device = openDevice(v.source());
        ASSERT_NE(device, nullptr);
        Result<std::unique_ptr<FileContent>> content = FileContent::open(*device, 16, {}, "D:\\f");
        // All these refusals come from open, before any byte is asked for, so a caller that holds
        // a FileContent has passed them.
        ASSERT_FALSE(content.ok());
        EXPECT_EQ(content.error().code, c.code) << content.error().message;
        EXPECT_NE(content.error().message.find("D:\\f"), std::string::npos)
            << content.error().message;
        EXPECT_NE(content.error().message.find(c.says), std::string::npos)
            << content.error().message;
        // Without a display name the record number stands in.
        Result<std::unique_ptr<FileContent>> unnamed = FileContent::open(*device, 16);
        ASSERT_FALSE(unnamed.ok());
        EXPECT_NE(unnamed.error().message.find("file record 16"), std::string::npos)
            << unnamed.error().message;
    }
}

// An LZNT1 chunk stored as it is (4 KiB at most): a header, then the bytes.
Bytes storedChunk(std::span<const std::byte> data) {
    Bytes out(2);
    // The low 12 bits hold the data length less one, 3 is the chunk signature, and the clear top
    // bit means not compressed: 4096 bytes give 0x3FFF, 100 give 0x3063 and 904 give 0x3387. The
    // data must hold 1 to 4096 bytes, as an empty span would wrap the subtraction.
    putLe(out, 0, 0x3000 | (data.size() - 1), 2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Compression units in each form Windows writes: chunks in fewer clusters than the unit, all
// sparse, stored whole; and the file's last unit, whose cluster holds slack after its chunks.
TEST(FileContent, CompressedUnits) {
    ContentVolume v({16, 17}, 40);
    constexpr std::size_t kUnit = 16 * 4096;
    // Random-looking source data for all units. The spans made by piece point into it, so it has
    // to stay unchanged and alive until the clusters are written.
    const Bytes raw = pattern(4 * kUnit, 7);
    auto piece = [&](std::size_t from, std::size_t size) {
        return std::span<const std::byte>(raw).subspan(from, size);
    };
    // Starts as zeros, so the holes need no code of their own: only the parts that units really
    // hold are copied in. The size is 4 * 65536 + 5000 = 267144.
    Bytes expected(4 * kUnit + 5000);
    // Unit 0: two chunks and an end marker in 3 clusters; the unit's rest reads as zeros.
    Bytes unit0 = storedChunk(piece(0, 4096));
    const Bytes second = storedChunk(piece(4096, 4096));
    unit0.insert(unit0.end(), second.begin(), second.end());
    // The two chunks take 2 * 4098 = 8196 bytes, which is why the unit needs a third cluster. The
    // 4092 zeros after them start with a zero header, and that ends the chunks.
    unit0.resize(3 * 4096);  // the end marker, and zeros
    std::copy_n(raw.begin(), 8192, expected.begin());
    // Unit 1: all sparse. Unit 2: stored whole, uncompressed.
    std::copy_n(raw.begin() + 2 * kUnit, kUnit, expected.begin() + 2 * kUnit);
    // Unit 3: one chunk of 100 bytes in one cluster.
    Bytes unit3 = storedChunk(piece(3 * kUnit, 100));
    // The chunk takes 102 bytes and the zeros behind it end the unit. Its other 65436 bytes must
    // still be delivered as zeros, for the file goes on in unit 4.
    unit3.resize(4096);
    std::copy_n(raw.begin() + 3 * kUnit, 100, expected.begin() + 3 * kUnit);
    // Unit 4, the last, holds 5000 bytes: two chunks, then slack that is no chunk at all.
    Bytes unit4 = storedChunk(piece(0, 4096));
    const Bytes last = storedChunk(piece(4096, 904));
    unit4.insert(unit4.end(), last.begin(), last.end());
    // The chunks end at 4098 + 906 = 5004, and 3188 bytes of 0xFF follow. Read as a header, 0xFFFF
    // would announce a chunk too large for what is left, so the decoder must stop at the 5000
    // bytes the file still has and not look for an end marker.
    unit4.resize(2 * 4096, std::byte{0xFF});
    std::copy_n(raw.begin(), 5000, expected.begin() + 4 * kUnit);

    const std::int64_t a = v.allocate(3);
    const std::int64_t b = v.allocate(16);
    const std::int64_t c = v.allocate(1);
    const std::int64_t d = v.allocate(2);
    v.writeClusters(a, unit0);
    v.writeClusters(b, piece(2 * kUnit, kUnit));
    v.writeClusters(c, unit3);
    v.writeClusters(d, unit4);
    // A compression unit of 4 means 2 to the 4th, 16 clusters. The runs fall into units as 3 + 13,
    // 16, 16, 1 + 15 and 2 + 14. A hole within a unit marks it as compressed, no hole as stored
    // whole, and nothing but a hole as zeros.
    const NonResident compressed{
        .runs = {{a, 3}, {-1, 13}, {-1, 16}, {b, 16}, {c, 1}, {-1, 15}, {d, 2}, {-1, 14}},
        .dataSize = static_cast<std::int64_t>(expected.size()),
        .flags = ntfs::attribute::kFlagCompressed,
        .compressionUnit = 4};
    v.putRecord(16, plainFile(u"compressed").nonResident(kData, u"", compressed).build());
    // The same with a chunk that reaches past its unit's clusters in unit 3.
    Bytes damaged = unit3;
    // The top bit now says compressed, and the length field of 0xFFF stands for 4098 bytes with
    // the header, two more than the unit's single cluster holds.
    putLe(damaged, 0, 0xBFFF, 2);
    const std::int64_t e = v.allocate(1);
    v.writeClusters(e, damaged);
    NonResident broken = compressed;
    // Index 4 is the run {c, 1}, the only cluster of unit 3. The other units stay shared with
    // record 16, so the two files differ in this one place.
    broken.runs[4].lcn = e;
    v.putRecord(17, plainFile(u"broken").nonResident(kData, u"", broken).build());

    auto counting = std::make_shared<CountingSource>(v.source());
    std::unique_ptr<NtfsDevice> device = openDevice(counting);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<FileContent> content = openContent(*device, 16);
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->stream().compressed);
    for (std::size_t piece : {std::size_t{4} << 20, std::size_t{5000}, std::size_t{4095}}) {
        // 4095 is one less than a chunk, so the reads slide across chunk borders, and 5000 makes
        // single reads span two chunks. Both need the rest of a decoded unit to be skipped or kept
        // correctly.
        EXPECT_EQ(readWhole(*content, piece), expected) << "pieces of " << piece;
    }
    // The sparse unit is not read, the stored one is read in one call.
    Bytes out(kUnit);
    // Opening and the reads above have already counted, so the counter starts again here. It is
    // not reset between the next two reads: the first adds 0 and the second 1.
    counting->reads = 0;
    ASSERT_TRUE(content->read(kUnit, out).ok());
    EXPECT_EQ(counting->reads, 0);
    ASSERT_TRUE(content->read(2 * kUnit, out).ok());
    EXPECT_EQ(counting->reads, 1);

    std::unique_ptr<FileContent> bad = openContent(*device, 17);
    // Opening succeeds because the run list is sound. Damage inside the chunks shows only when the
    // unit is decoded, so callers must be ready for read to fail after a good open.
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->read(0, out).ok()) << "the units before the damage read";
    // The offset is the first byte of the damaged unit, so no good data comes before the failure
    // in this read.
    Result<std::size_t> failed = bad->read(3 * kUnit, out);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, kCorrupt);
    EXPECT_NE(failed.error().message.find("file record 17"), std::string::npos);
    EXPECT_NE(failed.error().message.find("unit 3"), std::string::npos) << failed.error().message;
}

// A volume with 64 KiB clusters: Windows never compresses there, so a compressed attribute is
// refused rather than decoded.
TEST(FileContent, CompressionOnLargeClustersIsRefused) {
    SyntheticOptions o;
    o.clusterSize = 65536;
    ContentVolume v({16}, 4, o);
    // The runs 1 + 15 form a proper unit of 16 clusters and the size fits, which leaves the
    // cluster size as the only reason to refuse.
    const std::int64_t lcn = v.allocate(1);
    v.putRecord(16, plainFile(u"f")
                        .nonResident(kData, u"",
                                     {.runs = {{lcn, 1}, {-1, 15}},
                                      .dataSize = 100,
                                      .flags = ntfs::attribute::kFlagCompressed,
                                      .compressionUnit = 4})
                        .build());
    std::unique_ptr<NtfsDevice> device = openDevice(v.source());
    ASSERT_NE(device, nullptr);
    Result<std::unique_ptr<FileContent>> content = FileContent::open(*device, 16);
    ASSERT_FALSE(content.ok());
    // Unsupported and not corrupt, in contrast to the compression unit of 0 among the damage
    // cases.
    EXPECT_EQ(content.error().code, kUnsupported);
    EXPECT_NE(content.error().message.find("65536"), std::string::npos) << content.error().message;
}

// A bare $MFT holds the records and no clusters: resident data reads, non-resident is refused.
TEST(FileContent, BareMftReadsOnlyResidentData) {
    ContentVolume v({16, 17}, 4);
    // The cluster exists on the full volume, but the device below gets only the records, so the
    // run of record 17 points to something its source does not have.
    const std::int64_t lcn = v.allocate(1);
    v.putRecord(16, plainFile(u"small").resident(kData, u"", bytesOf("in the record")).build());
    v.putRecord(
        17,
        plainFile(u"large").nonResident(kData, u"", {.runs = {{lcn, 1}}, .dataSize = 10}).build());
    // The records as the volume holds them, back to back.
    std::unique_ptr<NtfsDevice> device =
        openDevice(makeMemorySource(v.volume.bareMft(), "$MFT"), NtfsSourceKind::BareMft);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<FileContent> small = openContent(*device, 16);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(asText(readWhole(*small, 100)), "in the record");
    Result<std::unique_ptr<FileContent>> large = FileContent::open(*device, 17, {}, "C:\\large");
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().code, kUnsupported);
    // Compared in full, unlike the other messages, so any change of the wording has to be made
    // here as well.
    EXPECT_EQ(large.error().message,
              "a $MFT file holds only the file records; the data of C:\\large lies in the "
              "volume's clusters");
    // Its facts are still there.
    Result<FileFacts> facts = readFileFacts(*device, 17);
    // Facts come from the record alone, so they remain readable where the content is refused.
    ASSERT_TRUE(facts.ok()) << facts.error().message;
    EXPECT_EQ(facts->streams.at(0).dataSize, 10);
}

// A source that ends early fails the read with a reason, never with zeros in its place.
TEST(FileContent, ReadErrorOfTheSourceFails) {
    ContentVolume v({16}, 8);
    const std::int64_t lcn = v.allocate(8);
    v.putRecord(16, plainFile(u"f")
                        .nonResident(kData, u"", {.runs = {{lcn, 8}}, .dataSize = 8 * 4096})
                        .build());
    Bytes image = v.volume.image;
    // The image ends two clusters into the eight of the file. The records still lie within it, so
    // the device and the content open and only the data is short.
    image.resize(static_cast<std::size_t>(lcn + 2) * 4096);
    std::unique_ptr<NtfsDevice> device = openDevice(makeMemorySource(image, "cut.img"));
    ASSERT_NE(device, nullptr);
    Result<std::unique_ptr<FileContent>> content = FileContent::open(*device, 16, {}, "E:\\f");
    ASSERT_TRUE(content.ok()) << content.error().message;
    Bytes out(8 * 4096);
    // The first 8192 bytes are there and the rest is not. The read fails as a whole and does not
    // report a shorter count, which a caller could take for the end of the file.
    Result<std::size_t> got = (*content)->read(0, out);
    ASSERT_FALSE(got.ok());
    // The name given to open has to be kept by the content, since this error arises long after the
    // open.
    EXPECT_NE(got.error().message.find("E:\\f"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace bf::platform

namespace bf::platform {
namespace {

// A deleted file whose data lies in clusters: read while $Bitmap has every cluster of its runs
// free, refused as soon as one of them is taken (by whatever file); its named stream the same.
// A deleted file whose attributes spread over extension records is refused, and so is a record
// that is not in use but has no FILE signature left.
TEST(FileContent, DeletedFileWithRuns) {
    ContentVolume v({17}, 24);
    const Bytes data = pattern(3 * 4096 + 500, 7);
    const Bytes named = pattern(4096 + 10, 8);
    const std::int64_t lcn = v.allocate(4);
    const std::int64_t streamLcn = v.allocate(2);
    // VCN 0 and 1 lie at lcn + 2, VCN 2 is a hole and VCN 3 is at lcn. The cluster at lcn + 1
    // belongs to no run, so taking that one would prove nothing.
    const std::vector<testing::SyntheticRun> runs = {{lcn + 2, 2}, {-1, 1}, {lcn, 1}};
    Bytes expected = data;
    // VCN 2 is sparse: its bytes read as zeros.
    std::fill(expected.begin() + 2 * 4096, expected.begin() + 3 * 4096, std::byte{0});
    writeThroughRuns(v, runs, data);
    v.writeClusters(streamLcn, named);
    // Sequence 5 is the number readDeleted asks for below; any other would be refused before the
    // clusters were looked at.
    v.putRecord(20, plainFile(u"gone.bin")
                        .notInUse()
                        .sequence(5)
                        .nonResident(kData, u"", {.runs = runs, .dataSize = 3 * 4096 + 500})
                        .nonResident(kData, u"note", {.runs = {{streamLcn, 2}}, .dataSize = 4106})
                        .build());
    // The list is resident and readable, so the refusal is due to the file being deleted: the
    // records it names may since have been given to other files.
    v.putRecord(21, plainFile(u"split.bin")
                        .notInUse()
                        .sequence(3)
                        .resident(ntfs::attribute::kAttributeList, u"",
                                  attributeList({{kData, u"", 0, 22}}))
                        .build());
    v.putRecord(17, plainFile(u"live.txt").resident(kData, u"", bytesOf("here")).build());
    // Record 22 held a file once; what is there now is no FILE record.
    Bytes baad = plainFile(u"was.txt").notInUse().resident(kData, u"", bytesOf("x")).build();
    // Done after build, on an otherwise complete record, so the four signature bytes are the only
    // thing wrong with it.
    std::memcpy(baad.data(), "BAAD", 4);
    v.putRecord(22, baad);
    // Deletion frees a file's clusters, so $Bitmap has to show them free. Otherwise openDeleted
    // would take them for another file's and refuse the first read already.
    v.markClusters(lcn, 4, false);
    v.markClusters(streamLcn, 2, false);

    // Opens a new device on each call so that the latest change to $Bitmap is what it sees. The
    // bytes are read out before returning, while the device and the content still exist.
    const auto readDeleted = [&](std::string_view stream) -> Result<Bytes> {
        std::unique_ptr<NtfsDevice> device = openDevice(v.source());
        if (!device) return Error{kCorrupt, "no device"};
        Result<std::unique_ptr<FileContent>> content =
            FileContent::openDeleted(*device, 20, 5, stream, "C:\\gone.bin");
        if (!content) return content.error();
        return readWhole(**content, 4096);
    };
    {
        std::unique_ptr<NtfsDevice> device = openDevice(v.source());
        ASSERT_NE(device, nullptr);
        // The record is whole and its clusters are free, yet an ordinary open must still refuse
        // it.
        Result<std::unique_ptr<FileContent>> plain = FileContent::open(*device, 20);
        ASSERT_FALSE(plain.ok());
        EXPECT_NE(plain.error().message.find("not in use"), std::string::npos);
    }
    Result<Bytes> whole = readDeleted("");
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    EXPECT_EQ(*whole, expected);
    Result<Bytes> note = readDeleted("note");
    ASSERT_TRUE(note.ok()) << note.error().message;
    EXPECT_EQ(*note, named);

    // One cluster of the unnamed data taken: that stream is refused, the other still reads.
    v.markClusters(lcn, 1, true);
    // The cluster taken is at lcn, which holds VCN 3, the last of the file. Checking only the
    // first run, or only the start of the file, would miss it.
    Result<Bytes> taken = readDeleted("");
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().message.find("taken over by another file"), std::string::npos)
        << taken.error().message;
    EXPECT_NE(taken.error().message.find("C:\\gone.bin"), std::string::npos);
    // The check covers the clusters of the requested stream, not those of the whole file, so what
    // is still intact can be recovered.
    EXPECT_TRUE(readDeleted("note").ok());
    // The last cluster of the stream taken.
    v.markClusters(lcn, 1, false);
    // The second cluster holds just 10 of the stream's 4106 bytes, and losing it is still enough
    // to refuse. The unnamed data's cluster was set free again one line earlier, so the two
    // streams have changed places.
    v.markClusters(streamLcn + 1, 1, true);
    EXPECT_TRUE(readDeleted("").ok());
    EXPECT_FALSE(readDeleted("note").ok());

    std::unique_ptr<NtfsDevice> device = openDevice(v.source());
    ASSERT_NE(device, nullptr);
    // The sequence 3 matches the record, so the refusal comes from the attribute list and not from
    // the sequence check.
    Result<std::unique_ptr<FileContent>> split = FileContent::openDeleted(*device, 21, 3);
    ASSERT_FALSE(split.ok());
    EXPECT_NE(split.error().message.find("spread over other file records"), std::string::npos)
        << split.error().message;
    // The open must fail on the missing signature: without it no field of the record, its sequence
    // included, can be relied on.
    Result<std::unique_ptr<FileContent>> overwritten = FileContent::openDeleted(*device, 22, 1);
    ASSERT_FALSE(overwritten.ok());
    EXPECT_NE(overwritten.error().message.find("overwritten"), std::string::npos)
        << overwritten.error().message;
    // Record 17 is in use: openDeleted never reads a record in use, whatever its sequence.
    Result<std::unique_ptr<FileContent>> live = FileContent::openDeleted(*device, 17, 1);
    // Being in use is reason enough to refuse: a live record belongs to the file that is there now
    // and is read through open.
    ASSERT_FALSE(live.ok());
    EXPECT_NE(live.error().message.find("in use again"), std::string::npos);
}

}  // namespace
}  // namespace bf::platform
