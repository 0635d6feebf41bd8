// The table as text: made in blocks on several threads it is byte for byte what one thread
// writes, for every split of the table into blocks, and a failed write is a failure either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/table_output.h"

namespace bf::cli {
namespace {

// Entries with every kind of field: negative and huge numbers, names of one unit and of many,
// outside the BMP, and a full path each.
TFileIDs sampleTable(std::uint32_t count) {
    TFileIDs table;
    for (std::uint32_t i = 0; i < count; ++i) {
        TFileRecordInfo info;
        info.ParentRef = i / 3;
        info.Size = i % 5 == 0 ? -static_cast<std::int64_t>(i) : std::int64_t{i} << (i % 40);
        info.AllocatedSize = (info.Size + 4095) / 4096 * 4096;
        info.Created = 134432888918745778ULL + i;
        info.Altered = i % 2 == 0 ? info.Created : ~std::uint64_t{0} - i;
        info.Read = i;
        info.Attributes = 0x20u * i;
        std::u16string name = u"\\";
        name += std::u16string(1 + i % 9, static_cast<char16_t>(u'a' + i % 26));
        if (i % 7 == 0) name += u"\u00e9\U0001F600";
        table.Add(name, static_cast<std::uint8_t>(i % 4), i, i - i % 2, 0, info);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        TextRef parent;
        EXPECT_TRUE(
            table.storeText(u"C:\\folder " + std::u16string(1, u'0' + i % 10) + u"\\", parent));
        table.Items[i].FullPath = parent;
    }
    table.setPathsResolved(true);
    return table;
}

std::string written(const TFileIDs& table, bool withFullPath, const TableWriting& how) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    EXPECT_TRUE(writeTable(table, file, withFullPath, how));
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    return text;
}

TEST(TableOutput, BlocksOnSeveralThreadsWriteWhatOneThreadWrites) {
    const std::uint32_t count = 2500;
    const TFileIDs table = sampleTable(count);
    for (bool withFullPath : {false, true}) {
        const std::string one = written(table, withFullPath, {1, 0});
        ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), count);
        for (unsigned threads : {2u, 3u, 8u}) {
            for (std::uint32_t rows : {1u, 7u, 1000u, count - 1, count, count + 1}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " +
                             std::to_string(rows) + (withFullPath ? ", paths" : ""));
                EXPECT_EQ(written(table, withFullPath, {threads, rows}), one);
            }
        }
    }
    // The line as the listing has it, for one entry of each kind of field.
    const std::string first = written(sampleTable(1), false, {1, 0});
    EXPECT_EQ(first,
              "0\t0\t0\t0\t00000000\t0\t0\t134432888918745778\t134432888918745778\t0\t\\a\xC3\xA9"
              "\xF0\x9F\x98\x80\n");
}

TEST(TableOutput, AFailedWriteIsAFailureOnOneThreadAndOnSeveral) {
    const TFileIDs table = sampleTable(3000);
    for (const TableWriting how : {TableWriting{1, 0}, TableWriting{4, 100}}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_FALSE(writeTable(table, full, true, how)) << how.threads << " threads";
        std::fclose(full);
    }
}

}  // namespace
}  // namespace bf::cli
