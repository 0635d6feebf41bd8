// The seven texts of a result row and the export of the result list, under a fixed locale and
// zone.

#include "search/result_rows.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "search/result_export.h"
#include "search/search_walk.h"
#include "search_fixture.h"

namespace bf {
namespace {

// 100 ns ticks from 1601 of a UTC time given in Unix seconds.
constexpr FileTime fileTimeOf(std::int64_t unixSeconds) {
    // Tick 0 is 1601-01-01, which lies 11,644,473,600 seconds before the Unix epoch. The sum is
    // signed, so seconds before 1970 work too, down to -11,644,473,600, which gives 0. For
    // 1709596800 the sum is 13,354,070,400 seconds, or 133,540,704,000,000,000 ticks.
    return static_cast<FileTime>(unixSeconds + 11'644'473'600) * 10'000'000;
}

class RowTexts : public ::testing::Test {
protected:
    // Runs before each test, because some tests switch LC_ALL or TZ for the whole process and the
    // next one must not inherit that.
    void SetUp() override { testing::useEnglishUtc(); }
};

TEST_F(RowTexts, SizesAttributesAndCount) {
    // From 1024 up, sizes round to the nearest KB: 1535 / 1024 is just under 1.5 and gives 1,
    // while 1536 is exactly 1.5 and gives 2. Negative sizes stay in bytes however large. INT64_MAX
    // rounds up to 2^53 KB, so adding 512 before dividing would overflow.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 B"},     {1023, "1,023 B"},   {1024, "1 KB"},
        {1535, "1 KB"}, {1536, "2 KB"},      {1048576, "1,024 KB"},
        {-1, "-1 B"},   {-5000, "-5,000 B"}, {INT64_MAX, "9,007,199,254,740,992 KB"},
    };
    for (const auto& [size, text] : sizes) EXPECT_EQ(sizeText(size), text) << size;
    EXPECT_EQ(attributeText(32), "00000020");
    EXPECT_EQ(attributeText(0xABCDEF12u), "ABCDEF12");
    EXPECT_EQ(filesFoundText(1234567), "1,234,567 files found");
    // The locale changes in mid-test, so the separator has to follow the environment at the time
    // of the call. The words of the count stay English.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(sizeText(1023), "1.023 B");
    EXPECT_EQ(filesFoundText(0), "0 files found");
}

TEST_F(RowTexts, TimesInLocalTimeWithTheDateAloneAtMidnight) {
    const FileTime afternoon = fileTimeOf(1709647629);  // 2024-03-05 14:07:09 UTC
    // Only the date and the clock digits are compared, which leaves open how the locale data
    // writes and spaces the AM/PM mark.
    const std::string text = FormatFileTime(afternoon);
    EXPECT_EQ(text.substr(0, 7), "3/5/24 ") << text;
    EXPECT_NE(text.find("2:07:09"), std::string::npos) << text;
    // Fractions of a second neither show nor keep midnight from being midnight.
    EXPECT_EQ(FormatFileTime(fileTimeOf(1709596800) + 9'999'999), "3/5/24");
    EXPECT_EQ(FormatFileTime(0), "1/1/01") << "1601-01-01 00:00 UTC";
    // The lowest tick count with the top bit set, negative when read as a signed number.
    EXPECT_EQ(FormatFileTime(FileTime{1} << 63), "") << "no calendar date";
    // New York is five hours behind UTC on this date, so 1709596800 + 18,000 seconds is midnight
    // there, and midnight UTC is 7 pm on March 4.
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(FormatFileTime(fileTimeOf(1709614800)), "3/5/24") << "midnight in New York";
    EXPECT_NE(FormatFileTime(fileTimeOf(1709596800)), "3/5/24");
}

TEST_F(RowTexts, CellsOfAFixtureEntry) {
    const auto index = testing::basicVolumeIndex();
    ASSERT_TRUE(index);
    SearchRequest request;
    request.FindText = "january";
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(index, request, observer);
    ASSERT_EQ(outcome.hits->size(), 1u);
    const ResultRow row = outcome.hits->row(0);
    // The letter is taken from the index because the drive table hands it out when the image is
    // added.
    const std::string& drive = index->index().Drive;
    EXPECT_EQ(row[0], "january.txt");
    EXPECT_EQ(row[1], drive + "\\Documents\\Projects\\Burrowfind\\notes\\2024\\");
    EXPECT_EQ(row[3], "00000020");  // archive
    for (int column = 0; column < kResultColumns; ++column) {
        EXPECT_EQ(outcome.hits->cell(0, column), row[static_cast<std::size_t>(column)]);
    }
    // A row number is not a table index: entry() translates it. The expected texts are then formed
    // from the raw fields, so the image's times need not be written out here.
    const TFileID& id = index->index().FileIDs.Items[outcome.hits->entry(0)];
    EXPECT_EQ(row[2], sizeText(id.Size));
    EXPECT_EQ(row[4], FormatFileTime(id.Created));
    EXPECT_EQ(row[6], FormatFileTime(id.Read));
}

// Binary mode keeps each "\r\n" as stored. A file that cannot be opened reads as an empty string.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class Export : public RowTexts {
protected:
    // Runs after a failed assertion too. Removing a file that was never made is no error, as in
    // the test that only writes elsewhere.
    void TearDown() override { std::filesystem::remove(file); }
    // The process id keeps test programs running side by side apart; tests within one process
    // reuse the name in turn.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("burrowfind-export-" + std::to_string(::getpid()) + ".txt");
};

constexpr char kHeader[] = "Name;Parent;Size;Attribute;Created;Altered;Read\r\n";

TEST_F(Export, EmptyListIsTheHeaderAndSixSemicolons) {
    { std::ofstream(file) << "older and longer contents that must go"; }
    // A null list counts as an empty one, and the older contents are replaced, not overwritten in
    // part. Seven empty fields need six separators.
    ASSERT_TRUE(exportResultList(file, nullptr).ok());
    EXPECT_EQ(readAll(file), std::string(kHeader) + ";;;;;;\r\n");

    const auto index = testing::syntheticIndex({{u"\\a.txt"}});
    SearchRequest request;
    request.FindText = "nothing like it";
    SearchObserver observer;
    const SearchOutcome none = RunSearch(index, request, observer);
    // The export gets a plain pointer, so `none` has to outlive the call.
    ASSERT_TRUE(exportResultList(file, none.hits.get()).ok());
    EXPECT_EQ(readAll(file), std::string(kHeader) + ";;;;;;\r\n");
}

TEST_F(Export, OneLinePerHitInRowOrderAndNothingQuoted) {
    const FileTime noon = fileTimeOf(1709640000);  // 2024-03-05 12:00:00 UTC
    // Every order of a synthetic index is table order, so b.txt is expected before a.txt; an
    // export that sorted by name would fail. The folder "x" and the root do not contain "txt" and
    // give no lines. The semicolon in the second name is written as it is, so that line splits
    // into eight fields.
    const auto index = testing::syntheticIndex({
        {u"\\x\\b.txt", 1536, 0x20, noon},
        {u"\\x\\semi;colon.txt", 5, 0x01, fileTimeOf(1709596800)},
        {u"\\a.txt", 0, 0x22, noon},
    });
    SearchRequest request;
    request.FindText = "txt";
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(index, request, observer);
    ASSERT_EQ(outcome.hits->size(), 3u);
    ASSERT_TRUE(exportResultList(file, outcome.hits.get()).ok());
    const std::string noonText = FormatFileTime(noon);
    EXPECT_EQ(readAll(file), std::string(kHeader) + "b.txt;C:\\x\\;2 KB;00000020;" + noonText +
                                 ";" + noonText + ";" + noonText + "\r\n" +
                                 "semi;colon.txt;C:\\x\\;5 B;00000001;3/5/24;3/5/24;3/5/24\r\n" +
                                 "a.txt;C:\\;0 B;00000022;" + noonText + ";" + noonText + ";" +
                                 noonText + "\r\n");
}

TEST_F(Export, AFailedWriteIsAnError) {
    const auto index = testing::syntheticIndex({{u"\\a.txt"}});
    SearchRequest request;
    request.FindText = "*";
    SearchObserver observer;
    const SearchOutcome outcome = RunSearch(index, request, observer);
    // A full disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so this error can come only
    // from the write. The descriptor belongs to the test, which closes it before the assertions
    // that could leave early.
    const Status status = writeResultList(full, outcome.hits.get());
    ::close(full);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ENOSPC);
    // A folder that does not exist.
    const Status missing = exportResultList("/nonexistent-folder/list.txt", outcome.hits.get());
    // Here the open itself fails, and the message has to name the path.
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("/nonexistent-folder/list.txt"), std::string::npos);
}

}  // namespace
}  // namespace bf
