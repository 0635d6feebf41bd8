// Turning file records into the facts of a file-table entry: which base record a record
// belongs to, the name and parent, the times, the attribute flags, the sizes.

#include <algorithm>
#include <string>

#include "volume/attribute_walk.h"
#include "volume/ntfs_volume.h"

namespace bf {

using namespace volume;
namespace attribute = platform::ntfs::attribute;
namespace file_name = platform::ntfs::file_name;
namespace list_entry = platform::ntfs::list_entry;
namespace record = platform::ntfs::record;
namespace standard_information = platform::ntfs::standard_information;

namespace {

constexpr std::size_t kHeader = platform::kFileRecordHeaderSize;
constexpr std::int64_t kRootDirectory = 5;
constexpr std::int64_t kFirstUserRecord = 16;
// On a sound volume an extension record names a base record, and a base record names none: a
// chain of more than one step is already damage. A few steps are allowed; more, or a loop,
// end the decoding.
constexpr int kMaxBaseSteps = 8;
// Standard information and file name values are read at this fixed offset of their attribute,
// right after the resident header.
constexpr std::size_t kResidentValue = attribute::kResidentSize;

// The record inside a device answer: bounded by the record length the device reported and by
// the bytes the buffer holds.
std::span<const std::byte> recordOf(std::span<const std::byte> answer) {
    if (answer.size() < kHeader) return {};
    const std::span<const std::byte> bytes = answer.subspan(kHeader);
    return bytes.first(std::min<std::size_t>(u32At(answer, 8), bytes.size()));
}

// The base record of an extension record, or nothing for a base record. A base record's
// reference is 0 as a whole; an extension record of $MFT itself names record 0 with a non-zero
// sequence number, so the whole reference, not its record number alone, tells the two apart.
std::optional<std::int64_t> baseRecordOf(std::span<const std::byte> fileRecord) {
    const std::uint64_t reference = at(fileRecord, record::kBaseRecord);
    if (reference == 0) return std::nullopt;
    return referenceNumber(reference);
}

// Sizes of a data attribute: from the header when non-resident, else the value length.
bool readDataSizes(std::span<const std::byte> attr, std::int64_t& size, std::int64_t& allocated) {
    if (!fits(attr, attribute::kNonResident)) return false;
    if (at(attr, attribute::kNonResident) == 1) {
        if (!fits(attr, attribute::kAllocatedSize) || !fits(attr, attribute::kDataSize))
            return false;
        allocated = at(attr, attribute::kAllocatedSize);
        size = at(attr, attribute::kDataSize);
    } else {
        if (!fits(attr, attribute::kValueLength)) return false;
        size = allocated = at(attr, attribute::kValueLength);
    }
    return true;
}

// The value of a file name attribute, or an empty span when the name does not fit in it.
std::span<const std::byte> fileNameValue(std::span<const std::byte> attr) {
    if (!fits(attr, kResidentValue, file_name::kNameOffset)) return {};
    const std::span<const std::byte> value = attr.subspan(kResidentValue);
    const std::size_t units = at(value, file_name::kNameLength);
    if (!fits(value, file_name::kNameOffset, 2 * units)) return {};
    return value;
}

// "\" followed by the name of a file name value; a NUL unit ends the name early.
void assignName(std::u16string& name, std::span<const std::byte> value) {
    const std::size_t units = at(value, file_name::kNameLength);
    name.assign(1, u'\\');
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = u16At(value, file_name::kNameOffset + 2 * i);
        if (unit == 0) break;
        name.push_back(unit);
    }
}

// The value of a resident attribute, or an empty span when it is non-resident or does not fit.
std::span<const std::byte> residentValue(std::span<const std::byte> attr) {
    if (!fits(attr, attribute::kNonResident) || at(attr, attribute::kNonResident) == 1 ||
        !fits(attr, attribute::kValueOffset)) {
        return {};
    }
    const std::size_t offset = at(attr, attribute::kValueOffset);
    const std::size_t length = at(attr, attribute::kValueLength);
    if (!fits(attr, offset, length)) return {};
    return attr.subspan(offset, length);
}

}  // namespace

std::optional<std::span<const std::byte>> TNTFSVolume::deliveredRecord(
    std::int64_t number, std::vector<std::byte>& buffer) {
    if (number == m_recordBufferHolds) {
        const std::span<const std::byte> held = recordOf(RecordBuffer);
        if (u32At(RecordBuffer, 8) <= held.size()) return held;
    }
    buffer.resize(recordAnswerSize());
    const std::optional<std::int64_t> delivered = fetchInto(buffer, number);
    if (!delivered || *delivered != number) return std::nullopt;
    return recordOf(buffer);
}

std::span<const std::byte> TNTFSVolume::listValue(std::span<const std::byte> attr) {
    if (fits(attr, attribute::kNonResident) && at(attr, attribute::kNonResident) != 1) {
        return residentValue(attr);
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
    for (std::size_t offset = 0; fits(list, offset, list_entry::kMinSize);) {
        const std::span<const std::byte> entry = list.subspan(offset);
        const std::size_t length = at(entry, list_entry::kLength);
        if (length < list_entry::kMinSize || !fits(list, offset, length)) break;
        offset += length;
        const std::int64_t number = referenceNumber(at(entry, list_entry::kRecordReference));
        if (at(entry, list_entry::kType) != attribute::kFileName || number == base ||
            number == previous) {
            continue;
        }
        previous = number;
        const std::optional<std::span<const std::byte>> fetched =
            deliveredRecord(number, m_extensionBuffer);
        if (!fetched) continue;
        const std::span<const std::byte> ext = *fetched;
        if (!isFileRecord(ext) || baseRecordOf(ext) != base) continue;
        forEachAttribute(ext, [&](std::uint32_t type, std::span<const std::byte> attr) {
            const std::span<const std::byte> value =
                type == attribute::kFileName ? fileNameValue(attr) : std::span<const std::byte>{};
            if (value.empty() || at(value, file_name::kNameSpace) == file_name::kNameSpaceDos) {
                return true;
            }
            assignName(Name, value);
            Info.ParentRef = referenceNumber(at(value, file_name::kParent));
            Info.Attributes |= at(value, file_name::kFlags);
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

    IsDirectory = (at(rec, record::kFlags) & record::kFlagDirectory) != 0;
    if (n < kFirstUserRecord && n != kRootDirectory) IsSystem = true;
    // The facts come from this record alone: nothing of the record decoded before it
    // survives into this one.
    Info = TFileRecordInfo{};
    Info.ParentRef = kRootDirectory;
    std::span<const std::byte> longName;       // the last file name not in the DOS name space
    std::span<const std::byte> dosName;        // the last DOS name, used when there is no other
    std::span<const std::byte> attributeList;  // the list attribute, when the record has one
    bool hasData = false;
    forEachAttribute(rec, [&](std::uint32_t type, std::span<const std::byte> attr) {
        if (type == attribute::kStandardInformation) {
            if (!fits(attr, kResidentValue, standard_information::kMinSize)) return true;
            const auto value = attr.subspan(kResidentValue);
            Info.Created = at(value, standard_information::kCreated);
            Info.Altered = at(value, standard_information::kAltered);
            Info.Read = at(value, standard_information::kRead);
            Info.Attributes |= at(value, standard_information::kAttributes);
        } else if (type == attribute::kFileName) {
            const std::span<const std::byte> value = fileNameValue(attr);
            if (value.empty()) return true;
            Info.ParentRef = referenceNumber(at(value, file_name::kParent));
            Info.Attributes |= at(value, file_name::kFlags);
            if (at(value, file_name::kNameSpace) == file_name::kNameSpaceDos) {
                dosName = value;
            } else {
                longName = value;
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
    if (!longName.empty()) {
        assignName(Name, longName);
    } else if (!attributeList.empty() &&
               nameFromExtensions(n, listValue(attributeList), Info, Name)) {
        // named from an extension record
    } else if (!dosName.empty()) {
        assignName(Name, dosName);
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
            const std::span<const std::byte> value = fileNameValue(attr);
            if (!value.empty()) {
                Size = static_cast<std::int64_t>(at(value, file_name::kDataSize));
                AllocatedSize = static_cast<std::int64_t>(at(value, file_name::kAllocatedSize));
                found = Size != 0 && AllocatedSize != 0;
            }
        } else if (type == attribute::kData) {
            found = readDataSizes(attr, Size, AllocatedSize);
        }
        return !found;
    });
}

}  // namespace bf
