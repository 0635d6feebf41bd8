// The window's forensic view on the fixture volumes written by ntfs-3g: "Show Deleted Files"
// and "Show Streams" add to a search exactly the deleted entries and the named streams that
// sleuthkit's fls lists for the same volume (tests/fixtures/NAME.fls.txt) and take them away
// again; their rows have colours of their own; Reindex reads the records again; a drive whose
// records cannot be read says why and unchecks the item. "Save List" writes the file type the
// dialog gives; Copy To and Open of a deleted file give the bytes sleuthkit's icat reads from
// its record, and a file whose record was taken over since is refused with the reason.

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/forensic_index.h"
#include "platform/drive_table.h"
#include "platform/mounted_paths.h"
#include "search/result_rows.h"
#include "ui/file_operations.h"
#include "ui/main_window.h"
#include "ui/result_grid.h"
#include "ui/shell_services.h"
#include "ui/support/answered_prompts.h"

namespace fs = std::filesystem;
using bf::ui::FileHit;
using bf::ui::SavedFile;
using bf::ui::TForm1;
using bf::ui::testing::AnsweredPrompts;

namespace {

const QString kFixtures = QStringLiteral(BURROWFIND_UNPACKED_DIR);
const std::string kListings = BURROWFIND_FIXTURE_LISTINGS;
constexpr int kWaitMs = 60000;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What fls -r -p lists beyond the files in use, as the window's paths ("Kept\a.txt", no drive):
// the deleted names (orphans under "$Orphans\"), the named streams of files in use, the named
// streams of deleted files. Names fls makes up for records without one ("OrphanFile-16") and
// names whose record has been reused ("(realloc)") are no entries of ours.
struct FlsEntries {
    std::multiset<std::string> deleted, streams, deletedStreams;
};

FlsEntries flsEntries(const std::string& fixture) {
    FlsEntries out;
    for (const std::string& line : linesOf(readFile(kListings + "/" + fixture + ".fls.txt"))) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string path = line.substr(tab + 1);
        if (path.find("(realloc)") != std::string::npos) continue;
        if (path.find("/OrphanFile-") != std::string::npos || path == "$OrphanFiles") continue;
        const bool deleted = line.find(" * ") != std::string::npos;
        const std::string orphans = "$OrphanFiles/";
        if (path.rfind(orphans, 0) == 0) path = "$Orphans/" + path.substr(orphans.size());
        std::replace(path.begin(), path.end(), '/', '\\');
        const std::size_t slash = path.rfind('\\');
        const bool stream =
            path.find(':', slash == std::string::npos ? 0 : slash) != std::string::npos;
        if (deleted && stream) {
            out.deletedStreams.insert(path);
        } else if (deleted) {
            out.deleted.insert(path);
        } else if (stream) {
            out.streams.insert(path);
        }
    }
    return out;
}

// The rows of the grid as paths without the drive ("Kept\a.txt").
std::multiset<std::string> rowPaths(const TForm1& form) {
    std::multiset<std::string> paths;
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int r = 0; r < model->hitRows(); ++r) {
        const std::string path = model->cell(r, bf::ui::colParent) + model->cell(r, 0);
        paths.insert(path.substr(3));  // "C:\"
    }
    return paths;
}

// The full paths of the grid's rows, in the grid's order.
std::vector<std::string> rowsInOrder(const TForm1& form) {
    std::vector<std::string> rows;
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int r = 0; r < model->hitRows(); ++r) {
        rows.push_back(model->cell(r, bf::ui::colParent) + model->cell(r, 0));
    }
    return rows;
}

std::multiset<std::string> minus(const std::multiset<std::string>& a,
                                 const std::multiset<std::string>& b) {
    std::multiset<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::multiset<std::string> joined(std::initializer_list<const std::multiset<std::string>*> sets) {
    std::multiset<std::string> out;
    for (const auto* s : sets) out.insert(s->begin(), s->end());
    return out;
}

// Waits until no build, reading of records or search runs.
bool settled(const TForm1& form) {
    return QTest::qWaitFor(
        [&] { return form.IndexReady() && !form.forensicPending() && !form.SearchRunning(); },
        kWaitMs);
}

int rowOf(const TForm1& form, const std::string& path) {
    const bf::ui::ResultModel* model = form.grd->resultModel();
    for (int r = 0; r < model->hitRows(); ++r) {
        if (model->cell(r, bf::ui::colParent) + model->cell(r, 0) == path) return r;
    }
    return -1;
}

FileHit hitOfRow(const TForm1& form, int row) {
    const bf::ui::ResultModel* model = form.grd->resultModel();
    return FileHit{model->cell(row, bf::ui::colParent) + model->cell(row, 0), model->cell(row, 0),
                   model->hits()->index(), model->hits()->entry(static_cast<std::size_t>(row))};
}

class FakeShell final : public bf::ui::ShellServices {
public:
    std::string openedBytes;
    int opened = 0;
    bool open(const QString& path, QString&) override {
        ++opened;
        openedBytes = readFile(path.toStdString());
        return true;
    }
    bool showItem(const QString&, QString&) override { return true; }
    bool showProperties(const QString&, QString&) override { return true; }
};

// What sleuthkit's icat reads from record `record` of `image`; nothing when icat is missing.
std::optional<std::string> icat(const QString& image, const QString& record) {
    QProcess p;
    p.start(QStringLiteral("icat"), {image, record});
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        return std::nullopt;
    }
    return p.readAllStandardOutput().toStdString();
}

}  // namespace

class ForensicViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

    std::unique_ptr<TForm1> open(AnsweredPrompts& prompts, const QString& image,
                                 bf::ui::ShellServices* shell = nullptr) {
        return std::make_unique<TForm1>(prompts, QStringList{image}, bf::platform::DriveTable{},
                                        shell);
    }

    // Turns on the items asked for (the index must be built) and searches for `text`; true once
    // the search has settled.
    static bool showAndSearch(TForm1& form, bool deleted, bool streams, const QString& text) {
        if (deleted) form.mnuShowDeleted->trigger();
        if (streams) form.mnuShowStreams->trigger();
        form.edt_Find->setText(text);
        return settled(form);
    }

private slots:
    void initTestCase() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "UTC");
    }

    // Each item on its own and both together add exactly what fls lists of their kind to the
    // search of every name, and turning them off leaves the search as it was.
    void itemsAddExactlyTheForensicEntries_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("basic (Deleted\\ and a stream)") << QStringLiteral("basic");
        QTest::newRow("forensic (orphan, deleted folder, streams)") << QStringLiteral("forensic");
    }
    void itemsAddExactlyTheForensicEntries() {
        QFETCH(QString, fixture);
        const FlsEntries fls = flsEntries(fixture.toStdString());
        QVERIFY(!fls.deleted.empty());
        QVERIFY(!fls.streams.empty());
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + u'/' + fixture + QStringLiteral(".img"));
        QVERIFY(settled(*form));
        QVERIFY(!form->mnuShowDeleted->isChecked());  // off at start
        QVERIFY(!form->mnuShowStreams->isChecked());
        form->edt_Find->setText(QStringLiteral("*"));
        QVERIFY(settled(*form));
        const std::multiset<std::string> plain = rowPaths(*form);
        QVERIFY(plain.size() > 10);

        struct Step {
            bool deleted, streams;
            std::multiset<std::string> added;
        };
        const std::vector<Step> steps = {
            {true, false, fls.deleted},
            {false, false, {}},
            {false, true, fls.streams},
            {true, true, joined({&fls.deleted, &fls.streams, &fls.deletedStreams})},
            {true, false, fls.deleted},
            {false, false, {}},
        };
        for (const Step& step : steps) {
            const QByteArray name = QStringLiteral("deleted %1, streams %2")
                                        .arg(step.deleted)
                                        .arg(step.streams)
                                        .toUtf8();
            if (form->mnuShowDeleted->isChecked() != step.deleted) form->mnuShowDeleted->trigger();
            if (form->mnuShowStreams->isChecked() != step.streams) form->mnuShowStreams->trigger();
            QVERIFY2(settled(*form), name.constData());
            const std::multiset<std::string> rows = rowPaths(*form);
            QCOMPARE(minus(plain, rows), std::multiset<std::string>{});
            QCOMPARE(minus(rows, plain), step.added);
            QCOMPARE(form->statusText(),
                     QStringLiteral("%1 files found").arg(form->grd->resultModel()->hitRows()));
            QCOMPARE(form->index() == form->builtIndex(), !step.deleted && !step.streams);
        }
        // The records were read once for the index and kept while it is shown.
        QVERIFY(form->forensicRecords() != nullptr);
        QVERIFY(prompts.unexpected.isEmpty());
        QVERIFY(prompts.messages().isEmpty());
    }

    // The forensic rows search and sort as the rest: a word of their names finds them, and
    // descending by name lists the same rows the other way round.
    void forensicRowsSearchAndSort() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/forensic.img"));
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, true, QStringLiteral("stream")));
        const std::vector<std::string> expected = {
            "C:\\Kept\\deleted with stream.txt", "C:\\Kept\\deleted with stream.txt:note",
            "C:\\two streams.txt", "C:\\two streams.txt:first", "C:\\two streams.txt:second"};
        QCOMPARE(rowsInOrder(*form), expected);
        form->cboDirection->setCurrentIndex(1);
        QVERIFY(settled(*form));
        std::vector<std::string> descending = rowsInOrder(*form);
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(descending, expected);
    }

    // Deleted rows are painted light red, streams light blue, the others as before.
    void forensicRowsHaveColoursOfTheirOwn() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/forensic.img"));
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, true, QStringLiteral("stream")));
        form->grd->clearSelection();
        form->grd->setCurrentIndex(QModelIndex());
        const QImage image = form->grd->viewport()->grab().toImage();
        const auto share = [&](const std::string& path, QRgb colour) {
            const int row = rowOf(*form, path);
            if (row < 0) return -1.0;
            const QRect rect = form->grd->visualRect(form->grd->model()->index(row, 1)) |
                               form->grd->visualRect(form->grd->model()->index(row, 6));
            int count = 0;
            int all = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    ++all;
                    if (image.pixel(x, y) == colour) ++count;
                }
            }
            return static_cast<double>(count) / all;
        };
        const QRgb deleted = bf::ui::kDeletedRowColour;
        const QRgb stream = bf::ui::kStreamRowColour;
        // Most of each row is background; text and lines take the rest.
        QVERIFY(share("C:\\Kept\\deleted with stream.txt", deleted) > 0.5);
        QVERIFY(share("C:\\Kept\\deleted with stream.txt:note", deleted) > 0.5);
        QVERIFY(share("C:\\two streams.txt:first", stream) > 0.5);
        QCOMPARE(share("C:\\two streams.txt", deleted), 0.0);
        QCOMPARE(share("C:\\two streams.txt", stream), 0.0);
        QCOMPARE(share("C:\\two streams.txt:first", deleted), 0.0);
    }

    // Save List writes the format of the type chosen in its dialog, whatever the file's name.
    void saveListWritesTheChosenType() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/forensic.img"));
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, false, QStringLiteral("deleted")));
        const bf::ui::ResultModel* model = form->grd->resultModel();
        QCOMPARE(model->hitRows(), 2);
        QTemporaryDir out;
        const auto save = [&](int type) {
            const QString file = out.filePath(QStringLiteral("list%1.out").arg(type));
            prompts.saveTypeAnswers.push_back(SavedFile{file, type});
            form->btn_DumpFileList->click();
            return readFile(file.toStdString());
        };

        // Text: the rows as the grid shows them.
        std::string expected = "Name;Parent;Size;Attribute;Created;Altered;Read\r\n";
        for (int r = 0; r < model->hitRows(); ++r) {
            QStringList cells;
            for (int c = 0; c < 7; ++c) cells << model->cellText(r, c);
            expected += cells.join(u';').toStdString() + "\r\n";
        }
        QCOMPARE(save(0), expected);

        // CSV: a header and a row per hit, CRLF, with the record's sequence and in-use flag.
        const std::vector<std::string> csv = linesOf(save(1));
        QCOMPARE(csv.size(), std::size_t{3});
        QVERIFY(csv[0].rfind("record,sequence,in_use,full_path,name,parent_path,", 0) == 0);
        QVERIFY(csv[1].rfind("68,2,false,C:\\Kept\\deleted file.txt,deleted file.txt,C:\\Kept\\,",
                             0) == 0);
        QVERIFY(csv[2].rfind("69,2,false,C:\\Kept\\deleted with stream.txt,", 0) == 0);
        QVERIFY(csv[1].find(",deleted file") != std::string::npos);

        // JSON lines: one object per hit.
        const std::vector<std::string> json = linesOf(save(2));
        QCOMPARE(json.size(), std::size_t{2});
        const QJsonObject first =
            QJsonDocument::fromJson(QByteArray::fromStdString(json[0])).object();
        QCOMPARE(first.value(QStringLiteral("record")).toInt(), 68);
        QCOMPARE(first.value(QStringLiteral("in_use")).toBool(true), false);
        QCOMPARE(first.value(QStringLiteral("size")).toInt(), 200);
        QCOMPARE(first.value(QStringLiteral("name")).toString(),
                 QStringLiteral("deleted file.txt"));
        QCOMPARE(first.value(QStringLiteral("kind")).toString(), QStringLiteral("deleted file"));

        // Bodyfile: the lines fls -m writes for the same entries (name, inode, size and the four
        // times of each).
        const auto fields = [](const std::string& line) {
            std::vector<std::string> out;
            std::istringstream in(line);
            for (std::string f; std::getline(in, f, '|');) out.push_back(f);
            return out;
        };
        std::map<std::string, std::vector<std::string>> flsLines;
        for (const std::string& line : linesOf(readFile(kListings + "/forensic.body"))) {
            const std::vector<std::string> f = fields(line);
            if (f.size() == 11) flsLines[f[1]] = f;
        }
        const std::vector<std::string> body = linesOf(save(3));
        QCOMPARE(body.size(), std::size_t{4});  // each entry's own line and its $FILE_NAME line
        for (const std::string& line : body) {
            const std::vector<std::string> ours = fields(line);
            QCOMPARE(ours.size(), std::size_t{11});
            const auto theirs = flsLines.find(ours[1]);
            QVERIFY2(theirs != flsLines.end(), line.c_str());
            for (const std::size_t i : {2, 6, 7, 8, 9, 10}) {
                QVERIFY2(ours[i] == theirs->second[i], line.c_str());
            }
        }
        QVERIFY(prompts.messages().isEmpty());
        QVERIFY(prompts.unexpected.isEmpty());
    }

    // Without a forensic view, CSV still carries the sequence numbers: the records are read for
    // the list alone, and the grid stays as it is.
    void saveListReadsTheRecordsItNeeds() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/forensic.img"));
        QVERIFY(settled(*form));
        form->edt_Find->setText(QStringLiteral("still here"));
        QVERIFY(settled(*form));
        QCOMPARE(form->grd->resultModel()->hitRows(), 1);
        QTemporaryDir out;
        const QString file = out.filePath(QStringLiteral("list.csv"));
        prompts.saveTypeAnswers.push_back(SavedFile{file, 1});
        form->btn_DumpFileList->click();
        QVERIFY(settled(*form));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), kWaitMs);
        const std::vector<std::string> csv = linesOf(readFile(file.toStdString()));
        QCOMPARE(csv.size(), std::size_t{2});
        QVERIFY2(csv[1].rfind("67,1,true,C:\\Kept\\still here.txt,", 0) == 0, csv[1].c_str());
        QCOMPARE(form->index(), form->builtIndex());
        QCOMPARE(form->grd->resultModel()->hitRows(), 1);
        QCOMPARE(form->statusText(), QStringLiteral("1 files found"));
    }

    // Copy To and Open of deleted files give what icat reads of their records; the dialogs say
    // that the clusters may hold other data by now.
    void copyAndOpenOfDeletedFiles() {
        const QString image = kFixtures + QStringLiteral("/forensic.img");
        AnsweredPrompts prompts;
        auto form = open(prompts, image);
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, true, QStringLiteral("txt")));

        AnsweredPrompts asked;
        FakeShell shell;
        bf::platform::SystemMountedPaths mounts(form->drives());
        bf::ui::FileOperations ops(asked, shell, mounts, nullptr, &form->drives());
        QTemporaryDir out;
        struct Case {
            const char* path;
            const char* icatRecord;
            bool deleted;
        } cases[] = {
            {"C:\\Kept\\deleted file.txt", "68", true},
            {"C:\\Kept\\deleted with stream.txt:note", "69-128-4", true},
            {"C:\\$Orphans\\orphan.txt", "65", true},
            {"C:\\Old folder\\inner.txt", "71", true},
            {"C:\\two streams.txt:second", "72-128-5", false},
        };
        for (const Case& c : cases) {
            const std::optional<std::string> bytes = icat(image, QString::fromLatin1(c.icatRecord));
            if (!bytes) QSKIP("sleuthkit's icat is not installed");
            QVERIFY(!bytes->empty());
            const int row = rowOf(*form, c.path);
            QVERIFY2(row >= 0, c.path);
            const fs::path target = fs::path(out.path().toStdString()) / "copy";
            asked.shown.clear();
            asked.saveAnswers = {QString::fromStdString(target.string())};
            asked.confirmAnswers = {true};  // the overwrite question after the first case
            ops.copyTo(hitOfRow(*form, row));
            QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
            QCOMPARE(asked.shown.front().kind, QStringLiteral("save"));
            QCOMPARE(
                asked.shown.front().caption.contains(QStringLiteral("may since hold other data")),
                c.deleted);
            QVERIFY2(readFile(target) == *bytes, c.path);
            QVERIFY2(asked.messages().isEmpty(), qPrintable(asked.messages().join(u'\n')));

            // Open asks first for a deleted file; No opens nothing, Yes the file's bytes.
            shell.opened = 0;
            asked.confirmAnswers = {false};
            ops.open(hitOfRow(*form, row));
            QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
            QCOMPARE(shell.opened, c.deleted ? 0 : 1);
            if (c.deleted) {
                QVERIFY(
                    asked.shown.back().text.contains(QStringLiteral("may since hold other data")));
                asked.confirmAnswers = {true};
                ops.open(hitOfRow(*form, row));
                QVERIFY(QTest::qWaitFor([&] { return shell.opened == 1; }, kWaitMs));
            }
            QVERIFY(shell.openedBytes == *bytes);
        }
        // A deleted folder is neither copied nor opened: the messages say why.
        form->edt_Find->setText(QStringLiteral("Old folder"));
        QVERIFY(settled(*form));
        const int folder = rowOf(*form, "C:\\Old folder");
        QVERIFY(folder >= 0);
        asked.shown.clear();
        asked.saveAnswers = {
            QString::fromStdString((fs::path(out.path().toStdString()) / "dir").string())};
        ops.copyTo(hitOfRow(*form, folder));
        QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
        QCOMPARE(asked.messages().size(), 1);
        QVERIFY2(asked.messages()[0].contains(
                     QStringLiteral("C:\\Old folder is left out: it is a deleted folder")),
                 qPrintable(asked.messages()[0]));
        ops.open(hitOfRow(*form, folder));
        QCOMPARE(asked.messages().size(), 2);
        QVERIFY(asked.messages()[1].contains(QStringLiteral("is a deleted folder")));
        QVERIFY(!fs::exists(fs::path(out.path().toStdString()) / "dir"));
        QVERIFY(asked.unexpected.isEmpty());
    }

    // A deleted file whose record another file has taken since it was listed is refused, and
    // the copy's message says why; the other deleted files still copy.
    void copyOfATakenOverRecordSaysWhy() {
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("forensic.img"));
        QVERIFY(QFile::copy(kFixtures + QStringLiteral("/forensic.img"), image));
        AnsweredPrompts prompts;
        auto form = open(prompts, image);
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, false, QStringLiteral("deleted")));
        const int row = rowOf(*form, "C:\\Kept\\deleted file.txt");
        QVERIFY(row >= 0);

        // Record 68 in use again, as when a new file takes it: its flags (0x16) get bit 0.
        {
            QFile file(image);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray boot = file.read(512);
            const auto le = [&](int at, int size) {
                qint64 v = 0;
                for (int i = size - 1; i >= 0; --i)
                    v = (v << 8) | static_cast<quint8>(boot[at + i]);
                return v;
            };
            const qint64 cluster = le(0x0B, 2) * le(0x0D, 1);
            const qint64 record = le(0x30, 8) * cluster + 68 * 1024;
            QVERIFY(file.seek(record));
            QCOMPARE(file.read(4), QByteArray("FILE"));
            QVERIFY(file.seek(record + 0x16));
            QByteArray flags = file.read(2);
            QCOMPARE(static_cast<int>(flags[0]) & 1, 0);
            flags[0] = static_cast<char>(flags[0] | 1);
            QVERIFY(file.seek(record + 0x16));
            QCOMPARE(file.write(flags), qint64{2});
        }

        AnsweredPrompts asked;
        FakeShell shell;
        bf::platform::SystemMountedPaths mounts(form->drives());
        bf::ui::FileOperations ops(asked, shell, mounts, nullptr, &form->drives());
        QTemporaryDir out;
        const fs::path target = fs::path(out.path().toStdString()) / "copy";
        asked.saveAnswers = {QString::fromStdString(target.string())};
        ops.copyTo(hitOfRow(*form, row));
        QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
        QVERIFY(!fs::exists(target));
        const QStringList messages = asked.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(
                     QStringLiteral("cannot read C:\\Kept\\deleted file.txt: its file record is in "
                                    "use again")),
                 qPrintable(messages[0]));

        const int other = rowOf(*form, "C:\\Kept\\deleted with stream.txt");
        QVERIFY(other >= 0);
        asked.saveAnswers = {QString::fromStdString(target.string())};
        ops.copyTo(hitOfRow(*form, other));
        QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
        QCOMPARE(readFile(target).size(), std::size_t{90});
    }

    // A folder copied out of a forensic view holds what its volume holds: not its deleted
    // files, and no stream as a file of its own.
    void copiedFolderLeavesItsForensicEntriesOut() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/basic.img"));
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, true, QStringLiteral("Deleted")));
        const int row = rowOf(*form, "C:\\Deleted");
        QVERIFY(row >= 0);
        AnsweredPrompts asked;
        FakeShell shell;
        bf::platform::SystemMountedPaths mounts(form->drives());
        bf::ui::FileOperations ops(asked, shell, mounts, nullptr, &form->drives());
        QTemporaryDir out;
        asked.folderAnswers = {out.path()};
        ops.copySelectedHitsTo({hitOfRow(*form, row)});
        QVERIFY(QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs));
        std::vector<std::string> copied;
        for (const auto& e : fs::recursive_directory_iterator(out.path().toStdString())) {
            copied.push_back(fs::relative(e.path(), out.path().toStdString()).string());
        }
        std::sort(copied.begin(), copied.end());
        QCOMPARE(copied, (std::vector<std::string>{"Deleted", "Deleted/file00.txt",
                                                   "Deleted/file01.txt", "Deleted/file02.txt",
                                                   "Deleted/file08.txt", "Deleted/file09.txt"}));
    }

    // Reindex drops the records and, with an item on, reads them again for the new index.
    void reindexReadsTheRecordsAgain() {
        AnsweredPrompts prompts;
        auto form = open(prompts, kFixtures + QStringLiteral("/basic.img"));
        QVERIFY(settled(*form));
        QVERIFY(showAndSearch(*form, true, false, QStringLiteral("file0")));
        const auto before = form->forensicRecords();
        QVERIFY(before);
        const std::multiset<std::string> rows = rowPaths(*form);
        QCOMPARE(rows.count("Deleted\\file03.txt"), std::size_t{1});

        form->btn_Reindex->click();
        QVERIFY(QTest::qWaitFor(
            [&] { return form->forensicRecords() && form->forensicRecords() != before; }, kWaitMs));
        QVERIFY(settled(*form));
        QVERIFY(form->mnuShowDeleted->isChecked());
        QCOMPARE(rowPaths(*form), rows);
        QVERIFY(form->index()->Forensic);
        QCOMPARE(form->index()->Forensic->First, form->builtIndex()->FileIDs.Count);
    }

    // A drive whose records cannot be read any more (its image is gone): a message with the
    // reason, the item unchecked, the index as built.
    void unreadableDriveSaysWhyAndUnchecks() {
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("basic.img"));
        QVERIFY(QFile::copy(kFixtures + QStringLiteral("/basic.img"), image));
        AnsweredPrompts prompts;
        auto form = open(prompts, image);
        QVERIFY(settled(*form));
        form->edt_Find->setText(QStringLiteral("file0"));
        QVERIFY(settled(*form));
        const std::multiset<std::string> rows = rowPaths(*form);
        QVERIFY(QFile::remove(image));

        form->mnuShowStreams->trigger();
        QVERIFY(settled(*form));
        QTRY_COMPARE_WITH_TIMEOUT(prompts.messages().size(), 1, kWaitMs);
        QVERIFY2(prompts.messages()[0].startsWith(
                     QStringLiteral("Error: The deleted files and streams of C: cannot be read: ")),
                 qPrintable(prompts.messages()[0]));
        QVERIFY2(prompts.messages()[0].contains(image), qPrintable(prompts.messages()[0]));
        QVERIFY(!form->mnuShowStreams->isChecked());
        QVERIFY(!form->mnuShowDeleted->isChecked());
        QCOMPARE(form->index(), form->builtIndex());
        QCOMPARE(rowPaths(*form), rows);
    }
};

QTEST_MAIN(ForensicViewTest)
#include "forensic_view_test.moc"
