// The content reader against sleuthkit's icat (ntfs-3g's ntfscat for clusters above 64 KiB)
// over every stream of every file in use on every test volume: our fixtures and the volumes
// written by Windows. tools/make-content-oracle.sh lists each volume's streams with the size and
// CRC-32 of the oracle's bytes (NAME.content.tsv, columns described in tools/content_oracle.py);
// here each one is read through FileContent in pieces of unequal sizes and must give the same.
// Encrypted streams, where the oracle prints the ciphertext, must be refused with a reason.
//
// Then the bare $MFT files written by Windows: a resident stream reads as the value its record
// holds; a non-resident one fails, since such a file holds no clusters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <zlib.h>

#include "platform/byte_source.h"
#include "platform/disk_layout.h"
#include "platform/file_content.h"
#include "platform/ntfs_device.h"
#include "platform/volume_services.h"

namespace bf::test {
namespace {

namespace fs = std::filesystem;
using platform::FileContent;
using platform::NtfsDevice;

struct OracleStream {
    std::int64_t record = 0;
    std::string stream;
    std::uint64_t size = 0;
    std::string crc32;          // 8 hex digits; empty unless status is "ok"
    std::string storage;        // "resident", or "nonresident" with ",compressed" ",sparse" ...
    std::int64_t extents = -1;  // -1: the oracle did not count them
    bool attributeList = false;
    std::string status;  // "ok", "ok-ntfscat", "ok-usn", "encrypted", "oracle-failed:..."

    bool has(std::string_view what) const { return storage.find(what) != std::string::npos; }
};

std::vector<OracleStream> readOracle(const fs::path& path) {
    std::vector<OracleStream> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
        if (f.size() != 9) {
            ADD_FAILURE() << path << ": malformed line: " << line;
            continue;
        }
        OracleStream s;
        s.record = std::stoll(f[1]);
        s.stream = f[2];
        s.size = std::stoull(f[3]);
        s.crc32 = f[4];
        s.storage = f[5];
        s.extents = f[6].empty() ? -1 : std::stoll(f[6]);
        s.attributeList = f[7] == "1";
        s.status = f[8];
        rows.push_back(std::move(s));
    }
    return rows;
}

Result<std::unique_ptr<NtfsDevice>> openImage(const fs::path& path, int partition,
                                              platform::NtfsSourceKind kind) {
    Result<std::unique_ptr<platform::ByteSource>> file = platform::openFileSource(path);
    if (!file) return file.error();
    std::shared_ptr<const platform::ByteSource> source = std::move(file.value());
    if (partition == 0) return NtfsDevice::open(source, kind);
    Result<platform::SourceLayout> layout = platform::probeSourceLayout(*source);
    if (!layout) return layout.error();
    for (const platform::NtfsPartition& p : layout->partitions) {
        if (p.number == partition) {
            return NtfsDevice::open(platform::makeSliceSource(source, p.offset, p.length), kind);
        }
    }
    return Error{kNotFound, "no partition " + std::to_string(partition)};
}

std::string hex32(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Reads all of `content` in pieces whose sizes follow `pieces` round and round, each into a
// buffer of exactly that size; answers the CRC-32 and the bytes delivered, or the first failure.
struct ReadResult {
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
};
Result<ReadResult> readAll(FileContent& content, const std::vector<std::size_t>& pieces) {
    ReadResult r;
    r.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::vector<std::byte> buffer;
    for (std::size_t i = 0;; ++i) {
        buffer.resize(pieces[i % pieces.size()]);
        Result<std::size_t> got = content.read(r.bytes, buffer);
        if (!got) return got.error();
        if (*got == 0) break;
        if (*got < buffer.size() && r.bytes + *got != content.size()) {
            return Error{kCorrupt, "short read of " + std::to_string(*got) + " bytes at offset " +
                                       std::to_string(r.bytes) + " before the end"};
        }
        r.crc = static_cast<std::uint32_t>(
            crc32(r.crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got)));
        r.bytes += *got;
    }
    return r;
}

// The plans every stream is read by: pieces of odd sizes that cross cluster, compression-unit
// and run boundaries at every alignment; and three unequal reads that cover a file of up to
// 48 MiB (a larger one takes more rounds of them).
std::vector<std::vector<std::size_t>> readingPlans(std::uint64_t size) {
    const std::size_t third = static_cast<std::size_t>(std::min<std::uint64_t>(size / 3, 16 << 20));
    return {
        {4093, 1, 65537, 262147, 511},
        {third + 7, third + 1, third + 3},
    };
}

struct Volume {
    const char* tsv;    // relative to the fixtures folder
    const char* image;  // relative to the unpacked fixtures or samples
    int partition;      // 0: the image is the volume
    bool sample;        // one of the volumes written by Windows
};

void PrintTo(const Volume& v, std::ostream* os) {
    *os << v.tsv;
}

class ContentOracleTest : public ::testing::TestWithParam<Volume> {};

// What the oracle covers on each volume, printed so that a run says what it checked.
struct Coverage {
    int compared = 0, resident = 0, compressed = 0, sparse = 0, fragmented = 0, listed = 0,
        named = 0, encrypted = 0, oracleFailed = 0;
};

TEST_P(ContentOracleTest, EveryStreamReadsAsTheOracleGivesIt) {
    const Volume& v = GetParam();
    const fs::path tsv = fs::path(BURROWFIND_FIXTURES_DIR) / v.tsv;
    const fs::path image =
        fs::path(v.sample ? BURROWFIND_SAMPLES_UNPACKED_DIR : BURROWFIND_UNPACKED_DIR) / v.image;
    if (v.sample && !fs::exists(image)) GTEST_SKIP() << "sample not present: " << image;
    ASSERT_TRUE(fs::exists(tsv)) << tsv;
    Result<std::unique_ptr<NtfsDevice>> device =
        openImage(image, v.partition, platform::NtfsSourceKind::Volume);
    ASSERT_TRUE(device.ok()) << image << ": " << device.error().message;

    const std::vector<OracleStream> rows = readOracle(tsv);
    ASSERT_FALSE(rows.empty()) << tsv;
    Coverage c;
    std::map<std::int64_t, std::set<std::string>> streamsOf;
    for (const OracleStream& s : rows) {
        streamsOf[s.record].insert(s.stream);
        const std::string what = "record " + std::to_string(s.record) +
                                 (s.stream.empty() ? "" : " stream " + s.stream) + " (" +
                                 s.storage + ")";
        if (s.status.rfind("oracle-failed", 0) == 0) {
            // Nothing to compare with, but reading must not go wrong either way.
            ++c.oracleFailed;
            Result<std::unique_ptr<FileContent>> content =
                FileContent::open(**device, s.record, s.stream);
            if (content) (void)readAll(**content, {1 << 20});
            continue;
        }
        Result<std::unique_ptr<FileContent>> content =
            FileContent::open(**device, s.record, s.stream);
        if (s.status == "encrypted") {
            ++c.encrypted;
            if (content) {
                Result<ReadResult> read = readAll(**content, {65536});
                EXPECT_FALSE(read.ok()) << what << ": encrypted data read as plain bytes";
                if (!read) {
                    EXPECT_FALSE(read.error().message.empty()) << what;
                }
            } else {
                EXPECT_FALSE(content.error().message.empty()) << what;
            }
            continue;
        }
        // ok-ntfscat: icat failed there, ntfscat gave the bytes; ok-usn: ntfscat's records with
        // their update sequence numbers put back, as on the disk.
        ASSERT_TRUE(s.status == "ok" || s.status == "ok-ntfscat" || s.status == "ok-usn")
            << tsv << ": " << s.status;
        if (!content) {
            ADD_FAILURE() << what << ": " << content.error().message;
            continue;
        }
        EXPECT_EQ((*content)->size(), s.size) << what;
        EXPECT_EQ((*content)->stream().resident, s.has("nonresident") == false) << what;
        EXPECT_EQ((*content)->stream().compressed, s.has("compressed")) << what;
        for (const std::vector<std::size_t>& plan : readingPlans(s.size)) {
            Result<ReadResult> read = readAll(**content, plan);
            if (!read) {
                ADD_FAILURE() << what << ", pieces of " << plan[0]
                              << " bytes: " << read.error().message;
                continue;
            }
            EXPECT_EQ(read->bytes, s.size) << what << ", pieces of " << plan[0] << " bytes";
            EXPECT_EQ(hex32(read->crc), s.crc32) << what << ", pieces of " << plan[0] << " bytes";
        }
        std::byte past[16];
        Result<std::size_t> end = (*content)->read(s.size, past);
        EXPECT_TRUE(end.ok() && *end == 0) << what << ": a read at the end gives data";
        ++c.compared;
        c.resident += s.has("nonresident") ? 0 : 1;
        c.compressed += s.has("compressed") ? 1 : 0;
        c.sparse += s.has("sparse") ? 1 : 0;
        c.fragmented += s.extents > 1 ? 1 : 0;
        c.listed += s.attributeList ? 1 : 0;
        c.named += s.stream.empty() ? 0 : 1;
    }

    // The reader finds the same streams on each record, those held in extension records too.
    for (const auto& [record, streams] : streamsOf) {
        Result<platform::FileFacts> facts = platform::readFileFacts(**device, record);
        if (!facts) {
            ADD_FAILURE() << "record " << record << ": " << facts.error().message;
            continue;
        }
        std::set<std::string> found;
        for (const platform::StreamFacts& s : facts->streams) found.insert(s.name);
        EXPECT_EQ(found, streams) << "record " << record;
    }

    std::cout << "[ coverage ] " << v.tsv << ": " << c.compared
              << " streams compared with the oracle (" << c.resident << " resident, " << c.named
              << " named, " << c.compressed << " compressed, " << c.sparse << " sparse, "
              << c.fragmented << " in more than one extent, " << c.listed
              << " with an attribute list); " << c.encrypted << " encrypted refused; "
              << c.oracleFailed << " the oracle failed on\n";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ContentOracleTest,
    ::testing::Values(Volume{"basic.content.tsv", "basic.img", 0, false},
                      Volume{"sector4k.content.tsv", "sector4k.img", 0, false},
                      Volume{"cluster512.content.tsv", "cluster512.img", 0, false},
                      Volume{"cluster64k.content.tsv", "cluster64k.img", 0, false},
                      Volume{"cluster1m.content.tsv", "cluster1m.img", 0, false},
                      Volume{"cluster2m.content.tsv", "cluster2m.img", 0, false},
                      Volume{"disk_mbr.p1.content.tsv", "disk_mbr.img", 1, false},
                      Volume{"disk_gpt.p1.content.tsv", "disk_gpt.img", 1, false},
                      Volume{"disk_gpt.p3.content.tsv", "disk_gpt.img", 3, false},
                      Volume{"many_mft_extents.content.tsv", "many_mft_extents.img", 0, false},
                      Volume{"content.content.tsv", "content.img", 0, false},
                      Volume{"samples/win10_suhanov_ptrn.disk.raw.content.tsv",
                             "win10_suhanov_ptrn.disk.raw", 1, true},
                      Volume{"samples/win10_suhanov_ramslack.disk.raw.content.tsv",
                             "win10_suhanov_ramslack.disk.raw", 1, true},
                      Volume{"samples/win10_suhanov_2m_clusters.disk.raw.content.tsv",
                             "win10_suhanov_2m_clusters.disk.raw", 1, true},
                      Volume{"samples/win10_velocidex_charlie.raw.content.tsv",
                             "win10_velocidex_charlie.raw", 0, true},
                      Volume{"samples/win7_dfvfs_vsstest.raw.content.tsv", "win7_dfvfs_vsstest.raw",
                             0, true}),
    [](const auto& info) {
        std::string n = info.param.tsv;
        n = n.substr(n.find('/') + 1);
        n = n.substr(0, n.find(".content"));
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// --- bare $MFT files ----------------------------------------------------------------------------

// The value of the resident $DATA named `name` (ASCII) in one record as the device delivers it,
// found by a walk of our own over the attribute headers; nothing when the record holds no such
// resident attribute (it may lie in an extension record).
std::optional<std::vector<std::byte>> residentValue(std::span<const std::byte> record,
                                                    const std::string& name) {
    auto u16 = [&](std::size_t at) {
        return at + 2 <= record.size() ? static_cast<std::uint32_t>(record[at]) |
                                             static_cast<std::uint32_t>(record[at + 1]) << 8
                                       : 0u;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    for (std::size_t at = u16(0x14); at + 0x18 <= record.size();) {
        const std::uint32_t type = u32(at), length = u32(at + 4);
        if (type == 0xFFFFFFFF || length < 0x18 || at + length > record.size()) break;
        const auto nonResident = static_cast<std::uint8_t>(record[at + 8]);
        const std::size_t nameLength = static_cast<std::uint8_t>(record[at + 9]);
        const std::size_t nameAt = at + u16(at + 10);
        std::string attributeName;
        for (std::size_t i = 0; i < nameLength; ++i) {
            attributeName.push_back(static_cast<char>(u16(nameAt + 2 * i)));
        }
        if (type == 0x80 && nonResident == 0 && attributeName == name) {
            const std::size_t valueAt = at + u16(at + 0x14);
            const std::size_t valueLength = u32(at + 0x10);
            if (valueAt + valueLength > at + length) return std::nullopt;
            return std::vector<std::byte>(
                record.begin() + static_cast<std::ptrdiff_t>(valueAt),
                record.begin() + static_cast<std::ptrdiff_t>(valueAt + valueLength));
        }
        at += length;
    }
    return std::nullopt;
}

class BareMftContentTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BareMftContentTest, ResidentStreamsReadAndNonResidentOnesFailForWantOfClusters) {
    const fs::path path = fs::path(BURROWFIND_SAMPLES_DIR) / "mft" / GetParam();
    if (!fs::exists(path)) GTEST_SKIP() << "sample not present: " << path;
    Result<std::unique_ptr<NtfsDevice>> device =
        openImage(path, 0, platform::NtfsSourceKind::BareMft);
    ASSERT_TRUE(device.ok()) << path << ": " << device.error().message;
    NtfsDevice& d = **device;

    int resident = 0, valueChecked = 0, refused = 0;
    std::vector<std::byte> answer(platform::kFileRecordHeaderSize + d.recordSize());
    for (std::int64_t record = 0; record < d.recordCount(); ++record) {
        if (!d.isInUse(record)) continue;
        Result<platform::FileFacts> facts = platform::readFileFacts(d, record);
        if (!facts || facts->record != record) continue;  // damaged, or an extension record
        ASSERT_TRUE(d.fileRecord(record, answer).ok()) << "record " << record;
        const std::span<const std::byte> bytes =
            std::span<const std::byte>(answer).subspan(platform::kFileRecordHeaderSize);
        for (const platform::StreamFacts& s : facts->streams) {
            const std::string what =
                "record " + std::to_string(record) + " stream '" + s.name + "'";
            Result<std::unique_ptr<FileContent>> content = FileContent::open(d, record, s.name);
            if (!s.resident || s.encrypted) {
                if (s.dataSize == 0 && !s.encrypted) continue;  // nothing to read, nothing lost
                // Failing at open or at the first read are both a refusal with a reason.
                std::string message;
                if (!content) {
                    message = content.error().message;
                } else {
                    std::vector<std::byte> buffer(4096);
                    Result<std::size_t> read = (*content)->read(0, buffer);
                    EXPECT_FALSE(read.ok()) << what << ": read, though its bytes are not here";
                    if (!read) message = read.error().message;
                }
                // The reason, not just a failure: the file holds records, not clusters. (Data
                // kept elsewhere through a reparse point may be refused for that first.)
                EXPECT_FALSE(message.empty()) << what;
                if (!s.encrypted && facts->reparseTag == 0) {
                    EXPECT_TRUE(message.find("$MFT") != std::string::npos &&
                                message.find("clusters") != std::string::npos)
                        << what << ": '" << message << "'";
                }
                ++refused;
                continue;
            }
            if (!content) {
                ADD_FAILURE() << what << ": " << content.error().message;
                continue;
            }
            ++resident;
            std::vector<std::byte> data((*content)->size() + 3);
            Result<std::size_t> read = (*content)->read(0, data);
            ASSERT_TRUE(read.ok()) << what << ": " << read.error().message;
            EXPECT_EQ(*read, static_cast<std::uint64_t>(s.dataSize)) << what;
            data.resize(*read);
            const bool ascii = std::all_of(s.name.begin(), s.name.end(),
                                           [](char ch) { return ch > 0 && ch < 0x7F; });
            if (!facts->streams.empty() && ascii) {
                if (std::optional<std::vector<std::byte>> value = residentValue(bytes, s.name)) {
                    EXPECT_TRUE(*value == data) << what << ": the bytes are not the record's value";
                    ++valueChecked;
                }
            }
        }
    }
    EXPECT_GT(resident, 0);
    EXPECT_GT(valueChecked, 0);
    std::cout << "[ coverage ] " << GetParam() << ": " << resident << " resident streams read ("
              << valueChecked << " compared with the record's own bytes), " << refused
              << " non-resident or encrypted refused\n";
}

INSTANTIATE_TEST_SUITE_P(Samples, BareMftContentTest,
                         ::testing::Values("ezmft_xw.mft", "libfsntfs_mft_metadata_file.1.mft"));

}  // namespace
}  // namespace bf::test
