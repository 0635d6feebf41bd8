#pragma once

// The file table: one entry per in-use file record of a volume, in ascending record order once
// the scan has reversed it. Entries are plain values; their names live in one shared text pool
// of the table (an entry holds an offset and a length), which costs far less than a string per
// entry and keeps the names of neighbouring entries together in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_array.h"
#include "volume/file_record_info.h"
#include "volume/scan_sink.h"

namespace bf {

// A stretch of UTF-16 text in a TFileIDs' text pool.
struct TextRef {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct TFileID {
    std::int64_t FileRef = 0;
    std::int64_t BaseRef = 0;
    std::int64_t ParentRef = 0;
    TextRef Name;
    // The characters of the entry's full path that come before Name: its parent folder's path
    // (with its trailing "\" once the names have lost their leading one). Each folder's path
    // is kept once in the pool and every entry in it refers to that copy, so a table holds one
    // path per folder rather than one per entry. Read the whole path with TFileIDs::fullPath.
    TextRef FullPath;
    std::uint8_t Kind = 0;
    // Tag sits beside Kind rather than last, so that both share the padding before
    // Attributes: 88 bytes an entry instead of 96. (The cache file's eight reserved bytes
    // after AllocatedSize are always zero and have no field here.)
    std::uint8_t Tag = 0;
    std::uint32_t Attributes = 0;
    std::int64_t Size = 0;
    std::int64_t AllocatedSize = 0;
    FileTime Created = 0;
    FileTime Altered = 0;
    FileTime Read = 0;
};

using TFileIDArray = platform::LargeArray<TFileID>;
using TextPool = platform::LargeArray<char16_t>;
using TCardinalArray = std::vector<std::uint32_t>;

// The table is the sink of a volume scan. It is final, so that calls on a TFileIDs itself are
// direct; only the scan goes through the sink's virtual calls.
class TFileIDs final : public ScanSink {
public:
    // The length of Items is the capacity: it grows by 1000 entries at a time and never
    // shrinks; slots from Count on are zero. (The vector's own storage grows geometrically,
    // so growing by 1000 does not copy the table a thousand entries at a time.)
    TFileIDArray Items;
    std::uint32_t Count = 0;

    void Add(std::u16string_view Name, std::uint8_t Kind, std::int64_t FileRef,
             std::int64_t BaseRef, std::uint8_t Tag, const TFileRecordInfo& Info) override;
    void Reverse() override;
    // Index of the entry whose FileRef is RecordNumber (sign-extended), or -1. Needs the table
    // in ascending FileRef order; the top entry is probed before the binary search.
    std::int32_t IndexOfRecord(std::int32_t RecordNumber) const;

    std::u16string_view text(TextRef ref) const {
        return {m_texts.data() + ref.offset, ref.length};
    }
    std::u16string_view name(std::uint32_t index) const { return text(Items[index].Name); }

    // Paths. Invariant once resolved: an entry's full path is its parent folder part followed
    // by its name. Until paths are resolved (or loaded) both are empty.
    bool pathsResolved() const { return m_pathsResolved; }
    void setPathsResolved(bool resolved) { m_pathsResolved = resolved; }
    // The parent folder part: the full path without the last name().size() characters.
    std::u16string_view parentPath(std::uint32_t index) const {
        return m_pathsResolved ? text(Items[index].FullPath) : std::u16string_view{};
    }
    std::size_t fullPathLength(std::uint32_t index) const {
        return m_pathsResolved
                   ? std::size_t{Items[index].FullPath.length} + Items[index].Name.length
                   : 0;
    }
    // Appends the full path to `out`, so that a caller walking many entries reuses one buffer.
    void appendFullPath(std::uint32_t index, std::u16string& out) const;
    std::u16string fullPath(std::uint32_t index) const;

    // Makes room for `entries` entries and `textUnits` units of names without moving the table
    // again while it fills. Only address space is taken: memory is touched as entries arrive.
    void reserveRoom(std::size_t entries, std::size_t textUnits);
    // The scan's room (reserveRoom), and helper threads that map the memory a bounded lead
    // ahead of the entries as they arrive, until the scan's Reverse() (or growth past the room,
    // or the table's end) stops them.
    void reserve(std::size_t entries, std::size_t textUnits) override;

    // Appends text to the pool. Fails (answers false) only when the pool would pass 4 Gi units.
    bool storeText(std::u16string_view text, TextRef& ref);
    // Units in the pool; a TextRef lies inside [0, textSize()).
    std::size_t textSize() const { return m_texts.size(); }
    const TextPool& texts() const { return m_texts; }
    // Takes `pool` as the text pool, for a reader that has checked every TextRef of Items
    // against it.
    void setTexts(TextPool pool) { m_texts = std::move(pool); }

private:
    TextPool m_texts;
    bool m_pathsResolved = false;
};

}  // namespace bf
