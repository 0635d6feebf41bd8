/*
 * Builds a combined index by appending the selected entries of a forensic scan to a copy of a
 * drive's table, and answers questions about such entries and their kinds. withForensicEntries
 * first collects the positions of the selected records, then copies the base table, adds one table
 * entry for each position and has the orders filled last, once the table is complete. The list of
 * positions stays with the index, and forensicEntry uses it to get from a table entry back to its
 * full record.
 */
#include "index/forensic_index.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace bf {

const ForensicEntry* FileIndex::forensicEntry(std::uint32_t entry) const {
    // The check against First must come before the subtraction, which is unsigned and would wrap
    // for an entry of the base table. With First = 1000, entry 1002 gives at = 2, and Entries[2]
    // is the position of its record in Records->Entries.
    if (!Forensic || entry < Forensic->First) return nullptr;
    const std::size_t at = entry - Forensic->First;
    if (at >= Forensic->Entries.size()) return nullptr;
    return &Forensic->Records->Entries[Forensic->Entries[at]];
}

const ForensicRecords* FileIndex::forensicRecords() const {
    return Forensic ? Forensic->Records.get() : nullptr;
}

std::uint8_t entryKindOf(ForensicKind kind) {
    switch (kind) {
        case ForensicKind::Stream:
            return kKindStream;
        case ForensicKind::DeletedFile:
            return kKindDeletedFile;
        case ForensicKind::DeletedFolder:
            return kKindDeletedFolder;
        case ForensicKind::DeletedStream:
            return kKindDeletedStream;
    }
    // Reached only by a value outside the four enumerators, which then counts as a deleted file.
    return kKindDeletedFile;
}

bool isForensicKind(std::uint8_t kind) {
    // This range test and the one in isDeletedKind rely on the kinds being consecutive, 16 to 19,
    // with the stream of a file in use first.
    return kind >= kKindStream && kind <= kKindDeletedStream;
}

bool isDeletedKind(std::uint8_t kind) {
    return kind >= kKindDeletedFile && kind <= kKindDeletedStream;
}

bool isShown(ForensicKind kind, ForensicWanted shown) {
    switch (kind) {
        case ForensicKind::Stream:
            return shown.streams;
        case ForensicKind::DeletedFile:
        case ForensicKind::DeletedFolder:
            return shown.deleted;
        case ForensicKind::DeletedStream:
            return shown.deleted && shown.streams;
    }
    return false;
}

namespace {

// The parent path as the table keeps it: without the drive, which a scan's paths start with.
std::u16string_view tablePath(std::u16string_view parentPath, std::string_view drive) {
    if (parentPath.size() < drive.size()) return parentPath;
    for (std::size_t i = 0; i < drive.size(); ++i) {
        // The cast keeps a drive byte above 0x7F from turning negative where char is signed. With
        // drive "C:", the path "C:\Docs" becomes "\Docs"; a path with another start is returned
        // whole.
        if (parentPath[i] != static_cast<unsigned char>(drive[i])) return parentPath;
    }
    return parentPath.substr(drive.size());
}

// Adds forensic entry `e` as table entry `position` of the forensic ones. Paths of one folder
// share one copy in the pool, as the scanned entries' do (`folders` remembers them).
void addEntry(TFileIDs& table, const ForensicEntry& e, std::string_view drive,
              std::uint32_t position, std::unordered_map<std::u16string_view, TextRef>& folders) {
    const std::int64_t ref = kForensicRefBase + position;
    TFileRecordInfo info;
    info.ParentRef = e.ParentRecord;
    info.Created = e.Standard.Created;
    info.Altered = e.Standard.Altered;
    info.Read = e.Standard.Read;
    info.AllocatedSize = e.AllocatedSize;
    info.Size = e.Size;
    info.Attributes = e.Attributes;
    table.Add(e.Name, entryKindOf(e.Kind), ref, ref, 0, info);
    const std::u16string_view path = tablePath(e.ParentPath, drive);
    // The keys are views into the records' own path text, so the records must outlive the map.
    // `stored` refers to the map's value: what the first entry of a folder stores, later ones
    // reuse, and after a failed store the next one tries again.
    TextRef& stored = folders.try_emplace(path, TextRef{}).first->second;
    // A path of length zero is never stored; a pool past 4 Gi units leaves the path empty.
    if (stored.length == 0 && !path.empty() && !table.storeText(path, stored)) stored = {};
    table.Items[table.Count - 1].FullPath = stored;
}

}  // namespace

std::shared_ptr<const FileIndex> withForensicEntries(std::shared_ptr<const FileIndex> base,
                                                     std::shared_ptr<const ForensicRecords> records,
                                                     ForensicWanted shown, IndexOrders orders) {
    if (!base || !records) return base;
    auto forensic = std::make_shared<ForensicTable>();
    forensic->First = base->FileIDs.Count;
    std::size_t textUnits = 0;
    for (std::size_t i = 0; i < records->Entries.size(); ++i) {
        const ForensicEntry& e = records->Entries[i];
        if (!isShown(e.Kind, shown)) continue;
        forensic->Entries.push_back(static_cast<std::uint32_t>(i));
        // An upper bound: it counts the parent path for each entry, though entries of one folder
        // share a copy.
        textUnits += e.Name.size() + e.ParentPath.size();
    }
    if (forensic->Entries.empty()) return base;

    auto index = std::make_shared<FileIndex>();
    index->Drive = base->Drive;
    // The count stays that of the base index, without the forensic entries.
    index->FileCount = base->FileCount;
    index->scanned = base->scanned;
    index->FileIDs = base->FileIDs;
    TFileIDs& table = index->FileIDs;
    table.reserveRoom(std::size_t{table.Count} + forensic->Entries.size(),
                      table.textSize() + textUnits);
    std::unordered_map<std::u16string_view, TextRef> folders;
    for (std::size_t p = 0; p < forensic->Entries.size(); ++p) {
        addEntry(table, records->Entries[forensic->Entries[p]], index->Drive,
                 static_cast<std::uint32_t>(p), folders);
    }
    // Moved only now, since the loop above still reads through `records`.
    forensic->Records = std::move(records);
    index->Forensic = std::move(forensic);
    // No cache file: the orders of a combined table are always sorted, never read or written.
    fillIndexOrders(*index, std::string(), orders, [](std::string_view) {});
    return index;
}

}  // namespace bf
