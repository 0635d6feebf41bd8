// The combined index of a table and its forensic entries, searched and sorted like any index,
// and the lists written from it: the marker of deleted entries, CSV and JSON read back by
// Python's own readers, ISO times, and write errors.

#include "search/list_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "index/forensic_index.h"
#include "index/index_orders.h"
#include "index/path_resolution.h"
#include "index/sort_orders.h"
#include "platform/text.h"
#include "../fuzz/export_reference.h"
#include "search/body_file.h"
#include "search/export_entries.h"
#include "search/export_lines.h"
#include "search/search_walk.h"
#include "search_fixture.h"

namespace bf {
namespace {

// Builds small file tables in memory, merges forensic entries into them with withForensicEntries,
// runs real searches over the result and writes the hits through exportHitList, writeHitList or
// the row writers. The bytes are then held against something made another way: fixed strings, a
// Python script's reading, the plain forms in the reference namespace, or the list one thread
// wrote. The CombinedIndex fixture rebuilds its base index and forensic records before each of its
// tests. Files go to the temporary folder under names that carry the process id, so test processes
// running side by side do not collide. Some tests also change signal handling and the file size
// limit, which belong to the whole process.
constexpr FileTime fileTimeOf(std::int64_t unixSeconds) {
    // Moves the epoch from 1970 to 1601 (11,644,473,600 seconds) and counts in steps of 100 ns.
    // The sum is made on signed seconds before the cast, so times between 1601 and 1970 work too:
    // -11,644,473,600 gives 0, and 0 gives 116,444,736,000,000,000.
    return static_cast<FileTime>(unixSeconds + 11'644'473'600) * 10'000'000;
}

// Gives the bytes as they lie on disk, CR, LF and NUL included. A file that cannot be opened gives
// an empty string rather than an error, so callers notice it through the comparison that follows.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A base index with its five orders sorted as a build sorts them.
std::shared_ptr<const FileIndex> sortedBase(const std::vector<testing::SyntheticEntry>& files) {
    // Makes an own, changeable FileIndex from the one inside the search index, because the orders
    // are filled in below and the result is then handed out as const.
    auto index = std::make_shared<FileIndex>(testing::syntheticIndex(files)->index());
    fillIndexOrders(*index, std::string(), IndexOrders::all(), [](std::string_view) {});
    return index;
}

// Returns the record of the first entry with exactly this name, case included, or -1 when there is
// none. Entries that share a name in two folders are not told apart, so use it for names that
// occur once.
std::int64_t recordOf(const FileIndex& index, std::u16string_view name) {
    for (std::uint32_t e = 0; e < index.FileIDs.Count; ++e) {
        if (index.FileIDs.name(e) == name) return index.FileIDs.Items[e].FileRef;
    }
    return -1;
}

// Makes one forensic entry with the fields the lists show. The $FILE_NAME times, the flag for them
// and the bodyfile facts are not set here; a test that needs them sets them afterwards.
ForensicEntry forensic(ForensicKind kind, std::int64_t record, std::u16string name,
                       std::u16string parentPath, std::int64_t size, std::uint32_t attributes) {
    ForensicEntry e;
    e.Kind = kind;
    e.Record = record;
    e.Sequence = 3;
    // A plain stream belongs to a file that still exists, so its record is in use; the other kinds
    // describe deleted records.
    e.InUse = kind == ForensicKind::Stream;
    e.Name = std::move(name);
    e.ParentPath = std::move(parentPath);
    e.Size = size;
    // Rounds up to whole clusters of 4096 bytes: 0 stays 0, while 7, 50 and 200 all become 4096.
    e.AllocatedSize = (size + 4095) / 4096 * 4096;
    e.Attributes = attributes;
    // The record number shifts the time by that many seconds, so record 41 is one second later
    // than record 40. The third time stays 0; the two lines below copy the first into the others.
    e.Standard = {fileTimeOf(1'700'000'000 + record), 0, 0, 0};
    e.Standard.Altered = e.Standard.Created;
    e.Standard.Read = e.Standard.Created;
    return e;
}

// Three files in two folders (the root and docs) plus five forensic entries. Sizes and names are
// chosen against each other: report.txt and lost.doc both have 100 bytes, and empty.txt shares its
// record with a stream. Expected lists and counts in the tests below depend on this set, so a new
// entry here changes them.
class CombinedIndex : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useEnglishUtc();
        base = sortedBase({
            {u"\\docs\\report.txt", 100, 0x20, fileTimeOf(1'600'000'000)},
            {u"\\docs\\empty.txt", 0, 0x20, fileTimeOf(1'600'000'100)},
            {u"\\zeta.bin", 300, 0x20, fileTimeOf(1'600'000'200)},
        });
        // The record number is looked up because the synthetic index assigns it. The stream below
        // must carry the record of the very file that holds it, or it would not count as a second
        // entry of that record.
        const std::int64_t empty = recordOf(*base, u"empty.txt");
        auto made = std::make_shared<ForensicRecords>();
        // Ascending record, as a scan gives them: the stream of a file in use, a deleted file
        // in a folder that still exists and its stream, a deleted folder, an orphan.
        made->Entries = {
            forensic(ForensicKind::Stream, empty, u"empty.txt:hidden", u"C:\\docs\\", 50, 0x20),
            forensic(ForensicKind::DeletedFile, 40, u"old.txt", u"C:\\docs\\", 200, 0x20),
            forensic(ForensicKind::DeletedStream, 40, u"old.txt:ads", u"C:\\docs\\", 7, 0x20),
            forensic(ForensicKind::DeletedFolder, 41, u"gone", u"C:\\", 0, 0x10),
            forensic(ForensicKind::DeletedFile, 42, u"lost.doc", u"C:\\$Orphans\\", 100, 0x21),
        };
        records = made;
    }

    // The hits of `find` over `index`, by name (with the parent path, so that files of one
    // name in two folders tell apart).
    static std::vector<std::string> hitsOf(const std::shared_ptr<const FileIndex>& index,
                                           const std::string& find, SortKey key = SortKey::Name,
                                           bool ascending = true) {
        // The search runs for real over a new SearchIndex, so the names come back in the order a
        // user would see for this sort key and direction.
        SearchRequest request;
        request.FindText = find;
        request.Sort = key;
        request.Ascending = ascending;
        SearchObserver observer;
        const SearchOutcome outcome =
            RunSearch(std::make_shared<const SearchIndex>(index), request, observer);
        std::vector<std::string> names;
        for (std::size_t r = 0; r < outcome.hits->size(); ++r) {
            // Column 1 is the folder with its closing backslash and column 0 the name, so joining
            // them gives a full path: "C:\docs\" and "old.txt" become "C:\docs\old.txt".
            names.push_back(outcome.hits->cell(r, 1) + outcome.hits->cell(r, 0));
        }
        return names;
    }

    // Both are shared as const. The combined index refers to entries inside these records by
    // address, which LeavesTheBaseIndexAsItIs checks, so the Entries vector must not grow once an
    // index has been made from it.
    std::shared_ptr<const FileIndex> base;
    std::shared_ptr<const ForensicRecords> records;
};

TEST_F(CombinedIndex, SearchAndSortTreatForensicEntriesAsEntries) {
    const auto both = withForensicEntries(base, records, {.deleted = true, .streams = true});
    struct Case {
        const char* what;
        std::shared_ptr<const FileIndex> index;
        std::string find;
        std::vector<std::string> hits;
    };
    // With streams left out, old.txt:ads has to vanish although its file is shown. With deleted
    // entries left out it has to vanish as well, although streams are shown.
    const auto deletedOnly = withForensicEntries(base, records, {.deleted = true});
    const auto streamsOnly = withForensicEntries(base, records, {.streams = true});
    // Hits are sorted by name, not by path: lost.doc stands between empty.txt:hidden and old.txt,
    // although its path begins with "C:\$Orphans". The search for "t" looks at names too, which is
    // why zeta.bin is found and the folder "gone" is not.
    const Case cases[] = {
        {"base alone", base, "*.txt", {"C:\\docs\\empty.txt", "C:\\docs\\report.txt"}},
        {"deleted and streams",
         both,
         "t",
         {"C:\\docs\\empty.txt", "C:\\docs\\empty.txt:hidden", "C:\\$Orphans\\lost.doc",
          "C:\\docs\\old.txt", "C:\\docs\\old.txt:ads", "C:\\docs\\report.txt", "C:\\zeta.bin"}},
        {"a deleted file's stream needs both",
         deletedOnly,
         "t",
         {"C:\\docs\\empty.txt", "C:\\$Orphans\\lost.doc", "C:\\docs\\old.txt",
          "C:\\docs\\report.txt", "C:\\zeta.bin"}},
        {"streams of files in use only",
         streamsOnly,
         "t",
         {"C:\\docs\\empty.txt", "C:\\docs\\empty.txt:hidden", "C:\\docs\\report.txt",
          "C:\\zeta.bin"}},
        {"an orphan under its pseudo-folder", both, "lost", {"C:\\$Orphans\\lost.doc"}},
        {"a deleted folder", both, "gone", {"C:\\gone"}},
    };
    for (const Case& c : cases) EXPECT_EQ(hitsOf(c.index, c.find), c.hits) << c.what;

    // Largest first; report.txt and lost.doc tie at 100 bytes and the five entries of size 0
    // tie too: only their places as a group are fixed.
    const std::vector<std::string> bySize = hitsOf(both, "*", SortKey::Size, false);
    // Stops the test before the fixed positions below are read from a shorter list. In falling
    // order the sizes are 300, 200, 100, 100, 50 and 7, then zeros, so positions 2 and 3 are the
    // tie and are compared as a set.
    ASSERT_EQ(bySize.size(), 10u);  // docs and the root, three files, five forensic entries
    EXPECT_EQ(bySize[0], "C:\\zeta.bin");
    EXPECT_EQ(bySize[1], "C:\\docs\\old.txt");
    EXPECT_EQ(std::set<std::string>(bySize.begin() + 2, bySize.begin() + 4),
              (std::set<std::string>{"C:\\docs\\report.txt", "C:\\$Orphans\\lost.doc"}));
    EXPECT_EQ(bySize[4], "C:\\docs\\empty.txt:hidden");
    EXPECT_EQ(bySize[5], "C:\\docs\\old.txt:ads");
    // The stream is a file of its own: the empty file is not replaced by it in the name order.
    const std::vector<std::string> byName = hitsOf(both, "empty");
    EXPECT_EQ(byName,
              (std::vector<std::string>{"C:\\docs\\empty.txt", "C:\\docs\\empty.txt:hidden"}));
    // Ties in the size order sit where the same sort of a table holding them leaves them.
    TCardinalArray sizeOrder;
    // Sorts the finished table from scratch, so that the order kept in the combined index can be
    // compared entry number by entry number, the places within ties included.
    SortBySize(both->FileIDs, sizeOrder);
    EXPECT_EQ(both->SizeOrder, sizeOrder);
}

TEST_F(CombinedIndex, LeavesTheBaseIndexAsItIs) {
    // A copy by value, taken before the merge. A second pointer to the base would compare the
    // index with itself and hide a change made in place.
    const FileIndex before = *base;
    const auto both = withForensicEntries(base, records, {.deleted = true, .streams = true});
    ASSERT_NE(both, base);
    EXPECT_EQ(base->FileIDs.Count, before.FileIDs.Count);
    EXPECT_EQ(base->FileIDs.textSize(), before.FileIDs.textSize());
    EXPECT_EQ(base->NameOrder, before.NameOrder);
    EXPECT_EQ(base->SizeOrder, before.SizeOrder);
    EXPECT_EQ(base->Forensic, nullptr);
    EXPECT_EQ(base->forensicEntry(0), nullptr);
    // Nothing shown: the very same index.
    EXPECT_EQ(withForensicEntries(base, records, {}), base);

    // The base entries keep their places; every record of the base table is still found, and
    // the forensic entries come after it with their own kinds.
    const TFileIDs& table = both->FileIDs;
    // Base entries fill the places 0 to Count - 1 and the five forensic ones follow. The loops
    // below index the table by this rule, so the test ends here if the count differs.
    ASSERT_EQ(table.Count, before.FileIDs.Count + 5);
    for (std::uint32_t e = 0; e < before.FileIDs.Count; ++e) {
        EXPECT_EQ(table.fullPath(e), before.FileIDs.fullPath(e));
        // The lookup leads back to the same place for each base entry. This also shows that no two
        // base entries share a record, and that empty.txt, whose stream has the same record, is
        // not displaced by it.
        EXPECT_EQ(table.IndexOfRecord(static_cast<std::int32_t>(table.Items[e].FileRef)),
                  static_cast<std::int32_t>(e));
        EXPECT_EQ(both->forensicEntry(e), nullptr);
    }
    // Runs parallel to the entries made in SetUp; the two lists have to be changed together.
    const std::uint8_t kinds[] = {kKindStream, kKindDeletedFile, kKindDeletedStream,
                                  kKindDeletedFolder, kKindDeletedFile};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const std::uint32_t e = before.FileIDs.Count + i;
        EXPECT_EQ(table.Items[e].Kind, kinds[i]);
        // Compares addresses: the index must hand out the entry inside the shared records, not a
        // copy of it.
        ASSERT_EQ(both->forensicEntry(e), &records->Entries[i]);
        // Paths in the table carry no drive, while the parent path of a forensic entry begins with
        // one, so "C:" is put in front of the table's path before the two are compared.
        EXPECT_EQ(platform::toUtf8(u"C:" + table.fullPath(e)),
                  platform::toUtf8(records->Entries[i].ParentPath + records->Entries[i].Name));
        // Records 40 to 42 have no entry in the base table, and the lookup by record answers -1
        // for them although the combined table lists them. The stream's record is that of a file
        // in use; where it leads is checked after the loop.
        EXPECT_EQ(table.IndexOfRecord(static_cast<std::int32_t>(records->Entries[i].Record)),
                  i == 0
                      ? table.IndexOfRecord(static_cast<std::int32_t>(records->Entries[0].Record))
                      : -1);
    }
    // The record shared by empty.txt and its stream must lead to the file, which lies among the
    // base entries, and not to the stream appended behind them.
    EXPECT_LT(table.IndexOfRecord(static_cast<std::int32_t>(records->Entries[0].Record)),
              static_cast<std::int32_t>(before.FileIDs.Count));
}

TEST_F(CombinedIndex, TheListMarksDeletedEntriesOnlyWhenAsked) {
    const auto both = withForensicEntries(base, records, {.deleted = true, .streams = true});
    SearchRequest request;
    request.FindText = "*";
    SearchObserver observer;
    const SearchOutcome outcome =
        RunSearch(std::make_shared<const SearchIndex>(both), request, observer);
    // Both rounds below write to this same name, so the second list also has to replace the first
    // one entirely: leftover marked lines would break its count of 0.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("marked-" + std::to_string(::getpid())))
            .string();
    for (const bool mark : {true, false}) {
        ASSERT_TRUE(exportHitList(file, outcome.hits.get(),
                                  ListOptions{ListFormat::Semicolon, mark, nullptr})
                        .ok());
        std::istringstream lines(readAll(file));
        std::string line;
        // Takes the heading line away, so that the loop sees entries alone.
        std::getline(lines, line);
        int marked = 0;
        while (std::getline(lines, line)) {
            const std::string name = line.substr(0, line.find(';'));
            // A stream of a deleted file counts as deleted with its file. empty.txt:hidden is not
            // named here because its file is in use, so its line must stay unmarked in both
            // rounds.
            const bool deleted =
                name == "old.txt" || name == "old.txt:ads" || name == "gone" || name == "lost.doc";
            // The separator is part of what is searched for, so the marker has to be the last
            // thing in its cell.
            const std::size_t at = line.find(std::string(kDeletedMarker) + ";");
            EXPECT_EQ(at != std::string::npos, mark && deleted) << line;
            // The marker follows the eight hex digits of the fourth cell.
            if (at != std::string::npos) {
                ++marked;
                std::size_t cell = 0;
                // Each step moves just past the next semicolon; after three steps `cell` is the
                // start of the fourth cell. This works because no name or path in the fixture
                // holds a semicolon.
                for (int c = 0; c < 3; ++c) cell = line.find(';', cell) + 1;
                EXPECT_EQ(at, cell + 8) << line;
            }
        }
        // The four are old.txt, old.txt:ads, gone and lost.doc. Counting them catches a list in
        // which one of these lines is absent, which the checks per line would not notice.
        EXPECT_EQ(marked, mark ? 4 : 0);
    }
    std::filesystem::remove(file);
}

TEST(IsoTime, CalendarDatesAndAllSevenDigits) {
    // The cases sit on borders. 2000 can be divided by 400 and has a 29 February; 2100 cannot, so
    // 4,107,542,399 is the last second of 28 February and one second more is already 1 March. The
    // largest value below 1 << 63 still gives a date, while 1 << 63 itself adds no text at all.
    const std::pair<FileTime, const char*> cases[] = {
        {0, "1601-01-01T00:00:00.0000000Z"},
        {fileTimeOf(0), "1970-01-01T00:00:00.0000000Z"},
        {fileTimeOf(1'687'483'464) + 1'234'567, "2023-06-23T01:24:24.1234567Z"},
        {fileTimeOf(951'782'400) + 9'999'999, "2000-02-29T00:00:00.9999999Z"},  // a leap day
        {fileTimeOf(4'107'456'000), "2100-02-28T00:00:00.0000000Z"},  // 2100 is no leap year
        {fileTimeOf(4'107'542'399), "2100-02-28T23:59:59.0000000Z"},
        {fileTimeOf(4'107'542'400), "2100-03-01T00:00:00.0000000Z"},
        {(FileTime{1} << 63) - 1, "30828-09-14T02:48:05.4775807Z"},
        {FileTime{1} << 63, ""},
    };
    for (const auto& [time, text] : cases) {
        std::string out;
        appendIsoTime(out, time);
        EXPECT_EQ(out, text) << time;
    }
}

// Entries with every field set apart, and texts that need quoting or escaping.
std::vector<ExportEntry> sampleEntries() {
    // Seven entries whose values would show a field that is cut, swapped or printed with the wrong
    // sign. The last name holds bytes that are not valid UTF-8, among them an encoded surrogate.
    std::vector<ExportEntry> entries;
    const char* names[] = {"plain.txt",
                           "comma, and \"quotes\".txt",
                           "line\r\nbreak",
                           "tab\there\x01",
                           "back\\slash",
                           "caf\xC3\xA9 \xF0\x9F\x98\x80",
                           "bad \xFF byte \x80 and \xED\xA0\x80 surrogate"};
    const ExportKind kinds[] = {ExportKind::File,          ExportKind::Folder,
                                ExportKind::Stream,        ExportKind::DeletedFile,
                                ExportKind::DeletedFolder, ExportKind::DeletedStream};
    std::int64_t n = 0;
    for (const char* name : names) {
        ExportEntry e;
        e.Record = 1000 + n;
        // Runs down from 65535, the top of the 16-bit range, where a signed type would print a
        // negative number.
        e.Sequence = static_cast<std::uint16_t>(65535 - n);
        e.InUse = n % 2 == 0;
        e.Name = name;
        e.ParentPath = "C:\\fold,er\\";
        e.FullPath = e.ParentPath + e.Name;
        // Larger than 32 bits can hold, so a shortened size would lose all but its lowest digits.
        e.Size = (std::int64_t{1} << 40) + n;
        e.AllocatedSize = (std::int64_t{1} << 41) + n;
        // The highest bit is set, which would make the number negative if it were treated as
        // signed.
        e.Attributes = 0x80000000u + static_cast<std::uint32_t>(n);
        // Fractions differ from entry to entry: entry 6 has 6,666,666 ticks past the second. The
        // second time ends in ...0000007, which needs its leading zeros. Entry 3 gets a last time
        // of 1 << 63, which has no date.
        e.Standard = {fileTimeOf(1'600'000'000) + static_cast<FileTime>(n) * 1'111'111,
                      fileTimeOf(1'600'000'001) + 7, fileTimeOf(1'600'000'002) + 9'999'999,
                      n == 3 ? FileTime{1} << 63 : fileTimeOf(1'600'000'003)};
        e.FileName = {fileTimeOf(1'500'000'000), fileTimeOf(1'500'000'001),
                      fileTimeOf(1'500'000'002), 0};
        e.HasFileName = n != 2;  // absent $FILE_NAME times
        // There are seven names for six kinds, so each kind occurs and the last entry is a file
        // again.
        e.Kind = kinds[n % 6];
        entries.push_back(e);
        ++n;
    }
    return entries;
}

std::string hexOf(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        // The cast matters where char is signed: 0xC3 would be -61, and shifting it by four would
        // give the index -4. As an unsigned value it gives 12 and then 3, so "c3".
        hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
    }
    return hex;
}

TEST(ExportLines, PythonReadsBackEveryFieldOfCsvAndJson) {
    const std::vector<ExportEntry> entries = sampleEntries();
    std::string csv, json, expected;
    appendCsvHeader(csv);
    for (const ExportEntry& e : entries) {
        appendCsvRow(csv, e);
        appendJsonLine(json, e);
        // The order of these eight times is the order of the columns in expected.tsv; the expected
        // row below is built from it.
        const FileTime times[] = {
            e.Standard.Created, e.Standard.Altered, e.Standard.RecordChanged, e.Standard.Read,
            e.FileName.Created, e.FileName.Altered, e.FileName.RecordChanged, e.FileName.Read};
        // One row of tab-separated values per entry. The texts are written as hex because they
        // hold tabs, line breaks and invalid bytes that would break the table; the times go in as
        // raw tick counts, not as dates.
        expected += std::to_string(e.Record) + "\t" + std::to_string(e.Sequence) + "\t" +
                    (e.InUse ? "1" : "0") + "\t" + hexOf(e.FullPath) + "\t" + hexOf(e.Name) + "\t" +
                    hexOf(e.ParentPath) + "\t" + std::to_string(e.Size) + "\t" +
                    std::to_string(e.AllocatedSize) + "\t" + std::to_string(e.Attributes);
        for (const FileTime t : times) expected += "\t" + std::to_string(t);
        expected += std::string("\t") + (e.HasFileName ? "1" : "0") + "\t" +
                    std::string(kindName(e.Kind)) + "\n";
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("export-lines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Writes one file and returns its path. The stream is a temporary that closes at the end of
    // its statement, so the content is on disk before the command that names the file is run.
    const auto put = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    // The tests folder is a string literal supplied as a macro and joined to its neighbours.
    // Single quotes keep spaces in the paths together for the shell, so the paths must not hold a
    // single quote themselves.
    const std::string command = "python3 '" BURROWFIND_TESTS_DIR "/search/export_check.py' '" +
                                put("list.csv", csv) + "' '" + put("list.json", json) + "' '" +
                                put("expected.tsv", expected) + "'";
    // popen starts a shell and succeeds even when python3 cannot be found; that case shows up
    // below as a status other than 0. What the script writes to standard error is not captured.
    std::FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, run)) output.append(buffer, n);
    // The loop above has read up to the end of the output, so the script is not cut off while
    // writing. pclose then waits for it and returns its wait status, which is 0 for a normal exit
    // with code 0.
    const int status = ::pclose(run);
    EXPECT_EQ(status, 0) << output;
    // The number of entries is part of the expected text, so a script that ended well after
    // reading too few rows would still fail the test.
    EXPECT_EQ(output, "checked " + std::to_string(entries.size()) + " entries\n");
    std::filesystem::remove_all(dir);
}

class WriteErrors : public CombinedIndex {};

TEST_F(WriteErrors, EveryFormatReportsAFullDiskAndAClosedPipe) {
    // Enough hits that the lists pass the writer's buffer.
    std::vector<testing::SyntheticEntry> many;
    // Folder and name come to at least 59 characters per line, so the 6000 lines make more than
    // 300,000 bytes.
    for (int i = 0; i < 6000; ++i) {
        many.push_back({u"\\folder with a long name to fill the buffer\\file number " +
                            platform::toUtf16(std::to_string(i)) + u".txt",
                        i, 0x20, fileTimeOf(1'600'000'000 + i)});
    }
    const auto index = testing::syntheticIndex(many);
    SearchRequest request;
    request.FindText = "file";
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(index, request, observer);
    // "file" occurs in the 6000 names but not in the folder's, which has "fill", so the folder is
    // no hit.
    ASSERT_EQ(outcome.hits->size(), 6000u);
    ::signal(SIGPIPE, SIG_IGN);
    // Bodyfile lines need what a forensic scan reads of each record, which these synthetic
    // entries do not have: without it they give no line, so there is nothing to fail on. The
    // lines go through the same writer as the other formats.
    for (const ListFormat format : {ListFormat::Semicolon, ListFormat::Csv, ListFormat::Json}) {
        const ListOptions options{format, true, nullptr};
        // Linux lets /dev/full be opened but answers each write with ENOSPC. The error therefore
        // has to come out of the writing itself, including what is still buffered, and not from
        // opening the file.
        const Status full = exportHitList("/dev/full", outcome.hits.get(), options);
        ASSERT_FALSE(full.ok());
        EXPECT_EQ(full.error().code, ENOSPC);
        EXPECT_NE(full.error().message.find("/dev/full"), std::string::npos);

        // The reading end is closed before anything is written, so the first write fails with
        // EPIPE. SIGPIPE has to be ignored for that, as it would otherwise end the test process.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        // Takes a descriptor that is already open, and a name to use in messages since a pipe has
        // no path. The descriptor remains the test's to close.
        const Status closed = writeHitList(ends[1], outcome.hits.get(), options, "the pipe");
        ::close(ends[1]);
        ASSERT_FALSE(closed.ok());
        EXPECT_EQ(closed.error().code, EPIPE);
        EXPECT_NE(closed.error().message.find("the pipe"), std::string::npos);

        // Here opening fails, as the folder does not exist. The message must name the path in this
        // case as well.
        const Status missing =
            exportHitList("/nonexistent-folder/list.csv", outcome.hits.get(), options);
        ASSERT_FALSE(missing.ok());
        EXPECT_NE(missing.error().message.find("/nonexistent-folder/list.csv"), std::string::npos);
    }
}

// A long list made into text in blocks on several threads gives the bytes of the list made on
// one thread, in every format, for blocks of any length; and a write that fails midway (the
// file may grow no further) stops both at the same byte with the same error.
TEST(ListThreads, BlocksOnSeveralThreadsWriteWhatOneThreadWrites) {
    testing::useEnglishUtc();
    // Between them these names hold the characters that the formats treat specially: the
    // semicolon, the comma, the quote and the line break, and letters beyond ASCII.
    const char16_t* odd[] = {u"plain",     u"comma, and \"quote\"", u"semi;colon",
                             u"caf\u00e9", u"\u65e5\u672c",         u"line\nbreak"};
    std::vector<testing::SyntheticEntry> files;
    for (int i = 0; i < 12000; ++i) {
        // The number at the end keeps the names apart within the 37 folders. Every fifth file has
        // other attributes, and the times lie 977 seconds apart, so lines swapped or repeated at a
        // block's border change the text.
        files.push_back({u"\\folder " + platform::toUtf16(std::to_string(i % 37)) + u"\\" +
                             odd[i % 6] + u" " + platform::toUtf16(std::to_string(i)) + u".txt",
                         i * 37 % 100000, i % 5 == 0 ? 0x21u : 0x20u,
                         fileTimeOf(1'500'000'000 + i * 977)});
    }
    const auto base = sortedBase(files);
    // Extras for every record in the table (two in three with their $FILE_NAME), and deleted
    // files and streams after them.
    auto records = std::make_shared<ForensicRecords>();
    // Entry numbers sorted by record, which puts entries of one record side by side and lets the
    // extras be added in ascending order of their record.
    std::vector<std::uint32_t> byRecord(base->FileIDs.Count);
    for (std::uint32_t e = 0; e < base->FileIDs.Count; ++e) byRecord[e] = e;
    std::sort(byRecord.begin(), byRecord.end(), [&](std::uint32_t a, std::uint32_t b) {
        return base->FileIDs.Items[a].FileRef < base->FileIDs.Items[b].FileRef;
    });
    std::int64_t last = -1;
    for (const std::uint32_t e : byRecord) {
        const TFileID& id = base->FileIDs.Items[e];
        // Gives one set of extras per record, however many entries have it. After the loop `last`
        // is the highest record of the table, and the forensic entries below start right after it
        // so that they clash with none.
        if (id.FileRef == last) continue;
        last = id.FileRef;
        RecordExtras x;
        x.Record = id.FileRef;
        x.Sequence = static_cast<std::uint16_t>(1 + id.FileRef % 9);
        x.Standard = {fileTimeOf(1'000 + id.FileRef), fileTimeOf(2'000), fileTimeOf(3'000),
                      fileTimeOf(4'000)};
        x.FileName = {fileTimeOf(5), fileTimeOf(6), fileTimeOf(7), fileTimeOf(8 + id.FileRef)};
        x.HasFileName = id.FileRef % 3 != 0;
        x.Body = {128, 1, static_cast<std::uint16_t>(id.FileRef % 40), 0, 3, 4};
        records->Extras.push_back(std::move(x));
    }
    for (int k = 0; k < 300; ++k) {
        // Even k makes a stream and odd k a file, so "gone 7" and "gone 8:ads", which are looked
        // for below, stand for one of each.
        const std::int64_t record = last + 1 + k;
        records->Entries.push_back(
            forensic(k % 2 ? ForensicKind::DeletedFile : ForensicKind::DeletedStream, record,
                     u"gone " + platform::toUtf16(std::to_string(k)) + (k % 2 ? u"" : u":ads"),
                     u"C:\\folder 3\\", k * 11, 0x20));
    }
    const auto combined = withForensicEntries(base, records, {.deleted = true, .streams = true});
    SearchRequest request;
    request.FindText = "*";
    SearchObserver observer;
    const SearchOutcome outcome =
        RunSearch(std::make_shared<const SearchIndex>(combined), request, observer);
    const HitList* hits = outcome.hits.get();
    ASSERT_GT(hits->size(), 12000u);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("list-threads-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "list").string();
    ::signal(SIGXFSZ, SIG_IGN);
    for (const ListFormat format :
         {ListFormat::Semicolon, ListFormat::Csv, ListFormat::Json, ListFormat::Body}) {
        SCOPED_TRACE(static_cast<int>(format));
        // The single-threaded list is the yardstick for the other runs of this format. The extras
        // are passed as a bare pointer, so `records` has to live until the last export.
        ListOptions one{format, true, records.get(), 1};
        ASSERT_TRUE(exportHitList(file, hits, one).ok());
        const std::string plain = readAll(file);
        // Also makes sure that the limit used further down, half the size plus 12,345, lies well
        // inside the file.
        ASSERT_GT(plain.size(), 1'000'000u);
        // Lines of every kind of hit are there: a check that the fixture reaches what it is for.
        if (format != ListFormat::Semicolon) {
            EXPECT_NE(plain.find("gone 7"), std::string::npos);
            EXPECT_NE(plain.find("gone 8:ads"), std::string::npos);
        }
        struct Case {
            unsigned threads;
            std::size_t blockRows;
        };
        // The block lengths go from one row, with the most joins between blocks, to 1 << 20 rows,
        // where the whole list of some 12,000 rows fits in one. The result must not depend on the
        // number of threads either, 0 included.
        for (const Case c :
             {Case{2, 4096}, Case{2, 97}, Case{3, 1}, Case{0, 500}, Case{2, 1 << 20}}) {
            SCOPED_TRACE(std::to_string(c.threads) + " threads, blocks of " +
                         std::to_string(c.blockRows));
            ListOptions options = one;
            options.threads = c.threads;
            options.blockRows = c.blockRows;
            ASSERT_TRUE(exportHitList(file, hits, options).ok());
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print two texts of over a
            // million bytes on a mismatch.
            EXPECT_TRUE(readAll(file) == plain);
        }
        // The file may grow to a length inside a block, not at a write's border.
        const std::size_t limit = plain.size() / 2 + 12'345;
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, a write fails midway");
            ListOptions options = one;
            options.threads = threads;
            options.blockRows = 300;
            rlimit before{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            rlimit small = before;
            // Lowers the soft limit alone; with the hard limit unchanged, the process may raise it
            // again afterwards.
            small.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            const Status written = exportHitList(file, hits, options);
            // The limit holds for every file the process writes, so it is put back straight after
            // the export, before any check that could leave the test early.
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().code, EFBIG);
            EXPECT_NE(written.error().message.find(file), std::string::npos);
            // A write that crosses the limit stores the bytes that still fit, and the next one
            // fails with EFBIG. SIGXFSZ is ignored above so that the process survives this. The
            // file must therefore hold exactly the first `limit` bytes, with no later block put
            // in.
            EXPECT_TRUE(readAll(file) == plain.substr(0, limit));
        }
    }
    ::signal(SIGXFSZ, SIG_DFL);
    std::filesystem::remove_all(dir);
}

// The rows written through the writers' fast paths (runs of ASCII copied whole, dates kept
// per day, digits by pairs) against the plain forms, on odd texts and times and on random ones.
TEST(ExportLines, FastPathsWriteWhatThePlainFormsWrite) {
    // Beside texts that need quoting, this lists the ways UTF-8 can be invalid: cut short,
    // overlong, a surrogate, past U+10FFFF, a continuation byte alone. The text with a NUL is
    // given its length of 10, as it would otherwise end after "nul".
    const std::vector<std::string> texts = {
        "",
        "plain.txt",
        "a,b",
        "\"",
        "\"\"quoted\"\"",
        "cr\rlf\n",
        std::string("nul\0inside", 10),
        "\x1f\x7f",
        "back\\slash/",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\xFF",
        "cut \xC3",
        "cut \xE2\x82",
        "overlong \xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",
        "surrogate \xED\xA0\x80 \xED\xBF\xBF",
        "past \xF4\x90\x80\x80 \xF5\x80\x80\x80",
        "\xC3\xA9\"\xFF,\xE2\x82\xAC",
        "lone \x80\xBF continuation",
        "max \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
    };
    const FileTime day = FileTime{86'400} * 10'000'000;
    // Pairs on either side of a day's, a year's and a century's border: a date kept for the day
    // before would show at `day` after `day - 1`. The year 10000 needs a fifth digit.
    const std::vector<FileTime> times = {
        0,                                    // 1601-01-01
        day - 1,                              // the last tick of 1601-01-01
        day,                                  // 1601-01-02
        day * 365 - 1,                        // 1601-12-31, last tick
        day * 365,                            // 1602-01-01
        fileTimeOf(951'782'400) - 1,          // the tick before 2000-02-29
        fileTimeOf(951'868'800),              // 2000-03-01
        fileTimeOf(946'684'799) + 9'999'999,  // 1999-12-31T23:59:59.9999999
        fileTimeOf(946'684'800),              // 2000-01-01
        fileTimeOf(4'107'542'400),            // 2100-03-01
        fileTimeOf(253'402'300'799),          // 9999-12-31T23:59:59
        fileTimeOf(253'402'300'800),          // 10000-01-01
        (FileTime{1} << 63) - 1,              // the largest time with a date
        FileTime{1} << 63,                    // no date
        ~FileTime{0},
    };
    // A fixed seed makes the texts and times the same in every run, so a failure can be repeated.
    std::mt19937_64 random(15);
    std::vector<std::string> allTexts = texts;
    for (int i = 0; i < 300; ++i) {
        std::string t;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) {
            // Mostly bytes that start or continue UTF-8 sequences, some ASCII specials.
            const char pool[] = {'a',    ',',    '"',    '\r',   '\n',   '\\',
                                 '\x01', '\xC3', '\xA9', '\xE2', '\x82', '\xAC',
                                 '\xF0', '\x9F', '\x98', '\x80', '\xED', '\xFF'};
            t.push_back(pool[random() % sizeof pool]);
        }
        allTexts.push_back(std::move(t));
    }
    std::vector<FileTime> allTimes = times;
    // About half the values are shifted right by one bit, which puts them below 1 << 63 where
    // times have a date. Of the others about half lie above it and have none.
    for (int i = 0; i < 2000; ++i) allTimes.push_back(random() >> (random() % 2 ? 1 : 0));

    for (const FileTime t : allTimes) {
        // The text already in the string must survive: the function appends and does not start
        // anew.
        std::string out = "kept ";
        appendIsoTime(out, t);
        EXPECT_EQ(out, "kept " + reference::isoTime(t)) << t;
    }
    std::size_t next = 0;
    // Hands out the times in turn. With 319 texts and eight times per entry this makes 2552 calls
    // for 2015 times, so each one is used in a row at least once.
    const auto time = [&] { return allTimes[next++ % allTimes.size()]; };
    for (std::size_t i = 0; i < allTexts.size(); ++i) {
        ExportEntry e;
        // The shift keeps the value in the positive range before every second one is made
        // negative, so the sign can be turned without overflow. The size below takes all 64 bits
        // and is negative about half the time.
        e.Record = static_cast<std::int64_t>(random() >> 1) * (i % 2 ? -1 : 1);
        e.Sequence = static_cast<std::uint16_t>(random());
        e.InUse = i % 3 != 0;
        e.Name = allTexts[i];
        e.ParentPath = allTexts[(i + 7) % allTexts.size()];
        e.FullPath = e.ParentPath + e.Name;
        e.Size = static_cast<std::int64_t>(random());
        e.AllocatedSize = static_cast<std::int64_t>(random() >> 3);
        e.Attributes = static_cast<std::uint32_t>(random());
        e.Standard = {time(), time(), time(), time()};
        e.FileName = {time(), time(), time(), time()};
        // Times that repeat within a row, as a record's often do, are written from one text.
        if (i % 5 == 0) {
            e.FileName = {e.Standard.Created, e.Standard.Created, e.Standard.Altered,
                          e.Standard.Created};
            e.Standard.Read = e.Standard.Altered;
        }
        e.HasFileName = i % 4 != 1;
        e.Kind = static_cast<ExportKind>(i % 6);
        const FileTime all[] = {
            e.Standard.Created, e.Standard.Altered, e.Standard.RecordChanged, e.Standard.Read,
            e.FileName.Created, e.FileName.Altered, e.FileName.RecordChanged, e.FileName.Read};
        char hex[16];
        // CSV shows attributes as eight upper-case hex digits, JSON as a decimal number: 0x20 is
        // 00000020 in one and 32 in the other.
        std::snprintf(hex, sizeof hex, "%08X", e.Attributes);
        std::string csv = std::to_string(e.Record) + "," + std::to_string(e.Sequence) + "," +
                          (e.InUse ? "true" : "false") + "," + reference::csvField(e.FullPath) +
                          "," + reference::csvField(e.Name) + "," +
                          reference::csvField(e.ParentPath) + "," + std::to_string(e.Size) + "," +
                          std::to_string(e.AllocatedSize) + "," + hex;
        std::string json = "{\"record\":" + std::to_string(e.Record) +
                           ",\"sequence\":" + std::to_string(e.Sequence) +
                           ",\"in_use\":" + (e.InUse ? "true" : "false") +
                           ",\"full_path\":" + reference::jsonString(e.FullPath) +
                           ",\"name\":" + reference::jsonString(e.Name) +
                           ",\"parent_path\":" + reference::jsonString(e.ParentPath) +
                           ",\"size\":" + std::to_string(e.Size) +
                           ",\"allocated_size\":" + std::to_string(e.AllocatedSize) +
                           ",\"attributes\":" + std::to_string(e.Attributes);
        const char* keys[] = {"si_created", "si_altered", "si_record_changed", "si_read",
                              "fn_created", "fn_altered", "fn_record_changed", "fn_read"};
        for (int t = 0; t < 8; ++t) {
            // The first four times are written for each entry, the last four only with a
            // $FILE_NAME. A time without text, for either reason, is an empty field in CSV but
            // null, not an empty string, in JSON.
            const std::string text = t < 4 || e.HasFileName ? reference::isoTime(all[t]) : "";
            csv += "," + text;
            json +=
                std::string(",\"") + keys[t] + "\":" + (text.empty() ? "null" : '"' + text + '"');
        }
        // CSV rows end in CR LF and JSON lines in LF alone; both are part of the bytes compared.
        csv += "," + std::string(kindName(e.Kind)) + "\r\n";
        json += ",\"kind\":\"" + std::string(kindName(e.Kind)) + "\"}\n";
        // After what the buffer held before, as rows follow each other in a list.
        std::string gotCsv = "row before\r\n";
        std::string gotJson = "{}\n";
        appendCsvRow(gotCsv, e);
        appendJsonLine(gotJson, e);
        EXPECT_EQ(gotCsv, "row before\r\n" + csv) << hexOf(e.Name);
        EXPECT_EQ(gotJson, "{}\n" + json) << hexOf(e.Name);
    }
}

// One entry filled for hit after hit, with the extras found through the lookup's table, gives
// what a fresh entry and the records' own search give: no field of an earlier hit stays.
TEST_F(CombinedIndex, AReusedEntryAndTheLookupTableGiveFreshEntries) {
    // Hides the fixture's member of the same name: this test needs extras for records, not
    // forensic entries.
    ForensicRecords records;
    // Extras for every other record of the base index, with bodyfile facts for some and none
    // for the others.
    std::vector<std::int64_t> numbers;
    for (std::uint32_t e = 0; e < base->FileIDs.Count; ++e)
        numbers.push_back(base->FileIDs.Items[e].FileRef);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Records the table does not hold have extras too, so that the numbers are dense enough
    // for the lookup's table.
    for (std::int64_t r = 0; r <= numbers.back(); ++r) {
        const auto at = std::lower_bound(numbers.begin(), numbers.end(), r);
        const bool inTable = at != numbers.end() && *at == r;
        const auto i = static_cast<std::size_t>(at - numbers.begin());
        // The base table has five records. Those at places 1 and 3 get no extras, so a filled
        // entry is followed by one whose fields must fall back to their defaults.
        if (inTable && i % 2 == 1) continue;
        RecordExtras x;
        x.Record = r;
        x.Sequence = static_cast<std::uint16_t>(10 + i);
        x.Standard = {fileTimeOf(1'000), fileTimeOf(2'000), fileTimeOf(3'000 + r), fileTimeOf(4)};
        x.FileName = {fileTimeOf(5), fileTimeOf(6), fileTimeOf(7), fileTimeOf(8 + r)};
        x.HasFileName = i % 4 == 0;
        // Of the places with extras, 0 gets the first set of facts, 4 the second and 2 none. The
        // second set has other numbers throughout, so values left over from the first can be told
        // apart.
        if (inTable && i % 3 == 0) x.Body = {144, 1, 11, 2, 3, 4};
        if (inTable && i % 3 == 1) x.Body = {128, 9, 99, 10, 11, 12};
        records.Extras.push_back(std::move(x));
    }
    // The second argument is the number of lookups to expect. Neither a count of 0 nor one of a
    // million may change what is found.
    for (const std::size_t lookups : {std::size_t{0}, std::size_t{1'000'000}}) {
        const RecordExtrasLookup lookup(&records, lookups);
        ExportEntry reused;
        // Filled first from a forensic entry with every field set, so that stale fields show.
        ForensicEntry stale =
            forensic(ForensicKind::DeletedStream, 77, u"stale:s", u"C:\\x\\", 9, 1);
        stale.HasFileName = true;
        stale.FileName = {1, 2, 3, 4};
        stale.Body = {128, 3, 9, 4, 5, 6};
        exportEntryInto(reused, stale);
        for (std::uint32_t e = 0; e < base->FileIDs.Count; ++e) {
            const ExportEntry fresh = exportEntryOf(base->FileIDs, e, base->Drive, &records);
            // The same entry is filled again on each pass without being cleared here, so the
            // function itself has to overwrite or reset each field.
            exportEntryInto(reused, base->FileIDs, e, base->Drive, lookup);
            std::string a, b;
            appendCsvRow(a, fresh);
            appendCsvRow(b, reused);
            EXPECT_EQ(a, b);
            const TFileID& id = base->FileIDs.Items[e];
            const RecordExtras* x = records.extrasOf(id.FileRef);
            // Both ways must return the same object inside Extras, or null for a record that has
            // none.
            EXPECT_EQ(lookup.find(id.FileRef), x);
            const BodyFacts want = x ? x->Body : BodyFacts{};
            // The CSV row holds no bodyfile facts, so these are compared field by field for both
            // entries. The cast gives both pointers one type, which the list in braces needs.
            for (const ExportEntry* got : {&fresh, static_cast<const ExportEntry*>(&reused)}) {
                EXPECT_EQ(got->Sequence, x ? x->Sequence : 0);
                EXPECT_EQ(got->Standard.RecordChanged, x ? x->Standard.RecordChanged : 0);
                EXPECT_EQ(got->HasFileName, x ? x->HasFileName : false);
                EXPECT_EQ(got->Body.StreamType, want.StreamType);
                EXPECT_EQ(got->Body.StreamId, want.StreamId);
                EXPECT_EQ(got->Body.NameLength, want.NameLength);
                EXPECT_EQ(got->Body.OwnerId, want.OwnerId);
                EXPECT_EQ(got->FullPath, got->ParentPath + got->Name);
            }
        }
        // A negative number, one just past the highest record and one too large for 32 bits must
        // all give null, and not reach outside the lookup's table.
        EXPECT_EQ(lookup.find(-1), nullptr);
        EXPECT_EQ(lookup.find(numbers.back() + 1), nullptr);
        EXPECT_EQ(lookup.find(std::int64_t{1} << 40), nullptr);
    }
}

// A folder whose index root moved to an extension record: the scan makes an entry of each
// record, and the name order shows the extension record's entry in place of the base record's
// (neither has a size). The lists must still name the folder by its base record, with that
// record's sequence, $FILE_NAME times and bodyfile facts, as the file itself is that record.
TEST(ExportEntries, AnExtensionRecordsEntryStandsForItsBaseRecord) {
    testing::useEnglishUtc();
    auto index = std::make_shared<FileIndex>();
    index->Drive = "C:";
    TFileIDs& table = index->FileIDs;
    TFileRecordInfo info;
    info.ParentRef = 5;
    // The third argument is the entry's own record and the fourth the base record it belongs to.
    // The root is record 5 and its own parent, which ends the chain of parents.
    table.Add(u"\\.", kKindSystem, 5, 5, 0, info);
    info.Attributes = 0x10000020;
    info.Created = fileTimeOf(1'700'000'000);
    table.Add(u"\\Inbox", kKindDirectory, 20, 20, 0, info);
    table.Add(u"\\Inbox", kKindDirectory, 50, 20, 0, info);  // the extension record
    info.ParentRef = 20;
    info.Size = 10;
    info.Attributes = 0x20;
    table.Add(u"\\mail.eml", kKindFile, 30, 30, 0, info);
    // Paths are resolved while the names still have their leading backslash, which is stripped
    // afterwards. The orders are made last, from the finished names.
    ResolvePaths(table);
    StripNamePrefix(table);
    index->FileCount = table.Count;
    fillIndexOrders(*index, std::string(), IndexOrders::all(), [](std::string_view) {});

    ForensicRecords records;
    // Record 50 gets no extras, so an export that looked them up under the shown entry's own
    // record would find nothing.
    for (const std::int64_t record : {std::int64_t{5}, std::int64_t{20}, std::int64_t{30}}) {
        RecordExtras x;
        x.Record = record;
        x.Sequence = static_cast<std::uint16_t>(record + 1);
        x.Standard = {fileTimeOf(1'700'000'000), fileTimeOf(1'700'000'001),
                      fileTimeOf(1'700'000'002), fileTimeOf(1'700'000'003)};
        x.FileName = {fileTimeOf(1'600'000'000), fileTimeOf(1'600'000'000),
                      fileTimeOf(1'600'000'000), fileTimeOf(1'600'000'000)};
        x.HasFileName = true;
        x.Body = {record == 30 ? 128U : 144U, 2, 56, 3, 76, 0};
        records.Extras.push_back(x);
    }

    SearchRequest request;
    request.FindText = "inbox";
    SearchObserver observer;
    const SearchOutcome outcome =
        RunSearch(std::make_shared<const SearchIndex>(index), request, observer);
    ASSERT_EQ(outcome.hits->size(), 1u);
    // What the case is about: the row shown is the extension record's entry.
    ASSERT_EQ(table.Items[outcome.hits->entry(0)].FileRef, 50);

    for (const std::size_t lookups : {std::size_t{0}, std::size_t{1'000}}) {
        ExportEntry e;
        exportEntryInto(e, table, outcome.hits->entry(0), index->Drive,
                        RecordExtrasLookup(&records, lookups));
        EXPECT_EQ(e.Record, 20);
        // The sequences were set to the record plus one, so 21 can only have come from record 20.
        EXPECT_EQ(e.Sequence, 21);
        EXPECT_TRUE(e.HasFileName);
        EXPECT_EQ(e.FullPath, "C:\\Inbox");
        std::string body;
        appendBodyLines(body, e);
        // The middle field is record, attribute type and attribute id: 144 and 2 come from the
        // facts set above. The $FILE_NAME line below has that attribute's type, 48, with the id 3.
        // Paths here lose the drive and use forward slashes.
        EXPECT_NE(body.find("|/Inbox|20-144-2|"), std::string::npos) << body;
        EXPECT_NE(body.find("|/Inbox ($FILE_NAME)|20-48-3|"), std::string::npos) << body;
    }
}

TEST(ListFormats, NamesAndFileTypes) {
    EXPECT_EQ(listFormatNamed("csv"), ListFormat::Csv);
    EXPECT_EQ(listFormatNamed("semicolon"), ListFormat::Semicolon);
    EXPECT_EQ(listFormatNamed("json"), ListFormat::Json);
    EXPECT_EQ(listFormatNamed("body"), ListFormat::Body);
    // Format names are matched with their case, unlike the file name endings below, where "a.CSV"
    // is CSV.
    EXPECT_EQ(listFormatNamed("CSV"), std::nullopt);
    // The ending counts only when it belongs to the last part of the path: "dir.csv/list" has
    // none, and neither has a file simply called "csv". Whatever is not recognised falls back to
    // the semicolon list.
    const std::pair<const char*, ListFormat> files[] = {
        {"/tmp/a.CSV", ListFormat::Csv},         {"list.jsonl", ListFormat::Json},
        {"list.json", ListFormat::Json},         {"x.body", ListFormat::Body},
        {"list.txt", ListFormat::Semicolon},     {"csv", ListFormat::Semicolon},
        {"dir.csv/list", ListFormat::Semicolon}, {"list", ListFormat::Semicolon},
    };
    for (const auto& [name, format] : files) EXPECT_EQ(listFormatOfFileName(name), format) << name;
}

}  // namespace
}  // namespace bf
