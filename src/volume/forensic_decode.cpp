#include "volume/forensic_decode.h"

#include <algorithm>
#include <cstring>

#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"

namespace bf {

namespace ntfs = platform::ntfs;
namespace attribute = ntfs::attribute;
namespace file_name = ntfs::file_name;
namespace record = ntfs::record;
namespace standard_information = ntfs::standard_information;
using platform::FieldReader;
using platform::readField;
using platform::subspan;

namespace {

// The attribute's own name (a stream's name), or nothing when it does not lie inside it.
std::optional<std::span<const std::byte>> attributeName(std::span<const std::byte> attr) {
    FieldReader r(attr);
    const std::size_t units = r(attribute::kNameLength);
    const std::size_t offset = r(attribute::kNameOffset);
    if (!r.ok()) return std::nullopt;
    if (units == 0) return std::span<const std::byte>{};
    return subspan(attr, offset, 2 * units);
}

RecordTimes timesAt(FieldReader& r, platform::Field<std::uint64_t> created,
                    platform::Field<std::uint64_t> altered, platform::Field<std::uint64_t> changed,
                    platform::Field<std::uint64_t> read) {
    RecordTimes t;
    t.Created = r(created);
    t.Altered = r(altered);
    t.RecordChanged = r(changed);
    t.Read = r(read);
    return t;
}

void readStandard(std::span<const std::byte> attr, DecodedRecord& out) {
    const std::optional<std::span<const std::byte>> value = platform::residentValue(attr);
    if (!value || value->size() < standard_information::kMinSize) return;
    FieldReader r(*value);
    out.Standard = timesAt(r, standard_information::kCreated, standard_information::kAltered,
                           standard_information::kRecordChanged, standard_information::kRead);
    out.StandardAttributes = r(standard_information::kAttributes);
    if (!r.ok()) return;
    out.HasStandard = true;
    out.OwnerId = readField(*value, standard_information::kOwnerId).value_or(0);
}

void readName(std::span<const std::byte> attr, std::uint16_t id, DecodedRecord& out) {
    const std::optional<std::span<const std::byte>> value = platform::residentValue(attr);
    if (!value) return;
    FieldReader r(*value);
    DecodedName name;
    name.ParentReference = r(file_name::kParent);
    name.Times = timesAt(r, file_name::kCreated, file_name::kAltered, file_name::kRecordChanged,
                         file_name::kRead);
    name.AllocatedSize = static_cast<std::int64_t>(r(file_name::kAllocatedSize));
    name.Size = static_cast<std::int64_t>(r(file_name::kDataSize));
    name.Flags = r(file_name::kFlags);
    const std::size_t units = r(file_name::kNameLength);
    name.NameSpace = r(file_name::kNameSpace);
    if (!r.ok()) return;
    const std::optional<std::span<const std::byte>> text =
        subspan(*value, file_name::kNameOffset, 2 * units);
    if (!text) return;
    name.Text = *text;
    name.AttributeId = id;
    name.ValueLength = static_cast<std::uint32_t>(value->size());
    out.Names.push_back(name);
}

void readStream(std::span<const std::byte> attr, std::uint32_t type, std::uint16_t id,
                DecodedRecord& out) {
    const std::optional<std::span<const std::byte>> name = attributeName(attr);
    const std::optional<std::uint8_t> form = readField(attr, attribute::kNonResident);
    if (!name || !form) return;
    DecodedStream stream;
    stream.Type = type;
    stream.AttributeId = id;
    stream.Text = *name;
    stream.Ordinal = static_cast<std::uint32_t>(out.AttributeIds.size() - 1);
    if (*form != 0) {
        FieldReader r(attr);
        const std::int64_t lowest = r(attribute::kLowestVcn);
        stream.AllocatedSize = r(attribute::kAllocatedSize);
        stream.Size = r(attribute::kDataSize);
        // A later piece repeats the name but not the sizes.
        if (!r.ok() || lowest != 0 || stream.Size < 0 || stream.AllocatedSize < 0) return;
    } else {
        const std::optional<std::uint32_t> length = readField(attr, attribute::kValueLength);
        if (!length || !platform::residentValue(attr)) return;
        stream.Size = stream.AllocatedSize = *length;
    }
    out.Streams.push_back(stream);
}

}  // namespace

std::u16string unitsOf(std::span<const std::byte> bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), 2 * text.size());
    return text;
}

bool DecodedName::isDos() const {
    return NameSpace == file_name::kNameSpaceDos;
}

void DecodedRecord::reset() {
    InUse = false;
    IsDirectory = false;
    Sequence = 0;
    BaseRecord = -1;
    HasStandard = false;
    Standard = RecordTimes{};
    StandardAttributes = 0;
    OwnerId = 0;
    Names.clear();
    Streams.clear();
    HasAttributeList = false;
    AttributeIds.clear();
}

bool decodeForensicRecord(std::span<const std::byte> rec, DecodedRecord& out) {
    out.reset();
    if (!platform::isFileRecord(rec)) return false;
    FieldReader r(rec);
    const std::uint16_t flags = r(record::kFlags);
    out.Sequence = r(record::kSequenceNumber);
    const std::uint64_t base = r(record::kBaseRecord);
    if (!r.ok()) return false;
    out.InUse = (flags & record::kFlagInUse) != 0;
    out.IsDirectory = (flags & record::kFlagDirectory) != 0;
    // A base record's reference is 0 as a whole (an extension record of $MFT names record 0
    // with a sequence number).
    out.BaseRecord = base == 0 ? -1 : static_cast<std::int64_t>(ntfs::recordNumberOf(base));
    platform::walkAttributes<platform::AttributeWalk::Tolerant>(
        rec, [&](std::uint32_t type, std::span<const std::byte> attr) {
            const std::uint16_t id = readField(attr, attribute::kId).value_or(0);
            out.AttributeIds.push_back(id);
            if (type == attribute::kStandardInformation) {
                readStandard(attr, out);
            } else if (type == attribute::kFileName) {
                readName(attr, id, out);
            } else if (type == attribute::kData || type == attribute::kIndexRoot) {
                readStream(attr, type, id, out);
            } else if (type == attribute::kAttributeList) {
                out.HasAttributeList = true;
            }
            return true;
        });
    return true;
}

bool isPlainFileRecord(std::span<const std::byte> rec, bool streams) {
    if (!platform::isFileRecord(rec)) return false;
    FieldReader r(rec);
    const std::uint16_t flags = r(record::kFlags);
    const std::uint64_t base = r(record::kBaseRecord);
    if (!r.ok() || (flags & record::kFlagDirectory) != 0 || base != 0) return false;
    bool plain = true;
    platform::walkAttributes<platform::AttributeWalk::Tolerant>(
        rec, [&](std::uint32_t type, std::span<const std::byte> attr) {
            if (type == attribute::kAttributeList) {
                plain = false;
            } else if (streams && (type == attribute::kData || type == attribute::kIndexRoot)) {
                // A file's named index ($Secure:$SDH) is listed among its streams too.
                plain = readField(attr, attribute::kNameLength).value_or(1) == 0;
            }
            return plain;
        });
    return plain;
}

bool decodeRawForensicRecord(std::span<const std::byte> raw, std::uint32_t fixupStride,
                             std::vector<std::byte>& scratch, DecodedRecord& out) {
    if (!platform::isFileRecord(raw)) return false;
    scratch.assign(raw.begin(), raw.end());
    if (!platform::applyFixups(scratch, fixupStride)) return false;
    return decodeForensicRecord(scratch, out);
}

}  // namespace bf
