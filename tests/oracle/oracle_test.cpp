// Our scan against sleuthkit's listings of the same volumes. The two readers share no code:
// where they disagree, one of them is wrong.
//
// The fixtures are real volumes made by the NTFS driver (tools/make-fixtures.sh); the
// listings beside them are istat and fls output, turned into one line per in-use record by
// tools/sleuthkit_oracle.py.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "oracle/scan_source.h"
#include "platform/text.h"

namespace bf::test {
namespace {

// One row of the listing. An empty time or size column stays nullopt, so the test can tell a value
// the listing lacks from a real 0. `base` equals `record` for a base record and differs for an
// extension record.
struct OracleRow {
    std::int64_t record = 0;
    std::int64_t base = 0;
    std::vector<std::int64_t> parents;
    std::vector<std::string> names;
    std::optional<std::uint64_t> created, modified, accessed;
    std::optional<std::int64_t> dataSize;
    std::uint32_t siFlags = 0;
    std::uint32_t fnFlags = 0;
    bool isDirectory = false;
};

// Empty text gives no parts at all, not one empty part, so a row with an empty parents column ends
// up with no parents.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields nothing after a final separator: "a\t" gives only "a" in the loop. The added
    // empty part brings it to two, so a line whose last column is empty keeps its column count.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Empty text means the listing has no value. Text that doesn't start with a number makes stoull
// throw.
template <typename T>
std::optional<T> number(const std::string& text, int base = 10) {
    if (text.empty()) return std::nullopt;
    return static_cast<T>(std::stoull(text, nullptr, base));
}

// Rows are keyed by record number, so a later row for the same record replaces an earlier one. A
// file that can't be opened gives an empty map, which the test refuses before it compares
// anything.
std::map<std::int64_t, OracleRow> readOracle(const std::string& path) {
    std::ifstream in(path);
    std::map<std::int64_t, OracleRow> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        // A malformed line fails the test but reading goes on, so one run reports all of them.
        if (f.size() != 12) {
            ADD_FAILURE() << path << ": bad line: " << line;
            continue;
        }
        OracleRow row;
        row.record = *number<std::int64_t>(f[0]);
        row.base = *number<std::int64_t>(f[2]);
        for (const std::string& p : split(f[3], ','))
            row.parents.push_back(*number<std::int64_t>(p));
        // A slash can separate the names because NTFS allows it in none of them.
        if (!f[4].empty()) row.names = split(f[4], '/');
        row.created = number<std::uint64_t>(f[5]);
        row.modified = number<std::uint64_t>(f[6]);
        row.accessed = number<std::uint64_t>(f[7]);
        row.dataSize = number<std::int64_t>(f[8]);
        row.siFlags = number<std::uint32_t>(f[9], 16).value_or(0);
        row.fnFlags = number<std::uint32_t>(f[10], 16).value_or(0);
        row.isDirectory = f[11] == "1";
        rows[row.record] = row;
    }
    return rows;
}

bool contains(const std::vector<std::int64_t>& values, std::int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

struct Fixture {
    const char* image;
    int partition;
    const char* oracle;
};

class OracleTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(OracleTest, EveryInUseRecordAgreesWithSleuthkit) {
    const Fixture& fx = GetParam();
    const auto rows = readOracle(std::string(BURROWFIND_FIXTURES_DIR) + "/" + fx.oracle);
    ASSERT_FALSE(rows.empty());
    const auto scanned = scanSource(unpackedPath(fx.image), fx.partition);
    ASSERT_EQ(scanned->error, "");
    const TFileIDs& table = scanned->table;
    EXPECT_EQ(scanned->summary.damaged, 0);
    EXPECT_EQ(scanned->summary.unreadable, 0);
    // Each row is also looked up below, so an equal count rules out entries for records the
    // listing doesn't have.
    EXPECT_EQ(table.Count, rows.size()) << "one entry per in-use record";

    for (const auto& [record, row] : rows) {
        SCOPED_TRACE("record " + std::to_string(record));
        const std::int32_t i = table.IndexOfRecord(static_cast<std::int32_t>(record));
        ASSERT_GE(i, 0);
        const TFileID& e = table.Items[i];
        EXPECT_EQ(e.BaseRef, row.base);
        // An extension record's entry describes its base record.
        const auto baseRow = rows.find(row.base);
        ASSERT_NE(baseRow, rows.end());
        const OracleRow& b = baseRow->second;
        // Table names begin with a backslash that the listing lacks: "\$MFT" is compared as
        // "$MFT".
        const std::string name = platform::toUtf8(table.name(i).substr(1));
        if (!b.names.empty()) {
            // The entry holds one name where the listing may hold several, so a match with one of
            // them is enough.
            EXPECT_NE(std::find(b.names.begin(), b.names.end(), name), b.names.end())
                << "name " << name;
        }
        if (b.parents.empty()) {
            // Record 5 is the NTFS root directory; an entry whose base has no parent is expected
            // there.
            EXPECT_EQ(e.ParentRef, 5);
        } else {
            EXPECT_TRUE(contains(b.parents, e.ParentRef)) << "parent " << e.ParentRef;
        }
        // Where the listing has no time, the entry's value is compared with itself and the check
        // passes.
        EXPECT_EQ(e.Created, b.created.value_or(e.Created));
        EXPECT_EQ(e.Altered, b.modified.value_or(e.Altered));
        EXPECT_EQ(e.Read, b.accessed.value_or(e.Read));
        // Both flag columns are merged: siFlags 0x20 and fnFlags 0x10000000 expect 0x10000020.
        EXPECT_EQ(e.Attributes, b.siFlags | b.fnFlags);
        // Records 0 to 15 must not get the directory kind, not even the root at 5. The limit
        // applies to the entry's own number, while the directory flag comes from its base.
        EXPECT_EQ(e.Kind == kKindDirectory, b.isDirectory && record >= 16)
            << "kind " << int{e.Kind};
        // Sizes are compared for base records only; no listed size means 0 is expected.
        if (record == row.base) {
            EXPECT_EQ(e.Size, row.dataSize.value_or(0));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OracleTest,
                         ::testing::Values(Fixture{"basic.img", 0, "basic.oracle.tsv"},
                                           Fixture{"cluster512.img", 0, "cluster512.oracle.tsv"},
                                           Fixture{"cluster64k.img", 0, "cluster64k.oracle.tsv"},
                                           Fixture{"sector4k.img", 0, "sector4k.oracle.tsv"},
                                           Fixture{"disk_mbr.img", 1, "disk_mbr.p1.oracle.tsv"},
                                           Fixture{"disk_gpt.img", 1, "disk_gpt.p1.oracle.tsv"},
                                           Fixture{"disk_gpt.img", 3, "disk_gpt.p3.oracle.tsv"},
                                           Fixture{"many_mft_extents.img", 0,
                                                   "many_mft_extents.oracle.tsv"},
                                           Fixture{"content.img", 0, "content.oracle.tsv"}),
                         [](const auto& info) {
                             // The name comes from the listing, not the image, because
                             // disk_gpt.img appears twice and test names must be unique.
                             // "disk_gpt.p1.oracle.tsv" becomes "disk_gpt_p1", as gtest takes no
                             // dots.
                             std::string n = info.param.oracle;
                             n = n.substr(0, n.find(".oracle"));
                             for (char& c : n)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

}  // namespace
}  // namespace bf::test
