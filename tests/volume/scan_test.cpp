// The volume scan over volumes built in memory: one entry per in-use record, in ascending
// order, with kinds, base records and progress; and what it does when records or the device
// fail.

#include <gtest/gtest.h>

#include <functional>

#include "index/file_table.h"
#include "volume/ntfs_volume.h"
#include "volume/record_builder.h"

namespace bf::test {
namespace {

// Goes above the record number in a file reference: NTFS keeps a sequence number in the top 16
// bits and the record number in the low 48, so kSeq | 20 refers to record 20 with sequence 1. The
// table is expected to hold the bare 20.
constexpr std::uint64_t kSeq = 0x0001000000000000;

// Stands in for the caller's message loop. The scan calls it once per in-use record in these
// tests, so it serves both to sample the progress and to stop the scan at a chosen record.
class CountingLoop final : public platform::MessageLoop {
public:
    // Receives the call number counted from 1, as calls is raised first. Left empty, the scan runs
    // to its end.
    std::function<platform::LoopControl(int)> onCall;
    std::vector<double> progress;
    // Null outside scan(); tests that build their own volume leave it null and so record no
    // progress.
    const TNTFSVolume* volume = nullptr;
    int calls = 0;
    platform::LoopControl processMessages() override {
        ++calls;
        if (volume) progress.push_back(volume->ScanProgress);
        return onCall ? onCall(calls) : platform::LoopControl::Continue;
    }
};

// GoogleTest builds a new fixture for each test, so the volume, table and loop start empty every
// time. Tests fill the fake first, then call scan() and look at the table.
class ScanTest : public ::testing::Test {
protected:
    // Record `highest` is also what the highest-record query answers.
    ScanSummary scan() {
        TNTFSVolume volume("T:", fake);
        loop.volume = &volume;
        const ScanSummary summary = volume.ScanVolume(table, loop);
        // The volume is local to this call, so its progress is copied out and the loop's pointer
        // to it cleared before it goes away.
        finalProgress = volume.ScanProgress;
        loop.volume = nullptr;
        return summary;
    }
    std::vector<std::int64_t> fileRefs() const {
        std::vector<std::int64_t> refs;
        for (std::uint32_t i = 0; i < table.Count; ++i) refs.push_back(table.Items[i].FileRef);
        return refs;
    }
    // Both ends are included. Names repeat every 26 records (0 and 26 are both "fA"), so tests
    // tell entries apart by record number.
    void fill(std::int64_t from, std::int64_t to) {
        for (std::int64_t n = from; n <= to; ++n) {
            fake.put(n, fileRecord(5, u"f" + std::u16string(1, char16_t(u'A' + n % 26))));
        }
    }

    FakeVolume fake;
    TFileIDs table;
    CountingLoop loop;
    double finalProgress = -1;
};

TEST_F(ScanTest, ReadsEveryInUseRecordOnceInAscendingOrder) {
    fill(0, 40);
    const ScanSummary summary = scan();
    EXPECT_TRUE(summary.opened);
    EXPECT_EQ(summary.highestRecord, 40);
    std::vector<std::int64_t> expected;
    for (int n = 0; n <= 40; ++n) expected.push_back(n);
    EXPECT_EQ(fileRefs(), expected);
    EXPECT_EQ(finalProgress, 100.0);
    // Records 0 to 40 make 41 calls. The first comes before any progress is made, and equal
    // neighbouring values still count as sorted.
    ASSERT_EQ(loop.progress.size(), 41u);
    EXPECT_EQ(loop.progress.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(loop.progress.begin(), loop.progress.end()));
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        EXPECT_EQ(table.Items[i].Tag, 0);
        EXPECT_EQ(table.Items[i].FullPath.length, 0u);
    }
}

TEST_F(ScanTest, ARunOfFreeRecordsCostsOneCallAndLeavesNoEntries) {
    fill(0, 30);
    fill(36, 40);
    scan();
    const std::vector<std::int64_t> refs = fileRefs();
    // 31 entries from 0..30 and 5 from 36..40.
    ASSERT_EQ(refs.size(), 36u);
    const auto at30 = std::find(refs.begin(), refs.end(), 30);
    ASSERT_NE(at30, refs.end());
    EXPECT_EQ(*(at30 + 1), 36);
    // One device call per in-use record (the decoder reads what the base-reference fetch
    // delivered), one for the run 31..35, one for the highest-record query.
    EXPECT_EQ(fake.fetches, 36 + 1 + 1);
}

TEST_F(ScanTest, KindsFollowTheBaseRecordAndTheDirectoryFlag) {
    fill(0, 15);
    fake.put(40, RecordBuilder().flags(0x3).fileName(5, u"dir", 3, 0x10000000).build());
    fake.put(41, fileRecord(40, u"file.txt"));
    fake.put(42, RecordBuilder().baseReference(kSeq | 11).build());
    fake.put(43, RecordBuilder().baseReference(kSeq | 3).build());
    // The sequence bits matter here: without them the reference would be 0, which is how a base
    // record is marked, and the record would not count as an extension.
    fake.put(44, RecordBuilder().baseReference(kSeq | 0).attribute(0x80, 0x48).build());
    scan();
    std::map<std::int64_t, int> kinds;
    for (std::uint32_t i = 0; i < table.Count; ++i)
        kinds[table.Items[i].FileRef] = table.Items[i].Kind;
    EXPECT_EQ(kinds[11], 6);
    EXPECT_EQ(kinds[5], 4);
    EXPECT_EQ(kinds[3], 4);
    EXPECT_EQ(kinds[40], 2);
    EXPECT_EQ(kinds[41], 1);
    // The kind comes from the base record: record 42 has no name or directory flag of its own, yet
    // gets the 6 of record 11.
    EXPECT_EQ(kinds[42], 6);  // an extension record of record 11
    EXPECT_EQ(kinds[43], 4);
    EXPECT_EQ(kinds[44], 4);  // an extension record of $MFT itself
}

TEST_F(ScanTest, AnExtensionRecordGetsItsBaseRecordsFactsAndItsOwnSizes) {
    fill(0, 16);
    fake.put(20, RecordBuilder()
                     .standardInformation(7, 8, 9, 0x20)
                     .fileName(kSeq | 16, u"base.bin", 1)
                     .nonResidentData(8192, 5000)
                     .build());
    // This record's own name "x" and parent 5 must lose to those of record 20, while its sizes,
    // 4096 allocated and 4000 used, must win over 8192 and 5000.
    fake.put(50,
             RecordBuilder().baseReference(kSeq | 20).fileName(5, u"x", 1, 0, 4096, 4000).build());
    fake.put(51, RecordBuilder().baseReference(kSeq | 20).attribute(0x40, 0x28).build());
    scan();
    const TFileID& e50 = table.Items[table.IndexOfRecord(50)];
    EXPECT_EQ(e50.BaseRef, 20);
    EXPECT_EQ(table.name(table.IndexOfRecord(50)), u"\\base.bin");
    EXPECT_EQ(e50.ParentRef, 16);
    EXPECT_EQ(e50.Created, 7u);
    EXPECT_EQ(e50.Size, 4000);
    EXPECT_EQ(e50.AllocatedSize, 4096);
    const TFileID& e51 = table.Items[table.IndexOfRecord(51)];
    EXPECT_EQ(e51.Size, 5000);  // holds no sizes: those of the base record
    EXPECT_EQ(e51.AllocatedSize, 8192);
    EXPECT_EQ(table.Items[table.IndexOfRecord(20)].BaseRef, 20);
}

TEST_F(ScanTest, ADamagedRecordGetsAnEntryOfItsOwn) {
    fill(0, 20);
    Bytes bad = fileRecord(5, u"bad.txt");
    // Overwrites the "FILE" signature at the start of the record; the rest stays well formed.
    std::memcpy(bad.data(), "BAAD", 4);
    fake.put(19, bad);  // scanned right after 20, whose values must not carry over
    fake.put(18, RecordBuilder().baseReference(kSeq | 17).fileName(5, u"x", 1).build());
    // Asked for 17, the device delivers 16, the nearest lower record, which must not be taken for
    // the base of 18.
    fake.records.erase(17);  // 18 is an extension of a free record
    const ScanSummary summary = scan();
    EXPECT_EQ(summary.damaged, 2);
    for (std::int64_t n : {19, 18}) {
        const std::int32_t i = table.IndexOfRecord(static_cast<std::int32_t>(n));
        ASSERT_GE(i, 0);
        // Even 18, which carries a readable name "x", gets the placeholder made from its number.
        EXPECT_EQ(table.name(i), placeholderName(n));
        EXPECT_EQ(table.Items[i].ParentRef, 5);
        EXPECT_EQ(table.Items[i].Size, 0);
        EXPECT_EQ(table.Items[i].Created, 0u);
    }
    EXPECT_EQ(table.Items[table.IndexOfRecord(19)].BaseRef, 19);
}

TEST_F(ScanTest, AFailedFetchSkipsThatNumberOnly) {
    fill(0, 40);
    fake.failing = {25};
    const ScanSummary summary = scan();
    EXPECT_EQ(summary.unreadable, 1);
    // 41 records less the failed one. Unlike a damaged record, an unreadable one leaves no
    // placeholder entry.
    EXPECT_EQ(table.Count, 40u);
    EXPECT_EQ(table.IndexOfRecord(25), -1);
    EXPECT_EQ(table.Items[0].FileRef, 0);
    EXPECT_EQ(table.Items[24].FileRef, 24);
}

// 0 is a valid record number, so a failure must be told apart from a fetch that delivered record
// 0.
TEST_F(ScanTest, AFailedFetchOfRecordZeroIsNotTakenForRecordZero) {
    fill(0, 10);
    fake.failing = {0};
    const ScanSummary summary = scan();
    EXPECT_EQ(summary.unreadable, 1);
    EXPECT_EQ(table.Count, 10u);
    EXPECT_EQ(table.Items[0].FileRef, 1);
}

// The highest record number is 0 here, so it cannot serve as the divisor for the percentage, which
// must still end at 100.
TEST_F(ScanTest, AVolumeWithOnlyRecordZeroScansWithoutDividingByZero) {
    fill(0, 0);
    scan();
    EXPECT_EQ(table.Count, 1u);
    EXPECT_EQ(finalProgress, 100.0);
}

struct RecordingSink final : platform::MessageSink {
    std::vector<std::pair<std::string, std::string>> shown;
    void showMessage(std::string_view text, std::string_view caption) override {
        // Built in place because a string is only explicitly constructible from a string_view; the
        // copies outlive the views passed in.
        shown.emplace_back(text, caption);
    }
};

TEST_F(ScanTest, AFailedHighestRecordQueryShowsTheErrorAndScansNothing) {
    fill(0, 10);
    fake.failingCode = 21;
    // 64 KiB in records of 1 KiB makes 64 records, numbered 0 to 63, so the query asks for 63 and
    // fails before any record is scanned.
    fake.failing = {63};  // LastRecordNumber for 64 KiB of $MFT
    RecordingSink sink;
    TNTFSVolume volume("T:", fake, &sink);
    const ScanSummary summary = volume.ScanVolume(table, loop);
    EXPECT_EQ(summary.highestRecord, -1);
    EXPECT_EQ(table.Count, 0u);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0], std::make_pair(std::string("21"), std::string("error")));
}

TEST_F(ScanTest, AVolumeThatCannotBeOpenedLeavesTheTableEmpty) {
    fill(0, 10);
    TNTFSVolume volume("T:", fake);
    fake.openFails = true;
    const ScanSummary summary = volume.ScanVolume(table, loop);
    EXPECT_FALSE(summary.opened);
    EXPECT_EQ(table.Count, 0u);
    EXPECT_EQ(volume.ScanProgress, 0.0);
    EXPECT_EQ(loop.calls, 0);
}

TEST_F(ScanTest, TheMessageLoopCanCancelTheScan) {
    fill(0, 40);
    loop.onCall = [](int call) {
        return call == 5 ? platform::LoopControl::Quit : platform::LoopControl::Continue;
    };
    const ScanSummary summary = scan();
    EXPECT_TRUE(summary.cancelled);
    // The scan runs downwards from 40, so the fifth call comes at 36. That record is kept, and the
    // entries gathered so far are still put in ascending order.
    EXPECT_EQ(fileRefs(), (std::vector<std::int64_t>{36, 37, 38, 39, 40}));
}

TEST_F(ScanTest, RecordsOf4096BytesAreAllRead) {
    fake.setRecordSize(4096);
    for (std::int64_t n = 0; n <= 20; ++n) {
        // The name starts at byte 2048, so a reader that took only the first 1024 bytes of each
        // record would miss it.
        fake.put(n, RecordBuilder(4096)
                        .standardInformation(1, 2, 3, 0)
                        .skipTo(2048)
                        .fileName(5, u"r" + std::u16string(1, char16_t(u'a' + n)), 3)
                        .build());
    }
    // 64 KiB of $MFT holds 16 records of 4 KiB, but the highest record number is taken as if
    // records were 1 KiB: the device answers with the highest in-use record below it.
    scan();
    ASSERT_EQ(table.Count, 21u);
    // The letter is 'a' + 20, which is 'u'; the backslash is part of the stored name.
    EXPECT_EQ(table.name(20), u"\\ru");
}

}  // namespace
}  // namespace bf::test
