/*
 * Gathers one attribute of an NTFS file from its base record and extension records into a single
 * AttributeValue. findPieces turns the base record's attributes, or its attribute list, into
 * references sorted by lowest VCN; for each one holderOf supplies the record, pieceIn finds the
 * attribute in it and addPiece appends its runs. The order matters, since the runs joined so far
 * are handed to the loader of the next extension record. The helpers report damage as nothing,
 * false or an error, and gatherAttribute passes it on as a kCorrupt error naming the attribute
 * type and base record.
 */
#include "platform/attribute_gather.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "platform/disk_field.h"
#include "platform/file_record.h"
#include "platform/ntfs_structures.h"

namespace bf::platform {
namespace {

using namespace ntfs;

// An attribute list never exceeds 256 KiB on a sound volume.
constexpr std::int64_t kMaxListBytes = 256 * 1024;

// Where one piece of the attribute lies: the record holding it and the first VCN it maps.
struct PieceRef {
    std::int64_t record = 0;
    std::int64_t lowestVcn = 0;
};

// With type 0x80, base record 5 and "bad resident value" the message reads "attribute 0x80 of file
// record 5 is damaged: bad resident value". The longest type takes 11 characters with its
// terminator, so `name` has room for it.
Error damaged(std::uint32_t type, std::int64_t baseNumber, const std::string& what) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%X", static_cast<unsigned>(type));
    return Error{kCorrupt, "attribute " + std::string(name) + " of file record " +
                               std::to_string(baseNumber) + " is damaged: " + what};
}

// `length` UTF-16 units at `offset` of `bytes`, or nothing when they do not lie inside.
std::optional<std::u16string> utf16At(std::span<const std::byte> bytes, std::size_t offset,
                                      std::size_t length) {
    const std::optional<std::span<const std::byte>> raw = subspan(bytes, offset, 2 * length);
    if (!raw) return std::nullopt;
    std::u16string units(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) {
        // Units are stored low byte first: the bytes 41 00 give 0x0041. The shift binds tighter
        // than the |, so it moves the second byte alone.
        units[i] = static_cast<char16_t>(std::to_integer<unsigned>((*raw)[2 * i]) |
                                         std::to_integer<unsigned>((*raw)[2 * i + 1]) << 8);
    }
    return units;
}

// The entries of an $ATTRIBUTE_LIST value that name pieces of the attribute `type` named `name`.
std::optional<std::vector<PieceRef>> listedPieces(std::span<const std::byte> list,
                                                  std::uint32_t type, std::u16string_view name) {
    std::vector<PieceRef> pieces;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::span<const std::byte> rest = list.subspan(at);
        FieldReader r(rest);
        const std::uint32_t entryType = r(list_entry::kType);
        const std::uint16_t length = r(list_entry::kLength);
        const std::uint8_t nameLength = r(list_entry::kNameLength);
        const std::uint8_t nameOffset = r(list_entry::kNameOffset);
        const std::int64_t lowestVcn = r(list_entry::kLowestVcn);
        const std::uint64_t reference = r(list_entry::kRecordReference);
        // One bad entry rejects the whole list, because the next entry can only be found through
        // this one's length. The minimum size also keeps a length of 0 from holding `at` in place
        // forever.
        if (!r.ok() || length < list_entry::kMinSize || length > rest.size()) return std::nullopt;
        if (entryType == type && nameLength == name.size()) {
            // The name has to lie inside its own entry, not just somewhere in the list, hence the
            // cut to `length` bytes.
            const std::optional<std::u16string> entryName =
                utf16At(rest.first(length), nameOffset, nameLength);
            if (!entryName) return std::nullopt;
            if (*entryName != name) {
                at += length;
                continue;
            }
            pieces.push_back({static_cast<std::int64_t>(recordNumberOf(reference)), lowestVcn});
        }
        at += length;
    }
    return pieces;
}

Result<std::vector<std::byte>> listValue(const AttributeView& list, const GatherAccess& access) {
    if (!list.nonResident) {
        if (std::optional<std::span<const std::byte>> value = residentValue(list.bytes)) {
            return std::vector<std::byte>(value->begin(), value->end());
        }
    }
    const std::optional<NonResidentView> v = nonResidentView(list);
    RunList runs;
    // The value is read from offset 0 through this one piece alone, so the piece has to start at
    // VCN 0.
    if (!v || v->lowestVcn != 0 || v->dataSize > kMaxListBytes ||
        !runs.appendPiece(v->mappingPairs, 0, v->highestVcn, access.limits)) {
        return Error{kCorrupt, "the attribute list is damaged"};
    }
    if (!access.readStream) return Error{kUnsupported, "a non-resident attribute list"};
    std::vector<std::byte> value(static_cast<std::size_t>(v->dataSize));
    if (Status st = access.readStream(runs, 0, value); !st) return st.error();
    return value;
}

// The pieces in VCN order: from the attribute list when the base record has one, else the
// matching attributes of the base record itself.
bool isNamed(const AttributeView& a, std::u16string_view name) {
    // The lengths are compared first, so a stored name is decoded only when it could match, and an
    // unnamed attribute matches without any decoding.
    if (a.nameLength != name.size()) return false;
    if (name.empty()) return true;
    const std::optional<std::u16string> own = attributeName(a.bytes);
    return own && *own == name;
}

Result<std::vector<PieceRef>> findPieces(const std::vector<AttributeView>& attributes,
                                         std::int64_t baseNumber, std::uint32_t type,
                                         const GatherAccess& access, std::u16string_view name) {
    std::vector<PieceRef> pieces;
    auto list = std::find_if(attributes.begin(), attributes.end(), [](const AttributeView& a) {
        return a.type == attribute::kAttributeList;
    });
    // Once there is a list, the base record's own attributes are not searched: pieces that lie in
    // the base record must be listed too, with baseNumber as their record.
    if (list != attributes.end()) {
        Result<std::vector<std::byte>> value = listValue(*list, access);
        if (!value) return damaged(type, baseNumber, value.error().message);
        std::optional<std::vector<PieceRef>> listed = listedPieces(*value, type, name);
        if (!listed) return damaged(type, baseNumber, "the attribute list is malformed");
        pieces = std::move(*listed);
    } else {
        for (const AttributeView& a : attributes) {
            if (a.type != type || !isNamed(a, name)) continue;
            const std::optional<NonResidentView> v = nonResidentView(a);
            // An attribute without a non-resident view has no VCN and counts as 0. pieceIn applies
            // the same rule, and the two must agree or a resident attribute would not be found
            // again.
            pieces.push_back({baseNumber, v ? v->lowestVcn : 0});
        }
    }
    // Pieces found at VCNs 0, 300 and 120 are put in the order 0, 120, 300, as the runs are
    // appended one after the other. Pieces with equal VCNs keep the order in which they were
    // found.
    std::stable_sort(pieces.begin(), pieces.end(), [](const PieceRef& a, const PieceRef& b) {
        return a.lowestVcn < b.lowestVcn;
    });
    return pieces;
}

// The attribute in `record` that is the piece `piece` refers to.
std::optional<AttributeView> pieceIn(std::span<const std::byte> record, std::uint32_t type,
                                     std::u16string_view name, const PieceRef& piece) {
    const std::optional<std::vector<AttributeView>> attributes = listAttributes(record);
    if (!attributes) return std::nullopt;
    for (const AttributeView& a : *attributes) {
        if (a.type != type || !isNamed(a, name)) continue;
        const std::optional<NonResidentView> v = nonResidentView(a);
        // Type and name are not enough, since one record can hold several pieces of the same
        // attribute; the first VCN tells them apart.
        if ((v ? v->lowestVcn : 0) == piece.lowestVcn) return a;
    }
    return std::nullopt;
}

// Loads the extension record of a piece and checks that it belongs to the base record.
Result<std::vector<std::byte>> loadExtension(std::int64_t number, std::int64_t baseNumber,
                                             const RunList& known, const GatherAccess& access) {
    Result<std::vector<std::byte>> record = access.loadRecord(number, known);
    if (!record) return record;
    // An extension record names its base record in its header, so a list entry that leads to
    // another file's record is caught here. The variable `record` does not hide the namespace in
    // record::kSignatureFile, because lookup before :: ignores variables.
    const std::optional<RecordHeader> h = readRecordHeader(*record);
    if (!h || h->signature != record::kSignatureFile ||
        static_cast<std::int64_t>(recordNumberOf(h->baseRecord)) != baseNumber) {
        return Error{kCorrupt,
                     "extension record " + std::to_string(number) + " does not belong to it"};
    }
    return record;
}

// Adds one piece to `out`; the piece at VCN 0 carries the sizes of the whole attribute.
bool addPiece(AttributeValue& out, const AttributeView& piece, const RunLimits& limits) {
    const std::optional<NonResidentView> v = nonResidentView(piece);
    if (!v) return false;
    // In NTFS only the piece at VCN 0 has valid sizes, so later pieces must not overwrite them and
    // add nothing but their runs.
    if (v->lowestVcn == 0) {
        FieldReader r(piece.bytes);
        out.allocatedSize = v->allocatedSize;
        out.dataSize = v->dataSize;
        out.initializedSize = v->initializedSize;
        out.flags = r(attribute::kFlags);
        out.compressionUnit = r(attribute::kCompressionUnit);
    }
    return out.runs.appendPiece(v->mappingPairs, v->lowestVcn, v->highestVcn, limits);
}

// The record that holds `ref`: the base record itself, or an extension record loaded once and
// kept in `loaded`, whose map nodes stay put while the pieces are read.
Result<std::span<const std::byte>> holderOf(
    const PieceRef& ref, std::span<const std::byte> base, std::int64_t baseNumber,
    const RunList& known, const GatherAccess& access,
    std::map<std::int64_t, std::vector<std::byte>>& loaded) {
    // The base record must not go through loadExtension: its own base reference is zero in NTFS,
    // so the ownership check would refuse it for every file but $MFT, whose number is 0.
    if (ref.record == baseNumber) return base;
    auto it = loaded.find(ref.record);
    if (it == loaded.end()) {
        Result<std::vector<std::byte>> record =
            loadExtension(ref.record, baseNumber, known, access);
        if (!record) return record.error();
        it = loaded.emplace(ref.record, std::move(record.value())).first;
    }
    return std::span<const std::byte>(it->second);
}

}  // namespace

std::optional<std::u16string> attributeName(std::span<const std::byte> attribute) {
    FieldReader r(attribute);
    const std::uint8_t length = r(attribute::kNameLength);
    const std::uint16_t offset = r(attribute::kNameOffset);
    if (!r.ok()) return std::nullopt;
    // An unnamed attribute is answered before its name offset is used, so that offset need not
    // make sense.
    if (length == 0) return std::u16string();
    return utf16At(attribute, offset, length);
}

Result<std::optional<AttributeValue>> gatherAttribute(std::span<const std::byte> baseRecord,
                                                      std::int64_t baseNumber, std::uint32_t type,
                                                      const GatherAccess& access,
                                                      std::u16string_view name) {
    const std::optional<std::vector<AttributeView>> attributes = listAttributes(baseRecord);
    if (!attributes) return damaged(type, baseNumber, "its record is malformed");
    Result<std::vector<PieceRef>> pieces = findPieces(*attributes, baseNumber, type, access, name);
    if (!pieces) return pieces.error();
    if (pieces->empty()) return std::optional<AttributeValue>{};

    AttributeValue out;
    // Declared outside the loop so that an extension record stays loaded for later pieces;
    // `holder` may point into it.
    std::map<std::int64_t, std::vector<std::byte>> loaded;
    for (const PieceRef& ref : *pieces) {
        // Records are loaded one by one inside the loop because out.runs grows with each piece.
        // Loading them all beforehand would pass an empty run list, and $MFT's extension records
        // could not be located.
        Result<std::span<const std::byte>> holder =
            holderOf(ref, baseRecord, baseNumber, out.runs, access, loaded);
        if (!holder) return damaged(type, baseNumber, holder.error().message);
        const std::optional<AttributeView> piece = pieceIn(*holder, type, name, ref);
        if (!piece) return damaged(type, baseNumber, "a listed piece is missing");
        if (!piece->nonResident) {
            const std::optional<std::span<const std::byte>> value = residentValue(piece->bytes);
            // A resident value lies whole in one record, so it has to be the only piece; two
            // references of which one turns out to be resident are refused.
            if (pieces->size() != 1 || !value)
                return damaged(type, baseNumber, "bad resident value");
            out.resident = true;
            // The value is copied because its bytes belong to the caller's record or to `loaded`,
            // which is gone when this function returns.
            out.value.assign(value->begin(), value->end());
            out.flags = readField(piece->bytes, attribute::kFlags).value_or(0);
        } else if (!addPiece(out, *piece, access.limits)) {
            return damaged(type, baseNumber, "its runs are malformed or out of order");
        }
    }
    return std::optional<AttributeValue>{std::move(out)};
}

}  // namespace bf::platform
