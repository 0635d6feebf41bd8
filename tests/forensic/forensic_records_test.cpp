// The forensic decoding and assembly on records built byte by byte: each record is laid out as
// NTFS lays it out, protected by its update sequence as on disk, decoded as the walk over $MFT
// decodes it and handed to the collector with the state the $MFT bitmap gives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "search/body_file.h"
#include "search/export_entries.h"
#include "volume/forensic_collector.h"
#include "volume/forensic_decode.h"
#include "volume/record_builder.h"

namespace bf {
namespace {

using test::Bytes;
using test::put;
using test::RecordBuilder;

constexpr std::uint64_t ref(std::uint64_t record, std::uint16_t sequence) {
    return record | std::uint64_t{sequence} << 48;
}
constexpr std::uint16_t kInUse = 0x1;
constexpr std::uint16_t kFolder = 0x2;
constexpr std::uint8_t kPosix = 0;
constexpr std::uint8_t kWin32 = 1;
constexpr std::uint8_t kDos = 2;

// The record's update sequence, as NTFS writes it: the array at 0x30 (before the first
// attribute), each 512-byte stride's last two bytes saved in it and replaced by the number.
Bytes protect(Bytes record, std::uint16_t sequence, std::uint16_t number = 0x0042) {
    const std::size_t strides = record.size() / 512;
    put<std::uint16_t>(record, 0x04, 0x30);
    put<std::uint16_t>(record, 0x06, static_cast<std::uint16_t>(strides + 1));
    put<std::uint16_t>(record, 0x10, sequence);
    put<std::uint16_t>(record, 0x30, number);
    for (std::size_t i = 1; i <= strides; ++i) {
        std::memcpy(record.data() + 0x30 + 2 * i, record.data() + i * 512 - 2, 2);
        put<std::uint16_t>(record, i * 512 - 2, number);
    }
    return record;
}

// Named resident $DATA attributes, each with its id and a value of `length` bytes (at most 32),
// added after what `b` holds; `ids` are the ids of the attributes `b` holds, one each.
struct NamedStream {
    std::u16string name;
    std::uint16_t id;
    std::uint32_t length;
};
Bytes withStreams(RecordBuilder b, const std::vector<NamedStream>& streams,
                  std::vector<std::uint16_t> ids = {}) {
    const std::size_t first = ids.size();
    for (const NamedStream& s : streams) b.attribute(0x80, 0x18 + 2 * s.name.size() + 32);
    Bytes bytes = b.build();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        put<std::uint16_t>(bytes, b.attributeOffset(i) + 0x0E, ids[i]);
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::size_t at = b.attributeOffset(first + i);
        const NamedStream& s = streams[i];
        bytes[at + 0x09] = static_cast<std::byte>(s.name.size());
        put<std::uint16_t>(bytes, at + 0x0A, 0x18);
        put<std::uint16_t>(bytes, at + 0x0E, s.id);
        put<std::uint32_t>(bytes, at + 0x10, s.length);
        put<std::uint16_t>(bytes, at + 0x14, static_cast<std::uint16_t>(0x18 + 2 * s.name.size()));
        for (std::size_t k = 0; k < s.name.size(); ++k) {
            put<char16_t>(bytes, at + 0x18 + 2 * k, s.name[k]);
        }
    }
    return bytes;
}

struct Record {
    std::int64_t number;
    bool inUse;  // as the $MFT bitmap says
    Bytes bytes;
};

// The root and a folder C:\dir (record 30, sequence 7), both in use.
std::vector<Record> volumeWith(std::vector<Record> more) {
    std::vector<Record> records = {
        {5, true,
         protect(RecordBuilder().flags(kInUse | kFolder).fileName(ref(5, 5), u".", kWin32).build(),
                 5)},
        {30, true,
         protect(
             RecordBuilder().flags(kInUse | kFolder).fileName(ref(5, 5), u"dir", kWin32).build(),
             7)},
    };
    records.insert(records.end(), more.begin(), more.end());
    return records;
}

ForensicRecords collect(const std::vector<Record>& records, ForensicWanted wanted) {
    ForensicCollector collector(wanted);
    std::vector<std::byte> scratch;
    DecodedRecord decoded;
    for (const Record& r : records) {
        if (decodeRawForensicRecord(r.bytes, 512, scratch, decoded)) {
            collector.add(r.number, r.inUse, decoded);
        }
    }
    return collector.finish("C:");
}

std::string kindText(ForensicKind kind) {
    switch (kind) {
        case ForensicKind::Stream:
            return "stream";
        case ForensicKind::DeletedFile:
            return "file";
        case ForensicKind::DeletedFolder:
            return "folder";
        case ForensicKind::DeletedStream:
            return "deleted stream";
    }
    return "?";
}

// "record kind path [orphan]" of every entry.
std::vector<std::string> listed(const ForensicRecords& records) {
    std::vector<std::string> lines;
    for (const ForensicEntry& e : records.Entries) {
        std::string line = std::to_string(e.Record) + ' ' + kindText(e.Kind) + ' ' +
                           platform::toUtf8(e.ParentPath + e.Name);
        if (e.Orphan) line += " orphan";
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

Bytes freeFile(std::uint64_t parent, std::u16string_view name, std::uint8_t nameSpace = kWin32) {
    return RecordBuilder()
        .flags(0)
        .standardInformation(100, 200, 300, 0x20)
        .fileName(parent, name, nameSpace)
        .residentData(10)
        .build();
}

struct Case {
    const char* what;
    std::vector<Record> records;  // beside the root and C:\dir
    std::vector<std::string> expected;
};

class DeletedEntries : public ::testing::TestWithParam<Case> {};

TEST_P(DeletedEntries, AreListedAsTheRecordsLeaveThem) {
    const Case& c = GetParam();
    EXPECT_EQ(listed(collect(volumeWith(c.records), ForensicWanted{true, true})), c.expected)
        << c.what;
}

Bytes brokenFixup(Bytes record) {
    record[1024 - 1] ^= std::byte{0xFF};  // the second stride's end no longer holds the number
    return record;
}

const Case kCases[] = {
    {"a free record still naming a file, its parent the folder it lay in",
     {{40, false, protect(freeFile(ref(30, 7), u"gone.txt"), 3)}},
     {"40 file C:\\dir\\gone.txt"}},
    {"its update sequence broken in the second stride: a torn write, not a record",
     {{40, false, brokenFixup(protect(freeFile(ref(30, 7), u"gone.txt"), 3))}},
     {}},
    {"its update sequence array overrunning the first stride",
     {{40, false,
       [] {
           Bytes r = protect(freeFile(ref(30, 7), u"gone.txt"), 3);
           put<std::uint16_t>(r, 0x04, 510);
           return r;
       }()}},
     {}},
    {"a free record with no $FILE_NAME left",
     {{41, false,
       protect(RecordBuilder().flags(0).standardInformation(1, 2, 3, 0x20).residentData(10).build(),
               2)}},
     {}},
    {"the parent record reused since (another sequence number): an orphan",
     {{42, false, protect(freeFile(ref(30, 5), u"lost.txt"), 4)}},
     {"42 file C:\\$Orphans\\lost.txt orphan"}},
    {"the parent record not a folder: an orphan",
     {{43, true,
       protect(RecordBuilder().flags(kInUse).fileName(ref(5, 5), u"plain.txt", kWin32).build(), 9)},
      {44, false, protect(freeFile(ref(43, 9), u"under-a-file.txt"), 2)}},
     {"44 file C:\\$Orphans\\under-a-file.txt orphan"}},
    {"the parent a deleted folder: the path goes through it",
     {{45, false,
       protect(RecordBuilder().flags(kFolder).fileName(ref(30, 7), u"old", kWin32).build(), 12)},
      {46, false, protect(freeFile(ref(45, 11), u"inside.txt"), 2)}},
     {"45 folder C:\\dir\\old", "46 file C:\\dir\\old\\inside.txt"}},
    {"a DOS name alone",
     {{47, false, protect(freeFile(ref(30, 7), u"LONGNA~1.TXT", kDos), 2)}},
     {"47 file C:\\dir\\LONGNA~1.TXT"}},
    {"a DOS name beside a long one: the long one",
     {{48, false,
       protect(RecordBuilder()
                   .flags(0)
                   .fileName(ref(30, 7), u"LONGNA~1.TXT", kDos)
                   .fileName(ref(30, 7), u"long name.txt", kWin32)
                   .build(),
               2)}},
     {"48 file C:\\dir\\long name.txt"}},
    {"two hard links, each listed",
     {{49, false,
       protect(RecordBuilder()
                   .flags(0)
                   .fileName(ref(30, 7), u"one", kPosix)
                   .fileName(ref(5, 5), u"two", kPosix)
                   .build(),
               2)}},
     {"49 file C:\\dir\\one", "49 file C:\\two"}},
    {"a free extension record: listed with its base record, never on its own",
     {{50, false, protect(RecordBuilder().flags(0).attributeList({{0x30, ref(51, 3)}}).build(), 3)},
      {51, false,
       protect(RecordBuilder()
                   .flags(0)
                   .baseReference(ref(50, 3))
                   .fileName(ref(30, 7), u"spread.txt", kWin32)
                   .build(),
               3)}},
     {"50 file C:\\dir\\spread.txt"}},
    {"a free extension record whose base record is in use again: the old file's piece",
     {{52, true,
       protect(RecordBuilder().flags(kInUse).fileName(ref(30, 7), u"new.txt", kWin32).build(), 4)},
      {53, false,
       protect(RecordBuilder()
                   .flags(0)
                   .baseReference(ref(52, 3))
                   .fileName(ref(30, 7), u"old piece.txt", kWin32)
                   .build(),
               3)}},
     {}},
    {"a free record whose header still says in use: the bitmap decides",
     {{54, false,
       protect(RecordBuilder().flags(kInUse).fileName(ref(30, 7), u"x", kWin32).build(), 2)}},
     {"54 file C:\\dir\\x"}},
    {"a deleted file's named stream",
     {{55, false,
       protect(withStreams(RecordBuilder().flags(0).fileName(ref(30, 7), u"ads.txt", kWin32),
                           {{u"Zone.Identifier", 3, 26}}, {1}),
               2)}},
     {"55 deleted stream C:\\dir\\ads.txt:Zone.Identifier", "55 file C:\\dir\\ads.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Records, DeletedEntries, ::testing::ValuesIn(kCases));

// Deleted folders that name each other as parents: the path ends, the entries are listed.
TEST(DeletedEntriesLoop, FoldersNamingEachOtherEndTheirPaths) {
    const ForensicRecords records = collect(
        volumeWith(
            {{60, false,
              protect(RecordBuilder().flags(kFolder).fileName(ref(61, 2), u"a", 1).build(), 2)},
             {61, false,
              protect(RecordBuilder().flags(kFolder).fileName(ref(60, 2), u"b", 1).build(), 2)}}),
        ForensicWanted{true, false});
    ASSERT_EQ(records.Entries.size(), 2u);
    for (const ForensicEntry& e : records.Entries) {
        EXPECT_EQ(e.ParentPath.rfind(u"C:\\$Orphans\\", 0), 0u) << platform::toUtf8(e.ParentPath);
        EXPECT_LT(e.ParentPath.size(), 2000u);
    }
}

// A file spread over two records in use: taken as one file, the extension record's attribute
// ids are numbered on from the base record's highest, unless they lie above it.
TEST(StreamIds, OfAnExtensionRecordAreNumberedOnFromTheBaseRecords) {
    const Bytes base = withStreams(RecordBuilder()
                                       .flags(kInUse)
                                       .standardInformation(1, 2, 3, 0x20)
                                       .attributeList({{0x80, ref(71, 1)}})
                                       .fileName(ref(30, 7), u"many.txt", kWin32)
                                       .residentData(4),
                                   {{u"own", 4, 5}}, {0, 1, 2, 3});
    const Bytes extension =
        withStreams(RecordBuilder().flags(kInUse).baseReference(ref(70, 1)),
                    {{u"low", 0, 6}, {u"taken", 4, 7}, {u"high", 9, 8}, {u"next", 1, 9}});
    const ForensicRecords records =
        collect(volumeWith({{70, true, protect(base, 1)}, {71, true, protect(extension, 1)}}),
                ForensicWanted{false, true});
    std::vector<std::string> ids;
    for (const ForensicEntry& e : records.Entries) {
        ids.push_back(platform::toUtf8(e.Name) + " " + std::to_string(e.Body.StreamId) + " " +
                      std::to_string(e.Size));
    }
    EXPECT_EQ(
        ids, (std::vector<std::string>{"many.txt:own 4 5", "many.txt:low 5 6", "many.txt:taken 6 7",
                                       "many.txt:high 9 8", "many.txt:next 10 9"}));
    // The file's own line: its unnamed $DATA, id 3.
    const RecordExtras* extras = records.extrasOf(70);
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->Body.StreamType, 0x80u);
    EXPECT_EQ(extras->Body.StreamId, 3u);
}

// Names come from the disk: a line break or tab in a POSIX name is shown as "^" (as sleuthkit
// shows it), so that each bodyfile line stays one line ("|" stays as it is, as there).
TEST(BodyLines, OfANameWithControlCharactersStayWhole) {
    const ForensicRecords records =
        collect(volumeWith({{80, false, protect(freeFile(ref(30, 7), u"two\nlines\t|x.txt"), 2)}}),
                ForensicWanted{true, false});
    ASSERT_EQ(records.Entries.size(), 1u);
    std::string body;
    appendBodyLines(body, exportEntryOf(records.Entries[0]));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find('\n', at);
        lines.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << body;
    EXPECT_EQ(lines[0].substr(0, lines[0].find("|80")), "0|/dir/two^lines^|x.txt (deleted)");
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '|'), 10 + 1);
}

}  // namespace
}  // namespace bf
