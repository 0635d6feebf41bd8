// The folder lists as the walk applies them (FolderTests, which compares each entry's path where
// it lies in the table and keeps one answer per parent folder) against the rules as they read
// (FolderIncluded and FolderExcluded on the UTF-8 path and name), entry by entry, for names in
// several scripts, case variants, unpaired surrogates and folders that only the name decides.

#include "search/folder_tests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "search/folder_filter.h"
#include "search_fixture.h"

namespace bf {
namespace {

using testing::SyntheticEntry;

std::shared_ptr<const SearchIndex> mixedIndex() {
    const char16_t lead = 0xD83D;
    const char16_t trail = 0xDE00;
    std::vector<SyntheticEntry> entries = {
        {u"\\Windows\\notepad.exe"},
        {u"\\Windows\\System32\\drivers\\etc\\hosts"},
        {u"\\WINDOWS.old\\boot.ini"},
        {u"\\Winamp\\winamp.exe"},
        {u"\\\u00C4pfel\\Birne.txt"},
        {u"\\\u00E4PFEL\\kern"},
        {u"\\Stra\u00DFe\\\u0131.txt"},
        {u"\\\u041E\u0442\u0447\u0451\u0442\\\u0444\u0430\u0439\u043B"},
        {u"\\Emoji\U0001F600\\x"},
        {std::u16string(u"\\Odd") + lead + u"\\a" + trail},
        {std::u16string(u"\\Odd?\\b")},
        {u"\\Temp\\a.txt"},
    };
    return testing::syntheticIndex(entries);
}

TEST(FolderTests, AgreeWithTheRulesOnEveryEntry) {
    const auto index = mixedIndex();
    const TFileIDs& table = index->index().FileIDs;
    const std::vector<std::pair<FolderList, FolderList>> lists = {
        {{"C:\\Windows+"}, {"C:\\Windows\\System32+"}},
        {{"C:\\windows-"}, {}},
        {{"C:\\Win+"}, {"C:\\Windows.+"}},
        {{"C:\\\u00E4pfel+"}, {}},
        {{"C:\\\u00C4pfel-"}, {}},
        {{"C:\\STRASSE+", "C:\\stra\u00DFe\\I+"}, {}},
        {{"C:\\\u043E\u0442\u0447\u0401\u0442+"}, {}},
        {{"C:\\Emoji\U0001F600-"}, {"C:\\Emoji\U0001F600\\x+"}},
        {{"C:\\Odd?-"}, {}},
        {{"C:\\Odd?\\a?+"}, {}},
        {{"C:\\Odd?\\b+"}, {"C:\\Odd\xED\xA0\xBD+"}},
        {{"C:\\Temp\\a.txt+", "C:\\Winamp\\winamp.exe+"}, {"C:\\Temp\\a.+"}},
        {{"C:\\+"}, {"C:\\-", ""}},
        {{"+"}, {"C:\\W+"}},
        {{"C:-"}, {}},
        {{"D:\\+"}, {}},
        {{""}, {}},
        {{}, {"C:\\T+", "C:\\\u00C4pfel-"}},
    };
    std::size_t included = 0;
    for (const auto& [include, exclude] : lists) {
        const FolderTests tests(*index, include, exclude);
        ASSERT_TRUE(tests.active());
        // Twice: the second round answers from the verdicts the first one kept per folder.
        const auto verdicts = index->folderVerdicts(include, exclude);
        for (int round = 0; round < 2; ++round) {
            for (std::uint32_t entry = 0; entry < table.Count; ++entry) {
                const std::string name = platform::toUtf8(table.name(entry));
                const std::string path = "C:" + platform::toUtf8(table.fullPath(entry));
                const bool expected =
                    FolderIncluded(include, path, name) && !FolderExcluded(exclude, path, name);
                EXPECT_EQ(tests.passes(*index, entry, *verdicts), expected)
                    << path << " include " << (include.empty() ? "-" : include.front())
                    << " exclude " << (exclude.empty() ? "-" : exclude.front());
                if (round == 0 && expected) ++included;
            }
        }
    }
    // The lists above let through some entries and hold back others.
    EXPECT_GT(included, 20u);
    EXPECT_LT(included, lists.size() * table.Count / 2);
    EXPECT_FALSE(FolderTests(*index, {}, {}).active());
}

}  // namespace
}  // namespace bf
