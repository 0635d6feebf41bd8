// burrowfind-cli as a user runs it: the table it prints, and the messages and exit statuses
// for sources it cannot read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace {

using bf::testing::CliRun;
using bf::testing::fixture;
using bf::testing::lines;
using bf::testing::runCli;

// Each line is checked for its shape, then its record number must be greater than that of the line
// before, so a record listed twice fails just as one out of order does.
TEST(Cli, ScanPrintsOneLinePerRecordInRecordOrder) {
    const CliRun run = runCli({"scan", fixture("basic.img")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // not a terminal: no progress
    // Eleven fields split by tabs. The first, captured, is the record number; the fourth is one of
    // 1, 2, 4 and 6; the last is a path that begins with a backslash. regex_match has to cover the
    // whole line, so a missing field or stray text in front fails.
    const std::regex format(
        R"((\d+)\t\d+\t\d+\t[1246]\t[0-9A-F]{8}\t-?\d+\t-?\d+\t\d+\t\d+\t\d+\t\\.*)");
    // Starts below 0 so that record 0 passes the strict comparison.
    long previous = -1;
    const std::vector<std::string> table = lines(run.out);
    ASSERT_GT(table.size(), 60u);
    for (const std::string& line : table) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        const long record = std::stol(m[1]);
        EXPECT_GT(record, previous);
        previous = record;
    }
    // The root folder and a file in a nested folder, whole lines.
    EXPECT_NE(std::find_if(table.begin(), table.end(),
                           [](const std::string& l) {
                               // rfind with position 0 can match at the very start alone, which
                               // makes it a prefix test. The root folder is record 5, and its path
                               // field ends in a backslash and a dot.
                               return l.rfind("5\t5\t5\t4\t", 0) == 0 && l.ends_with("\t\\.");
                           }),
              table.end());
    // The tab in front and the line end behind pin the whole path field: a longer path that ends
    // in the same name would not match.
    EXPECT_NE(run.out.find("\t\\january.txt\n"), std::string::npos);
}

// With two NTFS partitions and no choice, the scan refuses and names the options instead of taking
// the first. The numbers are not a running count of the NTFS partitions: this image answers to 1
// and 3, and 2 is an error.
TEST(Cli, ADiskWithSeveralPartitionsNeedsOneChosen) {
    const CliRun ask = runCli({"scan", fixture("disk_gpt.img")});
    EXPECT_EQ(ask.status, 1);
    EXPECT_EQ(ask.out, "");
    EXPECT_NE(ask.err.find("--partition 1"), std::string::npos) << ask.err;
    EXPECT_NE(ask.err.find("--partition 3"), std::string::npos) << ask.err;

    const CliRun first = runCli({"scan", fixture("disk_gpt.img"), "--partition", "1"});
    const CliRun second = runCli({"scan", fixture("disk_gpt.img"), "--partition", "3"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    // Equal output would mean that the number was accepted but the same volume was read both
    // times.
    EXPECT_NE(first.out, second.out);
    const CliRun missing = runCli({"scan", fixture("disk_gpt.img"), "--partition", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no NTFS partition 2"), std::string::npos) << missing.err;
}

// The counterpart of the test above: one NTFS partition leaves nothing to choose, so no
// --partition is needed.
TEST(Cli, ADiskWithOneNtfsPartitionIsScannedDirectly) {
    const CliRun run = runCli({"scan", fixture("disk_mbr.img")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\t\\$MFT\n"), std::string::npos);
}

// One call takes several sources. The label follows a tab, after the partition number for a
// partitioned disk and after the file name for an image that is a bare volume.
TEST(Cli, DrivesListsEverySourceVolumeWithItsLabel) {
    const CliRun run = runCli({"drives", fixture("disk_gpt.img"), fixture("basic.img")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("partition 1\tDataOne"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("partition 3\tDataTwo"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("basic.img\tBasic"), std::string::npos) << run.out;
}

// Gives each test a scratch folder that is made before it and removed after it. The process id in
// the name keeps test processes running at the same time apart; tests within one process run in
// turn and reuse the path. The index and find tests also make it their cache folder, so no cache
// file carries over from one test to the next.
class CliErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("burrowfind-cli-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The stream is a temporary, so the file is flushed and closed at the end of its statement,
    // before the path is returned and a run can open it.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir;
};

// Each source fails for a different reason, but the contract is the same: status 1, nothing on
// standard output, and a message on standard error that holds both the name of the source and the
// reason.
TEST_F(CliErrorTest, EveryBadSourceIsNamedWithTheReason) {
    std::ifstream image(fixture("basic.img"), std::ios::binary);
    std::string head(65536, '\0');
    image.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string bootOnly = head.substr(0, 512);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The calls to write run while this array is initialized, so the files exist before the loop
    // starts its first run.
    const struct {
        std::string source;
        std::string reason;
    } cases[] = {
        {(dir / "missing.img").string(), "No such file or directory"},
        {dir.string(), "is a folder"},
        {write("zeros.img", std::string(1 << 20, '\0')), "no NTFS volume, partition table or $MFT"},
        {write("empty.img", ""), "too short to hold an NTFS volume"},
        {write("text.txt", "hello\n"), "too short to hold an NTFS volume"},
        // A boot sector whose $MFT lies past the end of the file.
        {write("cut.img", bootOnly), "it holds only 512 bytes"},
        {"Q:", "no drive Q:"},
        // Neither a file nor a block device: refused by kind, never opened (a named pipe
        // without a writer would block the open forever).
        {fifo, "it is a named pipe"},
        {"/dev/zero", "it is a character device"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli({"scan", c.source});
        EXPECT_EQ(run.status, 1) << c.source << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.source;
        // Looks for the last part of the path: /dev/zero is looked up as "zero". "Q:" has no
        // slash, so find_last_of gives npos, npos + 1 wraps to 0, and the whole string is used.
        EXPECT_NE(run.err.find(c.source.substr(c.source.find_last_of('/') + 1)), std::string::npos)
            << "names the source: " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

// An image cut short inside $MFT, as a partial acquisition leaves it: every record it holds is
// listed, as the whole image lists it, with a warning that the records past the end are lost.
TEST_F(CliErrorTest, ATruncatedImageListsEveryRecordItHolds) {
    std::ifstream image(fixture("basic.img"), std::ios::binary);
    std::string head(100 * 1024, '\0');
    image.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string cut = write("cut-at-100k.img", head);

    const CliRun whole = runCli({"scan", fixture("basic.img")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const CliRun run = runCli({"scan", cut});
    ASSERT_EQ(run.status, 0) << run.err;
    // The path becomes part of a regular expression, so its dots are escaped: cut-at-100k.img
    // turns into cut-at-100k\.img and its dot matches nothing but a dot. The two groups capture
    // the number of records held and the number the whole $MFT has.
    const std::regex warning(
        "burrowfind-cli: warning: " + std::regex_replace(cut, std::regex("[.]"), "\\.") +
        " is cut short: it holds (\\d+) of the (\\d+) file records of its "
        "\\$MFT; the records past its end cannot be listed\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, warning)) << run.err;
    const long held = std::stol(m[1]);
    EXPECT_LT(held, std::stol(m[2]));
    std::vector<std::string> expected;
    for (const std::string& line : lines(whole.out)) {
        if (std::stol(line) < held) expected.push_back(line);
    }
    // Without a lower bound, two empty lists would compare equal and the test would show nothing.
    ASSERT_GT(expected.size(), 30u);
    EXPECT_EQ(lines(run.out), expected);
}

TEST_F(CliErrorTest, IndexBuildsThenReloadsAndDumpsTableAndOrders) {
    // runCli starts the CLI with execv, which hands on the environment of this process, so a
    // variable set here moves the cache of the runs below into the scratch folder.
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    const CliRun built = runCli({"index", fixture("basic.img"), "--reindex", "--dump"});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<std::string> status = lines(built.err);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "enumerating files");
    EXPECT_NE(built.err.find("saving cache file\n"), std::string::npos);
    EXPECT_NE(status.back().find(" files on drive "), std::string::npos) << status.back();

    const std::vector<std::string> out = lines(built.out);
    ASSERT_GT(out.size(), 5u);
    // The dump prints the table first, one line per entry, and then five order lines. With 105
    // lines there are 100 entries, and the orders start at out[100].
    const std::size_t entries = out.size() - 5;
    const char* orders[] = {"NameOrder", "SizeOrder", "CreatedOrder", "AlteredOrder", "ReadOrder"};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string& line = out[entries + k];
        ASSERT_EQ(line.rfind(std::string(orders[k]) + ":", 0), 0u) << line;
        std::istringstream numbers(line.substr(line.find(':') + 1));
        // One flag per table entry. The range check has to come before the flag is touched, as
        // operator[] does not check its index. An order with no index out of range, none twice and
        // a count equal to entries must list each entry exactly once.
        std::vector<bool> seen(entries, false);
        std::size_t count = 0;
        for (std::size_t i; numbers >> i; ++count) {
            ASSERT_LT(i, entries);
            EXPECT_FALSE(seen[i]) << orders[k] << " lists " << i << " twice";
            seen[i] = true;
        }
        // The name order lists each file once; the others every entry.
        if (k == 0) {
            EXPECT_LT(count, entries);
        } else {
            EXPECT_EQ(count, entries);
        }
    }
    // Table lines carry the full path last, ending with the name.
    const std::string& root = out[5];
    // The last four characters are the name ".", the tab and the path "\.". Row 5 of the table is
    // record 5 as long as records 0 to 4 all have an entry, since the table is in record order.
    EXPECT_EQ(root.substr(root.size() - 4), ".\t\\.") << root;

    // Without --reindex the run has to take the index from the cache file. Output equal to that of
    // the first run shows that the table and all five orders survive being saved and loaded.
    const CliRun reloaded = runCli({"index", fixture("basic.img"), "--dump"});
    ASSERT_EQ(reloaded.status, 0) << reloaded.err;
    EXPECT_EQ(reloaded.err.rfind("reading cache file of ", 0), 0u) << reloaded.err;
    EXPECT_EQ(reloaded.out, built.out);
    unsetenv("XDG_CACHE_HOME");
}

// A cache file that cannot be read back fails every run the same way until --reindex deletes
// it: the message names the file, says what is wrong with it and what rebuilds the index, once.
TEST_F(CliErrorTest, ADamagedCacheFileIsNamedWithItsDamageAndTheWayOut) {
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    const std::string source = fixture("basic.img");
    const CliRun built = runCli({"index", source, "--reindex"});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::filesystem::path folder = dir / "Tollerwick" / "Burrowfind";
    std::string cacheFile;
    // The orders file lies beside it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".zbin") cacheFile = entry.path();
    }
    // Also stops the test when no .zbin file was found: cacheFile is then empty and the search
    // gives npos. The exact path is needed below, as the expected messages contain it.
    ASSERT_NE(cacheFile.find("/cache_{"), std::string::npos) << cacheFile;

    const std::string way = "; run again with --reindex to rebuild it";
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } damages[] = {
        {"not a zlib stream", "hello cache",
         "cannot read back the index of " + source + ": the cache file " + cacheFile +
             " is damaged: not a zlib stream (incorrect header check)" + way},
        {"no bytes at all", "",
         "cannot read back the index of " + source + ": the cache file " + cacheFile +
             " is damaged: the file is empty" + way},
    };
    // Both index and find must refuse the damaged file in the same words, and neither may repair
    // it, or the second run would succeed. The round ends with a rebuild and a reload, so the next
    // damage is again done to a sound file.
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        std::ofstream(cacheFile, std::ios::binary | std::ios::trunc) << d.bytes;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"index", source}, {"find", source, "txt"}}) {
            const CliRun run = runCli(args);
            EXPECT_EQ(run.status, 1) << args[0];
            EXPECT_EQ(run.out, "") << args[0];
            const std::vector<std::string> said = lines(run.err);
            ASSERT_FALSE(said.empty());
            EXPECT_EQ(said.back(), "burrowfind-cli: " + d.message) << args[0];
            // The first and the last match lie at the same place, so the phrase occurs once. The
            // check before this one has already shown that it is there at all.
            EXPECT_EQ(run.err.find("is damaged"), run.err.rfind("is damaged")) << run.err;
        }
        const CliRun reindexed = runCli({"index", source, "--reindex"});
        EXPECT_EQ(reindexed.status, 0) << reindexed.err;
        const CliRun reloaded = runCli({"index", source});
        EXPECT_EQ(reloaded.status, 0) << reloaded.err;
        EXPECT_EQ(reloaded.err.rfind("reading cache file of ", 0), 0u) << reloaded.err;
    }

    // A sound cache file of no entries (the zlib stream of a count of 0, as the save of an empty
    // table writes it): the index is empty, and --reindex scans again.
    std::ofstream(cacheFile, std::ios::binary | std::ios::trunc)
        << std::string("\x78\x9C\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01", 12);
    // The file was written with an explicit length of 12 because its bytes include zeros; a string
    // built from the pointer alone would end at the first of them.
    const CliRun empty = runCli({"index", source});
    EXPECT_EQ(empty.status, 1);
    const std::string noEntries =
        "burrowfind-cli: the index of " + source + " is empty: its cache file " + cacheFile +
        " holds no entries; run again with --reindex to scan " + source + " again";
    EXPECT_EQ(lines(empty.err).back(), noEntries);
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(CliErrorTest, FindWritesTheResultListAndTheCount) {
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const std::string header = "Name;Parent;Size;Attribute;Created;Altered;Read\r\n";
    // Reduces a result list to its first column, so the header row comes out as "Name" in front of
    // the file names.
    auto names = [](const std::string& list) {
        std::vector<std::string> result;
        for (const std::string& line : lines(list))
            result.push_back(line.substr(0, line.find(';')));
        return result;
    };

    const CliRun byName = runCli({"find", fixture("basic.img"), "FILE0 txt", "--exclude", "file02",
                                  "--include-folder", "X:\\Nowhere+", "--include-folder", "dummy",
                                  "--sort", "name", "--descending", "--reindex"});
    // The first run builds the index, and the runs after it reload it. The list still has a row
    // when nothing is found: six separators make seven empty fields, one for each column of the
    // header.
    ASSERT_EQ(byName.status, 0) << byName.err;
    EXPECT_EQ(byName.out, header + ";;;;;;\r\n") << "no include folder matches";
    EXPECT_NE(byName.err.find("\n0 files found\n"), std::string::npos) << byName.err;

    const CliRun all = runCli({"find", fixture("basic.img"), "FILE0 txt", "--exclude", "file02",
                               "--sort", "name", "--descending"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err.rfind("reading cache file of ", 0), 0u) << "the index is reloaded";
    // The find text is in capitals and the names are not, so letter case does not count. Without
    // the folder limits of the first run four files remain, file02.txt being excluded, and they
    // come in descending order of name.
    EXPECT_EQ(names(all.out), (std::vector<std::string>{"Name", "file09.txt", "file08.txt",
                                                        "file01.txt", "file00.txt"}));
    EXPECT_NE(all.err.find("\n4 files found\n"), std::string::npos) << all.err;

    // The drive letter of the source is the first free one; the folder entry uses it.
    const std::string drive = lines(all.out)[1].substr(lines(all.out)[1].find(';') + 1, 2);
    const std::string output = (dir / "list.txt").string();
    // drive is cut from the first hit: the two characters after the first semicolon, such as "E:".
    // Taking it from the output keeps the test independent of which letters are free on the
    // machine.
    const CliRun pattern =
        runCli({"find", fixture("basic.img"), "--pattern", "file0[0-2].TXT", "--sort", "size",
                "--include-folder", drive + "\\deleted-", "--output", output});
    ASSERT_EQ(pattern.status, 0) << pattern.err;
    // With --output the list goes to the file, and standard output stays empty.
    EXPECT_EQ(pattern.out, "");
    std::ifstream written(output, std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(written)), {});
    EXPECT_EQ(list.rfind(header, 0), 0u);
    // Four rows are the header and three hits, in agreement with the count in the message.
    EXPECT_EQ(names(list).size(), 4u) << list;
    EXPECT_NE(pattern.err.find("3 files found"), std::string::npos);

    // No find text: the file count stays, as in the window, and the list is the empty one.
    const CliRun empty = runCli({"find", fixture("basic.img"), "  "});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, header + ";;;;;;\r\n");
    EXPECT_NE(empty.err.find(" files on drive " + drive), std::string::npos) << empty.err;

    const CliRun unwritable =
        runCli({"find", fixture("basic.img"), "txt", "--output", "/nonexistent/list.txt"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot create /nonexistent/list.txt"), std::string::npos);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("LC_ALL");
}

// find sorts only the order it walks; its hits must come exactly as a walk of that order of the
// full index (all five sorted, as `index --dump` prints them) gives them, ties included. The
// fixture has over a thousand files of one size and extension records, which the name order
// leaves out.
TEST_F(CliErrorTest, FindListsHitsInTheOrderOfTheFullIndexForEveryKey) {
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    const std::string source = fixture("many_mft_extents.img");
    const CliRun dumped = runCli({"index", source, "--reindex", "--dump"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::map<std::string, std::vector<std::size_t>> orders;
    for (const std::string& line : lines(dumped.out)) {
        // Tells order lines from table lines. In "NameOrder: 3 1" the match is at 4, so the key is
        // the first 4 + 5 = 9 characters, "NameOrder", and the numbers start at 4 + 7 = 11.
        if (const std::size_t colon = line.find("Order: "); colon != std::string::npos) {
            std::istringstream numbers(line.substr(colon + 7));
            for (std::size_t i; numbers >> i;) orders[line.substr(0, colon + 5)].push_back(i);
            continue;
        }
        // The name and the path are the last two fields. pathStart - 1 is the tab between them, so
        // the second search starts at pathStart - 2, the last character of the name, to find the
        // tab in front of it. An empty name gives a length of 0.
        const std::size_t pathStart = line.rfind('\t') + 1;
        const std::size_t nameStart = line.rfind('\t', pathStart - 2) + 1;
        names.push_back(line.substr(nameStart, pathStart - 1 - nameStart));
        paths.push_back(line.substr(pathStart));
    }
    ASSERT_EQ(orders.size(), 5u);
    ASSERT_GT(names.size(), 3000u);

    // Five keys in both directions. fromFront tells whether the stored order is read from its
    // first index or its last: ascending size reads from the back, because that order starts with
    // the largest. A walk from the back also turns ties around, which sorting again with a stable
    // sort would not do.
    const struct {
        const char* key;
        const char* order;
        bool descending;
        bool fromFront;  // the size order is kept largest first
    } walks[] = {
        {"name", "NameOrder", false, true},       {"name", "NameOrder", true, false},
        {"size", "SizeOrder", false, false},      {"size", "SizeOrder", true, true},
        {"created", "CreatedOrder", false, true}, {"created", "CreatedOrder", true, false},
        {"altered", "AlteredOrder", false, true}, {"altered", "AlteredOrder", true, false},
        {"read", "ReadOrder", false, true},       {"read", "ReadOrder", true, false},
    };
    // Every entry, and the names holding "s0" in any case.
    const auto holdsS0 = [](std::string name) {
        // tolower is undefined for negative values other than EOF, and bytes above 127 are
        // negative where char is signed, hence the cast to unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name.find("s0") != std::string::npos;
    };
    for (const auto& walk : walks) {
        for (const std::string term : {"*", "S0"}) {
            SCOPED_TRACE(std::string(walk.key) + (walk.descending ? " descending " : " ") + term);
            std::vector<std::string> expected;
            // A copy, since the reversal below must not reach the map: other walks read the same
            // order again.
            std::vector<std::size_t> order = orders.at(walk.order);
            if (!walk.fromFront) std::reverse(order.begin(), order.end());
            for (std::size_t entry : order) {
                if (term == "*" || holdsS0(names.at(entry))) expected.push_back(paths[entry]);
            }
            std::vector<std::string> args = {"find", source, term, "--sort", walk.key};
            if (walk.descending) args.push_back("--descending");
            const CliRun found = runCli(args);
            ASSERT_EQ(found.status, 0) << found.err;
            // Only the walked order is sorted.
            EXPECT_EQ(found.err.find("sorting files by"), found.err.rfind("sorting files by"));
            std::vector<std::string> listed;
            for (const std::string& row : lines(found.out)) {
                // Take "s01.txt;E:\dir\;": nameEnd is 7 and parentEnd is 15. The text from 10, 5
                // characters long, is "\dir\", and with the name behind it the row becomes
                // "\dir\s01.txt", the form of the paths in the dump.
                const std::size_t nameEnd = row.find(';');
                const std::size_t parentEnd = row.find(';', nameEnd + 1);
                // "E:\folder\" and the name: the full path after the drive letter.
                listed.push_back(row.substr(nameEnd + 3, parentEnd - nameEnd - 3) +
                                 row.substr(0, nameEnd));
            }
            ASSERT_FALSE(listed.empty());
            // The header went through the same cutting and came out as "rentName", so it has to go
            // before the lists are compared. The check above keeps erase from being called on an
            // empty list.
            listed.erase(listed.begin());  // the header
            // Keeps both terms meaningful: a filter that matched few files would hardly test how
            // ties are ordered.
            ASSERT_GT(expected.size(), 1000u);
            EXPECT_EQ(listed, expected);
        }
    }
    unsetenv("XDG_CACHE_HOME");
}

// Status 2 sets a bad command line apart from a source that cannot be read, which gives 1. The
// cases cover a missing or unknown command, too many arguments, an option without its value or
// with a bad one, and --exclude, which find accepts but scan does not.
TEST(Cli, UsageErrorsExitWithTwo) {
    // The first element spells out its type because the list type is deduced from it; the bare
    // braces after it could not supply one. It also stands for a run with no arguments at all.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"scan"},
                                                 {"scan", "a", "b"},
                                                 {"frobnicate"},
                                                 {"scan", "x.img", "--partition"},
                                                 {"scan", "x.img", "--partition", "zero"},
                                                 {"scan", "x.img", "--exclude", "a"},
                                                 {"find"},
                                                 {"find", "x.img", "a", "b"},
                                                 {"find", "x.img", "a", "--pattern", "*"},
                                                 {"find", "x.img", "--sort", "colour"},
                                                 {"find", "x.img", "--include-folder", ""},
                                                 {"find", "x.img", "--output"}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: burrowfind-cli scan SOURCE"), std::string::npos);
    }
}

}  // namespace
