#pragma once

// What an examiner sees beyond the file table: every record's sequence number and its
// $FILE_NAME times beside the $STANDARD_INFORMATION ones, the named data streams of files
// in use, and the entries of records no longer in use that still hold a FILE record with a
// $FILE_NAME (deleted files and folders). None of it enters the file table or the cache file:
// a forensic scan reads it from the volume when it is asked for.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "volume/file_record_info.h"

namespace bf {

namespace platform {
class NtfsDevice;
}

// The four times NTFS keeps in both $STANDARD_INFORMATION and every $FILE_NAME.
struct RecordTimes {
    FileTime Created = 0;
    FileTime Altered = 0;
    FileTime RecordChanged = 0;
    FileTime Read = 0;
};

enum class ForensicKind : std::uint8_t {
    Stream,         // a named $DATA stream of a file in use: "name:stream"
    DeletedFile,    // a record not in use that still names a file
    DeletedFolder,  // ... a folder
    DeletedStream,  // a named stream of a deleted file
};

// What a bodyfile line needs beyond names, sizes and times (the attribute an entry's line
// stands for, as "record-type-id"; the owner; the mode letters). Filled by the forensic scan.
struct BodyFacts {
    // The attribute the entry's own line names: 128 ($DATA) for a file or stream, 144
    // ($INDEX_ROOT) for a folder; 0 when the entry has no line of its own (only its
    // $FILE_NAME line is written).
    std::uint32_t StreamType = 0;
    std::uint16_t StreamId = 0;
    std::int64_t StreamSize = 0;  // the size its line shows
    // The entry's $FILE_NAME attribute: its id and the length of its value.
    std::uint16_t NameId = 0;
    std::uint32_t NameLength = 0;
    std::uint32_t OwnerId = 0;  // $STANDARD_INFORMATION's owner id: the line's UID
};

// What the table keeps for a record in use, and what it does not: looked up by base record
// number when a hit is exported.
struct RecordExtras {
    std::int64_t Record = -1;
    std::uint16_t Sequence = 0;
    RecordTimes Standard;  // $STANDARD_INFORMATION
    RecordTimes FileName;  // the $FILE_NAME whose times sleuthkit reports for the record
    bool HasFileName = false;
    // The facts of the record's bodyfile lines, whichever of its names the table holds; all
    // zero when the record has no name a list shows (DOS names aside).
    BodyFacts Body;
};

// One entry beyond the table: a stream of a file in use, or a deleted file, folder or stream.
struct ForensicEntry {
    ForensicKind Kind = ForensicKind::DeletedFile;
    std::int64_t Record = -1;
    std::uint16_t Sequence = 0;
    bool InUse = false;
    // The parent reference as the $FILE_NAME holds it.
    std::int64_t ParentRecord = -1;
    std::uint16_t ParentSequence = 0;
    // True when the parent record is not in use with ParentSequence: the entry's path then
    // starts at the "$Orphans" pseudo-folder.
    bool Orphan = false;
    std::u16string Name;        // "name" or "name:stream"
    std::u16string ParentPath;  // the parent folder's full path with its trailing "\"
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    std::uint32_t Attributes = 0;
    RecordTimes Standard;
    RecordTimes FileName;
    bool HasFileName = false;
    BodyFacts Body;
};

struct ForensicRecords {
    std::vector<RecordExtras> Extras;    // ascending Record, records in use only
    std::vector<ForensicEntry> Entries;  // streams and deleted entries, ascending Record
    const RecordExtras* extrasOf(std::int64_t record) const;
};

// What a forensic scan gathers beyond the extras of records in use.
struct ForensicWanted {
    bool deleted = false;
    bool streams = false;
    // The extras of the records in use (what an export of the table's entries reads); a scan
    // that only lists the streams and deleted entries goes without them.
    bool extras = true;
};

// Reads every record of the device's $MFT, in use or not. Paths start with `drive` ("C:"), as
// the table's do. `cancel`, when given and set, stops the scan early with an error.
Result<ForensicRecords> readForensicRecords(const platform::NtfsDevice& device,
                                            std::string_view drive, ForensicWanted wanted,
                                            const std::atomic<bool>* cancel = nullptr);

}  // namespace bf
