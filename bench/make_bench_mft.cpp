// Writes a bare $MFT of ENTRIES file records, the synthetic tree of synthetic_tree.h as NTFS
// lays it out: records of 1024 bytes with their update sequence applied, the volume's own files
// in records 0 to 11 (the root folder in record 5), records 12 to 15 unused, then one record
// per entry with $STANDARD_INFORMATION, a Win32 $FILE_NAME naming its parent folder, and for a
// file a non-resident $DATA of its size. The program reads such a file like any $MFT, so a
// volume of any size can be measured without formatting and filling one.
//
//   make_bench_mft ENTRIES FILE

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ntfs_structures.h"
#include "platform/text.h"
#include "synthetic_tree.h"

namespace {

using namespace bf::platform;
using namespace bf::platform::ntfs;

constexpr std::size_t kRecordSize = 1024;
constexpr std::uint32_t kClusterSize = 4096;
// The sequence array lies between the record header and the first attribute. With 512-byte strides
// it has 3 two-byte entries, the number itself and one saved value per stride, so it fills 0x30 to
// 0x35, and the first attribute starts at 0x38, the next multiple of 8.
constexpr std::size_t kUpdateSequenceOffset = 0x30;
constexpr std::uint16_t kUpdateSequenceCount = kRecordSize / record::kFixupStride + 1;
constexpr std::size_t kFirstAttribute = 0x38;
constexpr std::uint16_t kUpdateSequenceNumber = 1;

using Record = std::array<std::byte, kRecordSize>;

// T is deduced from both the field and the value, so a value of another width does not compile;
// hence the casts at the calls. The bytes are copied in host order, which gives the on-disk layout
// on a little-endian machine.
template <typename T>
void put(std::byte* at, Field<T> field, T value) {
    std::memcpy(at + field.offset, &value, sizeof(T));
}
// For offsets that have no Field constant, or whose type the caller wants to state itself. Nothing
// ties T to the offset here, so the width has to be right at the call.
template <typename T>
void putAt(std::byte* at, std::size_t offset, T value) {
    std::memcpy(at + offset, &value, sizeof(T));
}

// Attribute lengths are kept multiples of 8 so that the next attribute starts aligned: 13 gives
// 16, and 16 stays 16.
std::size_t roundUp8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// Builds one record: the header, then attributes appended in type order, then the end marker.
class RecordWriter {
public:
    // The writer keeps a reference to the caller's buffer, which is reused from record to record.
    // Zeroing it first removes the previous record's attributes and leaves padding and unset
    // fields zero. Attributes are then added in ascending type, and finish() comes once, last.
    RecordWriter(Record& record, std::uint16_t sequence, bool folder) : m_record(record) {
        m_record.fill(std::byte{0});
        std::byte* r = m_record.data();
        put(r, record::kSignature, record::kSignatureFile);
        put(r, record::kUpdateSequenceOffset, static_cast<std::uint16_t>(kUpdateSequenceOffset));
        put(r, record::kUpdateSequenceCount, kUpdateSequenceCount);
        putAt<std::uint16_t>(r, 0x10, sequence);  // sequence number
        putAt<std::uint16_t>(r, 0x12, 1);         // hard link count
        put(r, record::kFirstAttributeOffset, static_cast<std::uint16_t>(kFirstAttribute));
        put(r, record::kFlags,
            static_cast<std::uint16_t>(record::kFlagInUse | (folder ? record::kFlagDirectory : 0)));
        put(r, record::kBytesAllocated, static_cast<std::uint32_t>(kRecordSize));
        m_end = kFirstAttribute;
    }

    void resident(std::uint32_t type, const std::vector<std::byte>& value, bool indexed) {
        // The attribute length includes the padding, while the value length stored below is the
        // exact size, so a reader can tell the two apart. An empty value still yields an
        // attribute, with a length of 0.
        const std::size_t length = roundUp8(attribute::kResidentSize + value.size());
        std::byte* a = begin(type, length);
        put(a, attribute::kValueLength, static_cast<std::uint32_t>(value.size()));
        put(a, attribute::kValueOffset, static_cast<std::uint16_t>(attribute::kResidentSize));
        putAt<std::uint8_t>(a, 0x16, indexed ? 1 : 0);
        std::memcpy(a + attribute::kResidentSize, value.data(), value.size());
    }

    // One run of `clusters` clusters at `lcn`.
    void nonResident(std::uint32_t type, std::int64_t size, std::int64_t clusters,
                     std::int64_t lcn) {
        std::vector<std::byte> pairs;
        // The run header byte holds the size of the offset in its high half and of the length in
        // its low half. 200 clusters at 1000000 give 32, C8 00, 40 42 0F, then the closing 00
        // (hex). The first run's offset is relative to 0, so the cluster number goes in unchanged.
        // An empty file gets no run, just the closing zero.
        if (clusters > 0) {
            const std::vector<std::byte> length = signedBytes(clusters);
            const std::vector<std::byte> offset = signedBytes(lcn);
            pairs.push_back(static_cast<std::byte>(offset.size() << 4 | length.size()));
            pairs.insert(pairs.end(), length.begin(), length.end());
            pairs.insert(pairs.end(), offset.begin(), offset.end());
        }
        pairs.push_back(std::byte{0});
        const std::size_t length = roundUp8(attribute::kNonResidentSize + pairs.size());
        std::byte* a = begin(type, length);
        putAt<std::uint8_t>(a, attribute::kNonResident.offset, 1);
        put(a, attribute::kLowestVcn, std::int64_t{0});
        // The highest VCN is inclusive: 200 clusters end at 199, and an empty file gets -1.
        put(a, attribute::kHighestVcn, clusters - 1);
        put(a, attribute::kMappingPairsOffset,
            static_cast<std::uint16_t>(attribute::kNonResidentSize));
        put(a, attribute::kAllocatedSize, clusters * std::int64_t{kClusterSize});
        put(a, attribute::kDataSize, size);
        putAt<std::int64_t>(a, 0x38, size);  // initialized size
        std::memcpy(a + attribute::kNonResidentSize, pairs.data(), pairs.size());
    }

    // Ends the attributes and applies the update sequence, as the record lies on disk.
    void finish() {
        std::byte* r = m_record.data();
        // This write needs no bounds check, since begin() leaves 8 bytes free after each
        // attribute. The bytes in use count those 8 as well.
        put(r + m_end, attribute::kType, attribute::kEnd);
        put(r, record::kBytesInUse, static_cast<std::uint32_t>(m_end + 8));
        putAt<std::uint16_t>(r, kUpdateSequenceOffset, kUpdateSequenceNumber);
        // Each stride's last two bytes move into the array and the sequence number takes their
        // place: bytes 510 and 1022 go to 0x32 and 0x34. This must follow all other writes,
        // because a later write there would overwrite the number that a reader compares.
        for (std::size_t stride = 1; stride < kUpdateSequenceCount; ++stride) {
            std::byte* last = r + stride * record::kFixupStride - 2;
            std::memcpy(r + kUpdateSequenceOffset + 2 * stride, last, 2);
            std::memcpy(last, &kUpdateSequenceNumber, 2);
        }
    }

private:
    // Reserves the space for an attribute and fills in the header fields common to both forms; the
    // callers add the rest at the returned address. Ids count up from 0 in each record.
    std::byte* begin(std::uint32_t type, std::size_t length) {
        if (m_end + length + 8 > kRecordSize) {
            std::fprintf(stderr, "make_bench_mft: attribute does not fit in a record\n");
            // Ending the process here leaves the output under its temporary name, so an existing
            // FILE is not replaced.
            std::exit(1);
        }
        std::byte* a = m_record.data() + m_end;
        put(a, attribute::kType, type);
        put(a, attribute::kLength, static_cast<std::uint32_t>(length));
        putAt<std::uint16_t>(a, 0x0E, m_nextId++);  // attribute id
        m_end += length;
        return a;
    }

    // The fewest little-endian bytes that hold `value` as a signed number.
    static std::vector<std::byte> signedBytes(std::int64_t value) {
        std::vector<std::byte> bytes;
        // Stopping needs both that the remaining bits are pure sign and that the last byte's top
        // bit agrees with that sign. 200 is C8, whose top bit would read as negative, so a 00
        // follows and it takes two bytes; 100 takes one. The loop runs at least once, so 0 gives
        // one byte.
        do {
            bytes.push_back(static_cast<std::byte>(value & 0xFF));
            value >>= 8;
        } while (!((value == 0 && (bytes.back() & std::byte{0x80}) == std::byte{0}) ||
                   (value == -1 && (bytes.back() & std::byte{0x80}) != std::byte{0})));
        return bytes;
    }

    Record& m_record;
    std::size_t m_end = 0;
    std::uint16_t m_nextId = 0;
};

std::vector<std::byte> standardInformation(std::uint64_t created, std::uint32_t attributes) {
    // Times are in units of 100 ns, so the file counts as altered one hour after its creation and
    // read two hours after it.
    std::vector<std::byte> value(0x48, std::byte{0});
    putAt(value.data(), standard_information::kCreated.offset, created);
    putAt(value.data(), standard_information::kAltered.offset, created + 36'000'000'000ull);
    putAt(value.data(), 0x10, created + 36'000'000'000ull);  // record changed
    putAt(value.data(), standard_information::kRead.offset, created + 72'000'000'000ull);
    putAt(value.data(), standard_information::kAttributes.offset, attributes);
    return value;
}

// The name length is stored in one byte and counts UTF-16 units, so a name may have at most 255 of
// them.
std::vector<std::byte> fileName(std::uint64_t parentReference, const std::u16string& name,
                                std::uint64_t created, std::int64_t size, bool folder) {
    std::vector<std::byte> value(file_name::kNameOffset + 2 * name.size(), std::byte{0});
    std::byte* v = value.data();
    putAt(v, file_name::kParent.offset, parentReference);
    // Four consecutive 8-byte times, at 0x08, 0x10, 0x18 and 0x20, all set to the creation time;
    // the later times are in $STANDARD_INFORMATION.
    for (std::size_t time = 0x08; time <= 0x20; time += 8) putAt(v, time, created);
    // Rounds up to whole clusters: 5000 bytes give 2 clusters, 8192 bytes, and 0 stays 0.
    const std::uint64_t allocated =
        (static_cast<std::uint64_t>(size) + kClusterSize - 1) / kClusterSize * kClusterSize;
    putAt(v, file_name::kAllocatedSize.offset, allocated);
    putAt(v, file_name::kDataSize.offset, static_cast<std::uint64_t>(size));
    putAt<std::uint32_t>(v, file_name::kFlags.offset,
                         folder ? file_name::kFlagDirectory : std::uint32_t{0x20});
    putAt(v, file_name::kNameLength.offset, static_cast<std::uint8_t>(name.size()));
    putAt<std::uint8_t>(v, file_name::kNameSpace.offset, 1);  // Win32 name
    std::memcpy(v + file_name::kNameOffset, name.data(), 2 * name.size());
    return value;
}

// The record number takes the low 48 bits and the sequence number the high 16. The root, record 5
// with sequence 5, becomes 0x0005000000000005.
std::uint64_t reference(std::int64_t record, std::uint16_t sequence) {
    return static_cast<std::uint64_t>(record) | std::uint64_t{sequence} << 48;
}

constexpr std::uint64_t kVolumeCreated = 130'000'000'000'000'000ull;
constexpr std::int64_t kRoot = kRootRecord;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_mft ENTRIES FILE\n");
        return 2;
    }
    const long long entries = std::atoll(argv[1]);
    // Text that is not a number reads as 0 and is refused here too.
    if (entries < 1 || entries > 100'000'000) {
        std::fprintf(stderr, "make_bench_mft: ENTRIES must be from 1 to 100000000\n");
        return 2;
    }
    // The data goes to a temporary name and is renamed at the end, so a run that fails midway
    // leaves an existing FILE as it was.
    const std::string path = std::string(argv[2]) + ".partial";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "make_bench_mft: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<char> buffer(8 << 20);
    // The buffer has to be set before the first write and must outlive the stream, which is closed
    // further down in this function.
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const std::int64_t records = kFirstUserRecord + entries;
    Record record;
    bool ok = true;
    // Once a write fails, ok stays false and further calls write nothing.
    const auto write = [&] { ok = ok && std::fwrite(record.data(), kRecordSize, 1, out) == 1; };

    // The volume's own files. $MFT's data covers every record, from cluster 786432 on.
    const char16_t* const systemNames[] = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                           u"$AttrDef", u".",        u"$Bitmap",  u"$Boot",
                                           u"$BadClus", u"$Secure",  u"$UpCase",  u"$Extend"};
    for (std::int64_t n = 0; n < kFirstUserRecord; ++n) {
        // Unused records are still written, as zeros without a signature, because a record's place
        // in the file is its number times 1024.
        if (n >= 12) {
            record.fill(std::byte{0});
            write();
            continue;
        }
        const bool folder = n == kRoot || n == kExtendRecord;
        // The root's sequence is therefore 5, which references to it must repeat; record 0 gets 1
        // instead of 0.
        const auto sequence = static_cast<std::uint16_t>(n == 0 ? 1 : n);
        RecordWriter w(record, sequence, folder);
        const std::uint32_t attributes = 0x06;  // hidden, system
        w.resident(attribute::kStandardInformation, standardInformation(kVolumeCreated, attributes),
                   false);
        // The size includes the system records: 1000 entries make 1016 records, 1040384 bytes or
        // 254 clusters.
        const std::int64_t size = n == 0 ? records * std::int64_t{kRecordSize} : 0;
        w.resident(attribute::kFileName,
                   fileName(reference(kRoot, kRoot), systemNames[n], kVolumeCreated, size, folder),
                   true);
        if (n == 0) {
            w.nonResident(attribute::kData, size, (size + kClusterSize - 1) / kClusterSize, 786432);
        } else if (!folder) {
            w.resident(attribute::kData, {}, false);
        }
        w.finish();
        write();
    }

    bench::SyntheticTree tree;
    // Files get adjoining runs in the order they are written, so no two of them share a cluster.
    // Empty files do not advance the position.
    std::int64_t nextLcn = 1'000'000;
    for (long long i = 0; i < entries && ok; ++i) {
        const bench::SyntheticEntry e = tree.next();
        RecordWriter w(record, 1, e.folder);
        const std::int64_t size = e.folder ? 0 : e.size;
        w.resident(attribute::kStandardInformation,
                   standardInformation(e.created, e.folder ? 0 : 0x20), false);
        w.resident(attribute::kFileName,
                   fileName(reference(e.parent, e.parent == kRoot ? kRoot : 1), toUtf16(e.name),
                            e.created, size, e.folder),
                   true);
        if (!e.folder) {
            const std::int64_t clusters = (size + kClusterSize - 1) / kClusterSize;
            w.nonResident(attribute::kData, size, clusters, nextLcn);
            nextLcn += clusters;
        }
        w.finish();
        write();
    }
    // Closing flushes the buffer, so a full disk may show only here. The result has to be known
    // before the rename below, which is skipped if anything failed.
    if (std::fclose(out) != 0) ok = false;
    if (!ok || std::rename(path.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "make_bench_mft: cannot write %s: %s\n", argv[2],
                     std::strerror(errno));
        std::remove(path.c_str());
        return 1;
    }
    std::printf("%s: %lld records (%lld entries)\n", argv[2], static_cast<long long>(records),
                entries);
    return 0;
}
