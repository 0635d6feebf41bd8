// The forensic records: joining extension records to their base records, choosing names and
// paths the way the file table does, and the walk over every record of $MFT.

#include "volume/forensic_records.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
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

std::u16string driveText(std::string_view drive) {
    return std::u16string(drive.begin(), drive.end());
}

constexpr std::uint32_t kNone = UINT32_MAX;

}  // namespace

// The collected pieces joined: each base record with its extension records' names and streams,
// the name the file table shows for it, and the entries made of them.
class ForensicAssembly {
public:
    using Piece = ForensicCollector::Piece;
    using Name = ForensicCollector::Name;
    using Stream = ForensicCollector::Stream;

    ForensicAssembly(ForensicCollector& c, std::u16string drive)
        : m_c(c), m_drive(std::move(drive)), m_wanted(c.m_wanted) {
        std::vector<Piece>& pieces = m_c.m_pieces;
        // The scan walks $MFT downwards: reversed, the pieces are nearly in order already.
        if (pieces.size() > 1 && pieces.front().number > pieces.back().number) {
            std::reverse(pieces.begin(), pieces.end());
        }
        const auto byNumber = [](const Piece& a, const Piece& b) { return a.number < b.number; };
        // In order is the rule (one walk, one way); a sort costs a tenth of the scan.
        if (!std::is_sorted(pieces.begin(), pieces.end(), byNumber))
            std::stable_sort(pieces.begin(), pieces.end(), byNumber);
        // A record handed over twice counts once.
        pieces.erase(
            std::unique(pieces.begin(), pieces.end(),
                        [](const Piece& a, const Piece& b) { return a.number == b.number; }),
            pieces.end());
        const std::size_t n = pieces.size();
        m_nextExtension.assign(n, kNone);
        m_firstExtension.assign(n, kNone);
        m_chosen.assign(n, kNone);
        m_reported.assign(n, kNone);
        m_namesElsewhere.assign(n, false);
        // Backwards, each extension record is put first: the lists come out in ascending order.
        for (std::size_t i = n; i-- > 0;) {
            const Piece& ext = pieces[i];
            if (ext.base < 0 || ext.base == ext.number) continue;
            const std::uint32_t b = find(ext.base);
            // An extension record joins a base record with an attribute list (the only way to
            // it) in the same state: a base record reused since keeps none of the old file's
            // pieces.
            if (b == kNone || !pieces[b].list || pieces[b].inUse != ext.inUse) continue;
            m_nextExtension[i] = m_firstExtension[b];
            m_firstExtension[b] = static_cast<std::uint32_t>(i);
            if (ext.names > 0) m_namesElsewhere[b] = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!isBase(pieces[i])) continue;
            choose(static_cast<std::uint32_t>(i));
            renumber(static_cast<std::uint32_t>(i));
        }
    }

    ForensicRecords make() {
        ForensicRecords out;
        const std::vector<Piece>& pieces = m_c.m_pieces;
        // Room for the entries: a name each of the free records, and the named streams.
        std::size_t entries = 0;
        std::size_t extras = 0;
        for (const Piece& p : pieces) {
            if (!isBase(p)) continue;
            extras += p.inUse;
            if (!p.inUse && m_wanted.deleted) entries += std::max<std::size_t>(p.names, 1);
            if (!m_wanted.streams) continue;
            for (std::uint32_t k = 0; k < p.streams; ++k) {
                entries += m_c.m_streams[p.firstStream + k].textUnits > 0;
            }
        }
        out.Entries.reserve(entries);
        if (m_wanted.extras) out.Extras.reserve(extras);
        for (std::uint32_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (!isBase(p)) continue;
            if (p.inUse) {
                if (m_wanted.extras) out.Extras.push_back(extrasOf(i));
                if (m_wanted.streams) addStreams(i, ForensicKind::Stream, out.Entries);
            } else if (m_wanted.deleted && hasListedName(i)) {
                addDeleted(i, out.Entries);
                if (m_wanted.streams) addStreams(i, ForensicKind::DeletedStream, out.Entries);
            }
        }
        return out;
    }

private:
    static bool isBase(const Piece& p) { return p.base < 0 || p.base == p.number; }

    // The base record `number`, or kNone.
    std::uint32_t find(std::int64_t number) const {
        const std::vector<Piece>& pieces = m_c.m_pieces;
        const auto it =
            std::lower_bound(pieces.begin(), pieces.end(), number,
                             [](const Piece& p, std::int64_t value) { return p.number < value; });
        if (it == pieces.end() || it->number != number || !isBase(*it)) return kNone;
        return static_cast<std::uint32_t>(it - pieces.begin());
    }

    // Calls f(name index, own) for the names of base record `b`, its own first, then those
    // of its extension records in ascending order.
    template <typename F>
    void forEachName(std::uint32_t b, F&& f) const {
        const Piece& p = m_c.m_pieces[b];
        for (std::uint32_t k = 0; k < p.names; ++k) f(p.firstName + k, true);
        for (std::uint32_t e = m_firstExtension[b]; e != kNone; e = m_nextExtension[e]) {
            const Piece& x = m_c.m_pieces[e];
            for (std::uint32_t k = 0; k < x.names; ++k) f(x.firstName + k, false);
        }
    }
    // The same for streams.
    template <typename F>
    void forEachStream(std::uint32_t b, F&& f) const {
        const Piece& p = m_c.m_pieces[b];
        for (std::uint32_t k = 0; k < p.streams; ++k) f(m_c.m_streams[p.firstStream + k]);
        for (std::uint32_t e = m_firstExtension[b]; e != kNone; e = m_nextExtension[e]) {
            const Piece& x = m_c.m_pieces[e];
            for (std::uint32_t k = 0; k < x.streams; ++k) f(m_c.m_streams[x.firstStream + k]);
        }
    }
    // The names an entry is listed under: the long ones, or the DOS ones when there are none.
    template <typename F>
    void forEachListedName(std::uint32_t b, F&& f) const {
        bool anyLong = false;
        forEachName(b, [&](std::uint32_t n, bool) { anyLong |= !m_c.m_names[n].dos; });
        forEachName(b, [&](std::uint32_t n, bool) {
            if (!anyLong || !m_c.m_names[n].dos) f(m_c.m_names[n]);
        });
    }
    bool hasListedName(std::uint32_t b) const {
        bool any = false;
        forEachName(b, [&](std::uint32_t, bool) { any = true; });
        return any;
    }

    std::u16string_view textOf(const Name& n) const { return m_c.textOf(n.textAt, n.textUnits); }
    std::u16string_view textOf(const Stream& s) const { return m_c.textOf(s.textAt, s.textUnits); }

    void choose(std::uint32_t b) {
        std::uint32_t chosen = kNone;
        std::uint32_t reported = kNone;
        std::uint32_t lastOwn = kNone;
        forEachName(b, [&](std::uint32_t n, bool own) {
            if (own) lastOwn = n;
            if (m_c.m_names[n].dos) return;
            // The last long name of the base record itself wins; one from an extension record
            // only when the base record has none.
            if (own || chosen == kNone) chosen = n;
            if (own) reported = n;
        });
        if (chosen == kNone) chosen = lastOwn;
        m_chosen[b] = chosen;
        // The $FILE_NAME a timeline reports stands for the record's one set of names; once they
        // are spread over extension records there is none that does.
        m_reported[b] = m_namesElsewhere[b] ? kNone : reported;
    }

    const Name* reportedOf(std::uint32_t b) const {
        return m_reported[b] == kNone ? nullptr : &m_c.m_names[m_reported[b]];
    }
    const Name* chosenOf(std::uint32_t b) const {
        return m_chosen[b] == kNone ? nullptr : &m_c.m_names[m_chosen[b]];
    }

    // The id a stream is known by. A file spread over several records holds attribute ids that
    // are unique within each record only: taken as one file, its base record's ids stand, and
    // each extension record's attributes (ascending records, record order) are numbered on
    // from the highest id yet, unless their own id lies above it.
    std::uint16_t idOf(const Stream& s) const {
        const std::uint32_t at = static_cast<std::uint32_t>(&s - m_c.m_streams.data());
        const auto it = m_streamIds.find(at);
        return it == m_streamIds.end() ? s.id : it->second;
    }

    void renumber(std::uint32_t b) {
        if (m_firstExtension[b] == kNone) return;
        const Piece& base = m_c.m_pieces[b];
        unsigned highest = 0;
        auto take = [&](unsigned id) { highest = std::max(highest, id); };
        for (std::uint32_t k = 0; k < base.ids; ++k) take(m_c.m_ids[base.firstId + k]);
        std::vector<std::uint16_t> given;
        for (std::uint32_t e = m_firstExtension[b]; e != kNone; e = m_nextExtension[e]) {
            const Piece& x = m_c.m_pieces[e];
            given.assign(x.ids, 0);
            for (std::uint32_t k = 0; k < x.ids; ++k) {
                unsigned id = m_c.m_ids[x.firstId + k];
                // Past 65535 there is no number left: the id stays as it is.
                if (id <= highest && highest < 65535) id = highest + 1;
                take(id);
                given[k] = static_cast<std::uint16_t>(id);
            }
            for (std::uint32_t k = 0; k < x.streams; ++k) {
                const Stream& s = m_c.m_streams[x.firstStream + k];
                if (s.ordinal < given.size())
                    m_streamIds.emplace(x.firstStream + k, given[s.ordinal]);
            }
        }
    }

    BodyFacts bodyOf(std::uint32_t b) const {
        const Piece& p = m_c.m_pieces[b];
        BodyFacts body;
        body.OwnerId = p.owner;
        if (const Name* reported = reportedOf(b)) {
            body.NameId = reported->id;
            body.NameLength = reported->valueLength;
        }
        forEachStream(b, [&](const Stream& s) {
            const bool own = p.directory
                                 ? s.type == ntfs::attribute::kIndexRoot && textOf(s) == u"$I30"
                                 : s.type == ntfs::attribute::kData && s.textUnits == 0;
            if (own && body.StreamType == 0) {
                body.StreamType = s.type;
                body.StreamId = idOf(s);
                body.StreamSize = s.size;
            }
        });
        return body;
    }

    bool isNamedStream(std::uint32_t b, const Stream& s) const {
        if (s.textUnits == 0) return false;
        if (s.type == ntfs::attribute::kData) return true;
        return !(m_c.m_pieces[b].directory && textOf(s) == u"$I30");
    }

    std::uint32_t attributesOf(std::uint32_t b) const {
        std::uint32_t attributes = m_c.m_pieces[b].attributes;
        forEachName(b, [&](std::uint32_t n, bool) { attributes |= m_c.m_names[n].flags; });
        return attributes;
    }

    RecordExtras extrasOf(std::uint32_t b) const {
        const Piece& p = m_c.m_pieces[b];
        RecordExtras e;
        e.Record = p.number;
        e.Sequence = p.sequence;
        e.Standard = p.standard;
        if (const Name* reported = reportedOf(b)) {
            e.FileName = reported->times;
            e.HasFileName = true;
        }
        bool named = false;
        forEachListedName(b, [&](const Name&) { named = true; });
        if (named) e.Body = bodyOf(b);
        return e;
    }

    // A folder in use: what a path goes through.
    bool isFolderInUse(std::uint32_t i) const {
        return i != kNone && m_c.m_pieces[i].inUse && m_c.m_pieces[i].directory;
    }

    // The path of a folder in use as the table makes it, with its trailing separator: drive,
    // then the names. A path goes through folders only: a reference to anything else ends at
    // the drive.
    const std::u16string& folderPath(std::int64_t number, int depth = 0) {
        if (const auto it = m_paths.find(number); it != m_paths.end()) return it->second;
        std::u16string path;
        const std::uint32_t j = find(number);
        const Name* chosen = isFolderInUse(j) ? chosenOf(j) : nullptr;
        if (number != ntfs::kRootRecord && chosen) {
            const std::int64_t parent = recordOf(chosen->parent);
            const std::uint32_t p = find(parent);
            const std::u16string_view name = textOf(*chosen);
            if (depth < kDeepestPath && parent != number && isFolderInUse(p)) {
                const std::u16string& above = folderPath(parent, depth + 1);
                path.reserve(above.size() + name.size() + 1);
                path = above;
            } else {
                path = m_drive + u'\\';
            }
            path += name;
        } else {
            path = m_drive;
        }
        path += u'\\';
        return m_paths.emplace(number, std::move(path)).first->second;
    }

    // The folder an entry lies in ("...\" ): the parent folder in use with the same sequence
    // number; or a deleted folder the reference still names (its sequence number the same or
    // one up: NTFS counts it up when a record is freed); otherwise the orphans' pseudo-folder.
    std::u16string parentPathOf(std::uint64_t reference, bool& orphan, int depth = 0) {
        const std::int64_t parent = recordOf(reference);
        const std::uint16_t sequence = sequenceOf(reference);
        const std::uint32_t i = find(parent);
        orphan = false;
        if (i != kNone) {
            const Piece& p = m_c.m_pieces[i];
            if (isFolderInUse(i) && (p.sequence == sequence || sequence == 0)) {
                return folderPath(parent);
            }
            const Name* chosen = chosenOf(i);
            if (!p.inUse && p.directory && chosen && depth < kDeepestPath &&
                (p.sequence == sequence ||
                 p.sequence == static_cast<std::uint16_t>(sequence + 1))) {
                bool above = false;
                std::u16string path = parentPathOf(chosen->parent, above, depth + 1);
                path += textOf(*chosen);
                path += u'\\';
                return path;
            }
        }
        orphan = true;
        return m_drive + u'\\' + kOrphans + u'\\';
    }

    ForensicEntry entryOf(std::uint32_t b, const Name& name) {
        const Piece& p = m_c.m_pieces[b];
        ForensicEntry e;
        e.Record = p.number;
        e.Sequence = p.sequence;
        e.InUse = p.inUse;
        e.ParentRecord = recordOf(name.parent);
        e.ParentSequence = sequenceOf(name.parent);
        e.Name = textOf(name);
        e.Attributes = attributesOf(b);
        e.Standard = p.standard;
        if (const Name* reported = reportedOf(b)) {
            e.FileName = reported->times;
            e.HasFileName = true;
        }
        e.Body = bodyOf(b);
        if (p.inUse) {
            e.ParentPath = folderPath(e.ParentRecord);
        } else {
            e.ParentPath = parentPathOf(name.parent, e.Orphan);
        }
        return e;
    }

    void addDeleted(std::uint32_t b, std::vector<ForensicEntry>& out) {
        const bool folder = m_c.m_pieces[b].directory;
        const Stream* data = nullptr;
        forEachStream(b, [&](const Stream& s) {
            if (!data && s.type == ntfs::attribute::kData && s.textUnits == 0) data = &s;
        });
        forEachListedName(b, [&](const Name& name) {
            ForensicEntry e = entryOf(b, name);
            e.Kind = folder ? ForensicKind::DeletedFolder : ForensicKind::DeletedFile;
            e.Size = data ? data->size : name.size;
            e.AllocatedSize = data ? data->allocated : name.allocated;
            out.push_back(std::move(e));
        });
    }

    void addStreams(std::uint32_t b, ForensicKind kind, std::vector<ForensicEntry>& out) {
        forEachStream(b, [&](const Stream& s) {
            if (!isNamedStream(b, s)) return;
            forEachListedName(b, [&](const Name& name) {
                ForensicEntry e = entryOf(b, name);
                e.Kind = kind;
                e.Name += u':';
                e.Name += textOf(s);
                e.Size = s.size;
                e.AllocatedSize = s.allocated;
                e.HasFileName = false;
                e.Body.StreamType = s.type;
                e.Body.StreamId = idOf(s);
                e.Body.StreamSize = s.size;
                e.Body.NameId = 0;
                e.Body.NameLength = 0;
                out.push_back(std::move(e));
            });
        });
    }

    ForensicCollector& m_c;
    std::u16string m_drive;
    ForensicWanted m_wanted;
    std::vector<std::uint32_t> m_firstExtension;  // per piece: its first extension record
    std::vector<std::uint32_t> m_nextExtension;   // per extension record: the next one
    std::vector<std::uint32_t> m_chosen;          // per base record: the name the table shows
    std::vector<std::uint32_t> m_reported;        // ... the $FILE_NAME a bodyfile reports
    std::vector<bool> m_namesElsewhere;           // ... extension records hold names too
    std::unordered_map<std::int64_t, std::u16string> m_paths;
    std::unordered_map<std::uint32_t, std::uint16_t> m_streamIds;  // stream -> its id in the file
};

std::uint32_t ForensicCollector::keepText(std::span<const std::byte> text) {
    const auto at = static_cast<std::uint32_t>(m_text.size());
    const std::size_t units = text.size() / 2;
    m_text.resize(m_text.size() + units);
    if (units > 0) std::memcpy(m_text.data() + at, text.data(), 2 * units);
    return at;
}

void ForensicCollector::reserve(std::int64_t records) {
    // Without the extras, files in use are mostly not kept: the arrays grow as they need to.
    if (records <= 0 || !m_wanted.extras) return;
    // Most records have one name or two (long and DOS, the DOS one not kept), of some twenty
    // units; more only makes an array grow.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(records, INT32_MAX));
    m_pieces.reserve(n);
    m_names.reserve(n + n / 8);
    m_streams.reserve(n);
    m_text.reserve(24 * n);
}

void ForensicCollector::add(std::int64_t number, bool inUse, const DecodedRecord& record) {
    // A free record serves deleted entries only, and only when something of a file is left (an
    // attribute list: the names may all lie in its extension records).
    if (!inUse && (!m_wanted.deleted ||
                   (record.Names.empty() && record.Streams.empty() && !record.HasAttributeList))) {
        return;
    }
    // Without the extras, a file in use matters only for its named streams: folders make the
    // paths, and a file spread over records is kept whole.
    if (inUse && !m_wanted.extras && !record.IsDirectory && record.BaseRecord < 0 &&
        !record.HasAttributeList) {
        bool named = false;
        if (m_wanted.streams) {
            for (const DecodedStream& s : record.Streams) named |= !s.Text.empty();
        }
        if (!named) return;
    }
    // Offsets into the shared arrays are 32-bit: a volume that would need more is cut short.
    if (m_text.size() > UINT32_MAX / 2 || m_names.size() > UINT32_MAX / 2) return;
    Piece p;
    p.number = number;
    p.base = record.BaseRecord;
    p.standard = record.Standard;
    p.attributes = record.StandardAttributes;
    p.owner = record.OwnerId;
    p.sequence = record.Sequence;
    p.inUse = inUse;
    p.directory = record.IsDirectory;
    p.list = record.HasAttributeList;

    p.firstName = static_cast<std::uint32_t>(m_names.size());
    bool anyLong = false;
    for (const DecodedName& n : record.Names) anyLong |= !n.isDos();
    for (const DecodedName& n : record.Names) {
        // A DOS name is shown only where its record has no other.
        if (anyLong && n.isDos()) continue;
        Name kept;
        kept.parent = n.ParentReference;
        kept.times = n.Times;
        kept.size = n.Size;
        kept.allocated = n.AllocatedSize;
        kept.flags = n.Flags;
        kept.valueLength = n.ValueLength;
        kept.textUnits = static_cast<std::uint32_t>(n.Text.size() / 2);
        kept.textAt = keepText(n.Text);
        kept.id = n.AttributeId;
        kept.dos = n.isDos();
        m_names.push_back(kept);
    }
    p.names = static_cast<std::uint32_t>(m_names.size()) - p.firstName;

    p.firstStream = static_cast<std::uint32_t>(m_streams.size());
    for (const DecodedStream& s : record.Streams) {
        // Unnamed attributes give sizes and the entry's own line; named ones are streams.
        if (!s.Text.empty() && !m_wanted.streams &&
            !(s.Type == ntfs::attribute::kIndexRoot && unitsOf(s.Text) == u"$I30")) {
            continue;
        }
        Stream kept;
        kept.size = s.Size;
        kept.allocated = s.AllocatedSize;
        kept.type = s.Type;
        kept.textUnits = static_cast<std::uint32_t>(s.Text.size() / 2);
        kept.textAt = keepText(s.Text);
        kept.id = s.AttributeId;
        kept.ordinal = s.Ordinal;
        m_streams.push_back(kept);
    }
    p.streams = static_cast<std::uint32_t>(m_streams.size()) - p.firstStream;

    // Ids are made unique across the records of a file (see the assembly): kept for the
    // records that can be part of one.
    p.firstId = static_cast<std::uint32_t>(m_ids.size());
    if (record.BaseRecord >= 0 || record.HasAttributeList) {
        m_ids.insert(m_ids.end(), record.AttributeIds.begin(), record.AttributeIds.end());
    }
    p.ids = static_cast<std::uint32_t>(m_ids.size()) - p.firstId;
    m_pieces.push_back(p);
}

ForensicRecords ForensicCollector::finish(std::string_view drive) {
    ForensicRecords records;
    {
        ForensicAssembly assembly(*this, driveText(drive));
        records = assembly.make();
    }
    m_pieces = {};
    m_names = {};
    m_streams = {};
    m_ids = {};
    m_text = {};
    return records;
}

const RecordExtras* ForensicRecords::extrasOf(std::int64_t record) const {
    const auto it =
        std::lower_bound(Extras.begin(), Extras.end(), record,
                         [](const RecordExtras& e, std::int64_t r) { return e.Record < r; });
    return it != Extras.end() && it->Record == record ? &*it : nullptr;
}

Result<ForensicRecords> readForensicRecords(const platform::NtfsDevice& device,
                                            std::string_view drive, ForensicWanted wanted,
                                            const std::atomic<bool>* cancel) {
    const platform::DeviceState& state = device.state();
    platform::MftRecordReader& reader = *state.reader;
    ForensicCollector collector(wanted);
    std::vector<std::byte> scratch;
    DecodedRecord rec;
    const std::int64_t count = reader.recordCount();
    collector.reserve(count);
    for (std::int64_t n = 0; n < count; ++n) {
        if (cancel && (n & 4095) == 0 && cancel->load(std::memory_order_relaxed)) {
            return Error{kCancelled, "the forensic scan was cancelled"};
        }
        const bool inUse = device.isInUse(n);
        Result<std::span<const std::byte>> raw = reader.raw(n);
        if (!raw) continue;
        if (!decodeRawForensicRecord(*raw, state.fixupStride, scratch, rec)) continue;
        collector.add(n, inUse, rec);
    }
    return collector.finish(drive);
}

}  // namespace bf
