// The file commands on real files in a temporary folder, reached through a drive letter that a
// fake mount table maps to that folder: Copy To, Move To and Create Hardlink with their
// overwrite question and LastTarget, the target that is the source itself, a move to another
// file system, the batch copy, the shell commands and a drive that is not mounted. Last, the
// same on a real NTFS volume mounted with ntfs-3g (root and FUSE only).

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drive_table.h"
#include "platform/mounted_paths.h"
#include "ui/file_operations.h"
#include "ui/shell_services.h"
#include "ui/support/answered_prompts.h"

namespace fs = std::filesystem;
using bf::ui::FileOperations;
using bf::ui::ShellServices;
using bf::ui::testing::AnsweredPrompts;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct stat statOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Drive letters mapped to local folders; any other letter is not mounted.
class FakeMounts final : public bf::platform::MountedPaths {
public:
    std::map<char, fs::path> roots;
    std::optional<fs::path> localPath(std::string_view windowsPath) const override {
        if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
        const auto root = roots.find(windowsPath[0]);
        if (root == roots.end()) return std::nullopt;
        std::string rest(windowsPath.substr(2));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest.empty() ? root->second : root->second / rest;
    }
};

// Records what was asked of the desktop and answers as told.
class FakeShell final : public ShellServices {
public:
    QStringList calls;
    bool succeed = true;
    QString failure = QStringLiteral("No such file or directory");

    bool open(const QString& path, QString& error) override { return answer("open", path, error); }
    bool showItem(const QString& path, QString& error) override {
        return answer("showItem", path, error);
    }
    bool showProperties(const QString& path, QString& error) override {
        return answer("showProperties", path, error);
    }

private:
    bool answer(const char* what, const QString& path, QString& error) {
        calls << QString::fromLatin1(what) + " " + path;
        if (!succeed) error = failure;
        return succeed;
    }
};

}  // namespace

class FileOperationsTest : public QObject {
    Q_OBJECT

    struct Fixture {
        QTemporaryDir dir;
        fs::path root{dir.path().toStdString()};  // drive C:
        AnsweredPrompts prompts;
        FakeShell shell;
        FakeMounts mounts;
        FileOperations ops{prompts, shell, mounts, nullptr};

        Fixture() { mounts.roots['C'] = root; }
        // The hit C:\<windows> as a file holding `text`; answers its local path.
        fs::path file(const std::string& windows, const std::string& text) {
            fs::path local = *mounts.localPath("C:\\" + windows);
            writeFile(local, text);
            return local;
        }
    };

    // A folder on another file system than `than` (a tmpfs under /dev/shm on most machines);
    // `root` is empty when there is none here.
    struct OtherFileSystem {
        QTemporaryDir dir{QStringLiteral("/dev/shm/burrowfind-XXXXXX")};
        fs::path root;
        explicit OtherFileSystem(const fs::path& than) {
            if (!dir.isValid()) return;
            const fs::path path = dir.path().toStdString();
            if (statOf(path).st_dev != statOf(than).st_dev) root = path;
        }
    };

    enum Command { Copy, Move, Link };
    static void run(Fixture& f, Command command, const std::string& source) {
        if (command == Copy) f.ops.copyTo(source);
        if (command == Move) f.ops.moveTo(source);
        if (command == Link) f.ops.createHardlink(source);
    }
    static void addCommandColumn() {
        QTest::addColumn<int>("command");
        QTest::newRow("Copy To") << int(Copy);
        QTest::newRow("Move To") << int(Move);
        QTest::newRow("Create Hardlink") << int(Link);
    }

private slots:
    // Each command onto a fresh name: the proposal is the source itself, no question, and the
    // target is the file, copied, moved or linked.
    void freshTarget_data() { addCommandColumn(); }
    void freshTarget() {
        QFETCH(int, command);
        Fixture f;
        const fs::path source = f.file("Data\\a.txt", "alpha");
        ::chmod(source.c_str(), 0640);
        const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
        ::utimensat(AT_FDCWD, source.c_str(), times, 0);
        const struct stat before = statOf(source);
        const fs::path target = f.root / "Backup" / "a copy.txt";
        fs::create_directories(target.parent_path());
        f.prompts.saveAnswers = {q(target)};

        run(f, Command(command), "C:\\Data\\a.txt");

        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QCOMPARE(f.prompts.shown[0].kind, QStringLiteral("save"));
        QCOMPARE(f.prompts.shown[0].caption, QStringLiteral("Save As ..."));
        QCOMPARE(f.prompts.shown[0].text, q(source));
        QCOMPARE(readFile(target), std::string("alpha"));
        QCOMPARE(fs::exists(source), command != Move);
        const struct stat after = statOf(target);
        QCOMPARE(after.st_ino == before.st_ino, command != Copy);
        // A copy keeps the permissions and the time of last change.
        QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(f.ops.LastTarget(), target.string());
        QVERIFY(f.prompts.unexpected.isEmpty());
        QVERIFY(f.prompts.messages().isEmpty());
    }

    // Onto an existing file: "File exists. Overwrite?"; No leaves both files as they were,
    // Yes replaces the file (the new one takes its name in one step).
    void existingTarget_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("yes");
        for (const int c : {Copy, Move, Link}) {
            const char* name = c == Copy ? "Copy To" : c == Move ? "Move To" : "Create Hardlink";
            QTest::addRow("%s, Yes", name) << c << true;
            QTest::addRow("%s, No", name) << c << false;
        }
    }
    void existingTarget() {
        QFETCH(int, command);
        QFETCH(bool, yes);
        Fixture f;
        const fs::path source = f.file("Data\\a.txt", "new contents");
        const fs::path target = f.file("Backup\\a.txt", "old");
        const ino_t sourceInode = statOf(source).st_ino;
        f.prompts.saveAnswers = {q(target)};
        f.prompts.confirmAnswers = {yes};

        run(f, Command(command), "C:\\Data\\a.txt");

        QCOMPARE(f.prompts.shown.size(), std::size_t{2});
        QCOMPARE(f.prompts.shown[1].kind, QStringLiteral("confirm"));
        QCOMPARE(f.prompts.shown[1].caption, QStringLiteral("Confirm"));
        QCOMPARE(f.prompts.shown[1].text, QStringLiteral("File exists. Overwrite?"));
        QCOMPARE(readFile(target), std::string(yes ? "new contents" : "old"));
        QCOMPARE(fs::exists(source), !(yes && command == Move));
        QCOMPARE(statOf(target).st_ino == sourceInode, yes && command != Copy);
        QCOMPARE(f.ops.LastTarget(), yes ? target.string() : std::string());
        // A replacing copy leaves no temporary file behind.
        QCOMPARE(
            std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            std::ptrdiff_t{1});
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // A folder of the target's name is no file: no question, and the command fails silently.
    void folderOfTheTargetsName_data() { addCommandColumn(); }
    void folderOfTheTargetsName() {
        QFETCH(int, command);
        Fixture f;
        const fs::path source = f.file("a.txt", "alpha");
        fs::create_directories(f.root / "taken" / "inside");
        f.prompts.saveAnswers = {q(f.root / "taken")};
        run(f, Command(command), "C:\\a.txt");
        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QVERIFY(fs::is_directory(f.root / "taken" / "inside"));
        QCOMPARE(readFile(source), std::string("alpha"));
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.messages().isEmpty());
    }

    // After a success, the dialog proposes the last target's folder with the new source's
    // name, for every one of the three commands; failures and cancels keep LastTarget.
    void proposalFollowsLastTarget() {
        Fixture f;
        f.file("Data\\a.txt", "a");
        const fs::path b = f.file("Other\\b.doc", "b");
        f.file("Other\\c.doc", "c");
        const fs::path backup = f.root / "Backup";
        fs::create_directories(backup);

        f.prompts.saveAnswers = {q(backup / "a.txt")};
        f.ops.copyTo("C:\\Data\\a.txt");
        QCOMPARE(f.ops.LastTarget(), (backup / "a.txt").string());

        // Cancelled: nothing changes.
        f.prompts.saveAnswers = {std::nullopt};
        f.ops.moveTo("C:\\Other\\b.doc");
        QCOMPARE(f.prompts.shown.back().text, q(backup / "b.doc"));
        QVERIFY(fs::exists(b));

        // Failed (no such folder): nothing reported, LastTarget kept.
        f.prompts.saveAnswers = {q(f.root / "missing" / "b.doc")};
        f.ops.createHardlink("C:\\Other\\b.doc");
        QCOMPARE(f.prompts.shown.back().text, q(backup / "b.doc"));
        QCOMPARE(f.ops.LastTarget(), (backup / "a.txt").string());

        fs::create_directories(f.root / "Elsewhere");
        f.prompts.saveAnswers = {q(f.root / "Elsewhere" / "renamed.doc")};
        f.ops.moveTo("C:\\Other\\b.doc");
        QCOMPARE(f.ops.LastTarget(), (f.root / "Elsewhere" / "renamed.doc").string());

        f.prompts.saveAnswers = {std::nullopt};
        f.ops.copyTo("C:\\Other\\c.doc");
        QCOMPARE(f.prompts.shown.back().text, q(f.root / "Elsewhere" / "c.doc"));
        QVERIFY(f.prompts.messages().isEmpty());
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // A move onto a file that cannot be deleted moves nothing.
    void moveOntoUndeletableFileKeepsTheSource() {
        Fixture f;
        const fs::path source = f.file("a.txt", "alpha");
        // Nothing removes a file of /proc, not even root; elsewhere a folder without write
        // rights does it for a plain user.
        fs::path target = "/proc/version";
        if (::geteuid() != 0) {
            target = f.file("locked\\a.txt", "old");
            fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        const std::string old = readFile(target);
        f.prompts.saveAnswers = {q(target)};
        f.prompts.confirmAnswers = {true};
        f.ops.moveTo("C:\\a.txt");
        if (::geteuid() != 0) fs::permissions(target.parent_path(), fs::perms::owner_all);
        QCOMPARE(readFile(source), std::string("alpha"));
        QCOMPARE(readFile(target), old);
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.messages().isEmpty());
    }

    // The target is the source itself: by the same path (what the dialog proposes first),
    // by a path through a link to its folder, or by another hard link of the same file.
    // Nothing is asked, nothing is deleted or emptied, LastTarget stays.
    void targetIsTheSourceItself_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("how");
        for (const int c : {Copy, Move, Link}) {
            const char* name = c == Copy ? "Copy To" : c == Move ? "Move To" : "Create Hardlink";
            QTest::addRow("%s, same path", name) << c << 0;
            QTest::addRow("%s, through a folder link", name) << c << 1;
            QTest::addRow("%s, another hard link", name) << c << 2;
        }
    }
    void targetIsTheSourceItself() {
        QFETCH(int, command);
        QFETCH(int, how);
        Fixture f;
        const fs::path source = f.file("Data\\a.txt", "precious");
        fs::create_directory_symlink(f.root / "Data", f.root / "Alias");
        fs::create_hard_link(source, f.root / "second name.txt");
        const fs::path targets[] = {source, f.root / "Alias" / "a.txt", f.root / "second name.txt"};
        f.prompts.saveAnswers = {q(targets[how])};
        run(f, Command(command), "C:\\Data\\a.txt");
        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QCOMPARE(readFile(source), std::string("precious"));
        QCOMPARE(readFile(targets[how]), std::string("precious"));
        QCOMPARE(statOf(source).st_nlink, nlink_t{2});
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // /dev/shm and /tmp are different file systems on most machines: the move copies, flushes
    // and then removes the source.
    void moveToAnotherFileSystem_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("fresh") << false;
        QTest::newRow("onto an existing file") << true;
    }
    void moveToAnotherFileSystem() {
        QFETCH(bool, existing);
        Fixture f;
        const OtherFileSystem other(f.root);
        if (other.root.empty()) QSKIP("no folder on another file system (/dev/shm) here");
        const fs::path& shmRoot = other.root;
        f.mounts.roots['E'] = shmRoot;
        std::string contents(300000, '\0');
        for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
        const fs::path source = shmRoot / "big.bin";
        writeFile(source, contents);
        const timespec times[2] = {{1000000000, 0}, {1300000000, 0}};
        ::utimensat(AT_FDCWD, source.c_str(), times, 0);
        const fs::path target = f.root / "moved.bin";
        if (existing) writeFile(target, "old");
        f.prompts.saveAnswers = {q(target)};
        if (existing) f.prompts.confirmAnswers = {true};

        f.ops.moveTo("E:\\big.bin");

        QVERIFY(!fs::exists(source));
        QVERIFY(readFile(target) == contents);
        QCOMPARE(statOf(target).st_mtim.tv_sec, time_t{1300000000});
        QCOMPARE(f.ops.LastTarget(), target.string());
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // A move to another file system that runs out of room leaves no partial target and keeps
    // the source; a file it was to replace stays as it was. Needs root to mount a tiny file
    // system.
    void moveToAFullFileSystemKeepsTheSource_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("fresh") << false;
        QTest::newRow("onto an existing file") << true;
    }
    void moveToAFullFileSystemKeepsTheSource() {
        QFETCH(bool, existing);
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        Fixture f;
        const fs::path tiny = f.root / "tiny";
        fs::create_directories(tiny);
        if (::mount("burrowfind-test", tiny.c_str(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{tiny};
        const std::string contents(1 << 20, 'x');
        const fs::path source = f.file("large.bin", contents);
        if (existing) writeFile(tiny / "large.bin", "old");
        f.prompts.saveAnswers = {q(tiny / "large.bin")};
        if (existing) f.prompts.confirmAnswers = {true};
        f.ops.moveTo("C:\\large.bin");
        QVERIFY(readFile(source) == contents);
        if (existing) {
            QCOMPARE(readFile(tiny / "large.bin"), std::string("old"));
        } else {
            QVERIFY(!fs::exists(tiny / "large.bin"));
        }
        // Nothing else is left on the full file system.
        QCOMPARE(std::distance(fs::directory_iterator(tiny), fs::directory_iterator()),
                 std::ptrdiff_t{existing ? 1 : 0});
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.messages().isEmpty());
    }

    // A hard link cannot reach another file system: a file it was to replace stays as it was.
    void linkOntoAnotherFileSystemKeepsTheOldFile() {
        Fixture f;
        const OtherFileSystem other(f.root);
        if (other.root.empty()) QSKIP("no folder on another file system (/dev/shm) here");
        const fs::path& shmRoot = other.root;
        const fs::path source = f.file("a.txt", "alpha");
        const fs::path target = shmRoot / "a.txt";
        writeFile(target, "old");
        f.prompts.saveAnswers = {q(target)};
        f.prompts.confirmAnswers = {true};
        f.ops.createHardlink("C:\\a.txt");
        QCOMPARE(readFile(target), std::string("old"));
        QCOMPARE(readFile(source), std::string("alpha"));
        QCOMPARE(std::distance(fs::directory_iterator(shmRoot), fs::directory_iterator()),
                 std::ptrdiff_t{1});
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // A move out of a read-only mount: the copy succeeds, but the source cannot be removed,
    // so the copy goes again and the file stays where it was, once. Needs root to mount.
    void moveThatCannotRemoveTheSourceLeavesNoCopy() {
        if (::geteuid() != 0) QSKIP("a read-only bind mount needs root");
        Fixture f;
        const fs::path source = f.file("Data\\a.txt", "alpha");
        const fs::path readOnly = f.root / "ro";
        fs::create_directories(readOnly);
        if (::mount((f.root / "Data").c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            QSKIP("cannot bind-mount here");
        }
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{readOnly};
        if (::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0) {
            QSKIP("cannot make the bind mount read-only here");
        }
        f.mounts.roots['R'] = readOnly;
        const fs::path target = f.root / "moved.txt";
        f.prompts.saveAnswers = {q(target)};
        f.ops.moveTo("R:\\a.txt");
        QCOMPARE(readFile(source), std::string("alpha"));
        QVERIFY(!fs::exists(target));
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.messages().isEmpty());
    }

    // Every selected file is copied into the folder; folders, vanished files and the empty
    // row are skipped; a file of the same name there is replaced without a question.
    void copySelectedItems() {
        Fixture f;
        f.file("Data\\one.txt", "1");
        f.file("Data\\two.txt", "2");
        f.file("Deep\\er\\three.txt", "3");
        fs::create_directories(f.root / "Data" / "Sub");
        const fs::path out = f.root / "Out";
        writeFile(out / "two.txt", "old two");
        fs::create_directories(out / "Sub");
        const std::vector<std::pair<std::string, std::string>> rows{
            {"C:\\Data\\one.txt", "one.txt"},
            {"C:\\Data\\Sub", "Sub"},
            {"C:\\Data\\two.txt", "two.txt"},
            {"C:\\Data\\gone.txt", "gone.txt"},
            {"C:\\Deep\\er\\three.txt", "three.txt"},
            {"C:\\Data", "Data"},
            {"", ""}};
        f.prompts.folderAnswers = {q(out)};

        f.ops.copySelectedItemsTo(rows);

        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QCOMPARE(f.prompts.shown[0].kind, QStringLiteral("folder"));
        QCOMPARE(f.prompts.shown[0].caption, QStringLiteral("Select a Directory"));
        QCOMPARE(readFile(out / "one.txt"), std::string("1"));
        QCOMPARE(readFile(out / "two.txt"), std::string("2"));
        QCOMPARE(readFile(out / "three.txt"), std::string("3"));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"Sub", "one.txt", "three.txt", "two.txt"}));
        QVERIFY(fs::is_empty(out / "Sub"));
        QVERIFY(f.ops.LastTarget().empty());
        QVERIFY(f.prompts.messages().isEmpty());

        // Into the sources' own folder: each file is itself there, and stays as it is.
        f.prompts.folderAnswers = {q(f.root / "Data")};
        f.ops.copySelectedItemsTo(rows);
        QCOMPARE(readFile(f.root / "Data" / "one.txt"), std::string("1"));
        QCOMPARE(readFile(f.root / "Data" / "three.txt"), std::string("3"));

        // Cancelled: nothing is copied.
        const fs::path none = f.root / "None";
        fs::create_directories(none);
        f.prompts.folderAnswers = {std::nullopt};
        f.ops.copySelectedItemsTo(rows);
        QVERIFY(fs::is_empty(none));
        QVERIFY(f.prompts.unexpected.isEmpty());
    }

    // Open and Properties go through ExecuteShellVerb, which reports the desktop's failure;
    // Explorer reports nothing.
    void shellCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("reported");
        for (const bool ok : {true, false}) {
            const char* outcome = ok ? "works" : "fails";
            QTest::addRow("Open %s", outcome) << "Open" << ok << "open" << !ok;
            QTest::addRow("Properties %s", outcome)
                << "Properties" << ok << "showProperties" << !ok;
            QTest::addRow("Explorer %s", outcome) << "Explorer" << ok << "showItem" << false;
        }
    }
    void shellCommands() {
        QFETCH(QString, command);
        QFETCH(bool, succeed);
        QFETCH(QString, call);
        QFETCH(bool, reported);
        Fixture f;
        const fs::path source = f.file("Docs\\report 1.pdf", "%PDF");
        f.shell.succeed = succeed;
        if (command == "Open") f.ops.open("C:\\Docs\\report 1.pdf");
        if (command == "Properties") f.ops.properties("C:\\Docs\\report 1.pdf");
        if (command == "Explorer") f.ops.explorer("C:\\Docs\\report 1.pdf");
        QCOMPARE(f.shell.calls, QStringList{call + " " + q(source)});
        QCOMPARE(f.prompts.messages(),
                 reported ? QStringList{"Error on ShellExecuteEx: No such file or directory"}
                          : QStringList{});
    }

    // The empty row gives an empty path, which the desktop refuses; that is reported.
    void openTheEmptyRow() {
        Fixture f;
        f.shell.succeed = false;
        f.ops.open("");
        QCOMPARE(f.shell.calls, QStringList{"open "});
        QCOMPARE(f.prompts.messages().size(), 1);
    }

    // A hit on a drive that is not mounted here: one clear message, no dialog, no file call.
    void driveNotMounted_data() {
        QTest::addColumn<QString>("command");
        for (const char* c : {"Open", "Explorer", "Properties", "Copy To", "Move To",
                              "Create Hardlink", "Copy selected items to"}) {
            QTest::newRow(c) << QString::fromLatin1(c);
        }
    }
    void driveNotMounted() {
        QFETCH(QString, command);
        Fixture f;
        const std::string source = "d:\\Data\\a.txt";
        if (command == "Open") f.ops.open(source);
        if (command == "Explorer") f.ops.explorer(source);
        if (command == "Properties") f.ops.properties(source);
        if (command == "Copy To") f.ops.copyTo(source);
        if (command == "Move To") f.ops.moveTo(source);
        if (command == "Create Hardlink") f.ops.createHardlink(source);
        if (command == "Copy selected items to") {
            f.ops.copySelectedItemsTo({{source, "a.txt"}, {"d:\\Data\\b.txt", "b.txt"}});
        }
        const QStringList messages = f.prompts.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Error: D: is not mounted on this machine"),
                 qPrintable(messages[0]));
        QCOMPARE(f.prompts.shown.size(), std::size_t{1});
        QVERIFY(f.shell.calls.isEmpty());
    }

    // The desktop's own shell refuses a file that is not there, in the system's words, before
    // anything is launched.
    void desktopShellOnAMissingFile() {
        bf::ui::DesktopShell shell;
        const QString missing = QStringLiteral("/nonexistent/burrowfind/a.txt");
        QString error;
        QVERIFY(!shell.open(missing, error));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
        error.clear();
        QVERIFY(!shell.showItem(missing, error));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
        error.clear();
        QVERIFY(!shell.showProperties(QString(), error));
        QVERIFY(!error.isEmpty());

        AnsweredPrompts prompts;
        bf::ui::ExecuteShellVerb(shell, prompts, missing, QStringLiteral("open"), nullptr);
        QCOMPARE(prompts.messages(),
                 QStringList{"Error on ShellExecuteEx: No such file or directory"});
    }

    // Copy To out of a real NTFS volume, mounted by ntfs-3g from a copy of the basic fixture:
    // the mount is found from the drive's image, and the copy has the file's bytes.
    void copyOutOfAMountedNtfsVolume() {
        if (::geteuid() != 0) QSKIP("mounting with ntfs-3g needs root");
        const QString ntfs3g = QStandardPaths::findExecutable(QStringLiteral("ntfs-3g"));
        if (ntfs3g.isEmpty()) QSKIP("ntfs-3g is not installed");
        if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("no FUSE device");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path root = dir.path().toStdString();
        const fs::path image = root / "basic copy.img";
        fs::copy_file(BURROWFIND_UNPACKED_DIR "/basic.img", image);
        const fs::path mountPoint = root / "mnt point";
        fs::create_directories(mountPoint);
        QProcess mount;
        mount.start(ntfs3g, {q(image), q(mountPoint)});
        QVERIFY(mount.waitForFinished(30000));
        if (mount.exitCode() != 0) {
            QSKIP(qPrintable("ntfs-3g cannot mount here: " + mount.readAllStandardError()));
        }
        struct Unmount {
            fs::path at;
            ~Unmount() {
                QProcess umount;
                umount.start(QStringLiteral("umount"), {q(at)});
                if (!umount.waitForFinished(30000) || umount.exitCode() != 0) {
                    ::umount2(at.c_str(), MNT_DETACH);
                }
            }
        } unmount{mountPoint};

        bf::platform::DriveTable drives;
        bf::platform::DriveEntry entry;
        entry.sourcePath = image.string();
        QCOMPARE(drives.add(entry), 'C');
        bf::platform::DriveEntry unmounted;
        unmounted.sourcePath = BURROWFIND_UNPACKED_DIR "/basic.img";
        QCOMPARE(drives.add(unmounted), 'D');
        const bf::platform::SystemMountedPaths mounts(drives);
        QCOMPARE(mounts.localPath("C:\\"), std::optional<fs::path>(mountPoint));
        QCOMPARE(mounts.localPath("C:\\readme.txt"),
                 std::optional<fs::path>(mountPoint / "readme.txt"));
        // The unpacked fixture itself (D:) is not mounted anywhere.
        QCOMPARE(mounts.localPath("D:\\readme.txt"), std::optional<fs::path>());

        AnsweredPrompts prompts;
        FakeShell shell;
        FileOperations ops(prompts, shell, mounts, nullptr);
        const fs::path target = root / "readme copy.txt";
        prompts.saveAnswers = {q(target)};
        ops.copyTo("C:\\readme.txt");
        QCOMPARE(prompts.shown.size(), std::size_t{1});
        QCOMPARE(prompts.shown[0].text, q(mountPoint / "readme.txt"));
        const std::string copied = readFile(target);
        QCOMPARE(copied.size(), std::size_t{300});
        QVERIFY(copied == readFile(mountPoint / "readme.txt"));
        QCOMPARE(ops.LastTarget(), target.string());
    }
};

QTEST_MAIN(FileOperationsTest)
#include "file_operations_test.moc"
