/*
 * Answers what one NTFS file consists of and gives random access to the bytes of one of its
 * streams, for live files and for deleted ones. A request goes through inspect, which loads the
 * file's records, reads names and times from them and gathers the $DATA streams; refusal then
 * decides whether the chosen stream can be read, and openRecord fills an Impl with the form its
 * reads take. FileContent::read trims the request to the stream's size and hands it to the reader
 * for that form. An open FileContent keeps a pointer to the device's state, so the device must
 * outlive it. Reads of compressed forms change buffers in Impl, so one object must not be read
 * from two threads at once.
 */
#include "platform/file_content.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "platform/attribute_gather.h"
#include "platform/compressed_data.h"
#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_device_state.h"
#include "platform/ntfs_structures.h"
#include "platform/run_list.h"
#include "platform/text.h"

namespace bf::platform {
namespace {

using namespace ntfs;

// An attribute list never exceeds 256 KiB on a sound volume, nor reparse data 16 KiB.
constexpr std::int64_t kMaxListBytes = 256 * 1024;
// Windows compresses only with clusters up to 4 KiB, in units of 16 clusters; a unit of more
// than 64 KiB is damage, and bounds the buffers a compressed stream needs.
constexpr std::uint32_t kMaxCompressedCluster = 4096;
// With 4096-byte clusters a compression unit exponent of 4 gives 4096 << 4 = 65536, exactly this
// bound, while 5 gives 131072 and is refused.
constexpr std::uint64_t kMaxUnitBytes = 64 * 1024;

// Gives the subject of the error texts. Without a display name, record 42 becomes "file record
// 42", so a message still tells which file it speaks of.
std::string nameOf(std::string_view displayName, std::int64_t record) {
    if (!displayName.empty()) return std::string(displayName);
    return "file record " + std::to_string(record);
}

// Puts the subject in front of a reason exactly once. The helpers below loadFile answer bare
// reasons such as "its attribute list is damaged", and the function that knows the file's name
// wraps them here. Errors that come from another FileContent carry the prefix already and are
// passed on as they are.
Error cannotRead(int code, const std::string& who, const std::string& why) {
    return Error{code, "cannot read " + who + ": " + why};
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

RunLimits limitsOf(const DeviceState& s) {
    // A bare $MFT has no clusters: its runs are only looked at, never read.
    if (s.kind == NtfsSourceKind::BareMft) {
        // No cluster count is at hand for a bare $MFT, so the largest 64-bit value stands in for
        // it and run lists can still be decoded for their facts.
        return runLimitsFor(std::numeric_limits<std::int64_t>::max(), s.clusterSize);
    }
    return runLimitsFor(s.volumeData.TotalClusters, s.clusterSize);
}

// The one way file records are loaded here: it checks the number against the record count before
// the read and applies the fixups in place, so code further on works with repaired bytes. It does
// not look at the signature, the in-use flag or the base reference; loadFile and loadDeleted each
// test those in their own way.
Result<std::vector<std::byte>> loadFixed(const DeviceState& s, std::int64_t number) {
    if (number < 0 || number >= s.reader->recordCount()) {
        return Error{kNotFound, "file record " + std::to_string(number) + " does not exist"};
    }
    Result<std::vector<std::byte>> read = s.reader->single(number);
    if (!read) return read.error();
    if (!applyFixups(*read, s.fixupStride)) {
        return Error{kCorrupt, "file record " + std::to_string(number) + " is damaged"};
    }
    return read;
}

// The records of one file: its base record and the extension records its attribute list
// names, each loaded once.
struct FileRecords {
    // Must be a key of records before baseRecord() is called, since at() throws for a number that
    // is not there. Both loaders insert the base record before they use it.
    std::int64_t base = 0;
    // Owns the bytes that attribute views point into. A std::map does not move its elements when
    // others are added, so views of the base record stay valid while extension records arrive.
    // Iteration runs by record number, not in the order of the attribute list.
    std::map<std::int64_t, std::vector<std::byte>> records;

    std::span<const std::byte> baseRecord() const { return records.at(base); }
};

// Asks for the FILE signature as well as the flag, because the flag bit of a record with another
// signature means nothing.
bool inUse(const RecordHeader& h) {
    return h.signature == record::kSignatureFile && (h.flags & record::kFlagInUse) != 0;
}

// Answers the list as an owned copy, whether it lies in the record or in clusters of its own. The
// reasons it gives name no file; loadFile adds the name.
Result<std::vector<std::byte>> attributeListValue(const DeviceState& s, const AttributeView& a) {
    if (!a.nonResident) {
        const std::optional<std::span<const std::byte>> value = residentValue(a.bytes);
        if (!value) return Error{kCorrupt, "its attribute list is damaged"};
        return std::vector<std::byte>(value->begin(), value->end());
    }
    const std::optional<NonResidentView> v = nonResidentView(a);
    RunList runs;
    // The attribute must start at VCN 0, since a later piece would give a list without its
    // beginning. The size is checked before the buffer below is allocated, so a damaged size field
    // cannot ask for more than 262144 bytes.
    if (!v || v->lowestVcn != 0 || v->dataSize < 0 || v->dataSize > kMaxListBytes ||
        !runs.appendPiece(v->mappingPairs, 0, v->highestVcn, limitsOf(s))) {
        return Error{kCorrupt, "its attribute list is damaged"};
    }
    // Comes after the checks above, so a malformed list is reported as damage from either kind of
    // source, and this answer is left for lists that look sound but whose clusters are not at
    // hand.
    if (s.kind != NtfsSourceKind::Volume) {
        return Error{kUnsupported,
                     "its attribute list lies in the volume's clusters, which a $MFT file "
                     "does not hold"};
    }
    std::vector<std::byte> value(static_cast<std::size_t>(v->dataSize));
    if (Status st = readThroughRuns(s.reader->source(), runs, s.clusterSize, 0, value); !st) {
        return st.error();
    }
    return value;
}

// The extension records an attribute list names, in the order it names them.
Result<std::vector<std::int64_t>> listedRecords(std::span<const std::byte> list,
                                                std::int64_t base) {
    std::vector<std::int64_t> numbers;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::span<const std::byte> rest = list.subspan(at);
        FieldReader r(rest);
        const std::uint16_t length = r(list_entry::kLength);
        const std::uint64_t reference = r(list_entry::kRecordReference);
        // The minimum length is also what makes the loop end: an entry of length 0 would leave the
        // position where it is for good. The upper bound keeps the next step inside the list.
        if (!r.ok() || length < list_entry::kMinSize || length > rest.size()) {
            return Error{kCorrupt, "its attribute list is malformed"};
        }
        const auto number = static_cast<std::int64_t>(recordNumberOf(reference));
        // A file with many attributes names the same record again and again, and the base record
        // is loaded already. With base 30, entries for 30, 41, 30, 41, 52 give 41 and 52.
        if (number != base && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
            numbers.push_back(number);
        }
        at += length;
    }
    return numbers;
}

// A record that is no longer in use (a deleted file), loaded only while nothing has taken it
// over since: it still carries the FILE signature and fixups that check, the sequence number
// it had when its entry was listed, and it is not in use again. Its attributes must all lie in
// it: the extension records of a deleted file are free for any other file to take.
Result<FileRecords> loadDeleted(const DeviceState& s, std::int64_t number, std::uint16_t sequence,
                                const std::string& who) {
    // Tested here although loadFixed tests the range too, so that the message speaks of the file
    // by name and the in-use bitmap below is not asked about a number outside $MFT.
    if (number < 0 || number >= s.reader->recordCount()) {
        return cannotRead(kNotFound, who, "its file record is not part of $MFT");
    }
    Result<std::vector<std::byte>> first = loadFixed(s, number);
    if (!first) return cannotRead(first.error().code, who, first.error().message);
    const std::optional<RecordHeader> header = readRecordHeader(*first);
    if (!header || header->signature != record::kSignatureFile) {
        return cannotRead(kNotFound, who, "its file record has been overwritten");
    }
    // Either sign is enough to refuse: the flag in the record itself or the bit in the device's
    // in-use map. loadFile is the mirror image and wants both signs before it takes a record as
    // live.
    if (inUse(*header) || s.inUse.test(number)) {
        return cannotRead(kNotFound, who,
                          "its file record is in use again: another file has taken it over");
    }
    // The sequence number tells successive users of one record apart. If the entry was listed with
    // 7 and the record now says 8, the record has had another use in between, even though it is
    // free again at this moment.
    const std::uint16_t now = readField(*first, record::kSequenceNumber).value_or(0);
    if (now != sequence) {
        return cannotRead(kNotFound, who,
                          "its file record has been used again since it was deleted (sequence " +
                              std::to_string(now) + ", not " + std::to_string(sequence) + ")");
    }
    // An extension record holds just part of some file's attributes. loadFile can go on to the
    // base record, but for a deleted file that link may lead to a record with a new owner.
    if (header->baseRecord != 0) {
        return cannotRead(kNotFound, who, "its file record is an extension record");
    }
    FileRecords file;
    file.base = number;
    file.records.emplace(number, std::move(first.value()));
    const std::optional<std::vector<AttributeView>> attributes = listAttributes(file.baseRecord());
    if (!attributes) return cannotRead(kCorrupt, who, "its file record is malformed");
    // One attribute list is enough to refuse the whole file, even when the wanted stream might lie
    // in this record, since the list says that other attributes were stored elsewhere.
    for (const AttributeView& a : *attributes) {
        if (a.type == attribute::kAttributeList) {
            return cannotRead(kUnsupported, who,
                              "its attributes were spread over other file records, which may "
                              "belong to other files now");
        }
    }
    return file;
}

// Loads a live file completely or not at all: one extension record that fails its checks fails the
// call, so callers do not meet a file with part of its attributes missing. The result can belong
// to another number than the one asked for, because an extension record leads to its base.
Result<FileRecords> loadFile(const DeviceState& s, std::int64_t number, const std::string& who) {
    // The range test has to come first, as it keeps the bitmap from being asked about a number it
    // does not cover.
    if (number < 0 || number >= s.reader->recordCount() || !s.inUse.test(number)) {
        return cannotRead(kNotFound, who, "its file record is not in use");
    }
    Result<std::vector<std::byte>> first = loadFixed(s, number);
    if (!first) return cannotRead(first.error().code, who, first.error().message);
    std::optional<RecordHeader> header = readRecordHeader(*first);
    if (!header || !inUse(*header))
        return cannotRead(kNotFound, who, "its file record is not in use");

    FileRecords file;
    file.base = number;
    // If record 41 is asked for and its header names base 30, the file loaded is 30, and inspect
    // reports 30 as the file's record.
    if (header->baseRecord != 0) {
        // An extension record: the file is its base record's.
        file.base = static_cast<std::int64_t>(recordNumberOf(header->baseRecord));
        Result<std::vector<std::byte>> base = loadFixed(s, file.base);
        if (!base) return cannotRead(base.error().code, who, base.error().message);
        header = readRecordHeader(*base);
        // The base must not point to a further base. That limits the search to a single step, so
        // damaged records that point at each other cannot send it round in circles.
        if (!header || !inUse(*header) || header->baseRecord != 0) {
            return cannotRead(kCorrupt, who,
                              "its base record " + std::to_string(file.base) + " is damaged");
        }
        first = std::move(base);
    }
    file.records.emplace(file.base, std::move(first.value()));

    const std::optional<std::vector<AttributeView>> attributes = listAttributes(file.baseRecord());
    if (!attributes) return cannotRead(kCorrupt, who, "its file record is malformed");
    auto list = std::find_if(attributes->begin(), attributes->end(), [](const AttributeView& a) {
        return a.type == attribute::kAttributeList;
    });
    // Without an attribute list the base record holds the whole file, and no further record has to
    // be read.
    if (list == attributes->end()) return file;

    Result<std::vector<std::byte>> value = attributeListValue(s, *list);
    if (!value) return cannotRead(value.error().code, who, value.error().message);
    Result<std::vector<std::int64_t>> numbers = listedRecords(*value, file.base);
    if (!numbers) return cannotRead(kCorrupt, who, numbers.error().message);
    // Each listed record must be in use and point back to this base. The list alone is not proof,
    // since a record it names may have been given to another file.
    for (const std::int64_t n : *numbers) {
        Result<std::vector<std::byte>> extension = loadFixed(s, n);
        const std::optional<RecordHeader> h =
            extension ? readRecordHeader(*extension) : std::nullopt;
        // A record of another file (or a list that names a base record of its own) would
        // mix two files, or lead round in a loop.
        if (!h || !inUse(*h) ||
            static_cast<std::int64_t>(recordNumberOf(h->baseRecord)) != file.base) {
            return cannotRead(
                kCorrupt, who,
                "its extension record " + std::to_string(n) + " does not belong to it");
        }
        file.records.emplace(n, std::move(extension.value()));
    }
    return file;
}

// Gathers attributes from the records already loaded.
GatherAccess accessTo(const DeviceState& s, const FileRecords& file) {
    GatherAccess access;
    access.limits = limitsOf(s);
    // The callback holds a reference to the file's records, so the access must not outlive them;
    // in inspect both live until the gathering is done. It answers copies of records loaded and
    // checked before, and a number outside that set is an error instead of a fresh read, which
    // keeps unchecked records out of the gathering.
    access.loadRecord = [&file](std::int64_t number,
                                const RunList&) -> Result<std::vector<std::byte>> {
        auto it = file.records.find(number);
        if (it == file.records.end()) {
            return Error{kCorrupt, "record " + std::to_string(number) + " is not listed"};
        }
        return it->second;
    };
    // For a bare $MFT the stream reader stays unset, because there are no clusters it could read
    // from.
    if (s.kind == NtfsSourceKind::Volume) {
        access.readStream = [&s](const RunList& runs, std::uint64_t offset,
                                 std::span<std::byte> out) {
            return readThroughRuns(s.reader->source(), runs, s.clusterSize, offset, out);
        };
    }
    return access;
}

// Reads the fixed fields first and tests the reader once after the last of them, so a value cut
// short anywhere in that part gives nothing. Only then is the length used to find the name.
std::optional<FileNameFacts> fileNameFacts(std::span<const std::byte> value) {
    FieldReader r(value);
    FileNameFacts facts;
    facts.parent = r(file_name::kParent);
    facts.created = r(file_name::kCreated);
    facts.altered = r(file_name::kAltered);
    facts.recordChanged = r(file_name::kRecordChanged);
    facts.read = r(file_name::kRead);
    const std::uint8_t length = r(file_name::kNameLength);
    facts.nameSpace = r(file_name::kNameSpace);
    if (!r.ok()) return std::nullopt;
    // The length counts UTF-16 units, not bytes: a name of 12 units takes 24 bytes. A length that
    // runs past the attribute's value makes the whole entry malformed instead of giving a
    // shortened name.
    const std::optional<std::span<const std::byte>> name =
        subspan(value, file_name::kNameOffset, 2u * length);
    if (!name) return std::nullopt;
    facts.name = toUtf8(utf16FromLittleEndian(*name));
    return facts;
}

// What a file holds, and each stream's gathered attribute beside its facts.
struct Inspection {
    // The streams in these facts, the gathered attributes and the stored names share one index.
    // inspect adds to the three in the same step of its loop, and openRecord uses the position
    // found in the facts to pick the attribute; a change that filters or sorts one must do the
    // same to the others.
    FileFacts facts;
    std::vector<AttributeValue> data;         // parallel to facts.streams
    std::vector<std::u16string> streamNames;  // parallel to facts.streams, as stored
    std::vector<std::byte> reparse;           // the $REPARSE_POINT value; empty: none
    FileRecords records;
};

StreamFacts streamFacts(const AttributeValue& v, std::string name) {
    StreamFacts f;
    f.name = std::move(name);
    f.resident = v.resident;
    f.encrypted = (v.flags & attribute::kFlagEncrypted) != 0;
    // A resident value lies complete in the file record, so its three sizes are the same. The
    // function returns before the run-based facts, which leaves extents, compressed and sparse at
    // their defaults.
    if (v.resident) {
        f.dataSize = f.allocatedSize = f.initializedSize =
            static_cast<std::int64_t>(v.value.size());
        return f;
    }
    f.dataSize = v.dataSize;
    f.allocatedSize = v.allocatedSize;
    f.initializedSize = v.initializedSize;
    f.compressed = (v.flags & attribute::kFlagCompressionMask) != 0;
    f.sparse = (v.flags & attribute::kFlagSparse) != 0;
    // Extents are counted as the record stores them, before joinedRuns merges neighbours. Runs of
    // 8 clusters at 100, 8 sparse ones and 4 at 300 give two extents and a sparse stream, even
    // without the sparse flag. refusal relies on this count to notice streams that have a size but
    // no clusters.
    for (const Run& run : v.runs.runs()) {
        if (run.lcn == kSparseLcn) {
            f.sparse = true;
        } else {
            ++f.extents;
        }
    }
    return f;
}

// The names of the file's $DATA attributes: the unnamed one first, then the named ones in
// record order (the base record, then the extension records).
std::optional<std::vector<std::u16string>> dataNames(const FileRecords& file) {
    // A stream whose runs are spread over several records appears there once per piece under the
    // same name, so names are collected without duplicates and each stream is gathered once. An
    // empty result means a file without $DATA, as a folder usually is; no result means a malformed
    // record.
    std::vector<std::u16string> names;
    bool unnamed = false;
    auto visit = [&](std::span<const std::byte> record) {
        const std::optional<std::vector<AttributeView>> attributes = listAttributes(record);
        if (!attributes) return false;
        for (const AttributeView& a : *attributes) {
            if (a.type != attribute::kData) continue;
            std::optional<std::u16string> name = attributeName(a.bytes);
            if (!name) return false;
            if (name->empty()) {
                unnamed = true;
            } else if (std::find(names.begin(), names.end(), *name) == names.end()) {
                names.push_back(std::move(*name));
            }
        }
        return true;
    };
    if (!visit(file.baseRecord())) return std::nullopt;
    for (const auto& [number, record] : file.records) {
        // The base record has been visited before the loop, because its number need not be the
        // lowest and the map would otherwise put an extension record's names in front.
        if (number != file.base && !visit(record)) return std::nullopt;
    }
    if (unnamed) names.insert(names.begin(), std::u16string());
    return names;
}

void readTimes(std::span<const std::byte> standardInformation, FileFacts& facts) {
    FieldReader r(standardInformation);
    facts.created = r(standard_information::kCreated);
    facts.altered = r(standard_information::kAltered);
    facts.recordChanged = r(standard_information::kRecordChanged);
    facts.read = r(standard_information::kRead);
    facts.attributes = r(standard_information::kAttributes);
}

// Common to facts and content. The mere presence of a deleted sequence selects loadDeleted, so 0
// is a sequence like others and not a sign for a live file.
Result<Inspection> inspect(const DeviceState& s, std::int64_t number, const std::string& who,
                           std::optional<std::uint16_t> deletedSequence = std::nullopt) {
    Result<FileRecords> loaded =
        deletedSequence ? loadDeleted(s, number, *deletedSequence, who) : loadFile(s, number, who);
    if (!loaded) return loaded.error();
    Inspection out;
    // The records are moved into the result before views of them are taken, and the reference
    // below names them in their final place. Taking views first would tie them to the local they
    // are moved out of.
    out.records = std::move(loaded.value());
    const FileRecords& file = out.records;
    const std::optional<RecordHeader> header = readRecordHeader(file.baseRecord());
    FileFacts& facts = out.facts;
    facts.record = file.base;
    facts.sequence = readField(file.baseRecord(), record::kSequenceNumber).value_or(0);
    facts.directory = header && (header->flags & record::kFlagDirectory) != 0;

    for (const auto& [n, record] : file.records) {
        const std::optional<std::vector<AttributeView>> attributes = listAttributes(record);
        if (!attributes) return cannotRead(kCorrupt, who, "its file record is malformed");
        for (const AttributeView& a : *attributes) {
            // This pass is for values that lie in the records themselves. Streams, resident or
            // not, are gathered in the second half, where pieces from several records are put
            // together.
            if (a.nonResident) continue;
            const std::optional<std::span<const std::byte>> value = residentValue(a.bytes);
            if (!value) return cannotRead(kCorrupt, who, "an attribute's value is malformed");
            if (a.type == attribute::kStandardInformation && n == file.base) {
                readTimes(*value, facts);
            } else if (a.type == attribute::kFileName) {
                std::optional<FileNameFacts> name = fileNameFacts(*value);
                if (!name) return cannotRead(kCorrupt, who, "a file name is malformed");
                // Every name is kept, not just the first: a file has one for each hard link, and
                // often a short DOS name beside the long one.
                facts.names.push_back(std::move(*name));
            } else if (a.type == attribute::kReparsePoint) {
                out.reparse.assign(value->begin(), value->end());
                facts.reparseTag = readField(*value, reparse::kTag).value_or(0);
            }
        }
    }

    const std::optional<std::vector<std::u16string>> names = dataNames(file);
    if (!names) return cannotRead(kCorrupt, who, "its file record is malformed");
    const GatherAccess access = accessTo(s, file);
    for (const std::u16string& name : *names) {
        Result<std::optional<AttributeValue>> value =
            gatherAttribute(file.baseRecord(), file.base, attribute::kData, access, name);
        if (!value) return cannotRead(kCorrupt, who, value.error().message);
        // dataNames saw this stream in a loaded record, so finding nothing here means that the
        // records and the attribute list disagree. Reporting it beats dropping a stream silently.
        if (!value->has_value()) {
            return cannotRead(kCorrupt, who, "its attribute list does not name all its data");
        }
        // The facts must be taken before the next line moves the attribute away, since they count
        // its runs and measure its value.
        facts.streams.push_back(streamFacts(**value, toUtf8(name)));
        out.data.push_back(std::move(**value));
        out.streamNames.push_back(name);
    }
    return out;
}

// The algorithm a system-compressed file's reparse data names.
std::string wofAlgorithm(std::span<const std::byte> reparseValue) {
    // Serves the error text alone; wofChunkSize decides what is decoded. The position in the table
    // is the algorithm number, so 1 gives "LZX", and a number past the table, such as 7, gives
    // "unknown algorithm 7".
    FieldReader r(reparseValue);
    const std::uint32_t provider = r(reparse::kWofProvider);
    const std::uint32_t algorithm = r(reparse::kWofAlgorithm);
    if (!r.ok() || provider != reparse::kWofProviderFile) return "an unknown provider";
    static constexpr const char* kNames[] = {"XPRESS4K", "LZX", "XPRESS8K", "XPRESS16K"};
    if (algorithm < std::size(kNames)) return kNames[algorithm];
    return "unknown algorithm " + std::to_string(algorithm);
}

constexpr std::string_view kWofStream = "WofCompressedData";

// The size of the chunks a system-compressed file's data is cut into; 0 when its algorithm is
// not one of the XPRESS forms, which are the ones decoded.
std::uint64_t wofChunkSize(std::span<const std::byte> reparseValue) {
    FieldReader r(reparseValue);
    const std::uint32_t provider = r(reparse::kWofProvider);
    const std::uint32_t algorithm = r(reparse::kWofAlgorithm);
    if (!r.ok() || provider != reparse::kWofProviderFile) return 0;
    // These numbers match the table in wofAlgorithm: 0, 2 and 3 are the XPRESS forms with chunks
    // of 4, 8 and 16 KiB. LZX, number 1, falls to the default and is refused by openRecord.
    switch (algorithm) {
        case 0:
            return 4096;
        case 2:
            return 8192;
        case 3:
            return 16384;
        default:
            return 0;
    }
}

// Joins runs that continue each other on the disk (or are both sparse), so that a read takes
// one call per stretch of contiguous clusters.
RunList joinedRuns(const RunList& runs, const RunLimits& limits) {
    RunList joined;
    std::int64_t lcn = 0;
    std::int64_t length = 0;
    for (const Run& run : runs.runs()) {
        // The length test keeps the first run from being joined to the initial zeros. Sparse runs
        // are handled apart because their LCN is a marker, and adding a length to it could hit a
        // real cluster number. Runs 100+8, 108+4, sparse 2, sparse 6 and 300+1 become 100+12,
        // sparse 8 and 300+1, so the total length and the place of each cluster in the file stay
        // the same.
        const bool continues = length > 0 && ((lcn == kSparseLcn && run.lcn == kSparseLcn) ||
                                              (lcn != kSparseLcn && run.lcn == lcn + length));
        if (continues) {
            length += run.length;
            continue;
        }
        if (length > 0) joined.appendRun(lcn, length, limits);
        lcn = run.lcn;
        length = run.length;
    }
    // The loop writes a stretch when the next one begins, so the last stretch is still pending
    // here.
    if (length > 0) joined.appendRun(lcn, length, limits);
    return joined;
}

// Whether [lcn, lcn + length) meets any of `runs`' clusters.
bool overlaps(const RunList& runs, std::int64_t lcn, std::int64_t length) {
    // Both ranges exclude their end, so neighbours do not count as meeting: clusters 100 to 107
    // and a run that starts at 108 give false.
    return std::any_of(runs.runs().begin(), runs.runs().end(), [&](const Run& r) {
        return r.lcn != kSparseLcn && r.lcn < lcn + length && lcn < r.lcn + r.length;
    });
}

// Why the data of `stream` cannot be read as it lies, or nothing when it can.
std::optional<Error> refusal(const DeviceState& s, const Inspection& in, std::size_t index,
                             const std::string& who) {
    const FileFacts& facts = in.facts;
    const StreamFacts& stream = facts.streams[index];
    const AttributeValue& value = in.data[index];
    // The file's own attribute counts as well as the stream's flag, so a named stream of an
    // encrypted file is refused too. The test stands before the resident shortcut because a
    // resident value can be encrypted just the same.
    if (stream.encrypted || (facts.attributes & file_attribute::kEncrypted) != 0) {
        return cannotRead(kUnsupported, who,
                          "it is encrypted (EFS), and its data cannot be read without its "
                          "owner's key");
    }
    const bool unnamed = stream.name.empty();
    const std::uint32_t tag = facts.reparseTag;
    if (unnamed && tag == reparse::kTagDedup) {
        return cannotRead(kUnsupported, who,
                          "its data is kept in the volume's deduplication store, which this "
                          "program does not read");
    }
    // A reparse tag alone is no reason to refuse, since many such files keep their data on the
    // volume. What counts is a size above zero with no cluster behind it: read as it lies, such a
    // stream would give plain zeros that look like real content.
    if (unnamed && tag != 0 && !stream.resident && stream.extents == 0 && stream.dataSize > 0) {
        const bool cloud = (tag & reparse::kTagCloudMask) == reparse::kTagCloud;
        return cannotRead(kUnsupported, who,
                          cloud ? "it is a cloud placeholder: its data is kept online, not on "
                                  "this volume"
                                : "its data is kept elsewhere (reparse point " + hex32(tag) +
                                      "): the volume holds no clusters of it");
    }
    // A resident value came with the file record, so nothing below about clusters concerns it, and
    // it can be read from a bare $MFT too.
    if (stream.resident) return std::nullopt;
    if (s.kind != NtfsSourceKind::Volume) {
        return Error{kUnsupported, "a $MFT file holds only the file records; the data of " + who +
                                       " lies in the volume's clusters"};
    }
    // The runs must cover the data: three clusters of 4096 bytes map 12288 bytes, so a data size
    // of 12289 is damage. The readers depend on what is settled here, namely that initialized
    // size, data size and mapped bytes are in ascending order. The negative sizes are ruled out
    // before the cast, which would turn them into huge values.
    const std::uint64_t mapped =
        static_cast<std::uint64_t>(value.runs.endVcn()) * static_cast<std::uint64_t>(s.clusterSize);
    if (value.dataSize < 0 || value.initializedSize < 0 || value.initializedSize > value.dataSize ||
        static_cast<std::uint64_t>(value.dataSize) > mapped) {
        return cannotRead(kCorrupt, who, "it is damaged: its data sizes do not fit its runs");
    }
    // Files of the system itself are left out because they lawfully lie there: $Boot starts at
    // cluster 0, and the $MFT's data is the $MFT's clusters.
    if (facts.record >= kFirstUserRecord) {
        for (const Run& run : value.runs.runs()) {
            if (run.lcn == kSparseLcn) continue;
            if (run.lcn == 0) {
                return cannotRead(kCorrupt, who,
                                  "it is damaged: its data reaches into the boot sector");
            }
            if (overlaps(s.reader->runs(), run.lcn, run.length)) {
                return cannotRead(kCorrupt, who,
                                  "it is damaged: its data reaches into $MFT's own clusters");
            }
        }
    }
    if (stream.compressed) {
        if (s.clusterSize > kMaxCompressedCluster) {
            return cannotRead(kUnsupported, who,
                              "it is compressed on a volume with clusters of " +
                                  std::to_string(s.clusterSize) +
                                  " bytes, where Windows never compresses");
        }
        // The exponent comes from the disk and is cut to 32 for the shift, as shifting a 64-bit
        // value by 64 or more is undefined. The largest result is then 4096 << 32, which still
        // fits and fails the next test. openRecord shifts by the same exponent without a bound of
        // its own, so it must run after this.
        const std::uint64_t unit = std::uint64_t{s.clusterSize}
                                   << std::min<int>(value.compressionUnit, 32);
        if (value.compressionUnit == 0 || unit > kMaxUnitBytes) {
            return cannotRead(kCorrupt, who, "it is damaged: its compression unit is invalid");
        }
        if ((value.flags & attribute::kFlagCompressionMask) != attribute::kFlagCompressed) {
            return cannotRead(kUnsupported, who, "it is compressed by a method other than LZNT1");
        }
    }
    return std::nullopt;
}

// Whether any cluster of `runs` is marked in use in the volume's $Bitmap (record 6). A deleted
// file's clusters were freed with it: one that is in use now belongs to another file.
Result<bool> clustersTaken(const NtfsDevice& device, const RunList& runs) {
    // Opens $Bitmap by the path for live files, which does not come back to this function, so
    // there is no recursion.
    Result<std::unique_ptr<FileContent>> bitmap =
        FileContent::open(device, kBitmapRecord, {}, "the volume's cluster bitmap $Bitmap");
    if (!bitmap) return bitmap.error();
    std::vector<std::byte> bytes;
    constexpr std::uint64_t kPieceBytes = 64 * 1024;
    for (const Run& run : runs.runs()) {
        // An empty run has to be skipped, because the last byte is worked out from end - 1.
        if (run.lcn == kSparseLcn || run.length <= 0) continue;
        const auto first = static_cast<std::uint64_t>(run.lcn);
        const std::uint64_t end = first + static_cast<std::uint64_t>(run.length);  // exclusive
        for (std::uint64_t from = first; from < end;) {
            // $Bitmap has one bit for each cluster, lowest bit first. A run of 20 clusters at 1000
            // ends before 1020 and needs bytes 125 to 127. Those cover clusters 1000 to 1023, and
            // the loop below skips 1020 to 1023, which are not part of the run.
            const std::uint64_t byteAt = from / 8;
            const std::uint64_t lastByte = (end - 1) / 8;
            const std::uint64_t count = std::min(lastByte - byteAt + 1, kPieceBytes);
            bytes.resize(static_cast<std::size_t>(count));
            Result<std::size_t> got = (*bitmap)->read(byteAt, bytes);
            if (!got) return got.error();
            // A cluster past the end of $Bitmap is not on the volume: taken, as far as we know.
            if (*got < count) return true;
            for (std::uint64_t i = 0; i < count * 8; ++i) {
                const std::uint64_t cluster = byteAt * 8 + i;
                if (cluster < from || cluster >= end) continue;
                const auto bit = static_cast<unsigned>(bytes[static_cast<std::size_t>(i / 8)]);
                if ((bit >> (i % 8)) & 1u) return true;
            }
            // Goes on at a byte boundary. A full piece of 65536 bytes covers 524288 clusters, so
            // longer runs take several rounds; after the last one this lies at or past the end and
            // the loop stops.
            from = (byteAt + count) * 8;
        }
    }
    return false;
}

}  // namespace

// How the stream's data is read: a resident value, through the runs, or unit by unit.
struct FileContent::Impl {
    enum class Form { Resident, Runs, Compressed, Wof };

    // Borrowed from the device and used by each read that goes to the volume.
    const DeviceState* state = nullptr;
    FileFacts file;
    StreamFacts stream;
    std::string who;
    Form form = Form::Resident;
    std::vector<std::byte> resident;
    RunList runs;  // contiguous runs joined
    std::uint64_t size = 0;
    // Set for data read through runs or by compression units. Resident values and
    // system-compressed files are read without it.
    std::uint64_t initialized = 0;

    // Compressed data: the last unit decoded, and the bytes of the unit being decoded.
    std::uint64_t unitBytes = 0;
    // Clusters and bytes of one compression unit, both derived from the same exponent: 4 with
    // 4096-byte clusters gives 16 clusters and 65536 bytes.
    std::int64_t unitClusters = 0;
    std::vector<std::byte> unit;
    std::vector<std::byte> packed;
    // The index of what the unit buffer holds, -1 for nothing. It counts compression units in one
    // form and system-compression chunks in the other; an object has one form for its whole life,
    // so the two do not mix. It makes small sequential reads decode a unit once instead of once
    // per call.
    std::int64_t decodedUnit = -1;

    // A system-compressed file: its data in chunks of chunkBytes in the stream packedStream,
    // after a table of where each chunk but the first starts.
    std::uint64_t chunkBytes = 0;
    std::unique_ptr<FileContent> packedStream;

    // Rounds up, so a partial last chunk counts: 10000 bytes in chunks of 4096 give 3.
    std::uint64_t chunkCount() const { return (size + chunkBytes - 1) / chunkBytes; }
    // Offsets take 4 bytes until the file's uncompressed size no longer fits 32 bits, then 8. The
    // width depends on the size of the whole file, not on the packed stream.
    std::uint64_t entryBytes() const { return size > 0xFFFFFFFFull ? 8 : 4; }
    std::uint64_t tableBytes() const {
        // Without the test for an empty file, 0 - 1 would wrap round to a huge table. For 3 chunks
        // with 4-byte entries the table takes 8 bytes.
        return chunkCount() == 0 ? 0 : (chunkCount() - 1) * entryBytes();
    }
    std::optional<Error> checkWofTable() const;
    Result<std::uint64_t> chunkStart(std::uint64_t index);
    Result<std::size_t> readWof(std::uint64_t offset, std::span<std::byte> out);
    Status readChunk(std::uint64_t index, std::uint64_t from, std::span<std::byte> out);

    Result<std::size_t> readRuns(std::uint64_t offset, std::span<std::byte> out);
    Result<std::size_t> readCompressed(std::uint64_t offset, std::span<std::byte> out);
    Status readUnit(std::int64_t index, std::uint64_t from, std::span<std::byte> out);
};

Result<FileFacts> readFileFacts(const NtfsDevice& device, std::int64_t record,
                                std::string_view displayName) {
    const std::string who = nameOf(displayName, record);
    // Loading copies whole records and lists into vectors; running out of memory there becomes an
    // ordinary error with the file's name, so callers have one way to handle failure.
    try {
        Result<Inspection> in = inspect(device.state(), record, who);
        if (!in) return in.error();
        return std::move(in->facts);
    } catch (const std::bad_alloc&) {
        return cannotRead(ENOMEM, who, "not enough memory");
    }
}

Result<FileFacts> readDeletedFileFacts(const NtfsDevice& device, std::int64_t record,
                                       std::uint16_t sequence, std::string_view displayName) {
    const std::string who = nameOf(displayName, record);
    try {
        // Passing the sequence on is what makes inspect take the path for deleted files.
        Result<Inspection> in = inspect(device.state(), record, who, sequence);
        if (!in) return in.error();
        return std::move(in->facts);
    } catch (const std::bad_alloc&) {
        return cannotRead(ENOMEM, who, "not enough memory");
    }
}

Result<std::unique_ptr<FileContent>> FileContent::open(const NtfsDevice& device,
                                                       std::int64_t record, std::string_view stream,
                                                       std::string_view displayName) {
    return openRecord(device, record, stream, displayName, std::nullopt);
}

Result<std::unique_ptr<FileContent>> FileContent::openDeleted(const NtfsDevice& device,
                                                              std::int64_t record,
                                                              std::uint16_t sequence,
                                                              std::string_view stream,
                                                              std::string_view displayName) {
    return openRecord(device, record, stream, displayName, sequence);
}

Result<std::unique_ptr<FileContent>> FileContent::openRecord(
    const NtfsDevice& device, std::int64_t record, std::string_view stream,
    std::string_view displayName, std::optional<std::uint16_t> deletedSequence) {
    const DeviceState& s = device.state();
    const std::string who = nameOf(displayName, record);
    Result<Inspection> in = inspect(s, record, who, deletedSequence);
    if (!in) return in.error();
    const FileFacts& facts = in->facts;
    // Compares the UTF-8 names exactly, so case matters. An empty name finds the unnamed stream.
    auto found = std::find_if(facts.streams.begin(), facts.streams.end(),
                              [&](const StreamFacts& f) { return f.name == stream; });
    if (found == facts.streams.end()) {
        if (!stream.empty()) {
            return cannotRead(kNotFound, who,
                              "it has no stream named \"" + std::string(stream) + "\"");
        }
        return cannotRead(kNotFound, who,
                          facts.directory ? "it is a folder" : "it has no data stream");
    }
    const auto index = static_cast<std::size_t>(found - facts.streams.begin());

    auto impl = std::make_unique<Impl>();
    impl->state = &s;
    impl->who = who;
    impl->file = facts;
    impl->stream = *found;
    // Stands before the next test so that a deleted file of this kind gets its own reason, and it
    // applies to whichever stream was asked for.
    if (deletedSequence && facts.reparseTag == reparse::kTagWof) {
        return cannotRead(kUnsupported, who,
                          "it was compressed by Windows' system compression, and the stream "
                          "that held its data is not read from a deleted file");
    }
    if (stream.empty() && facts.reparseTag == reparse::kTagWof) {
        // The unnamed $DATA of a system-compressed file is sparse: reading it would give zeros.
        // Its data lies compressed in the stream WofCompressedData.
        const std::uint64_t chunk = wofChunkSize(in->reparse);
        if (chunk == 0) {
            return cannotRead(kUnsupported, who,
                              "it is compressed by Windows' system compression (" +
                                  wofAlgorithm(in->reparse) +
                                  "), which this program does not decode");
        }
        // Opens the packed data as a stream like others, so refusal checks its clusters and its
        // reads handle runs and initialized size. The recursion ends after one level, because the
        // name passed is not empty and the branch is taken for the unnamed stream alone.
        Result<std::unique_ptr<FileContent>> packed = open(device, record, kWofStream, displayName);
        if (!packed) return packed.error();
        impl->form = Impl::Form::Wof;
        // The size callers see is that of the sparse unnamed stream, which is the uncompressed
        // size; the packed stream has a size of its own that chunkStart uses.
        impl->size = static_cast<std::uint64_t>(found->dataSize);
        impl->chunkBytes = chunk;
        impl->packedStream = std::move(packed.value());
        // Has to pass before the first read, as chunkStart subtracts the table's size from the
        // stream's.
        if (std::optional<Error> why = impl->checkWofTable()) return *why;
        return std::unique_ptr<FileContent>(new FileContent(std::move(impl)));
    }
    if (std::optional<Error> why = refusal(s, *in, index, who)) return *why;

    AttributeValue& value = in->data[index];
    // Follows refusal, so the runs have been checked against the sizes by now. Resident data needs
    // no such question, since loadDeleted has established that the record itself was not taken
    // over.
    if (deletedSequence && !value.resident) {
        // Its runs still say where its data lay; only clusters that no file holds now can still
        // be the data (and even those may have held another file's since).
        Result<bool> taken = clustersTaken(device, value.runs);
        if (!taken) {
            return cannotRead(
                taken.error().code, who,
                "whether its clusters are free cannot be told: " + taken.error().message);
        }
        if (*taken) {
            return cannotRead(kNotFound, who,
                              "its clusters have been taken over by another file since it was "
                              "deleted");
        }
    }
    if (value.resident) {
        impl->form = Impl::Form::Resident;
        impl->resident = std::move(value.value);
        impl->size = impl->resident.size();
    } else {
        impl->size = static_cast<std::uint64_t>(value.dataSize);
        impl->initialized = static_cast<std::uint64_t>(value.initializedSize);
        if (impl->stream.compressed) {
            impl->form = Impl::Form::Compressed;
            impl->runs = std::move(value.runs);
            impl->unitClusters = std::int64_t{1} << value.compressionUnit;
            // Both shifts rely on refusal having limited the exponent for compressed streams.
            impl->unitBytes = std::uint64_t{s.clusterSize} << value.compressionUnit;
        } else {
            impl->form = Impl::Form::Runs;
            impl->runs = joinedRuns(value.runs, limitsOf(s));
        }
    }
    return std::unique_ptr<FileContent>(new FileContent(std::move(impl)));
}

FileContent::FileContent(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because the unique_ptr has to be able to delete
// it.
FileContent::~FileContent() = default;

const FileFacts& FileContent::file() const {
    return m_impl->file;
}
const StreamFacts& FileContent::stream() const {
    return m_impl->stream;
}
std::uint64_t FileContent::size() const {
    return m_impl->size;
}

Result<std::size_t> FileContent::read(std::uint64_t offset, std::span<std::byte> out) {
    Impl& m = *m_impl;
    // Reading at or past the end is not an error and gives 0 bytes. Near the end the buffer is
    // cut: with a size of 10000, a read of 4096 bytes at 9000 gives 1000. The readers called below
    // count on this, as they fill the whole span they get and do not test it against the size.
    if (offset >= m.size) return std::size_t{0};
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m.size - offset)));
    switch (m.form) {
        case Impl::Form::Resident:
            std::memcpy(out.data(), m.resident.data() + offset, out.size());
            return out.size();
        case Impl::Form::Runs:
            return m.readRuns(offset, out);
        case Impl::Form::Compressed:
            return m.readCompressed(offset, out);
        case Impl::Form::Wof:
            return m.readWof(offset, out);
    }
    return std::size_t{0};
}

Result<std::size_t> FileContent::Impl::readRuns(std::uint64_t offset, std::span<std::byte> out) {
    // Past the initialized size the data reads as zeros, whatever the clusters hold.
    const std::uint64_t stored =
        offset >= initialized ? 0 : std::min<std::uint64_t>(out.size(), initialized - offset);
    if (stored > 0) {
        if (Status st = readThroughRuns(state->reader->source(), runs, state->clusterSize, offset,
                                        out.first(static_cast<std::size_t>(stored)));
            !st) {
            return cannotRead(st.error().code, who, st.error().message);
        }
    }
    std::memset(out.data() + stored, 0, out.size() - static_cast<std::size_t>(stored));
    return out.size();
}

Result<std::size_t> FileContent::Impl::readCompressed(std::uint64_t offset,
                                                      std::span<std::byte> out) {
    std::size_t done = 0;
    // Splits the request at unit borders. With units of 65536, 70000 bytes from offset 70000
    // become 61072 bytes of unit 1, starting 4464 bytes into it, and 8928 bytes of unit 2.
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const auto index = static_cast<std::int64_t>(at / unitBytes);
        const std::uint64_t from = at % unitBytes;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, unitBytes - from));
        if (Status st = readUnit(index, from, out.subspan(done, take)); !st) return st.error();
        done += take;
    }
    // Past the initialized size the data reads as zeros.
    if (offset + out.size() > initialized) {
        // Done after the units are read, over whatever they gave. With an initialized size of
        // 100000 and a read at 70000, the first 30000 bytes stay and the rest is cleared.
        const std::uint64_t keep = initialized > offset ? initialized - offset : 0;
        std::memset(out.data() + keep, 0, out.size() - static_cast<std::size_t>(keep));
    }
    return out.size();
}

// Fills `out` with the bytes from `from` of compression unit `index`.
Status FileContent::Impl::readUnit(std::int64_t index, std::uint64_t from,
                                   std::span<std::byte> out) {
    const std::uint32_t cluster = state->clusterSize;
    const std::int64_t first = index * unitClusters;
    // Unit 2 of 16 clusters covers VCNs 32 to 47. The last unit may end sooner, where the runs
    // end.
    const std::int64_t end = std::min(first + unitClusters, runs.endVcn());
    // The clusters that hold the unit's bytes come first; the rest of the unit is sparse.
    std::int64_t stored = 0;
    bool sparseSeen = false;
    for (std::int64_t vcn = first; vcn < end;) {
        const Run* run = runs.find(vcn);
        // A run may begin before the unit or reach past it, so just the part inside counts. For a
        // run over VCNs 28 to 37 and a unit from 32 to 47 that is 6 clusters.
        const std::int64_t length = std::min(run->vcn + run->length, end) - vcn;
        if (run->lcn == kSparseLcn) {
            sparseSeen = true;
        } else if (sparseSeen) {
            return cannotRead(kCorrupt, who,
                              "compression unit " + std::to_string(index) +
                                  " is damaged: it holds clusters after sparse ones");
        } else {
            stored += length;
        }
        vcn += length;
    }
    // A unit without clusters is a hole in the file and reads as zeros; there is nothing to
    // decode. The cached unit is left as it is.
    if (stored == 0) {
        std::memset(out.data(), 0, out.size());
        return {};
    }
    const std::uint64_t unitStart = static_cast<std::uint64_t>(first) * cluster;
    if (stored == unitClusters) {
        // Stored whole: the unit lies uncompressed, and is read straight into the caller's buffer.
        if (Status st =
                readThroughRuns(state->reader->source(), runs, cluster, unitStart + from, out);
            !st) {
            return cannotRead(st.error().code, who, st.error().message);
        }
        return {};
    }
    if (decodedUnit != index) {
        // Cleared before the buffers are touched and set again after success, so a failed read or
        // decode cannot leave half-filled bytes that a later call would take for a decoded unit.
        decodedUnit = -1;
        packed.resize(static_cast<std::size_t>(stored) * cluster);
        unit.resize(static_cast<std::size_t>(unitBytes));
        // Only the chunks that hold the file's data are decoded, as Windows decodes them: in
        // the last unit, the clusters' bytes after them are slack.
        const std::size_t needed =
            static_cast<std::size_t>(std::min<std::uint64_t>(unitBytes, size - unitStart));
        if (Status st = readThroughRuns(state->reader->source(), runs, cluster, unitStart, packed);
            !st) {
            return cannotRead(st.error().code, who, st.error().message);
        }
        Result<std::size_t> decoded = decodeLznt1Unit(packed, unit, needed);
        if (!decoded) {
            return cannotRead(kCorrupt, who,
                              "compression unit " + std::to_string(index) +
                                  " does not decode: " + decoded.error().message);
        }
        // The buffer is reused, so the bytes past what was decoded could still be those of the
        // unit before; they have to read as zeros.
        std::memset(unit.data() + *decoded, 0, unit.size() - *decoded);
        decodedUnit = index;
    }
    std::memcpy(out.data(), unit.data() + from, out.size());
    return {};
}

std::optional<Error> FileContent::Impl::checkWofTable() const {
    if (tableBytes() > packedStream->size()) {
        return cannotRead(kCorrupt, who,
                          "it is damaged: its compressed data is shorter than its chunk table");
    }
    return std::nullopt;
}

// Where chunk `index` starts in the packed stream; chunkCount() gives where the last ends.
Result<std::uint64_t> FileContent::Impl::chunkStart(std::uint64_t index) {
    // The table leaves out the first chunk, whose place is known: right after the table. For 10000
    // bytes in chunks of 4096 the table has two 4-byte entries, so chunk 0 starts at byte 8 and
    // the start of chunk 2 is read from byte 4.
    if (index == 0) return tableBytes();
    if (index == chunkCount()) return packedStream->size();
    // Eight zeroed bytes take entries of either width. A 4-byte entry fills the low half, so the
    // copy into a 64-bit number below gives the right value on a little-endian machine.
    std::byte entry[8] = {};
    const std::uint64_t at = (index - 1) * entryBytes();
    Result<std::size_t> got =
        packedStream->read(at, std::span(entry, static_cast<std::size_t>(entryBytes())));
    if (!got) return got.error();
    std::uint64_t offset = 0;
    std::memcpy(&offset, entry, sizeof offset);
    // Entries count from the end of the table, so the bound is what remains after it.
    // checkWofTable has made sure that the subtraction does not wrap.
    if (offset > packedStream->size() - tableBytes()) {
        return cannotRead(kCorrupt, who, "it is damaged: its chunk table points past its data");
    }
    return tableBytes() + offset;
}

Result<std::size_t> FileContent::Impl::readWof(std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Works as readCompressed does, by chunks instead of units. read has cut the request to
        // the file's size, so the index stays below chunkCount() and the subtraction in readChunk
        // does not wrap.
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / chunkBytes;
        const std::uint64_t from = at % chunkBytes;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, chunkBytes - from));
        if (Status st = readChunk(index, from, out.subspan(done, take)); !st) return st.error();
        done += take;
    }
    return out.size();
}

Status FileContent::Impl::readChunk(std::uint64_t index, std::uint64_t from,
                                    std::span<std::byte> out) {
    // The last chunk can be shorter: for 10000 bytes in chunks of 4096, chunk 2 holds 10000 - 8192
    // = 1808 bytes.
    const std::uint64_t length = std::min(chunkBytes, size - index * chunkBytes);
    Result<std::uint64_t> start = chunkStart(index);
    if (!start) return start.error();
    Result<std::uint64_t> end = chunkStart(index + 1);
    if (!end) return end.error();
    // The order of the two tests matters, since the difference would wrap if the end lay before
    // the start. A packed chunk larger than its plain data cannot be right, because such a chunk
    // is stored plain.
    if (*end <= *start || *end - *start > length) {
        return cannotRead(kCorrupt, who,
                          "it is damaged: chunk " + std::to_string(index) +
                              " of its compressed data has an impossible size");
    }
    // Equal sizes are the only sign of a plain chunk; there is no flag. The wanted bytes go
    // straight to the caller, and the cached chunk stays valid.
    if (*end - *start == length) {
        // A chunk that did not compress is stored as it is.
        Result<std::size_t> got = packedStream->read(*start + from, out);
        if (!got) return got.error();
        return {};
    }
    // The same caching as in readUnit: the index is cleared first and set after the decode
    // succeeds. The buffer gets the chunk's exact plain length, so the decoder is told through the
    // span how much to produce, also for a short last chunk.
    if (decodedUnit != static_cast<std::int64_t>(index)) {
        decodedUnit = -1;
        packed.resize(static_cast<std::size_t>(*end - *start));
        unit.resize(static_cast<std::size_t>(length));
        Result<std::size_t> got = packedStream->read(*start, packed);
        if (!got) return got.error();
        if (Status st = decodeXpressChunk(packed, unit); !st) {
            return cannotRead(
                kCorrupt, who,
                "chunk " + std::to_string(index) + " of its compressed data does not decode");
        }
        decodedUnit = static_cast<std::int64_t>(index);
    }
    std::memcpy(out.data(), unit.data() + from, out.size());
    return {};
}

}  // namespace bf::platform
