// burrowfind-cli extract and find --extract-to on the basic fixture volume, whose files hold
// known bytes (tools/make-fixtures.sh writes them): each kind of stored data comes out byte for
// byte, a copy appears under its name only once it is complete, and an existing file is kept
// unless --force replaces it.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace {

namespace fs = std::filesystem;
using bf::testing::CliPlace;
using bf::testing::CliRun;
using bf::testing::fixture;
using bf::testing::lines;
using bf::testing::runCli;

// The fixture script's `text N LINE`: N bytes of LINE and a line end, repeated.
std::string text(std::size_t n, const std::string& line) {
    std::string bytes;
    while (bytes.size() < n) bytes += line + "\n";
    bytes.resize(n);
    return bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file and folder below `root`: relative path -> bytes, "/" after a folder's path.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            found[relative + "/"] = "";
        } else {
            found[relative] = readFile(entry.path());
        }
    }
    return found;
}

// The lines of standard error that are messages of the program (the index build's status lines
// come before them).
std::vector<std::string> messages(const std::string& err) {
    std::vector<std::string> said;
    for (const std::string& line : lines(err)) {
        if (line.rfind("burrowfind-cli: ", 0) == 0) said.push_back(line);
    }
    return said;
}

// Writes a copy of `image` in which each name is renamed, in the same number of characters,
// wherever it is stored (its file record and its folder's index). False when a name is not found.
bool renamedCopy(const std::string& image,
                 const std::vector<std::pair<std::u16string, std::u16string>>& renames,
                 const std::string& copy) {
    std::string bytes = readFile(image);
    for (const auto& [from, to] : renames) {
        const std::string fromBytes(reinterpret_cast<const char*>(from.data()), from.size() * 2);
        const std::string toBytes(reinterpret_cast<const char*>(to.data()), to.size() * 2);
        int renamed = 0;
        for (std::size_t at = bytes.find(fromBytes); at != std::string::npos;
             at = bytes.find(fromBytes, at + 1)) {
            // Not across the last two bytes of a sector, which the update sequence holds.
            if (at % 512 + fromBytes.size() > 510) continue;
            bytes.replace(at, toBytes.size(), toBytes);
            ++renamed;
        }
        if (renamed == 0) return false;
    }
    writeFile(copy, bytes);
    return true;
}

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("burrowfind-extract-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("LC_ALL", "en_US.UTF-8", 1);
        const CliRun drives = runCli({"drives", image});
        ASSERT_EQ(drives.status, 0) << drives.err;
        drive = drives.out.substr(0, 2);
        ASSERT_EQ(drive[1], ':') << drives.out;
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("LC_ALL");
        fs::remove_all(dir);
    }
    // The record number of a file of the root, as scan lists it.
    std::string recordOf(const std::string& name) {
        const CliRun scan = runCli({"scan", image});
        for (const std::string& line : lines(scan.out)) {
            if (line.ends_with("\t\\" + name)) return "#" + line.substr(0, line.find('\t'));
        }
        ADD_FAILURE() << name << " is not in the scan";
        return "#0";
    }

    const std::string image = fixture("basic.img");
    fs::path dir;
    std::string drive;  // "C:", the letter the image gets
};

TEST_F(ExtractTest, EveryKindOfStoredDataComesOutByteForByte) {
    std::string sparse(1 << 20, '\0');
    sparse.replace(524288, 4, "DATA");
    const struct {
        std::string what;
        std::string stream;
        std::string bytes;
    } cases[] = {
        {"\\readme.txt", "",  // resident
         text(300, "Burrowfind reads the Master File Table straight from the volume.")},
        {drive + "\\big.bin", "",  // non-resident
         text(5000, "0123456789abcdef fixed content for a non-resident data attribute")},
        {"/Compressed/compressible.txt", "",
         text(65536, "This line repeats, so the file compresses well. ")},
        {recordOf("sparse.bin"), "", sparse},
        {"\\with stream.txt", "Zone.Identifier", "[ZoneTransfer] ZoneId=3"},
        {"\\with stream.txt", "zone.IDENTIFIER", "[ZoneTransfer] ZoneId=3"},
        {"\\with stream.txt", "", text(50, "file with a stream")},
        {"\\README.TXT", "",  // case ignored: one file matches
         text(300, "Burrowfind reads the Master File Table straight from the volume.")},
        // A file whose names spread over extension records, which the table lists too.
        {"\\Links\\target.txt", "", text(5, "data")},
        {drive + "\\\u00dcn\u00efc\u00f6d\u00e9\\\U0001F600 smile.txt", "", text(20, "smile")},
        {"\\Documents\\Projects\\Burrowfind\\notes\\2024\\january.txt", "",
         text(200, "Meeting notes.")},
        {"\\empty.txt", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + " " + c.stream);
        std::vector<std::string> args = {"extract", image, c.what};
        if (!c.stream.empty()) args.insert(args.end(), {"--stream", c.stream});
        const std::string target = (dir / ("copy" + std::to_string(++n))).string();
        std::vector<std::string> toFile = args;
        toFile.insert(toFile.end(), {"--output", target});
        const CliRun file = runCli(toFile);
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.out, "");
        EXPECT_TRUE(readFile(target) == c.bytes) << readFile(target).size() << " bytes";
        EXPECT_TRUE(lines(file.err).back().ends_with(" bytes written to " + target)) << file.err;

        args.insert(args.end(), {"--output", "-"});
        const CliRun out = runCli(args);
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(out.out == c.bytes) << out.out.size() << " bytes";
        EXPECT_EQ(messages(out.err), std::vector<std::string>{});
    }
}

TEST_F(ExtractTest, WithoutOutputTheCopyTakesTheFilesNameAndNothingIsReplacedUnforced) {
    const CliPlace work{(dir / "work").string(), ""};
    const std::string readme =
        text(300, "Burrowfind reads the Master File Table straight from the volume.");
    const std::string big =
        text(5000, "0123456789abcdef fixed content for a non-resident data attribute");

    ASSERT_EQ(runCli({"extract", image, "\\readme.txt"}, work).status, 0);
    ASSERT_EQ(
        runCli({"extract", image, "\\with stream.txt", "--stream", "Zone.Identifier"}, work).status,
        0);
    // By record number the name comes from the file's record.
    const CliRun byRecord = runCli({"extract", image, recordOf("big.bin")}, work);
    ASSERT_EQ(byRecord.status, 0) << byRecord.err;
    EXPECT_EQ(tree(dir / "work"),
              (std::map<std::string, std::string>{
                  {"readme.txt", readme},
                  {"with stream.txt:Zone.Identifier", "[ZoneTransfer] ZoneId=3"},
                  {"big.bin", big},
              }));

    // The user's own files of those names stay as they are, whether named by default or by
    // --output, until --force.
    writeFile(dir / "work" / "readme.txt", "mine");
    writeFile(dir / "work" / "kept.bin", "mine too");
    const struct {
        std::vector<std::string> args;
        std::string target;
    } refusals[] = {
        {{"extract", image, "\\readme.txt"}, "readme.txt"},
        {{"extract", image, "\\big.bin", "--output", "kept.bin"}, "kept.bin"},
    };
    for (const auto& r : refusals) {
        const CliRun refused = runCli(r.args, work);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(messages(refused.err),
                  std::vector<std::string>{"burrowfind-cli: " + r.target +
                                           " exists; add --force to replace it"});
    }
    EXPECT_EQ(readFile(dir / "work" / "readme.txt"), "mine");
    EXPECT_EQ(readFile(dir / "work" / "kept.bin"), "mine too");

    for (const auto& r : refusals) {
        std::vector<std::string> forced = r.args;
        forced.push_back("--force");
        const CliRun run = runCli(forced, work);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(readFile(dir / "work" / "readme.txt"), readme);
    EXPECT_EQ(readFile(dir / "work" / "kept.bin"), big);
    EXPECT_EQ(tree(dir / "work").size(), 4u) << "no temporary file is left behind";

    // A device takes the bytes without --force, and with it stays a device: no regular file
    // is renamed onto its name.
    for (const bool force : {false, true}) {
        std::vector<std::string> args{"extract", image, "\\big.bin", "--output", "/dev/null"};
        if (force) args.push_back("--force");
        const CliRun run = runCli(args, work);
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST_F(ExtractTest, AFileThatCannotBeExtractedIsNamedWithTheReasonOnOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"\\nothing here.txt"}, "no file " + drive + "\\nothing here.txt on " + image},
        {{"\\Documents\\nothing here.txt"},
         "no file " + drive + "\\Documents\\nothing here.txt on " + image},
        {{"\\Documents"}, drive + "\\Documents is a folder: extract copies a file"},
        {{drive + "\\"}, drive + "\\ is a folder"},
        {{"\\readme.txt", "--stream", "Zone.Identifier"},
         drive + "\\readme.txt has no stream \"Zone.Identifier\" (it has no named streams)"},
        {{"\\with stream.txt", "--stream", "Zone"},
         drive + "\\with stream.txt has no stream \"Zone\" (its named streams: Zone.Identifier)"},
        {{"Q:\\readme.txt"}, "Q:\\readme.txt is not on this source, which is drive " + drive},
        {{"\\readme.txt", "--output", (dir / "missing" / "readme.txt").string()},
         (dir / "missing" / "readme.txt").string()},
        {{"\\readme.txt", "--output", dir.string()}, dir.string() + " is a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"extract", image};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        const CliRun run = runCli(args, CliPlace{(dir / "work").string(), ""});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> said = messages(run.err);
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_NE(said.front().find(c.message), std::string::npos) << said.front();
    }
    EXPECT_TRUE(fs::is_empty(dir / "work"));

    // Standard output that takes nothing more (a full disk behind it).
    const CliRun full =
        runCli({"extract", image, "\\big.bin", "--output", "-"}, CliPlace{"", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    const std::vector<std::string> said = messages(full.err);
    ASSERT_EQ(said.size(), 1u) << full.err;
    EXPECT_NE(said.front().find("standard output"), std::string::npos) << said.front();
    EXPECT_NE(said.front().find("No space left on device"), std::string::npos) << said.front();
}

// $MFT extracted by its record number is a source of its own, a bare $MFT file: the data that
// its records hold comes out of it, the data in the volume's clusters is refused with the reason.
TEST_F(ExtractTest, ABareMftCopiedOutIsASourceForTheDataItsRecordsHold) {
    const std::string mft = (dir / "mft.bin").string();
    const CliRun copied = runCli({"extract", image, "#0", "--output", mft});
    ASSERT_EQ(copied.status, 0) << copied.err;
    ASSERT_GT(fs::file_size(mft), 70u * 1024) << "a record of 1 KiB for every entry of the table";

    const CliRun resident = runCli({"extract", mft, "/readme.txt", "--output", "-"});
    ASSERT_EQ(resident.status, 0) << resident.err;
    EXPECT_EQ(resident.out,
              text(300, "Burrowfind reads the Master File Table straight from the volume."));
    const CliRun clusters = runCli({"extract", mft, "/big.bin", "--output", "-"});
    EXPECT_EQ(clusters.status, 1);
    EXPECT_EQ(clusters.out, "");
    const std::vector<std::string> said = messages(clusters.err);
    ASSERT_EQ(said.size(), 1u) << clusters.err;
    EXPECT_NE(said.front().find("\\big.bin"), std::string::npos) << said.front();
    EXPECT_NE(said.front().find("$MFT file"), std::string::npos) << said.front();
}

// A copy of the fixture in which hidden.txt is renamed README.TXT by its record, beside
// readme.txt: two names that differ only in case, as the POSIX name space allows. The volume
// keeps its serial number, so the cache file of the fixture passes for this volume's index.
TEST_F(ExtractTest, NamesThatDifferOnlyInCaseAreToldApart) {
    const std::string cased = (dir / "cased.img").string();
    ASSERT_TRUE(renamedCopy(image, {{u"hidden.txt", u"README.TXT"}}, cased));

    // The index of the fixture, reloaded for the renamed volume, no longer fits its records.
    ASSERT_EQ(runCli({"index", image}).status, 0);
    const CliRun stale = runCli({"extract", cased, "\\hidden.txt", "--output", "-"});
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(
        messages(stale.err),
        std::vector<std::string>{"burrowfind-cli: the index of " + cased + " is out of date: " +
                                 drive + "\\hidden.txt is no longer in file record " +
                                 recordOf("hidden.txt").substr(1) + "; run again with --reindex"});
    ASSERT_EQ(runCli({"index", cased, "--reindex"}).status, 0);

    const std::string readme =
        text(300, "Burrowfind reads the Master File Table straight from the volume.");
    const CliRun upper = runCli({"extract", cased, "\\README.TXT", "--output", "-"});
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(upper.out, text(30, "hidden"));
    const CliRun lower = runCli({"extract", cased, "\\readme.txt", "--output", "-"});
    ASSERT_EQ(lower.status, 0) << lower.err;
    EXPECT_TRUE(lower.out == readme);

    const CliRun neither = runCli({"extract", cased, "\\Readme.txt", "--output", "-"});
    EXPECT_EQ(neither.status, 1);
    EXPECT_EQ(neither.out, "");
    const std::vector<std::string> said = lines(neither.err);
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(said.end() - 3, said.end()),
              (std::vector<std::string>{
                  "burrowfind-cli: " + drive +
                      "\\Readme.txt matches 2 files when case is ignored; give the name in its "
                      "exact case:",
                  "  " + drive + "\\readme.txt", "  " + drive + "\\README.TXT"}));
}

// A copy that fails on the way (no room left, a file system mounted read-only) leaves nothing
// under the target's name, and an existing file that --force was to replace stays whole.
TEST_F(ExtractTest, ACopyThatFailsLeavesNothingUnderItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs at " << small << ": " << std::strerror(errno);
    }
    const std::string compressed = "\\Compressed\\compressible.txt";  // 64 KiB of text
    const std::string target = (small / "compressible.txt").string();
    const CliRun full = runCli({"extract", image, compressed, "--output", target});
    EXPECT_EQ(full.status, 1);
    ASSERT_EQ(messages(full.err).size(), 1u) << full.err;
    EXPECT_NE(messages(full.err).front().find(target), std::string::npos) << full.err;
    EXPECT_TRUE(fs::is_empty(small)) << "no partial copy, no temporary file";

    writeFile(target, "the old file");
    const CliRun forced = runCli({"extract", image, compressed, "--output", target, "--force"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(readFile(target), "the old file");
    EXPECT_EQ(tree(small).size(), 1u);

    ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string readOnly = (small / "readme.txt").string();
    const CliRun refused = runCli({"extract", image, "\\readme.txt", "--output", readOnly});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(messages(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(messages(refused.err).front().find(readOnly), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(readOnly));
    ::umount(small.c_str());
}

TEST_F(ExtractTest, FindExtractToCopiesEveryHitUnderItsPathFromTheRoot) {
    const fs::path out = dir / "out";
    const CliRun run = runCli({"find", image, "*", "--include-folder", drive + "\\Documents+",
                               "--extract-to", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The result list is written as find writes it.
    EXPECT_EQ(lines(run.out).size(), 12u) << run.out;
    EXPECT_EQ(lines(run.out).front(), "Name;Parent;Size;Attribute;Created;Altered;Read\r");
    EXPECT_EQ(lines(run.err).back(),
              "5 files (2,010 bytes) and 6 folders written to " + out.string());
    const std::map<std::string, std::string> expected = {
        {"Documents/", ""},
        {"Documents/letter.docx", text(1500, "Letter text.")},
        {"Documents/Projects/", ""},
        {"Documents/Projects/todo.txt", text(90, "Todo.")},
        {"Documents/Projects/Archive/", ""},
        {"Documents/Projects/Archive/old.txt", text(40, "old")},
        {"Documents/Projects/Burrowfind/", ""},
        {"Documents/Projects/Burrowfind/plan.md", text(180, "Plan.")},
        {"Documents/Projects/Burrowfind/notes/", ""},
        {"Documents/Projects/Burrowfind/notes/2024/", ""},
        {"Documents/Projects/Burrowfind/notes/2024/january.txt", text(200, "Meeting notes.")},
    };
    EXPECT_EQ(tree(out), expected);

    // Again into the same folder: every file is there, so each is kept and told, and the run
    // fails; a file changed since stays changed. A folder where a file is to go is in the way.
    writeFile(out / "Documents" / "letter.docx", "edited");
    fs::remove(out / "Documents" / "Projects" / "todo.txt");
    fs::create_directory(out / "Documents" / "Projects" / "todo.txt");
    const CliRun again = runCli({"find", image, "*", "--include-folder", drive + "\\Documents+",
                                 "--extract-to", out.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(lines(again.err).back(),
              "0 files (0 bytes) and 6 folders written to " + out.string() + "; 5 skipped");
    const std::vector<std::string> said = messages(again.err);
    ASSERT_EQ(said.size(), 5u) << again.err;
    EXPECT_NE(again.err.find("burrowfind-cli: skipped " + drive + "\\Documents\\letter.docx: " +
                             (out / "Documents" / "letter.docx").string() +
                             " exists (--force replaces it)\n"),
              std::string::npos)
        << again.err;
    EXPECT_NE(
        again.err.find("skipped " + drive + "\\Documents\\Projects\\todo.txt: " +
                       (out / "Documents" / "Projects" / "todo.txt").string() + " is a folder\n"),
        std::string::npos)
        << again.err;
    EXPECT_EQ(readFile(out / "Documents" / "letter.docx"), "edited");

    // --force replaces the files, but not a folder in the way: the others go on.
    const CliRun forced = runCli({"find", image, "*", "--include-folder", drive + "\\Documents+",
                                  "--extract-to", out.string(), "--force"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(lines(forced.err).back(),
              "4 files (1,920 bytes) and 6 folders written to " + out.string() + "; 1 skipped");
    EXPECT_EQ(readFile(out / "Documents" / "letter.docx"), expected.at("Documents/letter.docx"));
    EXPECT_EQ(tree(out).size(), expected.size());
}

TEST_F(ExtractTest, FindExtractToWritesEachFileOnceAndEmptyOnesToo) {
    const fs::path out = dir / "out";
    // The size order lists the entries of a file's extension records as well: twelve hits of
    // one file with its names spread over them.
    const CliRun links =
        runCli({"find", image, "target", "--sort", "size", "--extract-to", out.string()});
    ASSERT_EQ(links.status, 0) << links.err;
    EXPECT_EQ(lines(links.out).size(), 13u);
    EXPECT_EQ(lines(links.err).back(), "1 file (5 bytes) and 0 folders written to " + out.string());

    const CliRun empty = runCli({"find", image, "empty|smile|clef", "--extract-to", out.string(),
                                 "--output", (dir / "list.txt").string()});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(lines(readFile(dir / "list.txt")).size(), 5u);
    EXPECT_EQ(tree(out),
              (std::map<std::string, std::string>{
                  {"Links/", ""},
                  {"Links/target.txt", text(5, "data")},
                  {"Empty folder/", ""},
                  {"empty.txt", ""},
                  {"\u00dcn\u00efc\u00f6d\u00e9/", ""},
                  {"\u00dcn\u00efc\u00f6d\u00e9/\U0001F600 smile.txt", text(20, "smile")},
                  {"\u00dcn\u00efc\u00f6d\u00e9/\U0001D11E clef.txt", text(20, "music")},
              }));
}

// Names that Linux cannot hold, as a volume written elsewhere may have them (NTFS lets a POSIX
// name hold a "/"): the hit is skipped, a folder with everything found in it, told once; the
// others are copied.
TEST_F(ExtractTest, FindExtractToSkipsNamesLinuxCannotHold) {
    const std::string odd = (dir / "odd.img").string();
    ASSERT_TRUE(
        renamedCopy(image, {{u"hidden.txt", u"hid/en.txt"}, {u"Deleted", u"Del/ted"}}, odd));
    const fs::path out = dir / "out";
    const CliRun run =
        runCli({"find", odd, "hid|file0|todo", "--reindex", "--extract-to", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.out).size(), 8u) << "the list holds every hit";
    EXPECT_EQ(messages(run.err),
              (std::vector<std::string>{
                  "burrowfind-cli: skipped " + drive +
                      "\\Del/ted and what is in it: the name \"Del/ted\" cannot be a file name "
                      "here: it holds a '/'",
                  "burrowfind-cli: skipped " + drive +
                      "\\hid/en.txt: the name \"hid/en.txt\" cannot be a file name here: it "
                      "holds a '/'",
              }));
    EXPECT_EQ(lines(run.err).back(),
              "1 file (90 bytes) and 0 folders written to " + out.string() + "; 6 skipped");
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                             {"Documents/", ""},
                             {"Documents/Projects/", ""},
                             {"Documents/Projects/todo.txt", text(90, "Todo.")},
                         }));

    // extract names its copy after the file only when Linux can hold the name.
    const CliPlace work{(dir / "work").string(), ""};
    const CliRun unnamed = runCli({"extract", odd, "\\hid/en.txt"}, work);
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_EQ(messages(unnamed.err),
              std::vector<std::string>{"burrowfind-cli: cannot name the copy of " + drive +
                                       "\\hid/en.txt \"hid/en.txt\" here: it holds a '/'; name "
                                       "it with --output FILE"});
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    const CliRun named = runCli({"extract", odd, "\\hid/en.txt", "--output", "hidden"}, work);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(readFile(dir / "work" / "hidden"), text(30, "hidden"));
}

// A disk of several NTFS partitions: extract takes --partition as find does.
TEST_F(ExtractTest, ThePartitionOfADiskIsChosenAsForFind) {
    const std::string disk = fixture("disk_gpt.img");
    const CliRun ask = runCli({"extract", disk, "/First/Inner/one.bin", "--output", "-"});
    EXPECT_EQ(ask.status, 1);
    EXPECT_NE(ask.err.find("--partition 3"), std::string::npos) << ask.err;
    const struct {
        std::string partition;
        std::string what;
        std::string bytes;
    } cases[] = {
        {"1", "/First/Inner/one.bin", text(6000, "first partition, non-resident ")},
        {"3", "/Second/Photos 2024/IMG_0001.JPG", text(20, "jpg")},
    };
    for (const auto& c : cases) {
        const CliRun run =
            runCli({"extract", disk, c.what, "--partition", c.partition, "--output", "-"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.bytes);
    }
}

TEST(ExtractUsage, BadCommandLinesExitWithTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"extract"},
                                                 {"extract", "x.img"},
                                                 {"extract", "x.img", "a", "b"},
                                                 {"extract", "x.img", ""},
                                                 {"extract", "x.img", "a", "--stream"},
                                                 {"extract", "x.img", "a", "--stream", ""},
                                                 {"extract", "x.img", "a", "--output"},
                                                 {"extract", "x.img", "a", "--extract-to", "d"},
                                                 {"extract", "x.img", "a", "--pattern", "*"},
                                                 {"find", "x.img", "a", "--extract-to"},
                                                 {"find", "x.img", "a", "--force"},
                                                 {"find", "x.img", "a", "--stream", "s"},
                                                 {"scan", "x.img", "--force"}}) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("burrowfind-cli extract SOURCE WHAT"), std::string::npos);
    }
}

}  // namespace
