// Writes the seed corpus of every fuzz target from the committed fixture volumes, each cut to
// the region its target reads, so that no large binary is kept in the tree:
//
//   make_fuzz_seeds FIXTURES_DIR OUT_DIR    (OUT_DIR/<target>/<seed>)
//
// - fuzz_volume: a volume's first bytes, its boot sector and the records of $MFT (all of them,
//   or cut inside $MFT);
// - fuzz_bare_mft: the records of $MFT taken out of a volume;
// - fuzz_partitions: the MBR and the GPT disks with their partitions moved up against the
//   table, each partition holding the first records of its volume;
// - fuzz_cache: the cache files of volumes, as saved and as their inflated bodies;
// - fuzz_orders: the orders file of its table, as written and as the values of its orders;
// - fuzz_table: the table file of a small table, as written and as the table's values;
// - fuzz_query, fuzz_pattern, fuzz_folder: texts of each syntax with paths from a fixture;
// - fuzz_content: a volume's first bytes, its files' data clusters among them where they fit;
// - fuzz_forensic: a volume's first bytes through its $MFT's records (deleted files and
//   folders, orphans, named streams, a file spread over extension records among them);
// - fuzz_compression_unit: the stored clusters of a compressed file's unit (also read as an
//   XPRESS chunk);
// - fuzz_udisks_objects: udisks2's answers as a machine gives them (an NTFS partition mounted
//   twice, a drive, the list of a whole machine, an empty list), written as the input that
//   describes them.

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "index/cache_file.h"
#include "index/decompress_stream.h"
#include "index/index_build.h"
#include "fuzz_orders.h"
#include "fuzz_table.h"
#include "memory_volume.h"
#include "platform/text.h"
#include "scratch_folder.h"
#include "udisks_answer.h"
#include "udisks_answer_bytes.h"

namespace {

using bf::fuzz::MemoryVolumeServices;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t KiB = 1024;

Bytes readImage(const fs::path& archive) {
    gzFile in = gzopen(archive.c_str(), "rb");
    if (in == nullptr) throw std::runtime_error("cannot open " + archive.string());
    Bytes image;
    std::uint8_t buffer[1 << 16];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0)
        image.insert(image.end(), buffer, buffer + n);
    gzclose(in);
    if (n < 0) throw std::runtime_error("cannot read " + archive.string());
    return image;
}

Bytes cut(const Bytes& image, std::size_t offset, std::size_t length) {
    if (offset + length > image.size()) throw std::runtime_error("a seed reaches past its fixture");
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                 image.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

std::uint64_t getLe(const Bytes& b, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

void putLe(Bytes& b, std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i, v >>= 8)
        b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v);
}

// Where $MFT starts in a volume: its first cluster (boot sector 0x30) times the cluster size
// (bytes per sector at 0x0B, sectors per cluster at 0x0D).
std::size_t mftOffset(const Bytes& volume) {
    const std::uint64_t sectorBytes = getLe(volume, 0x0B, 2);
    const std::uint64_t perCluster = volume.at(0x0D);
    return static_cast<std::size_t>(getLe(volume, 0x30, 8) * sectorBytes * perCluster);
}

class SeedWriter {
public:
    explicit SeedWriter(fs::path out) : m_out(std::move(out)) {}
    void write(const std::string& target, const std::string& name, const Bytes& bytes) const {
        fs::create_directories(m_out / target);
        std::ofstream file(m_out / target / name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!file) throw std::runtime_error("cannot write the seed " + target + "/" + name);
    }
    void writeText(const std::string& target, const std::string& name,
                   const std::vector<std::string>& fields) const {
        Bytes bytes;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) bytes.push_back(0);
            bytes.insert(bytes.end(), fields[i].begin(), fields[i].end());
        }
        write(target, name, bytes);
    }

private:
    fs::path m_out;
};

// A disk of the MBR fixture with its NTFS partition moved to sector 1, holding `keep` bytes.
Bytes compactMbrDisk(const Bytes& disk, std::size_t keep) {
    Bytes seed = cut(disk, 0, 512);
    const std::size_t entry = 0x1BE;
    const std::size_t start = static_cast<std::size_t>(getLe(seed, entry + 8, 4)) * 512;
    putLe(seed, entry + 8, 1, 4);
    putLe(seed, entry + 12, keep / 512, 4);
    const Bytes partition = cut(disk, start, keep);
    seed.insert(seed.end(), partition.begin(), partition.end());
    return seed;
}

// A disk of the GPT fixture with a table of four entries in sector 2 and its two NTFS
// partitions (entries 0 and 2) moved up behind it, each holding `keep` bytes; the Linux
// partition (entry 1) is left pointing past the end.
Bytes compactGptDisk(const Bytes& disk, std::size_t keep) {
    Bytes seed = cut(disk, 0, 3 * 512);
    putLe(seed, 512 + 0x50, 4, 4);  // entries in the table
    const std::uint64_t sectors = keep / 512;
    std::uint64_t next = 3;
    Bytes partitions;
    for (std::size_t index : {0u, 2u}) {
        const std::size_t entry = 2 * 512 + index * 128;
        const Bytes volume =
            cut(disk, static_cast<std::size_t>(getLe(seed, entry + 0x20, 8)) * 512, keep);
        putLe(seed, entry + 0x20, next, 8);
        putLe(seed, entry + 0x28, next + sectors - 1, 8);
        next += sectors;
        partitions.insert(partitions.end(), volume.begin(), volume.end());
    }
    seed.insert(seed.end(), partitions.begin(), partitions.end());
    return seed;
}

struct QuietBuild final : bf::IndexBuildObserver {
    void showStatus(std::string_view) override {}
    bf::platform::LoopControl processMessages() override {
        return bf::platform::LoopControl::Continue;
    }
};

// The index of a volume as the program builds it.
std::shared_ptr<const bf::FileIndex> indexOf(const Bytes& volume) {
    const auto* bytes = reinterpret_cast<const std::byte*>(volume.data());
    MemoryVolumeServices services(
        bf::platform::makeMemorySource(std::vector<std::byte>(bytes, bytes + volume.size())),
        bf::platform::NtfsSourceKind::Volume);
    bf::fuzz::ScratchCacheFolder folders;
    bf::IndexBuilder builder(services, nullptr, folders);
    QuietBuild observer;
    auto index = builder.BuildIndex("C:", observer);
    if (!index || index->FileIDs.Count == 0)
        throw std::runtime_error("a seed volume gives no index");
    return index;
}

// The cache file of a volume's index: first byte 0 and the file, or 1 and its inflated body.
Bytes cacheSeed(const bf::FileIndex& index, bool body) {
    const std::string file = (bf::fuzz::scratchFolder() / "seed.zbin").string();
    if (!bf::SaveFileIDs(index.FileIDs, file, nullptr))
        throw std::runtime_error("cannot save a cache file");
    std::ifstream in(file, std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes seed{static_cast<std::uint8_t>(body ? 1 : 0)};
    if (!body) {
        seed.insert(seed.end(), saved.begin(), saved.end());
        return seed;
    }
    std::vector<std::byte> inflated;
    if (!bf::test::decompressStream(std::as_bytes(std::span(saved)), inflated)) {
        throw std::runtime_error("cannot inflate a cache file");
    }
    for (std::byte b : inflated) seed.push_back(static_cast<std::uint8_t>(b));
    return seed;
}

// The paths of the files of a volume's index (its folders are on them), the metadata files left
// out, without their leading "\", as the text targets take them.
std::vector<std::string> pathsOf(const bf::FileIndex& index) {
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < index.FileIDs.Count; ++i) {
        std::string path = bf::platform::toUtf8(index.FileIDs.fullPath(i));
        if (path.size() > 1 && path[1] != '$' && (index.FileIDs.Items[i].Attributes & 0x10) == 0) {
            paths.push_back(path.substr(1));
        }
    }
    return paths;
}

// `count` paths from `start` on, round the list.
std::vector<std::string> somePaths(const std::vector<std::string>& paths, std::size_t start,
                                   std::size_t count) {
    std::vector<std::string> some;
    for (std::size_t i = 0; i < count && !paths.empty(); ++i)
        some.push_back(paths[(start + i) % paths.size()]);
    return some;
}

void writeTextSeeds(const SeedWriter& seeds, const std::vector<std::string>& paths) {
    // fuzz_export: a name, its parent path, and bytes for times and numbers (no zero byte:
    // it would end the field).
    const std::vector<std::string> oddNames = {
        "comma, \"quote\".txt",       "line\r\nbreak", "tab\t\x01", "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "bad \xFF \x80 \xED\xA0\x80", "back\\slash"};
    const std::string times =
        "\x01\x80\x7F\x01\x02\x03\x04\x05\x40\x30\x20\x10\x01\x01\x01\x01"
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    for (std::size_t i = 0; i < paths.size() && i < 8; ++i) {
        const std::size_t cut = paths[i].rfind('\\');
        const std::string name = cut == std::string::npos ? paths[i] : paths[i].substr(cut + 1);
        const std::string parent = cut == std::string::npos ? "" : paths[i].substr(0, cut + 1);
        seeds.writeText("fuzz_export", "path-" + std::to_string(i),
                        {name, "C:" + parent, times + std::string(1, static_cast<char>(i + 1))});
    }
    for (std::size_t i = 0; i < oddNames.size(); ++i) {
        seeds.writeText("fuzz_export", "odd-" + std::to_string(i),
                        {oddNames[i], "C:\\fold,er\\", times.substr(i)});
    }
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"readme", ""}, {"*.txt", "*.bin"},     {"file0 txt", ""},          {"photo|image", ""},
        {"*ab*b", ""},  {"LONG*|*.bin", "tmp"}, {"  link  ", ""},           {"**", ""},
        {"*", "$*"},    {"smile|clef", ""},     {"\xc4\xb0|\xc3\x84*", ""}, {"a|b c|d", "e|f"},
    };
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::vector<std::string> fields = {queries[i].first, queries[i].second};
        for (std::string& p : somePaths(paths, i * 7, 12)) fields.push_back(std::move(p));
        seeds.writeText("fuzz_query", "query-" + std::to_string(i), fields);
    }
    const std::vector<std::string> patterns = {
        "*.txt",
        "?ig.*",
        "[a-c]*",
        "[^a-z]*",
        "*[0-9][0-9]*",
        "[!-~]",
        "f*e*",
        "x*",
        "",
        "*",
        "[\xc3\xa4-\xc3\xb6]*",
        "*\xf0\x9f\x98\x80*",
        "[]*",
        "[^]",
        "*.[tT][xX][tT]",
    };
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::vector<std::string> fields = {patterns[i]};
        for (std::string& p : somePaths(paths, i * 5, 12)) fields.push_back(std::move(p));
        seeds.writeText("fuzz_pattern", "pattern-" + std::to_string(i), fields);
    }
    const std::vector<std::vector<std::string>> folders = {
        {"IC:\\+"},
        {"IC:\\Links+", "XC:\\Links\\sub-"},
        {"XC:\\Deleted-"},
        {"Ic:\\dOcUmEnTs-", "Ic:\\Documents\\Projects+"},
        {"IC:\\Win+", "XC:\\-"},
        {"I", "X+"},
        {"IC:\\\xc3\x84rger+", "XC:\\\xc3\xa4rger-"},
    };
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::string> fields = folders[i];
        for (const std::string& p : somePaths(paths, i * 9, 12)) fields.push_back("P" + p);
        seeds.writeText("fuzz_folder", "folders-" + std::to_string(i), fields);
    }
}

void writeUdisksSeeds(const SeedWriter& seeds) {
    namespace t = bf::platform::testing;
    const auto write = [&](const std::string& name, const t::UdisksAnswer& answer) {
        const std::optional<std::vector<std::uint8_t>> bytes = bf::fuzz::bytesOfAnswer(answer);
        if (!bytes || bf::fuzz::answerFromBytes(*bytes) != answer) {
            throw std::runtime_error("the input of the udisks2 answer " + name +
                                     " does not describe it");
        }
        seeds.write("fuzz_udisks_objects", name, *bytes);
    };
    t::BusObject ntfs = t::udisksBlockObject("sdb1", 500107862016, "ntfs", "Daten",
                                             {"/media/user/Daten", "/mnt/daten"});
    ntfs.interfaces.push_back({t::kUdisksPartition,
                               {{"Number", t::busUint32(1)},
                                {"Type", t::busString("0x07")},
                                {"Offset", t::busUint64(1048576)},
                                {"Size", t::busUint64(500107862016)}}});
    write("ntfs-mounted-twice", {t::AnswerShape::ObjectList, {ntfs}, {}});
    write("drive-without-block",
          {t::AnswerShape::ObjectList, {t::udisksDriveObject(500107862016)}, {}});
    write("empty-list", {});

    const t::BusObject manager{
        "/org/freedesktop/UDisks2/Manager",
        {{"org.freedesktop.UDisks2.Manager",
          {{"Version", t::busString("2.9.4")},
           {"SupportedFilesystems", t::busStrings({"ntfs", "ext4", "vfat"})}}}}};
    write("machine", {t::AnswerShape::ObjectList,
                      {t::udisksBlockObject("sda2", 255550554112, "ext4", "", {"/"}), manager,
                       t::udisksBlockObject("sdb1", 500107862016, "ntfs", "WINDOWS"),
                       t::udisksDriveObject(500107862016),
                       t::udisksBlockObject("loop0", 16777216, "ntfs", "basic", {}),
                       t::udisksBlockObject("sda", 256060514304, "", ""),
                       t::udisksBlockObject("sda1", 536870912, "vfat", "", {"/boot/efi"})},
                      {}});
}

void writeSeeds(const fs::path& fixtures, const SeedWriter& seeds) {
    const Bytes basic = readImage(fixtures / "basic.img.gz");
    const Bytes sector4k = readImage(fixtures / "sector4k.img.gz");
    const Bytes cluster512 = readImage(fixtures / "cluster512.img.gz");
    const Bytes cluster64k = readImage(fixtures / "cluster64k.img.gz");
    const Bytes diskMbr = readImage(fixtures / "disk_mbr.img.gz");
    const Bytes diskGpt = readImage(fixtures / "disk_gpt.img.gz");
    const Bytes forensic = readImage(fixtures / "forensic.img.gz");
    const Bytes content = readImage(fixtures / "content.img.gz");

    // Volumes: boot sector to the end of $MFT's records, or cut inside them.
    seeds.write("fuzz_volume", "basic", cut(basic, 0, 144 * KiB));
    seeds.write("fuzz_volume", "basic-cut-in-mft", cut(basic, 0, 64 * KiB));
    seeds.write("fuzz_volume", "sector4k", cut(sector4k, 0, 128 * KiB));
    seeds.write("fuzz_volume", "cluster512", cut(cluster512, 0, 96 * KiB));
    seeds.write("fuzz_volume", "cluster64k", cut(cluster64k, 0, 208 * KiB));
    seeds.write("fuzz_volume", "disk_gpt-p1", cut(diskGpt, 2048 * 512, 128 * KiB));

    // Bare $MFT files: the records back to back.
    seeds.write("fuzz_bare_mft", "basic", cut(basic, mftOffset(basic), 123 * KiB));
    seeds.write("fuzz_bare_mft", "basic-32", cut(basic, mftOffset(basic), 32 * KiB));
    seeds.write("fuzz_bare_mft", "sector4k-24", cut(sector4k, mftOffset(sector4k), 24 * 4 * KiB));
    seeds.write("fuzz_bare_mft", "cluster512", cut(cluster512, mftOffset(cluster512), 74 * KiB));

    // Files' data: the records of $MFT and what lies after them (cluster512's first files), and
    // the LZNT1 chunks of the basic volume's compressed file (clusters 370 and 371).
    seeds.write("fuzz_content", "basic", cut(basic, 0, 144 * KiB));
    seeds.write("fuzz_content", "cluster512", cut(cluster512, 0, 256 * KiB));
    seeds.write("fuzz_compression_unit", "basic-compressible", cut(basic, 370 * 4 * KiB, 8 * KiB));

    // Records in use and free: the forensic volume's 74 records, the content volume's file of a
    // hundred streams in eleven records, the basic volume's.
    seeds.write("fuzz_forensic", "forensic", cut(forensic, 0, 96 * KiB));
    seeds.write("fuzz_forensic", "forensic-cut-in-mft", cut(forensic, 0, 60 * KiB));
    seeds.write("fuzz_forensic", "content", cut(content, 0, 112 * KiB));
    seeds.write("fuzz_forensic", "basic", cut(basic, 0, 144 * KiB));

    // Disks.
    seeds.write("fuzz_partitions", "mbr", compactMbrDisk(diskMbr, 48 * KiB));
    seeds.write("fuzz_partitions", "gpt", compactGptDisk(diskGpt, 48 * KiB));

    // Cache files, of the whole volumes.
    const auto basicIndex = indexOf(basic);
    seeds.write("fuzz_cache", "basic-file", cacheSeed(*basicIndex, false));
    seeds.write("fuzz_cache", "basic-body", cacheSeed(*basicIndex, true));
    seeds.write("fuzz_cache", "sector4k-file", cacheSeed(*indexOf(sector4k), false));
    seeds.write("fuzz_cache", "cluster512-body", cacheSeed(*indexOf(cluster512), true));

    seeds.write("fuzz_orders", "file", bf::fuzz::ordersFileSeed());
    seeds.write("fuzz_orders", "values", bf::fuzz::ordersValuesSeed());
    seeds.write("fuzz_table", "file", bf::fuzz::tableFileSeed());
    seeds.write("fuzz_table", "values", bf::fuzz::tableValuesSeed());

    writeTextSeeds(seeds, pathsOf(*basicIndex));
    writeUdisksSeeds(seeds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FIXTURES_DIR OUT_DIR\n");
        return 2;
    }
    try {
        writeSeeds(argv[1], SeedWriter(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
