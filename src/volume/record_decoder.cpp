// Turning file records into the facts of a file-table entry: which base record a record
// belongs to, the name and parent, the times, the attribute flags, the sizes.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"
#include "volume/ntfs_volume.h"

namespace bf {

namespace ntfs = platform::ntfs;
namespace attribute = ntfs::attribute;
namespace file_name = ntfs::file_name;
namespace list_entry = ntfs::list_entry;
namespace record = ntfs::record;
namespace standard_information = ntfs::standard_information;
using platform::AttributeWalk;
using platform::FieldReader;
using platform::isFileRecord;
using platform::readField;
using platform::subspan;

namespace {

constexpr std::size_t kHeader = platform::kFileRecordHeaderSize;
// On a sound volume an extension record names a base record, and a base record names none: a
// chain of more than one step is already damage. A few steps are allowed; more, or a loop,
// end the decoding.
constexpr int kMaxBaseSteps = 8;
// Standard information and file name values are read at this fixed offset of their attribute,
// right after the resident header.
constexpr std::size_t kResidentValue = attribute::kResidentSize;

// The decoder's walk: a damaged record yields what lies before the damage.
template <typename Visit>
void forEachAttribute(std::span<const std::byte> fileRecord, Visit&& visit) {
    platform::walkAttributes<AttributeWalk::Tolerant>(fileRecord, std::forward<Visit>(visit));
}

std::int64_t recordNumberOf(std::uint64_t reference) {
    return static_cast<std::int64_t>(ntfs::recordNumberOf(reference));
}

// The record inside a device answer: bounded by the record length the device reported and by
// the bytes the buffer holds.
std::span<const std::byte> recordOf(std::span<const std::byte> answer) {
    const std::optional<std::uint32_t> length = readField(answer, platform::kAnswerRecordLength);
    if (answer.size() < kHeader || !length) return {};
    const std::span<const std::byte> bytes = answer.subspan(kHeader);
    return bytes.first(std::min<std::size_t>(*length, bytes.size()));
}

// The base record of an extension record, or nothing for a base record. A base record's
// reference is 0 as a whole; an extension record of $MFT itself names record 0 with a non-zero
// sequence number, so the whole reference, not its record number alone, tells the two apart.
[[gnu::always_inline]] inline std::optional<std::int64_t> baseRecordOf(
    std::span<const std::byte> fileRecord) {
    const std::optional<std::uint64_t> reference = readField(fileRecord, record::kBaseRecord);
    if (!reference || *reference == 0) return std::nullopt;
    return recordNumberOf(*reference);
}

// The decoder takes only a form byte of exactly 1 for non-resident; any other value reads as
// resident and then has to fit as such.
bool isNonResident(std::uint8_t form) {
    return form == 1;
}

// Sizes of a data attribute: from the header when non-resident, else the value length.
bool readDataSizes(std::span<const std::byte> attr, std::int64_t& size, std::int64_t& allocated) {
    const std::optional<std::uint8_t> form = readField(attr, attribute::kNonResident);
    if (!form) return false;
    if (isNonResident(*form)) {
        FieldReader r(attr);
        const std::int64_t allocatedSize = r(attribute::kAllocatedSize);
        const std::int64_t dataSize = r(attribute::kDataSize);
        if (!r.ok()) return false;
        allocated = allocatedSize;
        size = dataSize;
    } else {
        const std::optional<std::uint32_t> length = readField(attr, attribute::kValueLength);
        if (!length) return false;
        size = allocated = *length;
    }
    return true;
}

// The facts of a file name value whose name fits in its attribute.
struct FileNameFacts {
    std::uint64_t parent = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
    std::uint32_t flags = 0;
    std::uint8_t nameSpace = 0;
    std::span<const std::byte> name;  // UTF-16LE units
};

std::optional<FileNameFacts> readFileName(std::span<const std::byte> attr) {
    const std::optional<std::span<const std::byte>> value =
        subspan(attr, kResidentValue, file_name::kNameOffset);
    if (!value) return std::nullopt;
    FieldReader r(*value);
    FileNameFacts facts;
    facts.parent = r(file_name::kParent);
    facts.allocatedSize = r(file_name::kAllocatedSize);
    facts.dataSize = r(file_name::kDataSize);
    facts.flags = r(file_name::kFlags);
    facts.nameSpace = r(file_name::kNameSpace);
    const std::size_t units = r(file_name::kNameLength);
    const std::optional<std::span<const std::byte>> name =
        subspan(attr, kResidentValue + file_name::kNameOffset, 2 * units);
    if (!r.ok() || !name) return std::nullopt;
    facts.name = *name;
    return facts;
}

// "\" followed by the name of a file name value; a NUL unit ends the name early.
void assignName(std::u16string& name, std::span<const std::byte> units16) {
    // The name was checked to lie inside the attribute: it is copied whole, then cut.
    const std::size_t units = units16.size() / 2;
    name.resize(1 + units);
    name[0] = u'\\';
    std::memcpy(name.data() + 1, units16.data(), 2 * units);
    if (const std::size_t nul = name.find(u'\0', 1); nul != std::u16string::npos) name.resize(nul);
}

}  // namespace

std::optional<std::span<const std::byte>> TNTFSVolume::deliveredRecord(
    std::int64_t number, std::vector<std::byte>& buffer) {
    if (number == m_recordBufferHolds) {
        const std::span<const std::byte> held = recordOf(RecordBuffer);
        const std::optional<std::uint32_t> length =
            readField(RecordBuffer, platform::kAnswerRecordLength);
        if (length && *length <= held.size()) return held;
    }
    buffer.resize(recordAnswerSize());
    const std::optional<std::int64_t> delivered = fetchInto(buffer, number);
    if (!delivered || *delivered != number) return std::nullopt;
    return recordOf(buffer);
}

std::span<const std::byte> TNTFSVolume::listValue(std::span<const std::byte> attr) {
    const std::optional<std::uint8_t> form = readField(attr, attribute::kNonResident);
    if (form && !isNonResident(*form)) {
        return platform::residentValue(attr).value_or(std::span<const std::byte>{});
    }
    // A list that outgrew its record lies in clusters of its own; NTFS keeps it under 256 KiB.
    constexpr std::size_t kLongestList = 256 * 1024;
    m_listBuffer.resize(kLongestList);
    const Result<std::size_t> read = Handle ? Handle->readNonResident(attr, m_listBuffer)
                                            : Result<std::size_t>(Error{kNotFound, "not open"});
    return read ? std::span<const std::byte>(m_listBuffer).first(*read)
                : std::span<const std::byte>{};
}

bool TNTFSVolume::nameFromExtensions(std::int64_t base, std::span<const std::byte> list,
                                     TFileRecordInfo& Info, std::u16string& Name) {
    bool named = false;
    std::int64_t previous = -1;
    m_extensionBuffer.resize(recordAnswerSize());
    for (std::size_t offset = 0;;) {
        const std::optional<std::span<const std::byte>> entry =
            subspan(list, offset, list_entry::kMinSize);
        if (!entry) break;
        FieldReader r(*entry);
        const std::uint32_t type = r(list_entry::kType);
        const std::size_t length = r(list_entry::kLength);
        const std::int64_t number = recordNumberOf(r(list_entry::kRecordReference));
        if (!r.ok() || length < list_entry::kMinSize || !subspan(list, offset, length)) break;
        offset += length;
        if (type != attribute::kFileName || number == base || number == previous) continue;
        previous = number;
        const std::optional<std::span<const std::byte>> fetched =
            deliveredRecord(number, m_extensionBuffer);
        if (!fetched) continue;
        const std::span<const std::byte> ext = *fetched;
        if (!isFileRecord(ext) || baseRecordOf(ext) != base) continue;
        forEachAttribute(ext, [&](std::uint32_t type, std::span<const std::byte> attr) {
            if (type != attribute::kFileName) return true;
            const std::optional<FileNameFacts> facts = readFileName(attr);
            if (!facts || facts->nameSpace == file_name::kNameSpaceDos) return true;
            assignName(Name, facts->name);
            Info.ParentRef = recordNumberOf(facts->parent);
            Info.Attributes |= facts->flags;
            named = true;
            return true;
        });
    }
    return named;
}

std::optional<std::int64_t> TNTFSVolume::fetchBase(std::int64_t& BaseRef,
                                                   std::int64_t RecordNumber) {
    const std::optional<std::int64_t> delivered = fetchInto(RecordBuffer, RecordNumber);
    if (!delivered) return std::nullopt;
    // A damaged record's base reference is noise: it then counts as its own base.
    const std::span<const std::byte> record = recordOf(RecordBuffer);
    const std::optional<std::int64_t> base =
        isFileRecord(record) ? baseRecordOf(record) : std::nullopt;
    BaseRef = base.value_or(RecordNumber);
    return delivered;
}

std::int64_t TNTFSVolume::FetchBaseReference(std::int64_t& BaseRef, std::int64_t RecordNumber) {
    return fetchBase(BaseRef, RecordNumber).value_or(0);
}

DecodeOutcome TNTFSVolume::DecodeFileRecord(bool& IsDirectory, bool& IsSystem,
                                            std::int64_t RecordNumber, TFileRecordInfo& Info,
                                            std::u16string& Name) {
    Info.Attributes = 0;
    std::int64_t n = RecordNumber;
    std::span<const std::byte> rec;
    for (int step = 0;; ++step) {
        // A redirection to a record the device does not deliver as itself (a free base
        // record) would describe some other record: that is damage too.
        const std::optional<std::span<const std::byte>> fetched =
            deliveredRecord(n, m_decodeBuffer);
        if (!fetched) return DecodeOutcome::Damaged;
        rec = *fetched;
        if (!isFileRecord(rec)) return DecodeOutcome::Damaged;
        const std::optional<std::int64_t> base = baseRecordOf(rec);
        if (!base) break;
        if (*base == n || step == kMaxBaseSteps) return DecodeOutcome::Damaged;
        n = *base;
    }

    IsDirectory = (readField(rec, record::kFlags).value_or(0) & record::kFlagDirectory) != 0;
    if (n < ntfs::kFirstUserRecord && n != ntfs::kRootRecord) IsSystem = true;
    // The facts come from this record alone: nothing of the record decoded before it
    // survives into this one.
    Info = TFileRecordInfo{};
    Info.ParentRef = ntfs::kRootRecord;
    // The names (UTF-16 units) of the last file name not in the DOS name space, and of the last
    // DOS name, used when there is no other. Only the names are kept: copying the whole facts
    // of every file name costs the scan more than the rest of the attribute's reading.
    std::optional<std::span<const std::byte>> longName;
    std::optional<std::span<const std::byte>> dosName;
    std::span<const std::byte> attributeList;  // the list attribute, when the record has one
    bool hasData = false;
    forEachAttribute(rec, [&](std::uint32_t type, std::span<const std::byte> attr) {
        if (type == attribute::kStandardInformation) {
            const std::optional<std::span<const std::byte>> value =
                subspan(attr, kResidentValue, standard_information::kMinSize);
            if (!value) return true;
            FieldReader r(*value);
            Info.Created = r(standard_information::kCreated);
            Info.Altered = r(standard_information::kAltered);
            Info.Read = r(standard_information::kRead);
            Info.Attributes |= r(standard_information::kAttributes);
        } else if (type == attribute::kFileName) {
            const std::optional<FileNameFacts> facts = readFileName(attr);
            if (!facts) return true;
            Info.ParentRef = recordNumberOf(facts->parent);
            Info.Attributes |= facts->flags;
            if (facts->nameSpace == file_name::kNameSpaceDos) {
                dosName = facts->name;
            } else {
                longName = facts->name;
            }
        } else if (type == attribute::kData && !hasData) {
            hasData = readDataSizes(attr, Info.Size, Info.AllocatedSize);
        } else if (type == attribute::kAttributeList) {
            attributeList = attr;
        }
        return true;
    });

    // When a record's attributes outgrow it, its file names may move to extension records
    // (many hard links; $MFT itself on a volume whose $MFT is in many pieces). The attribute
    // list says where they went; only when even they give no long name is the DOS name used.
    if (longName) {
        assignName(Name, *longName);
    } else if (!attributeList.empty() &&
               nameFromExtensions(n, listValue(attributeList), Info, Name)) {
        // named from an extension record
    } else if (dosName) {
        assignName(Name, *dosName);
    } else {
        Name = placeholderName(RecordNumber);
    }
    return DecodeOutcome::Decoded;
}

void TNTFSVolume::ReadExtensionSizes(std::int64_t& Size, std::int64_t& AllocatedSize,
                                     std::int64_t RecordNumber) {
    const std::optional<std::span<const std::byte>> fetched =
        deliveredRecord(RecordNumber, m_decodeBuffer);
    if (!fetched) return;
    const std::span<const std::byte> rec = *fetched;
    if (!isFileRecord(rec)) return;
    bool found = false;
    forEachAttribute(rec, [&](std::uint32_t type, std::span<const std::byte> attr) {
        if (type == attribute::kFileName) {
            if (const std::optional<FileNameFacts> facts = readFileName(attr)) {
                Size = static_cast<std::int64_t>(facts->dataSize);
                AllocatedSize = static_cast<std::int64_t>(facts->allocatedSize);
                found = Size != 0 && AllocatedSize != 0;
            }
        } else if (type == attribute::kData) {
            found = readDataSizes(attr, Size, AllocatedSize);
        }
        return !found;
    });
}

}  // namespace bf
