#include "search/export_entries.h"

#include "platform/text.h"
#include "volume/file_record_info.h"

namespace bf {

namespace {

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

}  // namespace

ExportEntry exportEntryOf(const TFileIDs& table, std::uint32_t entry, std::string_view drive,
                          const ForensicRecords* records) {
    const TFileID& id = table.Items[entry];
    ExportEntry e;
    e.Record = id.FileRef;
    e.InUse = true;
    e.Kind = id.Kind == kKindDirectory ? ExportKind::Folder : ExportKind::File;
    e.Name = platform::toUtf8(table.name(entry));
    e.ParentPath = std::string(drive);
    platform::appendUtf8(e.ParentPath, table.parentPath(entry));
    e.FullPath = e.ParentPath + e.Name;
    e.Size = id.Size;
    e.AllocatedSize = id.AllocatedSize;
    e.Attributes = id.Attributes;
    e.Standard.Created = id.Created;
    e.Standard.Altered = id.Altered;
    e.Standard.Read = id.Read;
    const RecordExtras* extras = records ? records->extrasOf(id.FileRef) : nullptr;
    if (!extras) return e;
    e.Sequence = extras->Sequence;
    // The record's own $STANDARD_INFORMATION: the table keeps no times for some system files.
    e.Standard = extras->Standard;
    e.FileName = extras->FileName;
    e.HasFileName = extras->HasFileName;
    if (const NameExtras* name = records->nameOf(id.FileRef, table.name(entry), id.ParentRef)) {
        e.Body = name->Body;
    }
    return e;
}

ExportEntry exportEntryOf(const ForensicEntry& entry) {
    ExportEntry e;
    e.Record = entry.Record;
    e.Sequence = entry.Sequence;
    e.InUse = entry.InUse;
    e.Kind = kindOf(entry.Kind);
    e.Name = platform::toUtf8(entry.Name);
    e.ParentPath = platform::toUtf8(entry.ParentPath);
    e.FullPath = e.ParentPath + e.Name;
    e.Size = entry.Size;
    e.AllocatedSize = entry.AllocatedSize;
    e.Attributes = entry.Attributes;
    e.Standard = entry.Standard;
    e.FileName = entry.FileName;
    e.HasFileName = entry.HasFileName;
    e.Body = entry.Body;
    return e;
}

}  // namespace bf
