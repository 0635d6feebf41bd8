/*
 * Hands out drive letters from C: to Z: to the machine's NTFS volumes and to the volumes of
 * sources the user names. Machine drives come from udisks2 or, failing that, from the udev
 * database; a user's source is opened, probed for its layout and turned into one entry per volume.
 * A new letter comes from add, which takes the lowest one held neither by a present drive nor by
 * one that went. updateMachine moves entries between m_drives and m_gone, so that a letter sits in
 * one of the two lists at most.
 */
#include "platform/drive_table.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "platform/block_devices.h"
#include "platform/byte_source.h"
#include "platform/device_access.h"
#include "platform/disk_layout.h"
#include "platform/udisks.h"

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
    // A volume or a bare $MFT gives one entry over the whole source: partition and offset stay 0,
    // and the length is the source's own size.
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
    // A failed connection and a failed listing both fall through to the udev files below.
    if (Result<std::unique_ptr<UdisksClient>> client = UdisksClient::connect()) {
        if (Result<std::vector<UdisksBlock>> blocks = (*client)->blockDevices()) {
            return fromUdisks(*blocks);
        }
    }
    return discoverMachine("/sys/class/block", "/run/udev/data");
}

DriveTable DriveTable::fromUdisks(const std::vector<UdisksBlock>& blocks) {
    DriveTable table;
    table.updateMachine(blocks);
    return table;
}

DriveChanges DriveTable::updateMachine(const std::vector<UdisksBlock>& blocks) {
    DriveChanges changes;
    const auto isNtfs = [](const UdisksBlock& b) { return b.idType == "ntfs"; };
    // Drives that went: their letters are kept aside for them.
    for (auto it = m_drives.begin(); it != m_drives.end();) {
        // A volume stays while udisks2 still lists its object as NTFS, so one formatted with
        // another file system goes too. Entries without an object path did not come from udisks2
        // and stay whatever the list says.
        const bool stays = it->udisksObject.empty() ||
                           std::any_of(blocks.begin(), blocks.end(), [&](const UdisksBlock& b) {
                               return isNtfs(b) && b.objectPath == it->udisksObject;
                           });
        if (stays) {
            ++it;
            continue;
        }
        changes.removed.push_back(it->letter);
        m_gone.push_back(std::move(*it));
        it = m_drives.erase(it);
    }
    for (const UdisksBlock& block : blocks) {
        if (!isNtfs(block)) continue;
        const auto same = [&](const DriveEntry& e) { return e.udisksObject == block.objectPath; };
        if (auto it = std::find_if(m_drives.begin(), m_drives.end(), same); it != m_drives.end()) {
            it->label = block.label;
            it->length = block.size;
            it->mountPoints = block.mountPoints;
            continue;
        }
        DriveEntry entry;
        entry.sourcePath = block.device;
        entry.length = block.size;
        entry.label = block.label;
        entry.udisksObject = block.objectPath;
        entry.mountPoints = block.mountPoints;
        // A drive that comes back gets its letter again; a letter kept for a drive that went
        // is given to no other.
        char letter = 0;
        // The object path tells a returning volume. Its entry leaves m_gone as the new one enters
        // m_drives, because addSource subtracts the sizes of both lists and a letter counted twice
        // would make it refuse too early.
        if (auto back = std::find_if(m_gone.begin(), m_gone.end(), same); back != m_gone.end()) {
            letter = back->letter;
            m_gone.erase(back);
            entry.letter = letter;
            m_drives.push_back(std::move(entry));
        } else {
            letter = add(std::move(entry));
        }
        if (letter == 0) break;
        changes.added.push_back(letter);
    }
    // A returning drive was appended at the end although its letter may be an early one; sorting
    // restores the letter order.
    std::sort(m_drives.begin(), m_drives.end(),
              [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return changes;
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
    Result<std::unique_ptr<ByteSource>> source = openVolumeSource(path);
    if (!source) return source.error();
    Result<SourceLayout> layout = probeSourceLayout(**source);
    if (!layout) return layout.error();
    std::vector<DriveEntry> entries = entriesOf(*layout, path, (*source)->size());
    // All or nothing: a disk's volumes keep letters next to each other.
    const auto free =
        static_cast<std::size_t>(kLastLetter - kFirstLetter + 1) - m_drives.size() - m_gone.size();
    // C: to Z: are 24 letters. With 3 drives present and 1 gone, 20 are free, so a disk with 21
    // NTFS partitions is refused before a single letter is given.
    if (entries.size() > free) return Error{kNotFound, "no free drive letter left for " + path};
    std::vector<char> letters;
    for (DriveEntry& e : entries) letters.push_back(add(std::move(e)));
    return letters;
}

const DriveEntry* DriveTable::find(char letter) const {
    // toupper takes values of unsigned char; a negative char passed as it is would be undefined
    // behaviour.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveEntry& e : m_drives) {
        // The pointer leads into m_drives and holds only until the table next changes.
        if (e.letter == upper) return &e;
    }
    return nullptr;
}

char DriveTable::add(DriveEntry entry) {
    const auto keptForGone = [this](char letter) {
        return std::any_of(m_gone.begin(), m_gone.end(),
                           [letter](const DriveEntry& e) { return e.letter == letter; });
    };
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        // With C: and E: in use and D: kept for a drive that went, a new entry gets F:.
        if (find(letter) == nullptr && !keptForGone(letter)) {
            entry.letter = letter;
            m_drives.push_back(std::move(entry));
            return letter;
        }
    }
    return 0;
}

}  // namespace bf::platform
