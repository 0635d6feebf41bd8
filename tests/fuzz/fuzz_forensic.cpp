// A volume image read the way an examiner reads it: every record of $MFT, in use or not,
// decoded and assembled into deleted entries, named streams and the extras of the records in
// use, by the walk of its own and in the table scan's walk (with the extras and without them),
// and every bodyfile line of it written. Each record-sized piece of the input is decoded as a
// record on its own too, with and without its fixups.

#include <string>
#include <vector>

#include "dropped_messages.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "index/file_table.h"
#include "memory_volume.h"
#include "platform/ntfs_device.h"
#include "platform/text.h"
#include "search/body_file.h"
#include "search/export_entries.h"
#include "volume/forensic_collector.h"
#include "volume/forensic_decode.h"
#include "volume/ntfs_volume.h"
#include "volume_index.h"

namespace bf::fuzz {
namespace {

struct Continue final : platform::MessageLoop {
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

bool inside(std::span<const std::byte> part, std::span<const std::byte> whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

// Whatever the bytes, a decoded record only views bytes of the record it was decoded from.
void decodePieces(Bytes data) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data.data());
    std::vector<std::byte> scratch;
    DecodedRecord record;
    for (const std::size_t size : {std::size_t{1024}, std::size_t{4096}}) {
        for (std::size_t at = 0; at + size <= data.size() && at < 64 * size; at += size) {
            const std::span<const std::byte> raw(bytes + at, size);
            for (const bool fixed : {false, true}) {
                const bool decoded = fixed ? decodeRawForensicRecord(raw, 512, scratch, record)
                                           : decodeForensicRecord(raw, record);
                if (!decoded) continue;
                const std::span<const std::byte> within =
                    fixed ? std::span<const std::byte>(scratch) : raw;
                for (const DecodedName& n : record.Names) {
                    FUZZ_CHECK(inside(n.Text, within), "a name lies inside its record");
                    FUZZ_CHECK(n.Text.size() % 2 == 0, "a name is whole UTF-16 units");
                }
                for (const DecodedStream& s : record.Streams) {
                    FUZZ_CHECK(inside(s.Text, within), "a stream's name lies inside its record");
                    FUZZ_CHECK(s.Ordinal < record.AttributeIds.size(),
                               "a stream is one of the record's attributes");
                }
                const bool plain = isPlainFileRecord(within, true);
                if (plain) {
                    FUZZ_CHECK(
                        !record.IsDirectory && record.BaseRecord < 0 && !record.HasAttributeList,
                        "a plain file record is a base record of a file, with no list");
                    for (const DecodedStream& s : record.Streams) {
                        FUZZ_CHECK(s.Text.empty(), "a plain file record has no named stream");
                    }
                }
            }
        }
    }
}

// What holds of any forensic records: the extras in ascending record order, each entry in the
// state its kind says, under a path of the drive, and its bodyfile lines written.
void checkRecords(const ForensicRecords& records, std::string& body) {
    for (std::size_t i = 1; i < records.Extras.size(); ++i) {
        FUZZ_CHECK(records.Extras[i - 1].Record < records.Extras[i].Record,
                   "the extras are in ascending record order, once each");
    }
    for (const RecordExtras& e : records.Extras) {
        FUZZ_CHECK(records.extrasOf(e.Record) == &e, "the extras of a record are found");
    }
    for (const ForensicEntry& e : records.Entries) {
        const bool stream = e.Kind == ForensicKind::Stream;
        FUZZ_CHECK(e.InUse == stream, "only the streams of files in use are in use");
        if (e.Kind == ForensicKind::Stream || e.Kind == ForensicKind::DeletedStream) {
            FUZZ_CHECK(e.Name.find(u':') != std::u16string::npos, "a stream is name:stream");
        }
        FUZZ_CHECK(e.ParentPath.rfind(u"C:\\", 0) == 0 && e.ParentPath.back() == u'\\',
                   "a parent path is the drive's and ends in a separator");
        if (e.Orphan) {
            FUZZ_CHECK(e.ParentPath == u"C:\\$Orphans\\", "an orphan lies under $Orphans");
        }
        appendBodyLines(body, exportEntryOf(e));
    }
}

std::vector<std::string> entryTexts(const ForensicRecords& records) {
    std::vector<std::string> texts;
    for (const ForensicEntry& e : records.Entries) {
        std::string line = std::to_string(e.Record) + ' ' + std::to_string(e.Size) + ' ' +
                           std::to_string(e.Body.StreamId) + ' ' + std::to_string(e.Orphan) + ' ';
        platform::appendUtf8(line, e.ParentPath + e.Name);
        texts.push_back(std::move(line));
    }
    return texts;
}

// The table scan of drive C: gathering the forensic records in its walk.
ForensicRecords scanned(MemoryVolumeServices& services, ForensicWanted wanted) {
    TNTFSVolume volume("C", services);
    ForensicCollector collector(wanted);
    volume.gatherForensic(&collector);
    TFileIDs table;
    Continue loop;
    volume.ScanVolume(table, loop);
    volume.gatherForensic(nullptr);
    return collector.finish(volume.Drive);
}

}  // namespace

std::size_t fuzzForensic(Bytes data) {
    decodePieces(data);

    const std::shared_ptr<const platform::ByteSource> source = memorySource(data);
    Result<std::unique_ptr<platform::NtfsDevice>> device =
        platform::NtfsDevice::open(source, platform::NtfsSourceKind::Volume);
    if (!device) return 0;
    const Result<ForensicRecords> alone =
        readForensicRecords(**device, "C:", ForensicWanted{true, true, true});
    FUZZ_CHECK(alone.ok(), "a forensic scan that is not cancelled ends");
    std::string body;
    checkRecords(*alone, body);

    MemoryVolumeServices services(source, platform::NtfsSourceKind::Volume);
    const ForensicRecords full = scanned(services, ForensicWanted{true, true, true});
    const ForensicRecords bare = scanned(services, ForensicWanted{true, true, false});
    checkRecords(full, body);
    checkRecords(bare, body);
    FUZZ_CHECK(bare.Extras.empty(), "no extras when none are wanted");
    // Passing by the plain files in use changes none of the entries.
    FUZZ_CHECK(entryTexts(bare) == entryTexts(full),
               "the entries are the same with the extras and without them");
    return alone->Extras.size() + alone->Entries.size();
}

}  // namespace bf::fuzz
