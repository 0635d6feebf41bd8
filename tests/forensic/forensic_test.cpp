// The forensic scan against sleuthkit's listings of the same volumes: the deleted names of
// `fls -r -p -d`, the named streams of `fls -r -p`, and the bodyfile of `fls -r -p -m /`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "index/path_resolution.h"
#include "platform/byte_source.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"
#include "platform/ntfs_device.h"
#include "platform/text.h"
#include "search/body_file.h"
#include "search/export_entries.h"
#include "volume/forensic_collector.h"
#include "volume/ntfs_volume.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

struct Volume {
    std::string image;     // unpacked by the build
    std::string listings;  // the prefix of its sleuthkit listings
    int partition = 0;
    std::uint64_t offset = 0;  // bytes
    bool ours = true;          // a fixture (with a .deleted.txt) rather than a Windows sample
};

const std::vector<Volume> kVolumes = {
    {"basic.img", "basic"},
    {"sector4k.img", "sector4k"},
    {"cluster512.img", "cluster512"},
    {"cluster64k.img", "cluster64k"},
    {"content.img", "content"},
    {"many_mft_extents.img", "many_mft_extents"},
    {"forensic.img", "forensic"},
    {"disk_mbr.img", "disk_mbr.p1", 1, 2048 * 512},
    {"disk_gpt.img", "disk_gpt.p1", 1, 2048 * 512},
    {"disk_gpt.img", "disk_gpt.p3", 3, 16384 * 512},
    {"win10_velocidex_charlie.raw", "win10_velocidex_charlie.raw", 0, 0, false},
    {"win10_suhanov_ptrn.disk.raw", "win10_suhanov_ptrn.disk.raw", 1, 128 * 512, false},
    {"win10_suhanov_ramslack.disk.raw", "win10_suhanov_ramslack.disk.raw", 1, 128 * 512, false},
    {"win7_dfvfs_vsstest.raw", "win7_dfvfs_vsstest.raw", 0, 0, false},
};

std::string imagePath(const Volume& v) {
    return (v.ours ? std::string(BURROWFIND_UNPACKED_DIR)
                   : std::string(BURROWFIND_SAMPLES_UNPACKED_DIR)) +
           "/" + v.image;
}
std::string listingPath(const Volume& v, const std::string& suffix) {
    return (v.ours ? std::string(BURROWFIND_FIXTURES_DIR)
                   : std::string(BURROWFIND_SAMPLES_DIR) + "/images") +
           "/" + v.listings + suffix;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct NoMessages final : platform::MessageLoop {
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

// The table and the forensic records of one scan, gathered in the scan's own walk.
struct Scanned {
    std::unique_ptr<platform::LinuxVolumeServices> services;
    std::unique_ptr<TNTFSVolume> volume;
    TFileIDs table;
    ForensicRecords records;
    std::string drive;
};

std::unique_ptr<Scanned> scan(const Volume& v, ForensicWanted wanted) {
    auto s = std::make_unique<Scanned>();
    platform::DriveTable drives;
    Result<std::vector<char>> letters = drives.addSource(imagePath(v));
    if (!letters) return nullptr;
    char letter = 0;
    for (char l : *letters) {
        if (drives.find(l)->partition == v.partition || letters->size() == 1) letter = l;
    }
    if (letter == 0) return nullptr;
    s->services = std::make_unique<platform::LinuxVolumeServices>(std::move(drives));
    s->volume = std::make_unique<TNTFSVolume>(std::string(1, letter), *s->services);
    s->drive = s->volume->Drive;
    ForensicCollector collector(wanted);
    s->volume->gatherForensic(&collector);
    NoMessages loop;
    s->volume->ScanVolume(s->table, loop);
    s->volume->gatherForensic(nullptr);
    s->records = collector.finish(s->drive);
    ResolvePaths(s->table);
    return s;
}

Result<ForensicRecords> readAlone(const Volume& v, const std::string& drive) {
    Result<std::unique_ptr<platform::ByteSource>> file = platform::openFileSource(imagePath(v));
    if (!file) return file.error();
    std::shared_ptr<const platform::ByteSource> source = std::move(file.value());
    if (v.offset > 0)
        source = platform::makeSliceSource(source, v.offset, source->size() - v.offset);
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        platform::NtfsDevice::open(source, platform::NtfsSourceKind::Volume);
    if (!device) return device.error();
    return readForensicRecords(**device, drive, ForensicWanted{true, true});
}

// "C:\a\b" -> "a/b", with the orphans' folder named as sleuthkit names it.
std::string slashPath(const std::string& full) {
    std::string path = full.substr(full.find('\\') + 1);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.rfind("$Orphans/", 0) == 0) path = "$OrphanFiles/" + path.substr(9);
    return path;
}

using Named = std::set<std::pair<std::int64_t, std::string>>;

// The lines of an fls listing: "TYPE [*] RECORD[-TYPE-ID]:\tPATH".
Named flsNames(const std::vector<std::string>& lines, bool deleted, bool streamsOnly) {
    Named names;
    for (const std::string& line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const bool star = line.find(" * ") < tab;
        if (star != deleted) continue;
        std::string path = line.substr(tab + 1);
        if (path.find("(realloc)") != std::string::npos) continue;
        const std::string last = path.substr(path.rfind('/') + 1);
        // Records free with no name left: sleuthkit names them after their number.
        if (last.rfind("OrphanFile-", 0) == 0 || path == "$OrphanFiles") continue;
        if (streamsOnly && last.find(':') == std::string::npos) continue;
        std::size_t at = line.find_first_of("0123456789", line.find(' '));
        names.emplace(std::stoll(line.substr(at)), path);
    }
    return names;
}

Named ourNames(const ForensicRecords& records, bool deleted) {
    Named names;
    for (const ForensicEntry& e : records.Entries) {
        if (e.InUse == deleted) continue;
        names.emplace(e.Record, slashPath(platform::toUtf8(e.ParentPath + e.Name)));
    }
    return names;
}

class ForensicOracle : public ::testing::TestWithParam<Volume> {};

TEST_P(ForensicOracle, DeletedNamesStreamsAndBodyfileAgreeWithSleuthkit) {
    const Volume& v = GetParam();
    if (!fs::exists(imagePath(v))) GTEST_SKIP() << "no " << imagePath(v);
    const std::unique_ptr<Scanned> s = scan(v, ForensicWanted{true, true});
    ASSERT_TRUE(s) << v.image;
    ASSERT_GT(s->table.Count, 0u);

    // The scan's own walk and the walk of its own gather the same.
    Result<ForensicRecords> alone = readAlone(v, s->drive);
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_EQ(ourNames(*alone, true), ourNames(s->records, true));
    EXPECT_EQ(ourNames(*alone, false), ourNames(s->records, false));
    EXPECT_EQ(alone->Extras.size(), s->records.Extras.size());
    // A scan that lists only the entries beyond the table (no extras, as `scan --deleted
    // --streams`) passes by most files in use, and must list the same.
    {
        const std::unique_ptr<Scanned> bare = scan(v, ForensicWanted{true, true, false});
        ASSERT_TRUE(bare);
        EXPECT_TRUE(bare->records.Extras.empty());
        EXPECT_EQ(ourNames(bare->records, true), ourNames(s->records, true));
        EXPECT_EQ(ourNames(bare->records, false), ourNames(s->records, false));
        ASSERT_EQ(bare->records.Entries.size(), s->records.Entries.size());
        std::string ours;
        std::string theirs;
        for (const ForensicEntry& e : bare->records.Entries)
            appendBodyLines(ours, exportEntryOf(e));
        for (const ForensicEntry& e : s->records.Entries) appendBodyLines(theirs, exportEntryOf(e));
        EXPECT_EQ(ours, theirs);
    }

    // Deleted: the names sleuthkit lists for records no longer in use.
    const std::vector<std::string> fls = linesOf(listingPath(v, ".fls.txt"));
    ASSERT_FALSE(fls.empty()) << listingPath(v, ".fls.txt");
    const std::vector<std::string> deletedListing =
        v.ours ? linesOf(listingPath(v, ".deleted.txt")) : fls;
    EXPECT_EQ(ourNames(s->records, true), flsNames(deletedListing, true, false));
    // Named streams of the files in use.
    EXPECT_EQ(ourNames(s->records, false), flsNames(fls, false, true));

    // Bodyfile: every line we write is one of sleuthkit's, and every line sleuthkit writes for
    // a path we list is ours (sleuthkit lists each hard link of a record; the table one name).
    std::string body;
    // (The root has no line: a listing starts inside it; the writer leaves it out.)
    for (std::uint32_t i = 0; i < s->table.Count; ++i) {
        appendBodyLines(body, exportEntryOf(s->table, i, s->drive, &s->records));
    }
    for (const ForensicEntry& e : s->records.Entries) appendBodyLines(body, exportEntryOf(e));
    // name, inode, size and the four times
    auto key = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '|');) f.push_back(field);
        if (f.size() != 11) return std::string();
        std::string name = f[1];
        const std::string orphans = "/$Orphans/";
        if (name.rfind(orphans, 0) == 0) name = "/$OrphanFiles/" + name.substr(orphans.size());
        return name + "|" + f[2] + "|" + f[6] + "|" + f[7] + "|" + f[8] + "|" + f[9] + "|" + f[10];
    };
    auto pathOf = [](const std::string& k) {
        std::string name = k.substr(0, k.find('|'));
        for (const char* mark : {" (deleted)", " ($FILE_NAME)"}) {
            const std::size_t at = name.find(mark);
            if (at != std::string::npos) name.erase(at, std::string(mark).size());
        }
        return name;
    };
    std::set<std::string> theirs;
    for (const std::string& line : linesOf(listingPath(v, ".body"))) theirs.insert(key(line));
    // $MFT's own lines: sleuthkit shows times that its record does not hold (it reads 0 there),
    // and where $MFT's names lie in an extension record, lines of that record as well.
    auto ofMft = [](const std::string& k) {
        return k.rfind("/$MFT|", 0) == 0 || k.rfind("/$MFT (", 0) == 0;
    };
    std::erase_if(theirs, ofMft);
    std::set<std::string> ours;
    std::set<std::string> ourPaths;
    std::stringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        const std::string k = key(line);
        ASSERT_FALSE(k.empty()) << line;
        if (ofMft(k)) continue;
        ours.insert(k);
        ourPaths.insert(pathOf(k));
    }
    for (const std::string& k : ours) EXPECT_TRUE(theirs.count(k)) << "ours only: " << k;
    for (const std::string& k : theirs) {
        if (ourPaths.count(pathOf(k))) {
            EXPECT_TRUE(ours.count(k)) << "sleuthkit only: " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ForensicOracle, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Volume>& info) {
                             std::string name = info.param.listings;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace bf
