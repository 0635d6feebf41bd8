// The build of a drive's index: scan, resolve and save on the first build, read the cache file
// on the next, and the status texts in between.

#include "index/index_build.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "index/cache_file.h"
#include "index/name_collation.h"
#include "index/order_file.h"
#include "index/table_file.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"

namespace bf {
namespace {

// Runs IndexBuilder against a real volume image and checks what a build gives out: the index, the
// status texts an observer collects and the message boxes a sink collects. The fixture gives its
// tests a private cache home, a drive mapped to the image and one builder. Several tests build
// more than once with that builder, because the cache file one build leaves decides whether the
// next scans, loads or fails. A save runs on after its build returns, so tests that inspect or
// replace the file straight after a scan wait for it first.
struct RecordingObserver final : IndexBuildObserver {
    std::vector<std::string> statuses;
    // Copies the characters: a string_view owns nothing, and the list is read after the build has
    // returned.
    void showStatus(std::string_view text) override { statuses.emplace_back(text); }
    // Continue lets the build run to its end. The observers that cancel answer Quit here instead.
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};

// Both lists grow in step, so captions[i] belongs to texts[i]. The fixture's sink collects over
// all builds of a test, so a test that counts messages per round clears the lists first.
struct RecordingSink final : platform::MessageSink {
    std::vector<std::string> captions;
    std::vector<std::string> texts;
    void showMessage(std::string_view text, std::string_view caption) override {
        captions.emplace_back(caption);
        texts.emplace_back(text);
    }
};

// Compared entry by entry as part of whole status lists, so the order of the five steps is pinned
// along with their wording.
const std::vector<std::string> kSortTexts = {
    "sorting files by name", "sorting files by size", "sorting files by time created",
    "sorting files by time altered", "sorting files by time read"};

// Members are destroyed in reverse order of declaration, so the builder goes before the services
// and the sink it was given. That order matters: a builder may still report a failed save to the
// sink as it goes.
class IndexBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's cache. The
        // folder is only cleared here, not made, so a test that puts something in it before the
        // first build has to create it.
        cacheHome = std::filesystem::temp_directory_path() /
                    ("burrowfind-index-" + std::to_string(::getpid()));
        std::filesystem::remove_all(cacheHome);
        setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        // Fixes the locale, so that digit grouping in the count text and the collation of names do
        // not depend on the machine.
        setenv("LC_ALL", "en_US.UTF-8", 1);
        platform::DriveTable drives;
        auto letters = drives.addSource(std::string(BURROWFIND_UNPACKED_DIR) + "/basic.img");
        ASSERT_TRUE(letters.ok());
        // A drive is written as its letter and a colon: letter C would give "C:".
        drive = std::string(1, letters->front()) + ":";
        // The table is moved away here, so the image has to be added to it before this line.
        services = std::make_unique<platform::LinuxVolumeServices>(std::move(drives));
        builder = std::make_unique<IndexBuilder>(*services, &sink, folders);
    }
    void TearDown() override {
        std::filesystem::remove_all(cacheHome);
        unsetenv("LC_ALL");
    }
    // Keeps the save for waitForSave() and hands back the index alone. The ending and the error of
    // the build are dropped; tests that check those call builder->build() themselves.
    std::shared_ptr<const FileIndex> build(RecordingObserver& observer) {
        BuildIndexResult result = builder->build(drive, observer);
        save = std::move(result.save);
        return result.index;
    }
    // The save of the latest build runs on after it: whatever looks at the file waits first.
    void waitForSave() {
        // A build that left no save to wait for gives null, and then there is nothing to do.
        if (save) {
            const Status saved = save->wait();
            // A fatal assertion ends only the function it stands in. Here that is this helper: the
            // calling test is marked failed but runs on.
            ASSERT_TRUE(saved) << saved.error().message;
        }
    }

    std::filesystem::path cacheHome;
    std::string drive;
    RecordingSink sink;
    TSpecialFolder folders;
    std::unique_ptr<platform::LinuxVolumeServices> services;
    std::unique_ptr<IndexBuilder> builder;
    std::shared_ptr<PendingSave> save;
};

// Builds the full list of statuses expected of one build: the steps before sorting, the five sort
// steps, then the closing count. Three first steps give 3 + 5 + 1 = 9 texts, an empty list gives
// 6. The list comes by value because it is extended in place.
std::vector<std::string> withSorts(std::vector<std::string> first, const std::string& last) {
    first.insert(first.end(), kSortTexts.begin(), kSortTexts.end());
    first.push_back(last);
    return first;
}

TEST_F(IndexBuildTest, ScansAndSavesFirstThenReadsTheCacheFile) {
    RecordingObserver first;
    const auto scanned = build(first);
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(builder->IndexReady());
    EXPECT_TRUE(scanned->scanned);
    // The expected text is made from the scan's own count, not a fixed number. The second build is
    // held to the same text, so the loaded index must report the count the scan did.
    const std::string count = fileCountText(scanned->FileCount, drive);
    EXPECT_EQ(first.statuses,
              withSorts({"enumerating files", "parsing directories", "saving cache file"}, count));
    ASSERT_FALSE(builder->CacheFileName().empty());
    // Without the wait, the check for the file could run before the save has put it there.
    waitForSave();
    EXPECT_TRUE(std::filesystem::exists(builder->CacheFileName()));
    // rfind with position 0 tries a match at the very start only, so 0 means the name begins with
    // this prefix and anything else gives npos.
    EXPECT_EQ(
        builder->CacheFileName().rfind(cacheHome.string() + "/Tollerwick/Burrowfind/cache_{", 0),
        0u);

    RecordingObserver second;
    const auto loaded = build(second);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->scanned);
    // One text for reading the file, five for the sorts and one for the count make 7. This must
    // hold before entry 0 and the range from entry 1 are used below.
    ASSERT_EQ(second.statuses.size(), 7u);
    // Only the start of this text is pinned; the rest is printed if the check fails.
    EXPECT_EQ(second.statuses[0].rfind("reading cache file of ", 0), 0u) << second.statuses[0];
    EXPECT_EQ(std::vector<std::string>(second.statuses.begin() + 1, second.statuses.end()),
              withSorts({}, count));

    // The table read back and its orders are the ones the scan gave.
    const TFileIDs& a = scanned->FileIDs;
    const TFileIDs& b = loaded->FileIDs;
    // Fatal, because the loop runs to a.Count and indexes both tables: with a shorter b it would
    // read past the end.
    ASSERT_EQ(a.Count, b.Count);
    for (std::uint32_t i = 0; i < a.Count; ++i) {
        EXPECT_EQ(a.Items[i].FileRef, b.Items[i].FileRef);
        EXPECT_EQ(a.Items[i].Size, b.Items[i].Size);
        EXPECT_EQ(a.Items[i].Altered, b.Items[i].Altered);
        EXPECT_EQ(a.name(i), b.name(i));
        EXPECT_EQ(a.fullPath(i), b.fullPath(i));
    }
    EXPECT_EQ(scanned->NameOrder, loaded->NameOrder);
    EXPECT_EQ(scanned->SizeOrder, loaded->SizeOrder);
    EXPECT_EQ(scanned->ReadOrder, loaded->ReadOrder);
    // Neither the scan with its save nor the load put up a message box.
    EXPECT_TRUE(sink.captions.empty());
}

TEST_F(IndexBuildTest, FileCountCountsEveryRecordAndTheNameOrderEveryFileOnce) {
    RecordingObserver observer;
    const auto index = build(observer);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->FileCount, index->FileIDs.Count);
    // The file with 46 hard links has extension records: they are entries, not files.
    EXPECT_LT(index->NameOrder.size(), index->FileIDs.Count);
    // The size and created orders hold one entry for each record, extension records included, so
    // their length is that of the table. The name order is the shorter one, because there a file's
    // records come together in one entry.
    EXPECT_EQ(index->SizeOrder.size(), index->FileIDs.Count);
    EXPECT_EQ(index->CreatedOrder.size(), index->FileIDs.Count);
}

TEST_F(IndexBuildTest, ADamagedCacheFileGivesOneErrorAndAnEmptyIndexUntilReindex) {
    // Three ways for the file to be bad: content of another kind, no content, and a stream that
    // ends right after its first two bytes. All must end in the same error.
    const struct {
        const char* what;
        std::string bytes;
    } damages[] = {
        {"not a zlib stream", "not a zlib stream"},
        {"no bytes at all", ""},
        {"a zlib header alone", std::string("\x78\x9C", 2)},
    };
    RecordingObserver first;
    const auto scanned = build(first);
    ASSERT_TRUE(scanned);
    // A scan leaves no load failure behind, so the ones seen below come from the damaged files.
    EXPECT_FALSE(builder->cacheLoadFailure());
    // The save must have ended before the file is overwritten, or it could put the good file back
    // over the damaged bytes.
    waitForSave();
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // Cleared for each damage, so that the counts of messages below start again from zero.
        sink.captions.clear();
        sink.texts.clear();
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the next build opens the file.
        std::ofstream(builder->CacheFileName(), std::ios::binary | std::ios::trunc) << d.bytes;
        // Every build reads the same file again and fails the same way.
        for (int round = 0; round < 2; ++round) {
            RecordingObserver second;
            const auto index = build(second);
            // A failed load still gives an index, though an empty one. Null is kept for builds
            // that give nothing at all, such as one without a drive.
            ASSERT_TRUE(index);
            EXPECT_EQ(index->FileIDs.Count, 0u);
            EXPECT_EQ(index->FileCount, 0);
            EXPECT_TRUE(index->NameOrder.empty());
            EXPECT_FALSE(index->scanned);
            EXPECT_EQ(second.statuses.back(), "0 files on drive " + drive);
            EXPECT_TRUE(builder->IndexReady());
            // The failure the builder keeps is the one the message box showed, naming the file.
            ASSERT_TRUE(builder->cacheLoadFailure());
            // One more box for each round: one "Error" after round 0, two after round 1. A
            // repeated failure is thus reported again, not swallowed.
            EXPECT_EQ(sink.captions, std::vector<std::string>(round + 1, "Error"));
            EXPECT_EQ(sink.texts.back(), builder->cacheLoadFailure()->message);
            EXPECT_NE(sink.texts.back().find(builder->CacheFileName()), std::string::npos);
            EXPECT_NE(sink.texts.back().find("is damaged"), std::string::npos) << sink.texts.back();
        }
        // Reindex: the file is deleted, the volume scanned again and the file written anew.
        std::filesystem::remove(builder->CacheFileName());
        RecordingObserver reindexed;
        const auto rebuilt = build(reindexed);
        ASSERT_TRUE(rebuilt);
        EXPECT_TRUE(rebuilt->scanned);
        EXPECT_EQ(rebuilt->FileCount, scanned->FileCount);
        // A scan that succeeds clears the failure kept from the load before it.
        EXPECT_FALSE(builder->cacheLoadFailure());
        RecordingObserver reloaded;
        EXPECT_EQ(build(reloaded)->FileCount, scanned->FileCount);
        EXPECT_FALSE(builder->cacheLoadFailure());
        // Two is the number of failed rounds above; the scan and the reload after them added
        // nothing.
        EXPECT_EQ(sink.captions.size(), 2u) << "nothing more reported";
    }
}

TEST_F(IndexBuildTest, ACacheFolderThatCannotBeMadeIsReportedAndTheIndexStillBuilt) {
    std::filesystem::create_directories(cacheHome);
    // A regular file stands where a parent folder would be needed, so the cache folder cannot be
    // created under it, whatever rights the user running the test has.
    const std::filesystem::path notAFolder = cacheHome / "file";
    std::ofstream(notAFolder) << "x";
    // Set after SetUp() has made the builder and still effective, since the cache home is looked
    // up when a build runs, not when the builder is constructed.
    setenv("XDG_CACHE_HOME", (notAFolder / "cache").c_str(), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // With the list emptied, each round has to bring exactly one message of its own.
        sink.captions.clear();
        RecordingObserver observer;
        const auto index = build(observer);
        ASSERT_TRUE(index);
        // No cache file: scanned every time, and told every time.
        EXPECT_TRUE(index->scanned);
        EXPECT_GT(index->FileCount, 0);
        // Without a folder there is no file name either, so an empty name is how the builder says
        // it has no cache file.
        EXPECT_TRUE(builder->CacheFileName().empty());
        EXPECT_EQ(sink.captions, std::vector<std::string>{"Error"});
        // The saving step is announced although nothing can be written, so the statuses match
        // those of a scan whose save works.
        EXPECT_EQ(observer.statuses,
                  withSorts({"enumerating files", "parsing directories", "saving cache file"},
                            fileCountText(index->FileCount, drive)));
    }
}

TEST_F(IndexBuildTest, NoDriveNoBuild) {
    RecordingObserver observer;
    // An empty drive gives null and not an empty index. It also ends the build before its first
    // status, as the empty list below shows.
    EXPECT_EQ(builder->BuildIndex("", observer), nullptr);
    EXPECT_FALSE(builder->IndexReady());
    EXPECT_TRUE(observer.statuses.empty());
}

// The ending of each kind of build, as build() answers it beside the index.
TEST_F(IndexBuildTest, EachBuildSaysHowItEnded) {
    // The tests from here on mostly call build() itself, because the ending and the error do not
    // come through BuildIndex() or the fixture's helper.
    RecordingObserver none;
    const BuildIndexResult nothing = builder->build("", none);
    EXPECT_EQ(nothing.end, BuildEnd::NoDrive);
    EXPECT_EQ(nothing.index, nullptr);
    EXPECT_FALSE(nothing.error);

    RecordingObserver first;
    const BuildIndexResult scanned = builder->build(drive, first);
    EXPECT_EQ(scanned.end, BuildEnd::Scanned);
    ASSERT_TRUE(scanned.index);
    EXPECT_TRUE(scanned.index->scanned);
    EXPECT_FALSE(scanned.error);

    RecordingObserver second;
    const BuildIndexResult loaded = builder->build(drive, second);
    EXPECT_EQ(loaded.end, BuildEnd::Loaded);
    ASSERT_TRUE(loaded.index);
    EXPECT_FALSE(loaded.index->scanned);
    EXPECT_EQ(loaded.index->FileCount, scanned.index->FileCount);

    // The build above has just read the cache file whole, so the first save is over and cannot
    // replace these bytes.
    std::ofstream(builder->CacheFileName(), std::ios::binary | std::ios::trunc) << "damaged";
    RecordingObserver third;
    const BuildIndexResult failed = builder->build(drive, third);
    EXPECT_EQ(failed.end, BuildEnd::CacheLoadFailed);
    ASSERT_TRUE(failed.index);
    EXPECT_EQ(failed.index->FileIDs.Count, 0u);
    ASSERT_TRUE(failed.error);
    ASSERT_TRUE(builder->cacheLoadFailure());
    // The same failure is told in three places: the result, the builder and, in the next check,
    // the message box. The texts must agree.
    EXPECT_EQ(failed.error->message, builder->cacheLoadFailure()->message);
    // Exactly one text in the sink also shows that the scan and the load before it reported
    // nothing.
    EXPECT_EQ(sink.texts, std::vector<std::string>{failed.error->message});

    // Reindex deletes the damaged file itself, scans and saves anew.
    RecordingObserver fourth;
    const BuildIndexResult reindexed = builder->build(drive, fourth, BuildMode::Reindex);
    EXPECT_EQ(reindexed.end, BuildEnd::Scanned);
    ASSERT_TRUE(reindexed.index);
    EXPECT_EQ(reindexed.index->FileCount, scanned.index->FileCount);
    // The list equals that of the very first scan, so deleting the old file has no status of its
    // own.
    EXPECT_EQ(fourth.statuses, first.statuses);
    EXPECT_FALSE(builder->cacheLoadFailure());
    RecordingObserver fifth;
    EXPECT_EQ(builder->build(drive, fifth).end, BuildEnd::Loaded);
    EXPECT_EQ(sink.texts.size(), 1u) << "nothing more reported";
}

// The orders file lies beside the cache file from the build that saves it, and a reindex
// deletes it with the cache file, even one whose scan is cancelled and saves nothing.
TEST_F(IndexBuildTest, TheOrdersFileGoesWithItsCacheFile) {
    RecordingObserver first;
    const BuildIndexResult scanned = builder->build(drive, first);
    ASSERT_EQ(scanned.end, BuildEnd::Scanned);
    // The name of the orders file is derived from the cache file's name, so it has to be taken
    // while the builder knows the latter.
    const std::string orders = orderFileName(builder->CacheFileName());
    // The orders of a scan follow its cache file, which is written while they are sorted.
    builder->waitForSave();
    EXPECT_TRUE(std::filesystem::is_regular_file(builder->CacheFileName()));
    EXPECT_TRUE(std::filesystem::is_regular_file(orders));
    FileIndex readBack;
    // The three reads depend on each other: the table is loaded first, the stamp is made from the
    // file and that table, and the orders are accepted only against the stamp.
    ASSERT_TRUE(LoadFileIDs(readBack.FileIDs, builder->CacheFileName(), nullptr));
    const std::optional<CacheFileStamp> stamp =
        stampCacheFile(builder->CacheFileName(), readBack.FileIDs);
    ASSERT_TRUE(stamp);
    // The identity of the collation is passed as well, since a name order holds only under the
    // sorting rules it was made with.
    const OrdersRead read =
        readOrderFile(orders, *stamp, NameCollator::forUserLocale().identity(), readBack);
    EXPECT_TRUE(read.name && read.numeric) << "the orders file matches the cache file";
    EXPECT_EQ(readBack.NameOrder, scanned.index->NameOrder);
    EXPECT_EQ(readBack.AlteredOrder, scanned.index->AlteredOrder);

    struct Cancelling final : IndexBuildObserver {
        bool scanning = false;
        // The flag is true only while "enumerating files" is the latest status. The next one, such
        // as "parsing directories", sets it back, so Quit is answered during the scan and at no
        // other step.
        void showStatus(std::string_view text) override { scanning = text == "enumerating files"; }
        platform::LoopControl processMessages() override {
            return scanning ? platform::LoopControl::Quit : platform::LoopControl::Continue;
        }
    } cancelling;
    // The files are deleted before the scan begins, so cancelling the scan cannot bring the old
    // ones back.
    EXPECT_EQ(builder->build(drive, cancelling, BuildMode::Reindex).end, BuildEnd::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(builder->CacheFileName()));
    EXPECT_FALSE(std::filesystem::exists(orders));

    RecordingObserver again;
    const BuildIndexResult rescanned = builder->build(drive, again);
    ASSERT_EQ(rescanned.end, BuildEnd::Scanned);
    builder->waitForSave();
    EXPECT_TRUE(std::filesystem::is_regular_file(orders));
    // The rescan gives the name order of the first scan, so nothing of the cancelled one has
    // stayed behind in the builder.
    EXPECT_EQ(rescanned.index->NameOrder, scanned.index->NameOrder);
}

// The table file is made by the first build that reads the cache file back, and the build
// after it maps it: the same table, orders and status texts as a build that reads the cache
// file. A table file made for another cache file, or damaged, is made again; a reindex and a
// scan take it away with the cache file they replace.
TEST_F(IndexBuildTest, TheTableFileStandsInForTheCacheFileItWasMadeFrom) {
    RecordingObserver first;
    const auto scanned = build(first);
    ASSERT_TRUE(scanned);
    waitForSave();
    const std::string table = tableFileName(builder->CacheFileName());
    EXPECT_FALSE(std::filesystem::exists(table)) << "a scan's table is not the one read back";

    RecordingObserver second;
    const auto loaded = build(second);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(std::filesystem::is_regular_file(table));
    EXPECT_FALSE(loaded->FileIDs.Items.isView());
    const auto modified = std::filesystem::last_write_time(table);

    const auto expectLikeLoaded = [&](const FileIndex& got, const RecordingObserver& observer) {
        EXPECT_FALSE(got.scanned);
        EXPECT_EQ(observer.statuses, second.statuses);
        const TFileIDs& a = loaded->FileIDs;
        const TFileIDs& b = got.FileIDs;
        ASSERT_EQ(a.Count, b.Count);
        EXPECT_EQ(a.pathsResolved(), b.pathsResolved());
        for (std::uint32_t i = 0; i < a.Count; ++i) {
            EXPECT_EQ(
                std::memcmp(&a.Items[i].FileRef, &b.Items[i].FileRef, offsetof(TFileID, Kind) + 2),
                0);
            EXPECT_EQ(a.Items[i].Attributes, b.Items[i].Attributes);
            EXPECT_EQ(a.Items[i].Size, b.Items[i].Size);
            EXPECT_EQ(a.Items[i].Created, b.Items[i].Created);
            EXPECT_EQ(a.Items[i].Read, b.Items[i].Read);
            EXPECT_EQ(a.fullPath(i), b.fullPath(i));
        }
        EXPECT_EQ(got.NameOrder, loaded->NameOrder);
        EXPECT_EQ(got.SizeOrder, loaded->SizeOrder);
        EXPECT_EQ(got.CreatedOrder, loaded->CreatedOrder);
        EXPECT_EQ(got.AlteredOrder, loaded->AlteredOrder);
        EXPECT_EQ(got.ReadOrder, loaded->ReadOrder);
        EXPECT_EQ(got.FileCount, loaded->FileCount);
    };
    RecordingObserver third;
    const auto mapped = build(third);
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->FileIDs.Items.isView());
    expectLikeLoaded(*mapped, third);
    EXPECT_EQ(std::filesystem::last_write_time(table), modified) << "a good file stays";

    // Damaged: passed over, the cache file read, the file made again.
    {
        std::fstream damage(table, std::ios::in | std::ios::out | std::ios::binary);
        damage.seekp(5000);
        damage.put('\x7f');
    }
    RecordingObserver fourth;
    const auto reread = build(fourth);
    ASSERT_TRUE(reread);
    EXPECT_FALSE(reread->FileIDs.Items.isView());
    expectLikeLoaded(*reread, fourth);
    RecordingObserver fifth;
    const auto remapped = build(fifth);
    EXPECT_TRUE(remapped->FileIDs.Items.isView());
    expectLikeLoaded(*remapped, fifth);

    // Made for another cache file: the same table saved again is a new file.
    const std::string kept = table + ".kept";
    std::filesystem::copy_file(table, kept);
    ASSERT_TRUE(SaveFileIDs(remapped->FileIDs, builder->CacheFileName(), nullptr));
    std::filesystem::rename(kept, table);
    RecordingObserver sixth;
    const auto stale = build(sixth);
    EXPECT_FALSE(stale->FileIDs.Items.isView());
    expectLikeLoaded(*stale, sixth);
    EXPECT_TRUE(build(sixth)->FileIDs.Items.isView());

    RecordingObserver rescanning;
    EXPECT_EQ(builder->build(drive, rescanning, BuildMode::Reindex).end, BuildEnd::Scanned);
    EXPECT_FALSE(std::filesystem::exists(table));
    builder->waitForSave();
}

// A reindex whose cache file stays (here a folder of that name holding a file, which even
// root cannot remove as a file) builds nothing: reading the old file back instead would look
// like a reindex that worked.
TEST_F(IndexBuildTest, AReindexThatCannotDeleteTheCacheFileFailsAndBuildsNothing) {
    RecordingObserver first;
    const BuildIndexResult built = builder->build(drive, first);
    ASSERT_EQ(built.end, BuildEnd::Scanned);
    ASSERT_TRUE(built.save);
    // The wait comes before the file is removed: a save still running could otherwise put a file
    // where the folder is to be made.
    ASSERT_TRUE(built.save->wait());
    // Taken as a copy, to compare with the name the builder still gives after the failed reindex.
    const std::string cacheFile = builder->CacheFileName();
    ASSERT_TRUE(std::filesystem::remove(cacheFile));
    std::filesystem::create_directory(cacheFile);
    std::ofstream(cacheFile + "/inside") << "x";

    RecordingObserver observer;
    const BuildIndexResult result = builder->build(drive, observer, BuildMode::Reindex);
    EXPECT_EQ(result.end, BuildEnd::CacheDeleteFailed);
    EXPECT_EQ(result.index, nullptr);
    ASSERT_TRUE(result.error);
    // Deleting a folder that is not empty fails with ENOTEMPTY. The code of the system call is
    // passed on unchanged, and the message ends with its text.
    EXPECT_EQ(result.error->code, ENOTEMPTY);
    EXPECT_EQ(result.error->message,
              "cannot delete " + cacheFile + ": " + std::strerror(ENOTEMPTY));
    EXPECT_EQ(builder->CacheFileName(), cacheFile);
    // The same builder held a complete index a moment ago. A failed reindex drops that state as
    // well, so neither the old index nor the old volume passes for a result.
    EXPECT_FALSE(builder->IndexReady());
    EXPECT_EQ(builder->Volume(), nullptr);
    // The deletion comes before the first step that is announced, so a failure there shows no
    // status.
    EXPECT_TRUE(observer.statuses.empty());
    EXPECT_TRUE(sink.texts.empty()) << "the caller reports it";
    EXPECT_TRUE(std::filesystem::exists(cacheFile + "/inside"));

    // A reindex with no cache file at all is no failure.
    std::filesystem::remove_all(cacheFile);
    RecordingObserver again;
    const BuildIndexResult rebuilt = builder->build(drive, again, BuildMode::Reindex);
    EXPECT_EQ(rebuilt.end, BuildEnd::Scanned);
    ASSERT_TRUE(rebuilt.save);
    EXPECT_TRUE(rebuilt.save->wait());
    // A regular file again, where the folder stood before.
    EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile));
}

// A folder that cannot be made is known before build() returns, so the failure is the build's own
// ending and error. One that comes up only while the file is being written arrives too late for
// that and is told through the pending save.
TEST_F(IndexBuildTest, ASaveThatFailsIsTheBuildsEndingAndItsMessage) {
    std::filesystem::create_directories(cacheHome);
    const std::filesystem::path notAFolder = cacheHome / "file";
    std::ofstream(notAFolder) << "x";
    setenv("XDG_CACHE_HOME", (notAFolder / "cache").c_str(), 1);
    RecordingObserver observer;
    const BuildIndexResult result = builder->build(drive, observer);
    EXPECT_EQ(result.end, BuildEnd::CacheSaveFailed);
    // The save failed but the scan did not, so the index is handed over and can be used.
    ASSERT_TRUE(result.index);
    EXPECT_GT(result.index->FileCount, 0);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(sink.texts, std::vector<std::string>{result.error->message});
}

// The save runs on after build() hands the index over. Once it has ended, the file holds the
// table that was handed over, and nothing else lies beside it.
TEST_F(IndexBuildTest, TheSavedFileHoldsTheTableHandedOverAndNothingIsLeftBesideIt) {
    RecordingObserver observer;
    const BuildIndexResult result = builder->build(drive, observer);
    ASSERT_EQ(result.end, BuildEnd::Scanned);
    ASSERT_TRUE(result.index);
    ASSERT_TRUE(result.save);
    // The pending save names the final file, not the temporary one it may be writing to.
    EXPECT_EQ(result.save->fileName(), builder->CacheFileName());
    const Status saved = result.save->wait();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(result.save->wait()) << "the same answer on every call";

    TFileIDs loaded;
    ASSERT_TRUE(LoadFileIDs(loaded, builder->CacheFileName(), nullptr));
    const TFileIDs& table = result.index->FileIDs;
    // Fatal for the same reason as in the comparison above: the loop indexes both tables by the
    // count of one.
    ASSERT_EQ(loaded.Count, table.Count);
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        SCOPED_TRACE(i);
        const TFileID& a = table.Items[i];
        const TFileID& b = loaded.Items[i];
        // Ties the eleven fields into tuples of references, so a single comparison covers them
        // without copying. Names and full paths are compared apart, since they are reached through
        // the table and not through the item.
        EXPECT_EQ(std::tie(a.FileRef, a.BaseRef, a.ParentRef, a.Kind, a.Attributes, a.Size,
                           a.AllocatedSize, a.Created, a.Altered, a.Read, a.Tag),
                  std::tie(b.FileRef, b.BaseRef, b.ParentRef, b.Kind, b.Attributes, b.Size,
                           b.AllocatedSize, b.Created, b.Altered, b.Read, b.Tag));
        EXPECT_EQ(table.name(i), loaded.name(i));
        EXPECT_EQ(table.fullPath(i), loaded.fullPath(i));
    }
    const std::filesystem::path file = builder->CacheFileName();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{file.filename()}) << "no temporary file is left";
    EXPECT_TRUE(sink.texts.empty());
}

// A save that fails once its file is made (the file size limit stands in for a full disk) is
// told once, under "Error", when it is waited for, and at the latest as the builder goes: here
// the builder goes first. The build itself ended well, and neither the cache file nor a
// temporary one is left. In a child process, so that the limit binds nothing else.
TEST_F(IndexBuildTest, ASaveThatFailsWhileWritingIsToldOnceAndLeavesNoFile) {
    const pid_t child = ::fork();
    // fork() gives -1 on failure, 0 in the child and the child's id in the parent, so only a
    // negative value is an error.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored the write fails with an error instead, and that is what the save has
        // to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit, in bytes: no file this process writes may grow past 100.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingObserver observer;
        const BuildIndexResult result = builder->build(drive, observer);
        // The name is asked for while the builder still exists; the next line destroys it. The
        // result stays usable, as it owns its share of the save and the index.
        const std::filesystem::path file = builder->CacheFileName();
        builder.reset();
        // A failed assertion in the child would not reach the parent's test, so the outcome
        // travels in the exit status instead.
        int failed = 0;  // a bit for each check that fails
        // Sets the bit of a check that fails: if checks 1 and 4 fail, the status is 2 + 16 = 18.
        // Six checks give at most 63, which fits the eight bits a parent receives.
        const auto check = [&failed](int bit, bool ok) { failed |= ok ? 0 : 1 << bit; };
        check(0, result.end == BuildEnd::Scanned && result.index && result.save);
        check(1, sink.captions == std::vector<std::string>{"Error"});
        const Status saved = result.save ? result.save->wait() : Status{};
        // Asked for again after the builder has told it, the failure is still there, and the sink
        // holds it once only.
        check(2, !saved && sink.texts.size() == 1 && saved.error().message == sink.texts[0]);
        // Compared up to the dot after the cache file's name; what follows it is left open.
        check(3,
              !saved && saved.error().message.rfind("cannot write " + file.string() + ".", 0) == 0);
        check(4, std::filesystem::is_empty(file.parent_path()));
        check(5, observer.statuses ==
                     withSorts({"enumerating files", "parsing directories", "saving cache file"},
                               fileCountText(result.index ? result.index->FileCount : 0, drive)));
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself. A child killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks whose bits are set failed";
}

// Cancelled at the first yield of the scan: what was read so far, and no cache file.
TEST_F(IndexBuildTest, ACancelledScanSaysSoAndSavesNothing) {
    // Answers Quit only while the scan is the latest step announced, so the steps after it run on
    // undisturbed.
    struct Cancelling final : IndexBuildObserver {
        bool scanning = false;
        void showStatus(std::string_view text) override { scanning = text == "enumerating files"; }
        platform::LoopControl processMessages() override {
            return scanning ? platform::LoopControl::Quit : platform::LoopControl::Continue;
        }
    } observer;
    const BuildIndexResult result = builder->build(drive, observer);
    EXPECT_EQ(result.end, BuildEnd::Cancelled);
    ASSERT_TRUE(result.index);
    // An index cut off early still counts as scanned: the flag tells where the entries came from,
    // not that they are complete.
    EXPECT_TRUE(result.index->scanned);
    EXPECT_LE(result.index->FileIDs.Count, 1u);
    EXPECT_FALSE(result.error);
    // The name is worked out even though nothing is saved, which lets the next check look for the
    // file.
    ASSERT_FALSE(builder->CacheFileName().empty());
    EXPECT_FALSE(std::filesystem::exists(builder->CacheFileName()));

    RecordingObserver whole;
    const BuildIndexResult next = builder->build(drive, whole);
    EXPECT_EQ(next.end, BuildEnd::Scanned);
    ASSERT_TRUE(next.index);
    // More than 30 entries against at most one above: the second build read the volume anew and
    // did not carry on with the cancelled table.
    EXPECT_GT(next.index->FileIDs.Count, 30u);
}

// A scan of an image cut short inside $MFT holds part of the volume: it is listed, with a
// warning, but never saved as the volume's cache, where it would later stand for the whole.
TEST(IndexBuildOfACutImage, ListsWhatItHoldsAndSavesNoCacheFile) {
    // Stands outside the fixture because it needs an image of its own. Image and cache share this
    // folder, so removing it at the end clears both.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("burrowfind-cut-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    std::ifstream whole(std::string(BURROWFIND_UNPACKED_DIR) + "/basic.img", std::ios::binary);
    // Keeps the first 100 * 1024 = 102,400 bytes of the image.
    std::string head(100 * 1024, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string image = (dir / "cut.img").string();
    std::ofstream(image, std::ios::binary) << head;

    platform::DriveTable drives;
    auto letters = drives.addSource(image);
    ASSERT_TRUE(letters.ok()) << letters.error().message;
    const std::string drive = std::string(1, letters->front()) + ":";
    platform::LinuxVolumeServices services(std::move(drives));
    RecordingSink sink;
    TSpecialFolder folders;
    IndexBuilder builder(services, &sink, folders);
    // The second round would load instead of scan if the first had left a cache file.
    for (int build = 0; build < 2; ++build) {
        RecordingObserver observer;
        const auto index = builder.BuildIndex(drive, observer);
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->scanned) << "build " << build << " scans again";
        EXPECT_GT(index->FileIDs.Count, 30u);
        // The saving step is not even announced, unlike in a build that tries to save and fails.
        EXPECT_EQ(
            std::count(observer.statuses.begin(), observer.statuses.end(), "saving cache file"), 0);
        ASSERT_FALSE(builder.CacheFileName().empty());
        EXPECT_FALSE(std::filesystem::exists(builder.CacheFileName()));
    }
    // One warning for each of the two builds, under a caption of its own and not as an "Error".
    // Fatal, because texts[0] is read next.
    ASSERT_EQ(sink.captions, std::vector<std::string>(2, kScanWarningCaption));
    EXPECT_EQ(sink.texts[0], "the source of drive " + drive +
                                 " is cut short: the file records past its end cannot be listed, "
                                 "and this scan is not saved as the volume's cache file");
    std::filesystem::remove_all(dir);
    unsetenv("XDG_CACHE_HOME");
}

TEST(FileCountText, GroupsThousandsTheLocalesWay) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // Digits are grouped in threes from the right, so 123456 becomes 123,456, and a number below
    // 1000 stays as it is.
    EXPECT_EQ(fileCountText(123456, "C:"), "123,456 files on drive C:");
    EXPECT_EQ(fileCountText(0, "D:"), "0 files on drive D:");
    // The environment belongs to the whole process, so the setting is taken back for the tests
    // that run later.
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace bf
