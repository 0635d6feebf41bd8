#pragma once

// A file's data read straight from its records: what Open, Copy To and extraction use on a
// volume that is not mounted (an image, a bare partition). Nothing is ever written to the source.
//
// Every form in which NTFS stores data is read: a resident value; non-resident data through its
// runs, however fragmented; sparse runs and the tail past the initialized size, which read as
// zeros without touching the disk; LZNT1-compressed data in compression units; a $DATA attribute
// split over extension records by an attribute list (itself resident or not); named streams.
// What cannot be read fails with a reason, never with wrong bytes: encrypted data, data kept
// elsewhere (a reparse point that holds none, a system-compressed file whose algorithm is not
// decoded: LZX), non-resident data of a bare $MFT file, which holds no clusters, and damage.
// A system-compressed file in one of the XPRESS forms reads as its data, which lies in chunks
// in its stream WofCompressedData. Stream names are compared exactly as stored, case included.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace bf::platform {

class NtfsDevice;

// How one stream's data is stored.
struct StreamFacts {
    std::string name;  // UTF-8; empty for the unnamed $DATA
    std::int64_t dataSize = 0;
    std::int64_t allocatedSize = 0;    // resident: the value's length
    std::int64_t initializedSize = 0;  // resident: the data size
    bool resident = false;
    bool sparse = false;      // the sparse flag is set, or a run holds no clusters
    bool compressed = false;  // stored in compression units
    bool encrypted = false;
    std::int64_t extents = 0;  // runs that hold clusters; 0 for resident data
};

// One $FILE_NAME of the file (a file has one per hard link, and a DOS name beside a long one).
struct FileNameFacts {
    std::string name;            // UTF-8
    std::uint8_t nameSpace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::uint64_t parent = 0;    // file reference of the folder that holds the name
    std::uint64_t created = 0;   // FILETIME, as this $FILE_NAME holds them
    std::uint64_t altered = 0;
    std::uint64_t recordChanged = 0;
    std::uint64_t read = 0;
};

// What a base record says of its file.
struct FileFacts {
    std::int64_t record = 0;
    std::uint16_t sequence = 0;
    bool directory = false;
    std::uint32_t attributes = 0;  // $STANDARD_INFORMATION's flags (FILE_ATTRIBUTE_*)
    std::uint64_t created = 0;     // FILETIME, from $STANDARD_INFORMATION
    std::uint64_t altered = 0;
    std::uint64_t recordChanged = 0;
    std::uint64_t read = 0;
    std::uint32_t reparseTag = 0;  // 0: no reparse point
    std::vector<FileNameFacts> names;
    std::vector<StreamFacts> streams;  // the unnamed $DATA first when there is one, then the
                                       // named streams in record order
};

// The facts of the file whose base record is `record` (an extension record number leads to its
// base record). Fails with kNotFound when the record is not in use, kCorrupt when it is damaged.
// Error messages name `displayName` ("C:\a\b.txt"), or "file record N" when it is empty.
Result<FileFacts> readFileFacts(const NtfsDevice& device, std::int64_t record,
                                std::string_view displayName = {});

// The facts of a deleted file: record `record`, no longer in use, as it stood when it was listed
// with sequence number `sequence` (see FileContent::openDeleted for what is refused).
Result<FileFacts> readDeletedFileFacts(const NtfsDevice& device, std::int64_t record,
                                       std::uint16_t sequence, std::string_view displayName = {});

// One stream of one file, opened for reading. Holds what it needs of the device (which must
// outlive it) and reads the data on demand, in large pieces straight into the caller's buffer;
// nothing is read at open beyond the records. Not for use by two threads at once; open one per
// thread.
class FileContent {
public:
    // Opens `stream` (UTF-8; empty: the unnamed $DATA) of the file whose base record is
    // `record`. Fails, with a message that names `displayName` (or "file record N") and the
    // reason, when the file or stream does not exist, is damaged, or its data cannot be read.
    static Result<std::unique_ptr<FileContent>> open(const NtfsDevice& device, std::int64_t record,
                                                     std::string_view stream = {},
                                                     std::string_view displayName = {});
    // The same for a deleted file: record `record`, which open() refuses because it is no
    // longer in use, read as far as what stays of it can still be trusted. `sequence` is the
    // record's sequence number when its entry was listed. Refused when the record is in use
    // again or has been reused since (another sequence number), is an extension record or had
    // its attributes spread over extension records, or when any cluster of the stream's runs is
    // in use now (the volume's $Bitmap): then another file holds it. Even a stream that opens
    // may read clusters that held other data since the file was deleted.
    static Result<std::unique_ptr<FileContent>> openDeleted(const NtfsDevice& device,
                                                            std::int64_t record,
                                                            std::uint16_t sequence,
                                                            std::string_view stream = {},
                                                            std::string_view displayName = {});
    ~FileContent();
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;

    const FileFacts& file() const;
    const StreamFacts& stream() const;
    std::uint64_t size() const;  // the data size: the bytes read() delivers in all

    // Reads up to out.size() bytes at `offset`; answers how many, 0 at or past size(). Fewer
    // than asked only at the end of the data. Fails, naming the file, on a read error of the
    // source or damage found on the way (a compression unit that does not decode).
    Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> out);

    struct Impl;

private:
    static Result<std::unique_ptr<FileContent>> openRecord(
        const NtfsDevice& device, std::int64_t record, std::string_view stream,
        std::string_view displayName, std::optional<std::uint16_t> deletedSequence);
    explicit FileContent(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace bf::platform
