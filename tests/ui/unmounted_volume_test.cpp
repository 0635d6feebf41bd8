// The file commands on a volume that is not mounted: the basic fixture image, indexed by the
// window and read straight from the image. Copy To and "Copy selected items to ..." give the
// files' bytes and times and recreate folder trees; a cancelled or failed copy leaves no half
// file; Open hands the desktop a read-only copy in a private folder; Properties shows the
// record's facts; Move To, Create Hardlink and Explorer say why they cannot act.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drive_table.h"
#include "platform/mounted_paths.h"
#include "search/result_rows.h"
#include "ui/copy_status.h"
#include "ui/file_operations.h"
#include "ui/file_properties_dialog.h"
#include "ui/main_window.h"
#include "ui/shell_services.h"
#include "ui/support/answered_prompts.h"
#include "ui/volume_copy.h"

namespace fs = std::filesystem;
using bf::FileIndex;
using bf::ui::FileHit;
using bf::ui::FileOperations;
using bf::ui::testing::AnsweredPrompts;

namespace {

const QString kBasic = QStringLiteral(BURROWFIND_UNPACKED_DIR "/basic.img");
const QString kFragmented = QStringLiteral(BURROWFIND_UNPACKED_DIR "/many_mft_extents.img");
constexpr int kWaitMs = 60000;  // builds and copies under the sanitizers are slow

// What tools/make-fixtures.sh writes: `text` repeats its line ("yes") and keeps `size` bytes.
std::string fixtureText(std::size_t size, const std::string& line) {
    std::string text;
    while (text.size() < size) text += line + "\n";
    return text.substr(0, size);
}

std::string sparseBin() {
    std::string bytes(1 << 20, '\0');
    bytes.replace(524288, 4, "DATA");
    return bytes;
}

struct KnownFile {
    const char* path;  // on drive C:
    std::string bytes;
};

const std::vector<KnownFile>& knownFiles() {
    static const std::vector<KnownFile> files{
        {"readme.txt",
         fixtureText(300, "Burrowfind reads the Master File Table straight from the volume.")},
        {"big.bin",
         fixtureText(5000, "0123456789abcdef fixed content for a non-resident data attribute")},
        {"Compressed\\compressible.txt",
         fixtureText(65536, "This line repeats, so the file compresses well. ")},
        {"Compressed\\small.txt", fixtureText(100, "small")},
        {"sparse.bin", sparseBin()},
        {"Documents\\letter.docx", fixtureText(1500, "Letter text.")},
        {"Documents\\Projects\\todo.txt", fixtureText(90, "Todo.")},
        {"Documents\\Projects\\Archive\\old.txt", fixtureText(40, "old")},
        {"Documents\\Projects\\Burrowfind\\plan.md", fixtureText(180, "Plan.")},
        {"Documents\\Projects\\Burrowfind\\notes\\2024\\january.txt",
         fixtureText(200, "Meeting notes.")},
    };
    return files;
}

std::string knownBytes(const std::string& path) {
    for (const KnownFile& file : knownFiles()) {
        if (path == file.path) return file.bytes;
    }
    return "(not a known file)";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Every file below `root`, as "a/b.txt", sorted; folders end in "/".
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The hit of the table entry whose Windows path is `path`, as the grid gives it.
FileHit hitOf(const std::shared_ptr<const FileIndex>& index, const std::string& path) {
    for (std::uint32_t i = 0; i < index->FileIDs.Count; ++i) {
        const std::string name = bf::resultCell(*index, i, 0);
        if (bf::resultCell(*index, i, 1) + name == path) return FileHit{path, name, index, i};
    }
    return FileHit{path, {}, nullptr, 0};
}

// The modification time a copy must get: the record's altered time, to the 100 ns.
timespec unixTime(bf::FileTime time) {
    constexpr std::int64_t kTicks = 10'000'000;
    constexpr std::int64_t k1601To1970 = 11'644'473'600;
    const auto t = static_cast<std::int64_t>(time);
    return timespec{t / kTicks - k1601To1970, (t % kTicks) * 100};
}

class FakeShell final : public bf::ui::ShellServices {
public:
    QStringList calls;
    // What the file handed to open() held, and its mode, when it was handed over.
    std::string openedBytes;
    mode_t openedMode = 0;

    bool open(const QString& path, QString&) override {
        calls << "open " + path;
        openedBytes = readFile(path.toStdString());
        struct stat st {};
        if (::stat(path.toStdString().c_str(), &st) == 0) openedMode = st.st_mode & 07777;
        return true;
    }
    bool showItem(const QString& path, QString&) override {
        calls << "showItem " + path;
        return true;
    }
    bool showProperties(const QString& path, QString&) override {
        calls << "showProperties " + path;
        return true;
    }
};

// A window indexed on an image: its drive table and index are what the commands read.
struct IndexedImage {
    AnsweredPrompts prompts;
    std::unique_ptr<bf::ui::TForm1> form;
    bool load(const QString& image) {
        form = std::make_unique<bf::ui::TForm1>(prompts, QStringList{image},
                                                bf::platform::DriveTable{});
        return QTest::qWaitFor([&] { return form->IndexReady(); }, kWaitMs);
    }
    std::shared_ptr<const FileIndex> index() const { return form->index(); }
};

// The commands as the window holds them, on the drives of `image`.
struct Commands {
    AnsweredPrompts prompts;
    FakeShell shell;
    bf::platform::SystemMountedPaths mounts;
    FileOperations ops;
    explicit Commands(const IndexedImage& image)
        : mounts(image.form->drives()),
          ops(prompts, shell, mounts, nullptr, &image.form->drives()) {}
    bool waitForCopy() {
        return QTest::qWaitFor([&] { return !ops.copyRunning(); }, kWaitMs);
    }
};

}  // namespace

class UnmountedVolumeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;
    IndexedImage m_basic;
    std::shared_ptr<const FileIndex> m_index;

private slots:
    void initTestCase() {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(m_cache->isValid());
        qputenv("XDG_CACHE_HOME", m_cache->path().toUtf8());
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "UTC");
        QVERIFY(m_basic.load(kBasic));
        m_index = m_basic.index();
        QVERIFY(m_index);
        QVERIFY2(m_index->FileIDs.Count > 50, qPrintable(QString::number(m_index->FileIDs.Count)));
    }

    // Copy To gives every way NTFS stores data its bytes: resident, non-resident, compressed,
    // sparse; the copy has the record's altered time; no dialog but the save dialog.
    void copyToWritesTheFile_data() {
        QTest::addColumn<QString>("path");
        for (const KnownFile& file : knownFiles()) {
            if (QString::fromLatin1(file.path).startsWith(QStringLiteral("Documents"))) continue;
            QTest::newRow(file.path) << QString::fromLatin1(file.path);
        }
    }
    void copyToWritesTheFile() {
        QFETCH(QString, path);
        Commands c(m_basic);
        const FileHit hit = hitOf(m_index, "C:\\" + path.toStdString());
        QVERIFY(hit.index);
        QTemporaryDir out;
        const fs::path target = fs::path(out.path().toStdString()) / "copy of it";
        c.prompts.saveAnswers = {q(target)};

        c.ops.copyTo(hit);
        QVERIFY(c.waitForCopy());

        QCOMPARE(c.prompts.shown.size(), std::size_t{1});
        QCOMPARE(c.prompts.shown[0].kind, QStringLiteral("save"));
        QCOMPARE(c.prompts.shown[0].text, QString::fromStdString(hit.name));
        QVERIFY(readFile(target) == knownBytes(path.toStdString()));
        QCOMPARE(treeOf(out.path().toStdString()), std::vector<std::string>{"copy of it"});
        struct stat st {};
        QCOMPARE(::stat(target.c_str(), &st), 0);
        const timespec altered = unixTime(m_index->FileIDs.Items[hit.entry].Altered);
        QCOMPARE(st.st_mtim.tv_sec, altered.tv_sec);
        QCOMPARE(st.st_mtim.tv_nsec, altered.tv_nsec);
        QCOMPARE(c.ops.LastTarget(), target.string());
        QVERIFY(c.prompts.unexpected.isEmpty());
    }

    // The overwrite question: No keeps the old file, Yes replaces it.
    void copyToAnExistingFile() {
        for (const bool overwrite : {false, true}) {
            Commands c(m_basic);
            QTemporaryDir out;
            const fs::path target = fs::path(out.path().toStdString()) / "readme.txt";
            std::ofstream(target) << "old";
            c.prompts.saveAnswers = {q(target)};
            c.prompts.confirmAnswers = {overwrite};
            c.ops.copyTo(hitOf(m_index, "C:\\readme.txt"));
            QVERIFY(c.waitForCopy());
            QCOMPARE(c.prompts.shown.size(), std::size_t{2});
            QCOMPARE(c.prompts.shown[1].text, QStringLiteral("File exists. Overwrite?"));
            QVERIFY(readFile(target) == (overwrite ? knownBytes("readme.txt") : "old"));
            QCOMPARE(treeOf(out.path().toStdString()), std::vector<std::string>{"readme.txt"});
        }
    }

    // A folder and a file: the folder's whole tree is made under the chosen folder with every
    // file's bytes; the message at the end says what was copied.
    void copySelectedItemsCopiesFoldersWithTheirContents() {
        Commands c(m_basic);
        QTemporaryDir out;
        const fs::path root = out.path().toStdString();
        c.prompts.folderAnswers = {q(root)};
        const std::vector<FileHit> hits{hitOf(m_index, "C:\\Documents"),
                                        hitOf(m_index, "C:\\big.bin"),
                                        hitOf(m_index, "C:\\Empty folder"),
                                        {"", "", nullptr, 0}};
        QVERIFY(hits[0].index && hits[1].index && hits[2].index);

        c.ops.copySelectedHitsTo(hits);
        QVERIFY(c.waitForCopy());

        const std::vector<std::string> expected{"Documents/",
                                                "Documents/Projects/",
                                                "Documents/Projects/Archive/",
                                                "Documents/Projects/Archive/old.txt",
                                                "Documents/Projects/Burrowfind/",
                                                "Documents/Projects/Burrowfind/notes/",
                                                "Documents/Projects/Burrowfind/notes/2024/",
                                                "Documents/Projects/Burrowfind/notes/2024/"
                                                "january.txt",
                                                "Documents/Projects/Burrowfind/plan.md",
                                                "Documents/Projects/todo.txt",
                                                "Documents/letter.docx",
                                                "Empty folder/",
                                                "big.bin"};
        QCOMPARE(treeOf(root), expected);
        for (const std::string& name : expected) {
            if (name.back() == '/') continue;
            std::string windows = name;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            QVERIFY2(readFile(root / name) == knownBytes(windows), name.c_str());
        }
        const QStringList messages = c.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0],
                 "Copy selected items: Copied 6 files (7,010 bytes) and made 7 "
                 "folders in " +
                     q(root) + ".");
        QVERIFY(c.prompts.unexpected.isEmpty());
    }

    // The folder whose one file has 45 names, most of them in extension records that the
    // table names after the file's first name: every name is made, as a link to one copy.
    void copySelectedItemsMakesEveryHardLink() {
        Commands c(m_basic);
        QTemporaryDir out;
        const fs::path root = out.path().toStdString();
        c.prompts.folderAnswers = {q(root)};
        c.ops.copySelectedHitsTo({hitOf(m_index, "C:\\Links")});
        QVERIFY(c.waitForCopy());

        std::vector<std::string> expected{"Links/"};
        for (int i = 1; i <= 44; ++i) {
            expected.push_back(QStringLiteral("Links/Hard link %1 with a long name so the file "
                                              "name attributes overflow.txt")
                                   .arg(i, 2, 10, QLatin1Char('0'))
                                   .toStdString());
        }
        expected.push_back("Links/target.txt");
        std::sort(expected.begin(), expected.end());
        QCOMPARE(treeOf(root), expected);
        struct stat st {};
        QCOMPARE(::stat((root / "Links" / "target.txt").c_str(), &st), 0);
        QCOMPARE(st.st_nlink, nlink_t{45});
        QVERIFY(readFile(root / "Links" / "target.txt") == "data\n");
        QCOMPARE(c.prompts.messages(),
                 QStringList{"Copy selected items: Copied 45 files (225 bytes) and made 1 folder "
                             "in " +
                             q(root) + "."});
    }

    // Cancelled at its first piece, a copy leaves no file and no temporary file behind (the
    // sparse file alone, and a whole selection); the message says so.
    void aCancelledCopyLeavesNothing() {
        for (const bool selection : {false, true}) {
            Commands c(m_basic);
            c.ops.setCopyPieceHandler([&](const bf::ui::CopyProgress&) { c.ops.cancelCopy(); });
            QTemporaryDir out;
            const fs::path root = out.path().toStdString();
            if (selection) {
                c.prompts.folderAnswers = {q(root)};
                c.ops.copySelectedHitsTo(
                    {hitOf(m_index, "C:\\sparse.bin"), hitOf(m_index, "C:\\readme.txt")});
            } else {
                c.prompts.saveAnswers = {q(root / "sparse.bin")};
                c.ops.copyTo(hitOf(m_index, "C:\\sparse.bin"));
            }
            QVERIFY(c.ops.copyRunning());
            QVERIFY(c.waitForCopy());
            QCOMPARE(treeOf(root), std::vector<std::string>{});
            const QStringList messages = c.prompts.messages();
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains("The copy was cancelled. Copied 0 files"),
                     qPrintable(messages[0]));
            QVERIFY(c.ops.LastTarget().empty());
        }
    }

    // A file system without room: the copy fails with the reason, and no half file is there.
    void aFullFileSystemLeavesNoHalfFile() {
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        QTemporaryDir dir;
        const fs::path small = fs::path(dir.path().toStdString()) / "small";
        fs::create_directories(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{small};

        Commands c(m_basic);
        c.prompts.folderAnswers = {q(small)};
        c.ops.copySelectedHitsTo(
            {hitOf(m_index, "C:\\readme.txt"), hitOf(m_index, "C:\\Compressed\\compressible.txt")});
        QVERIFY(c.waitForCopy());
        QCOMPARE(treeOf(small), std::vector<std::string>{"readme.txt"});
        QVERIFY(readFile(small / "readme.txt") == knownBytes("readme.txt"));
        const QStringList messages = c.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains("Copied 1 file (300 bytes)") &&
                     messages[0].contains("Not copied (1):") &&
                     messages[0].contains("compressible.txt") &&
                     messages[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(messages[0]));
    }

    // Open: a read-only copy in a folder of the program's own (mode 0700) under the runtime
    // folder, handed to the desktop; the folder goes with the commands.
    void openHandsOverAPrivateReadOnlyCopy() {
        QTemporaryDir runtime;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        fs::path folder;
        {
            Commands c(m_basic);
            c.ops.open(hitOf(m_index, "C:\\Compressed\\compressible.txt"));
            QVERIFY(c.waitForCopy());
            folder = c.ops.openFolder();
            QCOMPARE(folder.parent_path(), fs::path(runtime.path().toStdString()));
            QCOMPARE(c.shell.calls.size(), 1);
            const fs::path opened = c.shell.calls[0].mid(5).toStdString();
            QCOMPARE(opened.filename(), fs::path("compressible.txt"));
            QVERIFY(opened.string().starts_with(folder.string() + "/"));
            QVERIFY(c.shell.openedBytes == knownBytes("Compressed\\compressible.txt"));
            QCOMPARE(c.shell.openedMode, mode_t{0444});
            struct stat st {};
            QCOMPARE(::stat(folder.c_str(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t{0700});
            QVERIFY(c.prompts.shown.empty());

            // Opened again: the same place, replaced.
            c.ops.open(hitOf(m_index, "C:\\Compressed\\compressible.txt"));
            QVERIFY(c.waitForCopy());
            QCOMPARE(c.shell.calls.size(), 2);
            QCOMPARE(c.shell.calls[1], c.shell.calls[0]);
        }
        QVERIFY(!fs::exists(folder));
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    // A file that cannot be read is not handed over: a message names it and says why.
    void openOfAFileThatCannotBeRead() {
        QTemporaryDir dir;
        const fs::path image = fs::path(dir.path().toStdString()) / "vanishing.img";
        fs::copy_file(kBasic.toStdString(), image);
        IndexedImage vanishing;
        QVERIFY(vanishing.load(q(image)));
        fs::remove(image);
        Commands c(vanishing);
        c.ops.open(hitOf(vanishing.index(), "C:\\readme.txt"));
        QVERIFY(c.waitForCopy());
        QVERIFY(c.shell.calls.isEmpty());
        const QStringList messages = c.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Error: C:\\readme.txt cannot be read: ") &&
                     messages[0].contains(q(image)),
                 qPrintable(messages[0]));
    }

    // Properties of the compressed file: its record, names, times, sizes, flags and storage.
    void propertiesOfTheCompressedFile() {
        Commands c(m_basic);
        const FileHit hit = hitOf(m_index, "C:\\Compressed\\compressible.txt");
        c.ops.properties(hit);
        QVERIFY(c.prompts.shown.empty());
        bf::ui::FilePropertiesDialog* dialog = c.ops.propertiesDialog();
        QVERIFY(dialog);
        const QString text = dialog->text();
        const auto has = [&text](const QString& line) {
            if (!text.contains(line)) qWarning("missing: %s", qPrintable(line));
            return text.contains(line);
        };
        QVERIFY(has("Path: C:\\Compressed\\compressible.txt\n"));
        QVERIFY(has("Record: 96 (sequence 1)\n"));
        QVERIFY(has("compressible.txt ("));
        QVERIFY(has("in C:\\Compressed (record 95)\n"));
        const std::string created = bf::resultCell(*m_index, hit.entry, 4);
        const std::string altered = bf::resultCell(*m_index, hit.entry, 5);
        QVERIFY(has(QString::fromStdString("Created: " + created + "\n")));
        QVERIFY(has(QString::fromStdString("Altered: " + altered + "\n")));
        QVERIFY(has("Size: 65,536 bytes\n"));
        QVERIFY(has("Initialized: 65,536 bytes\n"));
        QVERIFY(has("Attributes: 00000820 (Archive, Compressed)\n"));
        QVERIFY(has("Data: non-resident,"));
        QVERIFY(has(", compressed"));
        QVERIFY(has("Reparse tag: none\n"));
        QVERIFY(dialog->findChild<QObject*>(QStringLiteral("mmo_Properties")));
    }

    // A named stream and a reparse point show up too.
    void propertiesOfStreamsAndReparsePoints() {
        Commands c(m_basic);
        c.ops.properties(hitOf(m_index, "C:\\with stream.txt"));
        QVERIFY(c.ops.propertiesDialog());
        QVERIFY2(c.ops.propertiesDialog()->text().contains("  Zone.Identifier: "),
                 qPrintable(c.ops.propertiesDialog()->text()));
        c.ops.properties(hitOf(m_index, "C:\\link to readme.txt"));
        QVERIFY(c.ops.propertiesDialog()->text().contains("Reparse tag: 0xA000000C\n"));
    }

    // $MFT of the volume whose $MFT lies in some 190 pieces: Properties counts them.
    void propertiesOfAFragmentedFile() {
        IndexedImage fragmented;
        QVERIFY(fragmented.load(kFragmented));
        Commands c(fragmented);
        c.ops.properties(hitOf(fragmented.index(), "C:\\$MFT"));
        QVERIFY(c.ops.propertiesDialog());
        const QString text = c.ops.propertiesDialog()->text();
        const QRegularExpression data(
            QStringLiteral("Data: non-resident, (\\d+) extents "
                           "\\(fragmented\\)"));
        const QRegularExpressionMatch match = data.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QVERIFY(match.captured(1).toInt() > 100);
    }

    // Move To, Create Hardlink and Explorer would need the volume mounted: they say why, with
    // the image's path, and ask nothing.
    void commandsThatNeedAMount_data() {
        QTest::addColumn<QString>("command");
        for (const char* c : {"Move To", "Create Hardlink", "Explorer"}) QTest::newRow(c) << c;
    }
    void commandsThatNeedAMount() {
        QFETCH(QString, command);
        Commands c(m_basic);
        const FileHit hit = hitOf(m_index, "C:\\readme.txt");
        if (command == "Move To") c.ops.moveTo(hit);
        if (command == "Create Hardlink") c.ops.createHardlink(hit);
        if (command == "Explorer") c.ops.explorer(hit);
        const QStringList messages = c.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(c.prompts.shown.size(), std::size_t{1});
        QVERIFY2(messages[0].startsWith("Error: C: is not mounted on this machine: its volume "
                                        "is read straight from " +
                                        kBasic + ", and this program never changes it."),
                 qPrintable(messages[0]));
        QVERIFY(c.shell.calls.isEmpty());
    }

    // The window: the Tools item copies a selection through the same path, and shows the copy
    // in the status bar while it runs.
    void theWindowCopiesTheSelectedRows() {
        bf::ui::TForm1& form = *m_basic.form;
        form.edt_Find->setText(QStringLiteral("big.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning() && form.grd->resultModel()->hitRows() == 1,
                                 kWaitMs);
        form.grd->selectRow(0);
        QTemporaryDir out;
        m_basic.prompts.shown.clear();
        m_basic.prompts.folderAnswers = {out.path()};
        form.Copyselecteditems1->trigger();
        QVERIFY(QTest::qWaitFor([&] { return !form.fileOperations().copyRunning(); }, kWaitMs));
        QCOMPARE(form.Copyselecteditems1->text(), QStringLiteral("Copy selected items to ..."));
        QVERIFY(form.sbCopy->isHidden());
        QVERIFY(readFile(fs::path(out.path().toStdString()) / "big.bin") == knownBytes("big.bin"));
        QCOMPARE(m_basic.prompts.messages().size(), 1);
    }

    // While a copy runs, the status bar shows it with a Cancel button and the Tools item reads
    // "Cancel Copy"; the button, the item and Esc each cancel it, and no file is left.
    void theWindowCancelsACopy_data() {
        QTest::addColumn<QString>("how");
        for (const char* how : {"Cancel button", "Tools item", "Esc"}) QTest::newRow(how) << how;
    }
    void theWindowCancelsACopy() {
        QFETCH(QString, how);
        bf::ui::TForm1& form = *m_basic.form;
        form.edt_Find->setText(QStringLiteral("sparse.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.SearchRunning() && form.grd->resultModel()->hitRows() == 1,
                                 kWaitMs);
        form.grd->selectRow(0);
        // The copy waits inside its first piece until the window has acted.
        std::atomic<bool> release{false};
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } releaseAtTheEnd{release};
        form.fileOperations().setCopyPieceHandler([&release](const bf::ui::CopyProgress&) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QTemporaryDir out;
        m_basic.prompts.shown.clear();
        m_basic.prompts.folderAnswers = {out.path()};
        form.activateWindow();
        form.Copyselecteditems1->trigger();

        QVERIFY(form.fileOperations().copyRunning());
        QCOMPARE(form.Copyselecteditems1->text(), QStringLiteral("Cancel Copy"));
        QTRY_VERIFY(form.sbCopy->isVisible());
        QTRY_VERIFY2(form.sbCopy->text().startsWith(QStringLiteral("Copying 1 of 1 files, ")),
                     qPrintable(form.sbCopy->text()));
        if (how == "Cancel button") form.sbCopy->cancelButton()->click();
        if (how == "Tools item") form.Copyselecteditems1->trigger();
        if (how == "Esc") QTest::keyClick(form.grd, Qt::Key_Escape);
        release = true;
        QVERIFY(QTest::qWaitFor([&] { return !form.fileOperations().copyRunning(); }, kWaitMs));
        form.fileOperations().setCopyPieceHandler({});

        QCOMPARE(treeOf(out.path().toStdString()), std::vector<std::string>{});
        QVERIFY(form.sbCopy->isHidden());
        QCOMPARE(form.Copyselecteditems1->text(), QStringLiteral("Copy selected items to ..."));
        const QStringList messages = m_basic.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("The copy was cancelled.")),
                 qPrintable(messages[0]));
    }

    // While a copy runs, the status bar shows its files and bytes.
    void copyProgressText() {
        bf::ui::CopyProgress progress;
        progress.filesDone = 2;
        progress.bytesTotal = 40 * 1024 * 1024;
        progress.bytesDone = 1536 * 1024;
        QCOMPARE(bf::ui::copyProgressText(progress), QStringLiteral("Copying ..."));
        progress.filesTotal = 10;
        QCOMPARE(bf::ui::copyProgressText(progress),
                 QStringLiteral("Copying 3 of 10 files, 1.5 MB of 40.0 MB"));
        progress.filesDone = 10;
        progress.bytesDone = 1000;
        QCOMPARE(bf::ui::copyProgressText(progress),
                 QStringLiteral("Copying 10 of 10 files, 1,000 B of 40.0 MB"));
    }
};

QTEST_MAIN(UnmountedVolumeTest)
#include "unmounted_volume_test.moc"
