// Stand-ins for the forensic scan, the export entries and the bodyfile lines, which are built
// on another branch: linked (by the top CMakeLists.txt) only while src/ has no source of its
// own for them, so that the exports and the combined index can be built and tested before
// that work arrives. Nothing here reads a volume:
// - readForensicRecords answers no extras and no entries (every table entry is then exported
//   with what the table holds, and --deleted/--streams add nothing);
// - exportEntryOf fills an ExportEntry from the table (and from the extras, when a test gives
//   some) or from a ForensicEntry;
// - appendBodyLines writes one plain line per entry, enough to follow the streaming and
//   errors of a body list, not the bodyfile format itself.

#include <algorithm>

#include "index/forensic_index.h"
#include "platform/text.h"
#include "search/body_file.h"
#include "search/export_entries.h"

namespace bf {

const RecordExtras* ForensicRecords::extrasOf(std::int64_t record) const {
    const auto at = std::lower_bound(
        Extras.begin(), Extras.end(), record,
        [](const RecordExtras& extras, std::int64_t r) { return extras.Record < r; });
    return at != Extras.end() && at->Record == record ? &*at : nullptr;
}

const NameExtras* ForensicRecords::nameOf(std::int64_t record, std::u16string_view name,
                                          std::int64_t parentRecord) const {
    const RecordExtras* extras = extrasOf(record);
    if (extras == nullptr) return nullptr;
    for (const NameExtras& n : extras->Names) {
        if (n.Name == name && n.ParentRecord == parentRecord) return &n;
    }
    return nullptr;
}

Result<ForensicRecords> readForensicRecords(const platform::NtfsDevice&, std::string_view,
                                            ForensicWanted, const std::atomic<bool>*) {
    return ForensicRecords{};
}

ExportEntry exportEntryOf(const TFileIDs& table, std::uint32_t entry, std::string_view drive,
                          const ForensicRecords* records) {
    const TFileID& id = table.Items[entry];
    ExportEntry e;
    e.Record = id.BaseRef & 0xFFFF'FFFF'FFFF;
    e.InUse = true;
    e.Name = platform::toUtf8(table.name(entry));
    e.ParentPath = std::string(drive);
    platform::appendUtf8(e.ParentPath, table.parentPath(entry));
    e.FullPath = e.ParentPath + e.Name;
    e.Size = id.Size;
    e.AllocatedSize = id.AllocatedSize;
    e.Attributes = id.Attributes;
    e.Standard = {id.Created, id.Altered, 0, id.Read};
    e.Kind = id.Kind == kKindDirectory ? ExportKind::Folder : ExportKind::File;
    if (records == nullptr) return e;
    if (const RecordExtras* extras = records->extrasOf(e.Record)) {
        e.Sequence = extras->Sequence;
        e.Standard.RecordChanged = extras->Standard.RecordChanged;
    }
    if (const NameExtras* name =
            records->nameOf(e.Record, table.name(entry), id.ParentRef & 0xFFFF'FFFF'FFFF)) {
        e.FileName = name->FileName;
        e.HasFileName = true;
        e.Body = name->Body;
    }
    return e;
}

ExportEntry exportEntryOf(const ForensicEntry& f) {
    ExportEntry e;
    e.Record = f.Record;
    e.Sequence = f.Sequence;
    e.InUse = f.InUse;
    e.Name = platform::toUtf8(f.Name);
    e.ParentPath = platform::toUtf8(f.ParentPath);
    e.FullPath = e.ParentPath + e.Name;
    e.Size = f.Size;
    e.AllocatedSize = f.AllocatedSize;
    e.Attributes = f.Attributes;
    e.Standard = f.Standard;
    e.FileName = f.FileName;
    e.HasFileName = f.HasFileName;
    e.Body = f.Body;
    switch (f.Kind) {
        case ForensicKind::Stream:
            e.Kind = ExportKind::Stream;
            break;
        case ForensicKind::DeletedFile:
            e.Kind = ExportKind::DeletedFile;
            break;
        case ForensicKind::DeletedFolder:
            e.Kind = ExportKind::DeletedFolder;
            break;
        case ForensicKind::DeletedStream:
            e.Kind = ExportKind::DeletedStream;
            break;
    }
    return e;
}

void appendBodyLines(std::string& out, const ExportEntry& entry) {
    out.append("0|");
    out.append(entry.FullPath);
    out.append("|");
    out.append(std::to_string(entry.Record));
    out.append("\n");
}

}  // namespace bf
