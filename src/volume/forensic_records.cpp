// The forensic records: joining extension records to their base records, choosing names and
// paths the way the file table does, and the walk over every record of $MFT.

#include "volume/forensic_records.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/ntfs_device.h"
#include "platform/ntfs_device_state.h"
#include "platform/ntfs_structures.h"
#include "volume/forensic_collector.h"

namespace bf {

namespace ntfs = platform::ntfs;

namespace {

constexpr int kDeepestPath = 256;  // folders deeper than this (or a loop) end at the root
const std::u16string kOrphans = u"$Orphans";

std::int64_t recordOf(std::uint64_t reference) {
    return static_cast<std::int64_t>(ntfs::recordNumberOf(reference));
}
std::uint16_t sequenceOf(std::uint64_t reference) {
    return static_cast<std::uint16_t>(reference >> 48);
}

// A base record with its extension records' names and streams joined to it.
struct Joined {
    std::int64_t number = -1;
    DecodedRecord* base = nullptr;
    bool inUse = false;
    std::vector<const DecodedName*> names;      // base record's first, then extensions'
    std::vector<const DecodedStream*> streams;  // likewise
    const DecodedName* chosen = nullptr;        // the name the file table shows
    const DecodedName* reported = nullptr;      // the $FILE_NAME a bodyfile reports
    std::vector<const DecodedName*> longNames;  // the names listed: non-DOS, or DOS alone
    bool namesElsewhere = false;                // extension records hold names too
};

void choose(Joined& j) {
    const std::size_t own = j.base->Names.size();
    for (std::size_t i = 0; i < j.names.size(); ++i) {
        if (!j.names[i]->isDos()) {
            // The last long name of the base record itself wins; one from an extension record
            // only when the base record has none.
            if (i < own || !j.chosen || j.chosen->isDos()) j.chosen = j.names[i];
            if (i < own) j.reported = j.names[i];
            j.longNames.push_back(j.names[i]);
        }
    }
    if (!j.chosen) {
        for (std::size_t i = 0; i < own; ++i) j.chosen = j.names[i];
    }
    // The $FILE_NAME a timeline reports stands for the record's one set of names; once they
    // are spread over extension records there is none that does.
    if (j.namesElsewhere) j.reported = nullptr;
    if (j.longNames.empty()) j.longNames = j.names;
}

class Assembly {
public:
    Assembly(std::vector<std::pair<std::int64_t, DecodedRecord>>& records, std::u16string drive,
             ForensicWanted wanted)
        : m_drive(std::move(drive)), m_wanted(wanted) {
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [number, rec] : records) {
            if (rec.BaseRecord >= 0) continue;
            Joined j;
            j.number = number;
            j.base = &rec;
            j.inUse = rec.InUse;
            for (const DecodedName& n : rec.Names) j.names.push_back(&n);
            for (const DecodedStream& s : rec.Streams) j.streams.push_back(&s);
            m_at.emplace(number, m_joined.size());
            m_joined.push_back(std::move(j));
        }
        for (auto& [number, rec] : records) {
            if (rec.BaseRecord < 0 || rec.BaseRecord == number) continue;
            Joined* base = find(rec.BaseRecord);
            // An extension record joins a base record in the same state only: a base record
            // reused since keeps none of the old file's pieces.
            if (!base || base->inUse != rec.InUse) continue;
            for (const DecodedName& n : rec.Names) base->names.push_back(&n);
            for (const DecodedStream& s : rec.Streams) base->streams.push_back(&s);
            if (!rec.Names.empty()) base->namesElsewhere = true;
        }
        for (Joined& j : m_joined) choose(j);
    }

    ForensicRecords make() {
        ForensicRecords out;
        for (Joined& j : m_joined) {
            if (j.inUse) {
                out.Extras.push_back(extrasOf(j));
                if (m_wanted.streams) addStreams(j, ForensicKind::Stream, out.Entries);
            } else if (m_wanted.deleted && !j.longNames.empty()) {
                addDeleted(j, out.Entries);
                if (m_wanted.streams) addStreams(j, ForensicKind::DeletedStream, out.Entries);
            }
        }
        return out;
    }

private:
    Joined* find(std::int64_t number) {
        const auto it = m_at.find(number);
        return it == m_at.end() ? nullptr : &m_joined[it->second];
    }

    BodyFacts bodyOf(const Joined& j) const {
        BodyFacts body;
        body.OwnerId = j.base->OwnerId;
        if (j.reported) {
            body.NameId = j.reported->AttributeId;
            body.NameLength = j.reported->ValueLength;
        }
        for (const DecodedStream* s : j.streams) {
            const bool own = j.base->IsDirectory
                                 ? s->Type == ntfs::attribute::kIndexRoot && s->Name == u"$I30"
                                 : s->Type == ntfs::attribute::kData && s->Name.empty();
            if (own && body.StreamType == 0) {
                body.StreamType = s->Type;
                body.StreamId = s->AttributeId;
                body.StreamSize = s->Size;
            }
        }
        return body;
    }

    static bool isNamedStream(const Joined& j, const DecodedStream& s) {
        if (s.Name.empty()) return false;
        if (s.Type == ntfs::attribute::kData) return true;
        return !(j.base->IsDirectory && s.Name == u"$I30");
    }

    std::uint32_t attributesOf(const Joined& j) const {
        std::uint32_t attributes = j.base->StandardAttributes;
        for (const DecodedName* n : j.names) attributes |= n->Flags;
        return attributes;
    }

    RecordExtras extrasOf(const Joined& j) const {
        RecordExtras e;
        e.Record = j.number;
        e.Sequence = j.base->Sequence;
        e.Standard = j.base->Standard;
        if (j.reported) {
            e.FileName = j.reported->Times;
            e.HasFileName = true;
        }
        const BodyFacts body = bodyOf(j);
        for (const DecodedName* n : j.longNames) {
            NameExtras name;
            name.Name = n->Name;
            name.ParentRecord = recordOf(n->ParentReference);
            name.FileName = n->Times;
            name.Body = body;
            e.Names.push_back(std::move(name));
        }
        return e;
    }

    // The path of a base record in use as the table makes it: drive, then the names.
    const std::u16string& inUsePath(std::int64_t number, int depth = 0) {
        if (const auto it = m_paths.find(number); it != m_paths.end()) return it->second;
        std::u16string path = m_drive;
        Joined* j = find(number);
        if (number != ntfs::kRootRecord && j && j->chosen) {
            const std::int64_t parent = recordOf(j->chosen->ParentReference);
            Joined* p = find(parent);
            if (depth < kDeepestPath && parent != number && p && p->inUse) {
                path = inUsePath(parent, depth + 1);
            }
            path += u'\\';
            path += j->chosen->Name;
        }
        return m_paths.emplace(number, std::move(path)).first->second;
    }

    // The folder an entry lies in ("...\" ): the parent record in use with the same sequence
    // number; or a deleted folder the reference still names (its sequence number the same or
    // one up: NTFS counts it up when a record is freed); otherwise the orphans' pseudo-folder.
    std::u16string parentPathOf(std::uint64_t reference, bool& orphan, int depth = 0) {
        const std::int64_t parent = recordOf(reference);
        const std::uint16_t sequence = sequenceOf(reference);
        Joined* p = find(parent);
        orphan = false;
        if (p && p->inUse && (p->base->Sequence == sequence || sequence == 0)) {
            return inUsePath(parent) + u'\\';
        }
        if (p && !p->inUse && p->base->IsDirectory && p->chosen && depth < kDeepestPath &&
            (p->base->Sequence == sequence ||
             p->base->Sequence == static_cast<std::uint16_t>(sequence + 1))) {
            bool above = false;
            std::u16string path = parentPathOf(p->chosen->ParentReference, above, depth + 1);
            return path + p->chosen->Name + u'\\';
        }
        orphan = true;
        return m_drive + u'\\' + kOrphans + u'\\';
    }

    ForensicEntry entryOf(const Joined& j, const DecodedName& name) {
        ForensicEntry e;
        e.Record = j.number;
        e.Sequence = j.base->Sequence;
        e.InUse = j.inUse;
        e.ParentRecord = recordOf(name.ParentReference);
        e.ParentSequence = sequenceOf(name.ParentReference);
        e.Name = name.Name;
        e.Attributes = attributesOf(j);
        e.Standard = j.base->Standard;
        if (j.reported) {
            e.FileName = j.reported->Times;
            e.HasFileName = true;
        }
        e.Body = bodyOf(j);
        if (j.inUse) {
            e.ParentPath = inUsePath(e.ParentRecord) + u'\\';
        } else {
            e.ParentPath = parentPathOf(name.ParentReference, e.Orphan);
        }
        return e;
    }

    void addDeleted(const Joined& j, std::vector<ForensicEntry>& out) {
        for (const DecodedName* name : j.longNames) {
            ForensicEntry e = entryOf(j, *name);
            e.Kind = j.base->IsDirectory ? ForensicKind::DeletedFolder : ForensicKind::DeletedFile;
            e.Size = name->Size;
            e.AllocatedSize = name->AllocatedSize;
            for (const DecodedStream* s : j.streams) {
                if (s->Type == ntfs::attribute::kData && s->Name.empty()) {
                    e.Size = s->Size;
                    e.AllocatedSize = s->AllocatedSize;
                    break;
                }
            }
            out.push_back(std::move(e));
        }
    }

    void addStreams(const Joined& j, ForensicKind kind, std::vector<ForensicEntry>& out) {
        for (const DecodedStream* s : j.streams) {
            if (!isNamedStream(j, *s)) continue;
            for (const DecodedName* name : j.longNames) {
                ForensicEntry e = entryOf(j, *name);
                e.Kind = kind;
                e.Name += u':';
                e.Name += s->Name;
                e.Size = s->Size;
                e.AllocatedSize = s->AllocatedSize;
                e.HasFileName = false;
                e.Body.StreamType = s->Type;
                e.Body.StreamId = s->AttributeId;
                e.Body.StreamSize = s->Size;
                e.Body.NameId = 0;
                e.Body.NameLength = 0;
                out.push_back(std::move(e));
            }
        }
    }

    std::u16string m_drive;
    ForensicWanted m_wanted;
    std::vector<Joined> m_joined;
    std::unordered_map<std::int64_t, std::size_t> m_at;
    std::unordered_map<std::int64_t, std::u16string> m_paths;
};

std::u16string driveText(std::string_view drive) {
    return std::u16string(drive.begin(), drive.end());
}

}  // namespace

void ForensicCollector::add(std::int64_t number, bool inUse, DecodedRecord&& record) {
    record.InUse = inUse;
    // A record free with nothing of a file left is of no use to anyone.
    if (!inUse && record.Names.empty() && record.Streams.empty()) return;
    m_records.emplace_back(number, std::move(record));
}

ForensicRecords ForensicCollector::finish(std::string_view drive) {
    Assembly assembly(m_records, driveText(drive), m_wanted);
    ForensicRecords records = assembly.make();
    m_records.clear();
    return records;
}

const RecordExtras* ForensicRecords::extrasOf(std::int64_t record) const {
    const auto it =
        std::lower_bound(Extras.begin(), Extras.end(), record,
                         [](const RecordExtras& e, std::int64_t r) { return e.Record < r; });
    return it != Extras.end() && it->Record == record ? &*it : nullptr;
}

const NameExtras* ForensicRecords::nameOf(std::int64_t record, std::u16string_view name,
                                          std::int64_t parentRecord) const {
    const RecordExtras* extras = extrasOf(record);
    if (!extras) return nullptr;
    for (const NameExtras& n : extras->Names) {
        if (n.Name == name && n.ParentRecord == parentRecord) return &n;
    }
    // The table names a record once: a name it took from elsewhere still has the record's facts.
    return extras->Names.empty() ? nullptr : &extras->Names.back();
}

Result<ForensicRecords> readForensicRecords(const platform::NtfsDevice& device,
                                            std::string_view drive, ForensicWanted wanted,
                                            const std::atomic<bool>* cancel) {
    const platform::DeviceState& state = device.state();
    platform::MftRecordReader& reader = *state.reader;
    ForensicCollector collector(wanted);
    std::vector<std::byte> scratch;
    const std::int64_t count = reader.recordCount();
    for (std::int64_t n = 0; n < count; ++n) {
        if (cancel && (n & 4095) == 0 && cancel->load(std::memory_order_relaxed)) {
            return Error{kCancelled, "the forensic scan was cancelled"};
        }
        const bool inUse = device.isInUse(n);
        Result<std::span<const std::byte>> raw = reader.raw(n);
        if (!raw) continue;
        DecodedRecord rec;
        if (!decodeRawForensicRecord(*raw, state.fixupStride, scratch, rec)) continue;
        collector.add(n, inUse, std::move(rec));
    }
    return collector.finish(drive);
}

}  // namespace bf
