// What extract makes of the file a user types, and where find --extract-to puts a hit: every
// name of its path that Linux cannot hold stops it, and says which name and why.

#include "cli/extract_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text.h"

namespace bf::cli {
namespace {

TEST(ExtractPaths, ATypedFileIsARecordNumberOrAPathFromTheRoot) {
    const struct {
        std::string typed;
        std::optional<std::int64_t> record;
        std::u16string path;
    } cases[] = {
        {"#0", 0, u""},
        {"#1234", 1234, u""},
        {"#281474976710655", 281474976710655, u""},  // the largest 48-bit record number
        {"C:\\Documents\\letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"c:\\Documents\\letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"\\Documents\\letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"Documents\\letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"/Documents/letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"Documents/letter.docx", std::nullopt, u"\\Documents\\letter.docx"},
        {"C:/Documents//letter.docx/", std::nullopt, u"\\Documents\\letter.docx"},
        // With a "\" in it, a "/" is part of a name.
        {"\\a/b\\c", std::nullopt, u"\\a/b\\c"},
        {"C:\\", std::nullopt, u"\\"},
        {"C:", std::nullopt, u"\\"},
        {"/", std::nullopt, u"\\"},
        // A "#" that is not followed by digits alone starts a name.
        {"#notes.txt", std::nullopt, u"\\#notes.txt"},
        {"#", std::nullopt, u"\\#"},
        {"\\#1234", std::nullopt, u"\\#1234"},
        {"\\\u00dcn\u00efc\u00f6d\u00e9\\\U0001F600 smile.txt", std::nullopt,
         u"\\\u00dcn\u00efc\u00f6d\u00e9\\\U0001F600 smile.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<WantedFile> wanted = parseWantedFile(c.typed, "C:");
        ASSERT_TRUE(wanted.ok()) << wanted.error().message;
        EXPECT_EQ(wanted->record, c.record);
        if (!c.record) {
            EXPECT_EQ(platform::toUtf8(wanted->path), platform::toUtf8(c.path));
        }
    }
}

TEST(ExtractPaths, AnotherDriveOrAnImpossibleRecordIsRefusedWithTheReason) {
    const struct {
        std::string typed;
        std::string message;
    } cases[] = {
        {"D:\\readme.txt", "D:\\readme.txt is not on this source, which is drive C: here"},
        {"#281474976710656", "#281474976710656 is past the largest record number"},
        {"#99999999999999999999", "#99999999999999999999 is past the largest record number"},
        {"", "no file named"},
    };
    for (const auto& c : cases) {
        const Result<WantedFile> wanted = parseWantedFile(c.typed, "C:");
        ASSERT_FALSE(wanted.ok()) << c.typed;
        EXPECT_NE(wanted.error().message.find(c.message), std::string::npos)
            << wanted.error().message;
    }
}

TEST(ExtractPaths, AVolumePathMapsNameByNameUnlessLinuxCannotHoldOne) {
    const std::string longName(256, 'x');
    const std::u16string longName16(256, u'x');
    const struct {
        std::u16string fullPath;
        std::string relative;  // when every name can be held
        std::string badName;   // else the name the problem names
        std::size_t prefix;    // and the length of the path up to the end of that name
    } cases[] = {
        {u"\\readme.txt", "readme.txt", "", 0},
        {u"\\Documents\\Projects\\todo.txt", "Documents/Projects/todo.txt", "", 0},
        {u"\\\u00dcn\u00efc\u00f6d\u00e9\\\U0001D11E clef.txt",
         "\u00dcn\u00efc\u00f6d\u00e9/\U0001D11E clef.txt", "", 0},
        {u"\\name with : and * and ?.txt", "name with : and * and ?.txt", "", 0},
        {u"\\" + std::u16string(255, u'x'), std::string(255, 'x'), "", 0},
        // A POSIX name may hold a "/"; on Linux it would be a folder and a name.
        {u"\\a\\b/c.txt", "", "b/c.txt", 10},
        {u"\\a/b\\c.txt", "", "a/b", 4},
        {u"\\" + longName16 + u"\\inner.txt", "", longName, 257},
        {u"\\docs\\..\\x", "", "..", 8},
        {u"\\docs\\.", "", ".", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.fullPath).substr(0, 40));
        const LocalPath local = localPathOf(c.fullPath);
        if (c.badName.empty()) {
            EXPECT_FALSE(local.problem) << *local.problem;
            EXPECT_EQ(local.relative, c.relative);
            continue;
        }
        ASSERT_TRUE(local.problem);
        EXPECT_EQ(local.relative, "");
        EXPECT_EQ(
            local.problem->rfind("the name \"" + c.badName + "\" cannot be a file name here: ", 0),
            0u)
            << *local.problem;
        EXPECT_EQ(local.problemPrefix, c.prefix);
    }
}

}  // namespace
}  // namespace bf::cli
