// The plan of a copy out of a volume that is not mounted, on tables made in the test: folders
// expanded through the table by parent record, a file's second entry (an extension record),
// names Linux cannot hold, a damaged parent chain that leads back to a folder being copied.

#include <QTest>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "index/file_index.h"
#include "index/path_resolution.h"
#include "ui/volume_copy.h"

namespace fs = std::filesystem;
using bf::FileIndex;

namespace {

struct Entry {
    std::u16string name;
    std::int64_t record;
    std::int64_t base;
    std::int64_t parent;
    bool folder = false;
    std::int64_t size = 0;
};

std::shared_ptr<const FileIndex> tableOf(const std::vector<Entry>& entries) {
    auto index = std::make_shared<FileIndex>();
    index->Drive = "C:";
    for (const Entry& e : entries) {
        bf::TFileRecordInfo info;
        info.ParentRef = e.parent;
        info.Attributes = e.folder ? 0x10000010 : 0x20;
        info.Size = e.size;
        index->FileIDs.Add(u"\\" + e.name, e.folder ? bf::kKindDirectory : bf::kKindFile, e.record,
                           e.base, 0, info);
    }
    bf::ResolvePaths(index->FileIDs);
    bf::StripNamePrefix(index->FileIDs);
    return index;
}

std::uint32_t entryNamed(const FileIndex& index, const std::u16string& name) {
    for (std::uint32_t i = 0; i < index.FileIDs.Count; ++i) {
        if (index.FileIDs.name(i) == name) return i;
    }
    return ~0u;
}

}  // namespace

class CopyPlanTest : public QObject {
    Q_OBJECT
private slots:
    // A folder is expanded through its children by parent record; a second entry of one file
    // (its extension record) is copied once; a name with "/" is left out with the reason, with
    // all below it; a folder whose children lead back to it is expanded once.
    void foldersExpandThroughTheTable() {
        const auto index = tableOf({
            {u".", 5, 5, 5, true},
            {u"Top", 16, 16, 5, true},
            {u"a.txt", 17, 17, 16, false, 10},
            {u"a.txt", 18, 17, 16, false, 10},  // extension record of 17, same name
            {u"hard link.txt", 19, 17, 16, false, 10},
            {u"bad/name", 20, 20, 16, true},
            {u"hidden.txt", 21, 21, 20, false, 7},
            {u"Sub", 22, 22, 16, true},
            {u"loop", 23, 23, 22, true},
            {u"b.bin", 24, 24, 22, false, 5},
            {u"Top again", 25, 16, 23, true},  // a damaged parent chain back to Top
        });
        const fs::path out = "/out";
        const bf::ui::CopyPlan plan =
            bf::ui::planCopy(*index, {{entryNamed(*index, u"Top"), out, "Top"}});
        std::vector<std::string> made;
        for (const bf::ui::CopyItem& item : plan.items) {
            made.push_back(item.target.string() + (item.folder ? "/" : "") + " " +
                           std::to_string(item.record));
        }
        const std::vector<std::string> expected{
            "/out/Top/ 16",     "/out/Top/a.txt 17",     "/out/Top/hard link.txt 17",
            "/out/Top/Sub/ 22", "/out/Top/Sub/loop/ 23", "/out/Top/Sub/b.bin 24",
        };
        QCOMPARE(made, expected);
        QCOMPARE(plan.files, std::size_t{3});
        QCOMPARE(plan.totalBytes, std::uint64_t{25});
        QCOMPARE(plan.skipped.size(), std::size_t{1});
        QCOMPARE(plan.skipped[0].name, std::string("C:\\Top\\bad/name"));
        QVERIFY2(plan.skipped[0].message.starts_with(
                     "C:\\Top\\bad/name is left out: its name cannot be a file name on Linux ("),
                 plan.skipped[0].message.c_str());
    }

    // A selected file whose own name Linux cannot hold is left out too, and the rest copied.
    void aSelectedNameLinuxCannotHold() {
        const auto index = tableOf({{u".", 5, 5, 5, true},
                                    {u"x/y.txt", 16, 16, 5, false, 3},
                                    {u"ok.txt", 17, 17, 5, false, 4}});
        const bf::ui::CopyPlan plan =
            bf::ui::planCopy(*index, {{entryNamed(*index, u"x/y.txt"), "/out", "x/y.txt"},
                                      {entryNamed(*index, u"ok.txt"), "/out", "ok.txt"}});
        QCOMPARE(plan.items.size(), std::size_t{1});
        QCOMPARE(plan.items[0].target, fs::path("/out/ok.txt"));
        QCOMPARE(plan.skipped.size(), std::size_t{1});
        QCOMPARE(plan.totalBytes, std::uint64_t{4});
    }
};

QTEST_MAIN(CopyPlanTest)
#include "copy_plan_test.moc"
