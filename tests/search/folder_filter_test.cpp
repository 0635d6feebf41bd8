// Folder entries and the include and exclude tests over their lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/folder_filter.h"

namespace bf {
namespace {

// A path and the name at its end, as the search passes them.
struct Entry {
    std::string path;
    std::string name() const { return path.substr(path.rfind('\\') + 1); }
};

TEST(FolderFilter, OneEntry) {
    struct Case {
        const char* entry;
        const char* path;
        bool expected;
    };
    const std::vector<Case> cases = {
        // "+": the folder, its contents and all below it, by a plain prefix test.
        {"C:\\Windows+", "C:\\Windows", true},
        {"C:\\Windows+", "C:\\Windows\\notepad.exe", true},
        {"C:\\Windows+", "C:\\Windows\\System32\\drivers\\etc", true},
        {"C:\\Windows+", "C:\\Winamp\\winamp.exe", false},
        {"C:\\Windows+", "C:\\Win", false},
        {"C:\\Win+", "C:\\Winamp\\winamp.exe", true},
        {"C:\\Win+", "C:\\Windows\\notepad.exe", true},
        {"c:\\windows+", "C:\\WINDOWS\\notepad.exe", true},
        {"C:\\+", "C:\\Temp\\a.txt", true},
        {"C:\\+", "D:\\Temp\\a.txt", false},
        {"+", "D:\\Temp\\a.txt", true},
        {"D:\\Data+", "C:\\Data\\a", false},
        // "-": only what lies directly inside the folder.
        {"C:\\Windows-", "C:\\Windows\\notepad.exe", true},
        {"C:\\Windows-", "C:\\Windows\\System32\\x.dll", false},
        {"C:\\Windows-", "C:\\Windows\\System32", true},
        {"C:\\Windows-", "C:\\Windows", false},
        {"C:\\Win-", "C:\\Windows\\notepad.exe", false},
        {"c:\\WINDOWS-", "C:\\Windows\\NOTEPAD.EXE", true},
        {"C:\\-", "C:\\a.txt", false},  // "C:\" + "\" + name is never a path
        {"C:-", "C:\\a.txt", true},
        {"-", "\\a.txt", true},
        // Any flag other than "+" acts like "-".
        {"C:\\Windowsx", "C:\\Windows\\a", true},
        {"C:\\Windowsx", "C:\\Windows\\b\\a", false},
        // The flag is the last character, also when that takes more than one byte.
        {"C:\\Temp\u00E4", "C:\\Temp\\a", true},
        {"C:\\Temp\u00E4", "C:\\Temp\xC3\\a", false},
        // "+" ignores case by the program's folding, "-" only for A to Z.
        {"C:\\\u00C4pfel+", "C:\\\u00E4pfel\\a.txt", true},
        {"C:\\\u00C4pfel-", "C:\\\u00E4pfel\\a.txt", false},
        {"C:\\\u00C4pfel-", "C:\\\u00C4PFEL\\a.txt", true},
        {"C:\\Docs-", "C:\\docs\\\u00C4rger.txt", true},
        {"C:\\stra\u00DFe+", "C:\\STRA\u00DFE\\x", true},
        {"C:\\\u0131+", "C:\\I\\x", true},  // ı folds to I
        // An empty entry matches nothing.
        {"", "C:\\a.txt", false},
    };
    for (const Case& c : cases) {
        const Entry entry{c.path};
        EXPECT_EQ(folderEntryMatches(c.entry, entry.path, entry.name()), c.expected)
            << c.entry << " / " << c.path;
    }
}

TEST(FolderFilter, DashEntryComparesTheNameAsGiven) {
    // The name is compared as passed, so it must be the end of the path.
    EXPECT_TRUE(folderEntryMatches("C:\\Docs-", "C:\\Docs\\a.txt", "a.txt"));
    EXPECT_FALSE(folderEntryMatches("C:\\Docs-", "C:\\Docs\\a.txt", "b.txt"));
    EXPECT_FALSE(folderEntryMatches("C:\\Docs-", "C:\\Docs\\a.txt", "txt"));
    EXPECT_FALSE(folderEntryMatches("C:\\Docs-", "C:\\Docs/a.txt", "a.txt"));
    EXPECT_FALSE(folderEntryMatches("C:\\Docs-", "C:\\Docs", ""));
    EXPECT_TRUE(folderEntryMatches("C:\\Docs-", "C:\\Docs\\", ""));
}

// Which of these entries the two lists let through.
std::vector<std::string> shown(const FolderList& include, const FolderList& exclude) {
    static const std::vector<std::string> paths = {
        "C:\\Windows",
        "C:\\Windows\\notepad.exe",
        "C:\\Windows\\System32",
        "C:\\Windows\\System32\\drivers",
        "C:\\Windows\\System32\\drivers\\etc\\hosts",
        "C:\\Winamp\\winamp.exe",
        "C:\\Temp\\a.txt",
    };
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        const Entry entry{path};
        if (FolderIncluded(include, path, entry.name()) &&
            !FolderExcluded(exclude, path, entry.name())) {
            out.push_back(path);
        }
    }
    return out;
}

TEST(FolderFilter, Lists) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(shown({}, {}).size(), 7u);
    EXPECT_EQ(shown({"C:\\Windows+"}, {"C:\\Windows\\System32+"}),
              (Paths{"C:\\Windows", "C:\\Windows\\notepad.exe"}));
    EXPECT_EQ(shown({"C:\\Windows-"}, {}),
              (Paths{"C:\\Windows\\notepad.exe", "C:\\Windows\\System32"}));
    EXPECT_EQ(shown({}, {"C:\\Windows-"}), (Paths{"C:\\Windows", "C:\\Windows\\System32\\drivers",
                                                  "C:\\Windows\\System32\\drivers\\etc\\hosts",
                                                  "C:\\Winamp\\winamp.exe", "C:\\Temp\\a.txt"}));
    // The first entry that matches decides; the order of the list does not change the answer.
    EXPECT_EQ(shown({"C:\\Temp-", "C:\\Winamp+"}, {}),
              (Paths{"C:\\Winamp\\winamp.exe", "C:\\Temp\\a.txt"}));
    EXPECT_EQ(shown({"C:\\Winamp+", "C:\\Temp-"}, {}), shown({"C:\\Temp-", "C:\\Winamp+"}, {}));
    // A folder listed twice acts as once.
    EXPECT_EQ(shown({"C:\\Windows+", "C:\\Windows+"},
                    {"C:\\Windows\\System32+", "C:\\Windows\\System32+"}),
              shown({"C:\\Windows+"}, {"C:\\Windows\\System32+"}));
    // The root of the drive, the empty folder, and another drive.
    EXPECT_EQ(shown({"C:\\+"}, {}).size(), 7u);
    EXPECT_EQ(shown({"+"}, {}).size(), 7u);
    EXPECT_TRUE(shown({"C:\\-"}, {}).empty());
    EXPECT_TRUE(shown({"D:\\+"}, {}).empty());
    EXPECT_TRUE(shown({}, {"+"}).empty());
}

}  // namespace
}  // namespace bf
