// Finding an entry by the path a user types: exact first, else case ignored, and every
// case-insensitive match when there are several.

#include "search/path_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "search/search_fixture.h"

namespace bf {
namespace {

std::vector<std::string> pathsOf(const TFileIDs& table, const std::vector<std::uint32_t>& found) {
    std::vector<std::string> paths;
    for (std::uint32_t entry : found) paths.push_back(platform::toUtf8(table.fullPath(entry)));
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(PathLookup, ExactBeforeCaseIgnoredAndEveryCandidateWhenSeveral) {
    // Names that differ only in case, as the POSIX name space allows, in one folder and in
    // two folders whose names differ only in case.
    const auto index = testing::syntheticIndex({
        {u"\\Docs\\Notes.txt"},
        {u"\\Docs\\notes.txt"},
        {u"\\Docs\\Plan.md"},
        {u"\\DOCS\\plan.md"},
        {u"\\Docs\\Deep\\Report.txt"},
        {u"\\Docs\\Deep\\Report.txt.bak"},
        {u"\\\u00dcn\u00efc\u00f6d\u00e9\\Caf\u00e9 menu.txt"},
        {u"\\Notes.txt.old"},
    });
    const TFileIDs& table = index->index().FileIDs;
    using Paths = std::vector<std::string>;
    const struct {
        std::u16string typed;
        Paths found;
    } cases[] = {
        {u"\\Docs\\Notes.txt", {"\\Docs\\Notes.txt"}},
        {u"\\Docs\\notes.txt", {"\\Docs\\notes.txt"}},
        {u"\\docs\\NOTES.TXT", {"\\Docs\\Notes.txt", "\\Docs\\notes.txt"}},
        {u"\\DOCS\\plan.md", {"\\DOCS\\plan.md"}},
        {u"\\Docs\\Plan.md", {"\\Docs\\Plan.md"}},
        {u"\\docs\\PLAN.MD", {"\\DOCS\\plan.md", "\\Docs\\Plan.md"}},
        {u"\\docs\\deep\\report.TXT", {"\\Docs\\Deep\\Report.txt"}},
        {u"\\Docs\\Deep", {"\\Docs\\Deep"}},
        {u"\\\u00dcN\u00cfC\u00d6D\u00c9\\CAF\u00c9 MENU.TXT",
         {"\\\u00dcn\u00efc\u00f6d\u00e9\\Caf\u00e9 menu.txt"}},
        // The same name in another folder, a folder of the same length, a prefix of a name.
        {u"\\Notes.txt", {}},
        {u"\\Dacs\\Notes.txt", {}},
        {u"\\Docs\\Deep\\Report", {}},
        {u"\\Docs\\Deep\\Report.txt\\x", {}},
        {u"Docs\\Notes.txt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.typed));
        EXPECT_EQ(pathsOf(table, findEntriesByPath(table, c.typed)), c.found);
    }
}

TEST(PathLookup, FindsEveryEntryOfTheFixtureVolumeByItsOwnPath) {
    const auto index = testing::basicVolumeIndex();
    const TFileIDs& table = index->index().FileIDs;
    std::size_t checked = 0;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const std::u16string path = table.fullPath(i);
        // The entries of a file's extension records carry its path too: they are one file.
        const std::vector<std::uint32_t> found = findEntriesByPath(table, path);
        EXPECT_NE(std::find(found.begin(), found.end(), i), found.end()) << platform::toUtf8(path);
        for (std::uint32_t entry : found) {
            EXPECT_EQ(table.Items[entry].BaseRef, table.Items[i].BaseRef) << platform::toUtf8(path);
        }
        ++checked;
    }
    EXPECT_GT(checked, 60u);
}

}  // namespace
}  // namespace bf
