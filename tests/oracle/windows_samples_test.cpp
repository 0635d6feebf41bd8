// The scan of volumes and $MFT files written by Windows itself, against sleuthkit's body
// listings of them (one line per name and attribute: record number, size and times in whole
// seconds). Skipped where the samples are not beside the repository.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "oracle/scan_source.h"
#include "platform/text.h"

namespace bf::test {
namespace {

struct BodyLine {
    std::int64_t record = 0;
    std::string name;          // the file's own name (a stream's file name without ":stream")
    bool unnamedData = false;  // the line is the file's unnamed $DATA
    std::int64_t size = 0;
    std::int64_t read = 0, altered = 0, created = 0;  // Unix seconds
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, '|');) f.push_back(part);
    return f;
}

// The lines of a body listing that describe in-use records through their standard information:
// not the "($FILE_NAME)" lines, not deleted names.
std::vector<BodyLine> readBody(const std::string& path) {
    std::vector<BodyLine> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = fields(line);
        if (f.size() != 11 || f[1].find("($FILE_NAME)") != std::string::npos ||
            f[1].find("(deleted") != std::string::npos ||
            f[1].rfind("/$OrphanFiles", 0) == 0) {  // sleuthkit's own folder, not on disk
            continue;
        }
        BodyLine b;
        std::string name = f[1].substr(f[1].find_last_of('/') + 1);
        const std::size_t colon = name.find(':');
        b.name = name.substr(0, colon);
        const std::string& id = f[2];  // record-type-attribute
        b.record = std::stoll(id.substr(0, id.find('-')));
        b.unnamedData = colon == std::string::npos && id.find("-128-") != std::string::npos;
        b.size = std::stoll(f[6]);
        b.read = std::stoll(f[7]);
        b.altered = std::stoll(f[8]);
        b.created = std::stoll(f[10]);
        lines.push_back(b);
    }
    return lines;
}

std::int64_t unixSeconds(FileTime t) {
    return static_cast<std::int64_t>(t / 10000000) - 11644473600LL;
}

struct Sample {
    const char* image;
    int partition;
};

class WindowsSampleTest : public ::testing::TestWithParam<Sample> {};

TEST_P(WindowsSampleTest, AgreesWithSleuthkitsBodyListing) {
    const std::string body =
        std::string(BURROWFIND_SAMPLES_DIR) + "/images/" + GetParam().image + ".body";
    const std::string image = std::string(BURROWFIND_SAMPLES_UNPACKED_DIR) + "/" + GetParam().image;
    if (!std::filesystem::exists(body) || !std::filesystem::exists(image)) {
        GTEST_SKIP() << "sample not present: " << image;
    }
    const auto scanned = scanSource(image, GetParam().partition);
    ASSERT_EQ(scanned->error, "");
    const TFileIDs& table = scanned->table;
    EXPECT_EQ(scanned->summary.unreadable, 0);
    const std::vector<BodyLine> lines = readBody(body);
    ASSERT_FALSE(lines.empty());

    std::map<std::int64_t, std::set<std::string>> names;
    for (const BodyLine& b : lines) names[b.record].insert(b.name);
    for (const BodyLine& b : lines) {
        SCOPED_TRACE("record " + std::to_string(b.record) + " " + b.name);
        const std::int32_t i = table.IndexOfRecord(static_cast<std::int32_t>(b.record));
        if (i < 0) {
            ADD_FAILURE() << "no entry";
            continue;
        }
        const TFileID& e = table.Items[i];
        EXPECT_EQ(names[b.record].count(platform::toUtf8(table.name(i).substr(1))), 1u)
            << platform::toUtf8(table.name(i));
        EXPECT_EQ(unixSeconds(e.Created), b.created);
        EXPECT_EQ(unixSeconds(e.Altered), b.altered);
        EXPECT_EQ(unixSeconds(e.Read), b.read);
        if (b.unnamedData) {
            EXPECT_EQ(e.Size, b.size);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, WindowsSampleTest,
                         ::testing::Values(Sample{"win10_suhanov_ptrn.disk.raw", 1},
                                           Sample{"win10_suhanov_ramslack.disk.raw", 1},
                                           Sample{"win10_velocidex_charlie.raw", 0},
                                           Sample{"win7_dfvfs_vsstest.raw", 0}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             n = n.substr(0, n.find('.'));
                             return n;
                         });

// Volumes that sleuthkit cannot read (clusters over 64 KiB) are listed with the NTFS driver's
// own lister instead: "record size date name" per directory entry. The times there are local
// and in minutes, so names and sizes are compared.
struct LsEntry {
    std::int64_t record;
    std::int64_t size;
    std::string name;
};

std::vector<LsEntry> readNtfsLs(const std::string& path) {
    static const std::regex kLine(R"(^\s*(\d+)\s+(\d+) \w{3} [ \d]\d \d\d:\d\d \d{4} (.+)$)");
    std::vector<LsEntry> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, kLine) || m[3] == "." || m[3] == "..") continue;
        entries.push_back({std::stoll(m[1]), std::stoll(m[2]), m[3]});
    }
    return entries;
}

struct LsSample {
    std::string image;    // unpacked
    std::string listing;  // ntfsls output
    int partition;
};

class LargeClusterTest : public ::testing::TestWithParam<LsSample> {};

TEST_P(LargeClusterTest, AgreesWithTheDriversListing) {
    const LsSample& sample = GetParam();
    if (!std::filesystem::exists(sample.image) || !std::filesystem::exists(sample.listing)) {
        GTEST_SKIP() << "sample not present: " << sample.image;
    }
    const auto scanned = scanSource(sample.image, sample.partition);
    ASSERT_EQ(scanned->error, "");
    const TFileIDs& table = scanned->table;
    EXPECT_EQ(scanned->summary.unreadable + scanned->summary.damaged, 0);
    const std::vector<LsEntry> entries = readNtfsLs(sample.listing);
    ASSERT_GT(entries.size(), 15u);
    for (const LsEntry& ls : entries) {
        SCOPED_TRACE(ls.name);
        const std::int32_t i = table.IndexOfRecord(static_cast<std::int32_t>(ls.record));
        if (i < 0) {
            ADD_FAILURE() << "no entry for record " << ls.record;
            continue;
        }
        EXPECT_EQ(platform::toUtf8(table.name(i).substr(1)), ls.name);
        // The lister shows 0 for folders and system files kept in named streams.
        if (ls.size != 0) {
            EXPECT_EQ(table.Items[i].Size, ls.size);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clusters, LargeClusterTest,
    ::testing::Values(LsSample{std::string(BURROWFIND_SAMPLES_UNPACKED_DIR) +
                                   "/win10_suhanov_2m_clusters.disk.raw",
                               std::string(BURROWFIND_SAMPLES_DIR) +
                                   "/images/win10_suhanov_2m_clusters.disk.raw.ntfsls.txt",
                               1},
                      LsSample{std::string(BURROWFIND_UNPACKED_DIR) + "/cluster1m.img",
                               std::string(BURROWFIND_FIXTURES_DIR) + "/cluster1m.ntfsls.txt", 0},
                      LsSample{std::string(BURROWFIND_UNPACKED_DIR) + "/cluster2m.img",
                               std::string(BURROWFIND_FIXTURES_DIR) + "/cluster2m.ntfsls.txt", 0}),
    [](const auto& info) {
        std::string n = std::filesystem::path(info.param.image).filename().string();
        n = n.substr(0, n.find('.'));
        return n;
    });

// Bare $MFT files: records back to back, in use when their header says so.
TEST(BareMftSample, EveryRecordInUseByItsHeaderGetsAnEntry) {
    const std::string path = std::string(BURROWFIND_SAMPLES_DIR) + "/mft/ezmft_xw.mft";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample not present: " << path;
    const auto scanned = scanSource(path);
    ASSERT_EQ(scanned->error, "");
    const TFileIDs& table = scanned->table;
    EXPECT_EQ(table.Count, 467u);
    EXPECT_EQ(scanned->summary.unreadable, 0);
    // The root and a few names of the listing's kind: system files and long names.
    const std::int32_t root = table.IndexOfRecord(5);
    ASSERT_GE(root, 0);
    EXPECT_EQ(table.name(root), u"\\.");
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < table.Count; ++i) names.insert(platform::toUtf8(table.name(i)));
    for (const char* expected : {"\\$MFT", "\\$Volume", "\\$Extend"}) {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
}

}  // namespace
}  // namespace bf::test
