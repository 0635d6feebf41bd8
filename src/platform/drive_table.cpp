#include "platform/drive_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/byte_source.h"
#include "platform/disk_layout.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kFirstLetter = 'C';  // A: and B: were floppy drives and are never given out
constexpr char kLastLetter = 'Z';

std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text;
}

std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// udev writes unsafe bytes of a label as \xHH in ID_FS_LABEL_ENC.
std::string decodeUdevEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The udev database entry of a block device: "E:KEY=value" lines among others.
struct UdevFacts {
    bool ntfs = false;
    std::string label;
};

UdevFacts parseUdevEntry(const std::string& text) {
    UdevFacts facts;
    std::string plainLabel;
    std::string encodedLabel;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "E:ID_FS_TYPE=ntfs") facts.ntfs = true;
        if (line.starts_with("E:ID_FS_LABEL=")) plainLabel = line.substr(14);
        if (line.starts_with("E:ID_FS_LABEL_ENC="))
            encodedLabel = decodeUdevEscapes(line.substr(18));
    }
    facts.label = encodedLabel.empty() ? plainLabel : encodedLabel;
    return facts;
}

// "8:17" from the device's dev file; empty unless it has that form.
std::string deviceNumber(const fs::path& deviceDir) {
    const std::string text = trim(readSmallFile(deviceDir / "dev"));
    const std::size_t colon = text.find(':');
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (colon == std::string::npos || !digits(std::string_view(text).substr(0, colon)) ||
        !digits(std::string_view(text).substr(colon + 1))) {
        return {};
    }
    return text;
}

std::vector<std::string> blockDeviceNames(const std::string& sysClassBlock) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sysClassBlock, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One entry per NTFS volume of a source named by the user.
std::vector<DriveEntry> entriesOf(const SourceLayout& layout, const std::string& path,
                                  std::uint64_t size) {
    DriveEntry base;
    base.sourcePath = path;
    base.fromCommandLine = true;
    if (layout.kind != SourceLayout::Kind::Disk) {
        base.bareMft = layout.kind == SourceLayout::Kind::BareMft;
        base.length = size;
        return {base};
    }
    std::vector<DriveEntry> entries;
    for (const NtfsPartition& p : layout.partitions) {
        DriveEntry e = base;
        e.partition = p.number;
        e.offset = p.offset;
        e.length = p.length;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

DriveTable DriveTable::discoverMachine() {
    return discoverMachine("/sys/class/block", "/run/udev/data");
}

DriveTable DriveTable::discoverMachine(const std::string& sysClassBlock,
                                       const std::string& udevData) {
    DriveTable table;
    for (const std::string& name : blockDeviceNames(sysClassBlock)) {
        const fs::path dir = fs::path(sysClassBlock) / name;
        const std::string number = deviceNumber(dir);
        if (number.empty()) continue;
        const UdevFacts facts = parseUdevEntry(readSmallFile(fs::path(udevData) / ("b" + number)));
        if (!facts.ntfs) continue;
        DriveEntry entry;
        // sysfs writes the "/" of a device name like cciss/c0d0p1 as "!".
        std::string devName = name;
        std::replace(devName.begin(), devName.end(), '!', '/');
        entry.sourcePath = "/dev/" + devName;
        const std::string sectors = trim(readSmallFile(dir / "size"));  // in 512-byte units
        std::uint64_t count = 0;
        if (std::from_chars(sectors.data(), sectors.data() + sectors.size(), count).ec ==
            std::errc{}) {
            entry.length = count * 512;
        }
        entry.label = facts.label;
        if (table.add(std::move(entry)) == 0) break;
    }
    return table;
}

Result<std::vector<char>> DriveTable::addSource(const std::string& path) {
    Result<std::unique_ptr<ByteSource>> source = openFileSource(path);
    if (!source) return source.error();
    Result<SourceLayout> layout = probeSourceLayout(**source);
    if (!layout) return layout.error();
    std::vector<DriveEntry> entries = entriesOf(*layout, path, (*source)->size());
    // All or nothing: a disk's volumes keep letters next to each other.
    const auto free = static_cast<std::size_t>(kLastLetter - kFirstLetter + 1) - m_drives.size();
    if (entries.size() > free) return Error{kNotFound, "no free drive letter left for " + path};
    std::vector<char> letters;
    for (DriveEntry& e : entries) letters.push_back(add(std::move(e)));
    return letters;
}

const DriveEntry* DriveTable::find(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveEntry& e : m_drives) {
        if (e.letter == upper) return &e;
    }
    return nullptr;
}

char DriveTable::add(DriveEntry entry) {
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        if (find(letter) == nullptr) {
            entry.letter = letter;
            m_drives.push_back(std::move(entry));
            return letter;
        }
    }
    return 0;
}

}  // namespace bf::platform
