#include "platform/drive_table.h"

#include <cctype>
#include <memory>
#include <utility>

#include "platform/block_devices.h"
#include "platform/byte_source.h"
#include "platform/disk_layout.h"

namespace bf::platform {
namespace {

constexpr char kFirstLetter = 'C';  // A: and B: were floppy drives and are never given out
constexpr char kLastLetter = 'Z';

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
    BlockDeviceRoots roots;
    roots.classBlock = sysClassBlock;
    roots.udevData = udevData;
    const BlockDevices devices(std::move(roots));
    DriveTable table;
    for (const std::string& name : devices.names()) {
        const std::string number = devices.deviceNumber(name);
        if (number.empty()) continue;
        const UdevFacts facts = devices.udevFacts(number);
        if (!facts.ntfs) continue;
        DriveEntry entry;
        entry.sourcePath = devicePath(name);
        entry.length = devices.sizeInBytes(name);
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
