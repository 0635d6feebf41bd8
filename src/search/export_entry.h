#pragma once

// One hit as the machine-readable lists write it (CSV, JSON lines, bodyfile): everything an
// examiner asks of an entry, whether it comes from the file table or from a forensic scan
// (a stream, a deleted file or folder). Made per hit while a list is written, never for the
// whole list at once.

#include <cstdint>
#include <string>

#include "volume/forensic_records.h"

namespace bf {

enum class ExportKind : std::uint8_t {
    File,
    Folder,
    Stream,
    DeletedFile,
    DeletedFolder,
    DeletedStream,
};

struct ExportEntry {
    std::int64_t Record = -1;
    std::uint16_t Sequence = 0;
    bool InUse = true;
    std::string FullPath;    // UTF-8, drive first: "C:\Windows\notepad.exe"
    std::string Name;        // "notepad.exe", "file.txt:Zone.Identifier"
    std::string ParentPath;  // "C:\Windows\"
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    std::uint32_t Attributes = 0;
    RecordTimes Standard;  // $STANDARD_INFORMATION
    RecordTimes FileName;  // the entry's $FILE_NAME
    bool HasFileName = false;
    ExportKind Kind = ExportKind::File;
    BodyFacts Body;
};

}  // namespace bf
