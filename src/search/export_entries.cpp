/*
 * Turns a hit, either a file-table entry or an entry of a forensic scan, into one ExportEntry with
 * UTF-8 paths. The table path takes names, sizes and attributes from the table, then overlays what
 * RecordExtrasLookup finds under the base record number; the forensic path copies facts the scan
 * already gathered. The lookup decides once, in its constructor, between a direct slot table and a
 * search, and an empty slot table stands for the search. The prefetch functions only warm the
 * cache, so leaving them out changes no result.
 */
#include "search/export_entries.h"

#include <limits>

#include "platform/text.h"
#include "volume/file_record_info.h"

namespace bf {

namespace {

// Without a default label, a compiler can warn when a new ForensicKind is not handled; a value
// outside the enumerators falls through to DeletedFile.
ExportKind kindOf(ForensicKind kind) {
    switch (kind) {
        case ForensicKind::Stream:
            return ExportKind::Stream;
        case ForensicKind::DeletedFile:
            return ExportKind::DeletedFile;
        case ForensicKind::DeletedFolder:
            return ExportKind::DeletedFolder;
        case ForensicKind::DeletedStream:
            return ExportKind::DeletedStream;
    }
    return ExportKind::DeletedFile;
}

// The paths of an entry: parent, name, and the two joined, converted once.
template <typename AppendParent>
void setPaths(ExportEntry& out, std::u16string_view name, AppendParent appendParent) {
    // No separator is put between parent and name, so the parent must bring its own trailing
    // backslash: "C:" and "\Windows\" give "C:\Windows\", then "notepad.exe" follows. Because
    // FullPath is exactly the two joined, the row writers can escape each part once and copy it.
    out.ParentPath.clear();
    appendParent(out.ParentPath);
    out.Name.clear();
    platform::appendUtf8(out.Name, name);
    out.FullPath.assign(out.ParentPath).append(out.Name);
}

}  // namespace

// Each early return leaves m_at empty, which find() reads as "search instead". The density test
// allows about four slots per extras: with a last record of 1000, 250 extras pass (1000 / 4 = 250)
// and 249 do not. The records are kept by pointer, so they must outlive the lookup and stay
// unchanged.
RecordExtrasLookup::RecordExtrasLookup(const ForensicRecords* records, std::size_t lookups)
    : m_records(records) {
    if (records == nullptr || records->Extras.empty() || lookups < 64) return;
    const std::vector<RecordExtras>& extras = records->Extras;
    const std::int64_t first = extras.front().Record;
    const std::int64_t last = extras.back().Record;
    // Ascending record numbers from 0 on, few enough gaps, and positions that fit.
    if (first < 0 || last >= std::int64_t{std::numeric_limits<std::uint32_t>::max()} ||
        static_cast<std::uint64_t>(last) / 4 > extras.size() ||
        extras.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return;
    }
    m_at.assign(static_cast<std::size_t>(last) + 1, 0);
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const std::int64_t record = extras[i].Record;
        if (record <= previous) {  // not strictly ascending: the search decides
            m_at.clear();
            return;
        }
        // Positions are stored one higher so that 0 can mean "no extras": Extras[0] is stored as
        // 1.
        m_at[static_cast<std::size_t>(record)] = static_cast<std::uint32_t>(i + 1);
        previous = record;
    }
}

const RecordExtras* RecordExtrasLookup::find(std::int64_t record) const {
    if (m_records == nullptr) return nullptr;
    if (m_at.empty()) return m_records->extrasOf(record);
    if (record < 0 || static_cast<std::uint64_t>(record) >= m_at.size()) return nullptr;
    const std::uint32_t at = m_at[static_cast<std::size_t>(record)];
    return at == 0 ? nullptr : &m_records->Extras[at - 1];
}

// With no slot table the size is 0, so every record gives null and both prefetch methods do
// nothing.
const std::uint32_t* RecordExtrasLookup::slotOf(std::int64_t record) const {
    if (record < 0 || static_cast<std::uint64_t>(record) >= m_at.size()) return nullptr;
    return &m_at[static_cast<std::size_t>(record)];
}

void RecordExtrasLookup::prefetchSlot(std::int64_t record) const {
    if (const std::uint32_t* slot = slotOf(record)) __builtin_prefetch(slot);
}

void RecordExtrasLookup::prefetchExtras(std::int64_t record) const {
    // This reads the slot itself, so the call pays off only once prefetchSlot() for the same
    // record has had time to finish.
    const std::uint32_t* slot = slotOf(record);
    if (slot == nullptr || *slot == 0) return;
    const RecordExtras* extras = &m_records->Extras[*slot - 1];
    __builtin_prefetch(extras);
    // The last byte of the extras, since they may reach into a further cache line.
    __builtin_prefetch(reinterpret_cast<const char*>(extras + 1) - 1);
}

void prefetchTableTexts(const TFileIDs& table, std::uint32_t entry) {
    const TFileID& id = table.Items[entry];
    __builtin_prefetch(table.text(id.Name).data());
    if (table.pathsResolved()) __builtin_prefetch(table.text(id.FullPath).data());
}

void exportEntryInto(ExportEntry& out, const TFileIDs& table, std::uint32_t entry,
                     std::string_view drive, const RecordExtrasLookup& lookup) {
    const TFileID& id = table.Items[entry];
    const std::u16string_view name = table.name(entry);
    // The entry of an extension record stands for its file (the name order shows it in place
    // of a folder's base record): the file's number, sequence and times are its base record's.
    out.Record = id.BaseRef;
    out.InUse = true;
    out.Kind = id.Kind == kKindDirectory ? ExportKind::Folder : ExportKind::File;
    setPaths(out, name, [&](std::string& parent) {
        parent.append(drive);
        platform::appendUtf8(parent, table.parentPath(entry));
    });
    out.Size = id.Size;
    out.AllocatedSize = id.AllocatedSize;
    out.Attributes = id.Attributes;
    // `out` still holds the previous hit's values, and the return below skips the copy from the
    // extras; without this reset the old bodyfile facts would stay.
    out.Body = BodyFacts{};
    const RecordExtras* extras = lookup.find(id.BaseRef);
    if (!extras) {
        out.Sequence = 0;
        out.Standard = RecordTimes{id.Created, id.Altered, 0, id.Read};
        out.FileName = RecordTimes{};
        // Makes the writers leave the $FILE_NAME times empty (null in JSON) and the bodyfile skip
        // its "($FILE_NAME)" line.
        out.HasFileName = false;
        return;
    }
    out.Sequence = extras->Sequence;
    // The record's own $STANDARD_INFORMATION: the table keeps no times for some system files.
    out.Standard = extras->Standard;
    out.FileName = extras->FileName;
    out.HasFileName = extras->HasFileName;
    out.Body = extras->Body;
}

void exportEntryInto(ExportEntry& out, const ForensicEntry& entry) {
    out.Record = entry.Record;
    out.Sequence = entry.Sequence;
    out.InUse = entry.InUse;
    out.Kind = kindOf(entry.Kind);
    setPaths(out, entry.Name,
             [&](std::string& parent) { platform::appendUtf8(parent, entry.ParentPath); });
    out.Size = entry.Size;
    out.AllocatedSize = entry.AllocatedSize;
    out.Attributes = entry.Attributes;
    out.Standard = entry.Standard;
    out.FileName = entry.FileName;
    out.HasFileName = entry.HasFileName;
    out.Body = entry.Body;
}

ExportEntry exportEntryOf(const TFileIDs& table, std::uint32_t entry, std::string_view drive,
                          const ForensicRecords* records) {
    ExportEntry e;
    // A lookup count of 0 is below the threshold of 64, so no slot table is built for this single
    // entry.
    exportEntryInto(e, table, entry, drive, RecordExtrasLookup(records, 0));
    return e;
}

ExportEntry exportEntryOf(const ForensicEntry& entry) {
    ExportEntry e;
    exportEntryInto(e, entry);
    return e;
}

}  // namespace bf
