// Finding where a drive's volume is mounted, from mountinfo samples and a fake /sys tree: the
// volume's own device or image, a partition of a disk device (by name and by device number),
// loop devices over an image (with an offset, and with partitions), bind mounts of a folder;
// and the mount points udisks2 gives for its drives.

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/mounted_paths.h"

namespace fs = std::filesystem;
using bf::platform::DriveEntry;
using bf::platform::DriveTable;
using bf::platform::SystemMountedPaths;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

DriveEntry drive(std::string source, int partition = 0, std::uint64_t offset = 0) {
    DriveEntry e;
    e.sourcePath = std::move(source);
    e.partition = partition;
    e.offset = offset;
    return e;
}

// A mountinfo line for `source` mounted at `mountPoint` (both written as the kernel escapes
// them), showing `root` of the file system.
std::string mountLine(int id, const std::string& majorMinor, const std::string& root,
                      const std::string& mountPoint, const std::string& type,
                      const std::string& source) {
    return std::to_string(id) + " 1 " + majorMinor + " " + root + " " + mountPoint +
           " rw,relatime shared:" + std::to_string(id) + " - " + type + " " + source +
           " rw,user_id=0\n";
}

QString show(const std::optional<fs::path>& p) {
    return p ? QString::fromStdString(p->string()) : QStringLiteral("<not mounted>");
}

}  // namespace

class MountedPathsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    fs::path m_root;
    fs::path m_sys;

    fs::path image(const std::string& name) {
        const fs::path path = m_root / name;
        if (!fs::exists(path)) writeFile(path, "not really a volume");
        return path;
    }

    std::string mountinfo(const std::string& text) {
        static int n = 0;
        const fs::path path = m_root / ("mountinfo" + std::to_string(++n));
        writeFile(path, text);
        return path.string();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        m_sys = m_root / "sys";
        // A disk sdb with two partitions, as sysfs shows it: class/block/NAME links to the
        // device's directory, a partition's directory lies inside its disk's.
        writeFile(m_sys / "block/sdb/dev", "8:16\n");
        writeFile(m_sys / "block/sdb/sdb1/dev", "8:17\n");
        writeFile(m_sys / "block/sdb/sdb1/partition", "1\n");
        writeFile(m_sys / "block/sdb/sdb2/dev", "8:18\n");
        writeFile(m_sys / "block/sdb/sdb2/partition", "2\n");
        fs::create_directories(m_sys / "class/block");
        fs::create_directory_symlink("../../block/sdb", m_sys / "class/block/sdb");
        fs::create_directory_symlink("../../block/sdb/sdb1", m_sys / "class/block/sdb1");
        fs::create_directory_symlink("../../block/sdb/sdb2", m_sys / "class/block/sdb2");

        // Loop devices: loop3 over "volume image.img" from its start, loop4 and loop6 over
        // disk.img at two partition offsets, loop5 over disk.img whole with its partitions.
        const auto loop = [&](const std::string& name, const fs::path& backing,
                              const std::string& offset) {
            writeFile(m_sys / "block" / name / "loop/backing_file", backing.string() + "\n");
            writeFile(m_sys / "block" / name / "loop/offset", offset + "\n");
            fs::create_directory_symlink("../../block/" + name, m_sys / "class/block" / name);
        };
        loop("loop3", image("volume image.img"), "0");
        loop("loop4", image("disk.img"), "1048576");
        loop("loop6", image("disk.img"), "2097152");
        loop("loop5", image("disk.img"), "0");
        writeFile(m_sys / "block/loop5/loop5p2/partition", "2\n");
        fs::create_directory_symlink("../../block/loop5/loop5p2", m_sys / "class/block/loop5p2");
        loop("loop9", image("other.img"), "0");
    }

    // The mount found for each kind of volume source, and the local path of a hit on it.
    void localPathOfEachSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("partition");
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<QString>("mounts");
        QTest::addColumn<QString>("expected");  // local path of C:\Docs\a b.txt

        const std::string volumeImage = image("volume image.img").string();
        const std::string diskImage = image("disk.img").string();
        const std::string other = mountLine(20, "0:30", "/", "/", "ext4", "/dev/sda1") +
                                  mountLine(21, "0:31", "/", "/tmp", "tmpfs", "tmpfs");

        QTest::newRow("partition device as the source, FUSE")
            << "/dev/sdb2" << 0 << 0ull
            << QString::fromStdString(
                   other + mountLine(30, "0:52", "/", "/media/data", "fuseblk", "/dev/sdb2"))
            << "/media/data/Docs/a b.txt";
        QTest::newRow("partition 2 of a disk, by its sysfs name")
            << "/dev/sdb" << 2 << 1048576ull
            << QString::fromStdString(
                   other + mountLine(30, "0:52", "/", "/media/one", "fuseblk", "/dev/sdb1") +
                   mountLine(31, "0:53", "/", "/media/two", "fuseblk", "/dev/sdb2"))
            << "/media/two/Docs/a b.txt";
        QTest::newRow("partition 2 of a disk, by the kernel driver's device number")
            << "/dev/sdb" << 2 << 1048576ull
            << QString::fromStdString(other + mountLine(30, "8:18", "/", "/media/k", "ntfs3",
                                                        "/dev/disk/by-label/DATA"))
            << "/media/k/Docs/a b.txt";
        QTest::newRow("image mounted by ntfs-3g directly, escaped path")
            << QString::fromStdString(volumeImage) << 0 << 0ull
            << QString::fromStdString(other + mountLine(30, "0:40", "/",
                                                        "/mnt/win\\040disk\\011tab\\134bs", "fuse",
                                                        m_root.string() + "/volume\\040image.img"))
            << "/mnt/win disk\ttab\\bs/Docs/a b.txt";
        QTest::newRow("loop device over the image")
            << QString::fromStdString(volumeImage) << 0 << 0ull
            << QString::fromStdString(other +
                                      mountLine(30, "7:3", "/", "/mnt/loop", "ntfs3", "/dev/loop3"))
            << "/mnt/loop/Docs/a b.txt";
        QTest::newRow("loop device at the partition's offset, another one beside it")
            << QString::fromStdString(diskImage) << 2 << 2097152ull
            << QString::fromStdString(other +
                                      mountLine(30, "7:4", "/", "/mnt/p1", "ntfs3", "/dev/loop4") +
                                      mountLine(31, "7:6", "/", "/mnt/p2", "ntfs3", "/dev/loop6"))
            << "/mnt/p2/Docs/a b.txt";
        QTest::newRow("partition of a loop device over the whole disk image")
            << QString::fromStdString(diskImage) << 2 << 2097152ull
            << QString::fromStdString(
                   other + mountLine(30, "259:2", "/", "/mnt/lp", "ntfs3", "/dev/loop5p2"))
            << "/mnt/lp/Docs/a b.txt";
        QTest::newRow("bind mount of a folder first, then the whole volume")
            << "/dev/sdb2" << 0 << 0ull
            << QString::fromStdString(
                   other + mountLine(30, "0:52", "/Docs", "/srv/docs", "fuseblk", "/dev/sdb2") +
                   mountLine(31, "0:52", "/", "/media/data", "fuseblk", "/dev/sdb2"))
            << "/media/data/Docs/a b.txt";
        QTest::newRow("only a bind mount of the hit's folder")
            << "/dev/sdb2" << 0 << 0ull
            << QString::fromStdString(
                   other + mountLine(30, "0:52", "/Docs", "/srv/docs", "fuseblk", "/dev/sdb2"))
            << "/srv/docs/a b.txt";

        // Not mounted: nothing shows the volume, or only something that resembles it.
        QTest::newRow("nothing mounted")
            << "/dev/sdb2" << 0 << 0ull << QString::fromStdString(other) << "<not mounted>";
        QTest::newRow("the disk's other partition")
            << "/dev/sdb" << 2 << 1048576ull
            << QString::fromStdString(
                   other + mountLine(30, "8:17", "/", "/media/one", "ntfs3", "/dev/sdb1"))
            << "<not mounted>";
        QTest::newRow("loop device over the image at another offset")
            << QString::fromStdString(diskImage) << 1 << 4096ull
            << QString::fromStdString(other +
                                      mountLine(30, "7:4", "/", "/mnt/p1", "ntfs3", "/dev/loop4"))
            << "<not mounted>";
        QTest::newRow("loop device over another image")
            << QString::fromStdString(volumeImage) << 0 << 0ull
            << QString::fromStdString(other +
                                      mountLine(30, "7:9", "/", "/mnt/o", "ntfs3", "/dev/loop9"))
            << "<not mounted>";
        QTest::newRow("bind mount of another folder")
            << "/dev/sdb2" << 0 << 0ull
            << QString::fromStdString(
                   other + mountLine(30, "0:52", "/Music", "/srv/music", "fuseblk", "/dev/sdb2"))
            << "<not mounted>";
    }

    void localPathOfEachSource() {
        QFETCH(QString, source);
        QFETCH(int, partition);
        QFETCH(qulonglong, offset);
        QFETCH(QString, mounts);
        QFETCH(QString, expected);
        DriveTable drives;
        QCOMPARE(drives.add(drive(source.toStdString(), partition, offset)), 'C');
        const SystemMountedPaths paths(drives, mountinfo(mounts.toStdString()), m_sys.string());
        QCOMPARE(show(paths.localPath("C:\\Docs\\a b.txt")), expected);
    }

    // The drive letter and the form of the Windows path.
    void windowsPathForms() {
        DriveTable drives;
        drives.add(drive("/dev/sdb2"));
        drives.add(drive("/dev/sdc1"));  // D:, not mounted
        const SystemMountedPaths paths(
            drives, mountinfo(mountLine(30, "0:52", "/", "/media/data", "fuseblk", "/dev/sdb2")),
            m_sys.string());
        QCOMPARE(show(paths.localPath("C:\\")), QStringLiteral("/media/data"));
        QCOMPARE(show(paths.localPath("C:")), QStringLiteral("/media/data"));
        QCOMPARE(show(paths.localPath("c:\\Windows\\System32\\x.dll")),
                 QStringLiteral("/media/data/Windows/System32/x.dll"));
        QCOMPARE(show(paths.localPath("C:\\Windows\\")), QStringLiteral("/media/data/Windows"));
        QCOMPARE(show(paths.localPath("D:\\a.txt")), QStringLiteral("<not mounted>"));
        QCOMPARE(show(paths.localPath("E:\\a.txt")), QStringLiteral("<not mounted>"));
        QCOMPARE(show(paths.localPath("")), QStringLiteral("<not mounted>"));
        QCOMPARE(show(paths.localPath("C")), QStringLiteral("<not mounted>"));
        QCOMPARE(show(paths.localPath("\\Windows")), QStringLiteral("<not mounted>"));
        // No step may lead out of the mount.
        QCOMPARE(show(paths.localPath("C:\\..\\etc\\passwd")), QStringLiteral("<not mounted>"));

        // Many paths at once give what each gives alone.
        const std::vector<std::string> many{"C:\\a.txt", "D:\\b.txt", "",
                                            "c:\\x\\y",  "E:\\z",     "C:\\"};
        const auto batch = paths.localPaths(many);
        QCOMPARE(batch.size(), many.size());
        for (std::size_t i = 0; i < many.size(); ++i) {
            QCOMPARE(show(batch[i]), show(paths.localPath(many[i])));
        }
        QCOMPARE(show(batch[3]), QStringLiteral("/media/data/x/y"));
    }

    // A folder picked on this machine, back in the form the hits have; the deepest mount
    // decides, and a bind mount of a folder adds that folder.
    void windowsFormOfALocalFolder() {
        DriveTable drives;
        drives.add(drive("/dev/sdb2"));  // C:
        drives.add(drive("/dev/sdc1"));  // D:, mounted inside C:'s mount, and bound elsewhere
        const std::string mounts =
            mountLine(30, "0:52", "/", "/media/data", "fuseblk", "/dev/sdb2") +
            mountLine(31, "0:53", "/", "/media/data/inner", "fuseblk", "/dev/sdc1") +
            mountLine(32, "0:53", "/Users/me", "/home/me/win", "fuseblk", "/dev/sdc1");
        const SystemMountedPaths paths(drives, mountinfo(mounts), m_sys.string());
        const auto show = [&](const char* local) {
            const std::optional<std::string> text = paths.windowsPath(local);
            return text ? QString::fromStdString(*text) : QStringLiteral("<none>");
        };
        QCOMPARE(show("/media/data"), QStringLiteral("C:\\"));
        QCOMPARE(show("/media/data/"), QStringLiteral("C:\\"));
        QCOMPARE(show("/media/data/Windows/System32"), QStringLiteral("C:\\Windows\\System32"));
        QCOMPARE(show("/media/data/inner/Temp"), QStringLiteral("D:\\Temp"));
        QCOMPARE(show("/home/me/win/Documents"), QStringLiteral("D:\\Users\\me\\Documents"));
        QCOMPARE(show("/media/database"), QStringLiteral("<none>"));
        QCOMPARE(show("/media/data/../etc"), QStringLiteral("<none>"));
        QCOMPARE(show("/tmp"), QStringLiteral("<none>"));
        QCOMPARE(show("relative/path"), QStringLiteral("<none>"));
        // And back: the same folder, through the mount of the whole volume.
        QCOMPARE(QString::fromStdString(paths.localPath("D:\\Users\\me\\Documents")->string()),
                 QStringLiteral("/media/data/inner/Users/me/Documents"));
    }

    // A bare $MFT has no volume to mount, and a missing mountinfo means nothing is mounted.
    void bareMftAndMissingMountinfo() {
        DriveTable drives;
        DriveEntry mft = drive(image("volume image.img").string());
        mft.bareMft = true;
        drives.add(mft);
        const SystemMountedPaths bare(
            drives,
            mountinfo(mountLine(30, "0:40", "/", "/mnt/x", "fuse",
                                m_root.string() + "/volume\\040image.img")),
            m_sys.string());
        QCOMPARE(show(bare.localPath("C:\\a")), QStringLiteral("<not mounted>"));

        DriveTable plain;
        plain.add(drive("/dev/sdb2"));
        const SystemMountedPaths missing(plain, (m_root / "no-such-mountinfo").string(),
                                         m_sys.string());
        QCOMPARE(show(missing.localPath("C:\\a")), QStringLiteral("<not mounted>"));
    }

    // A drive from udisks2 is where udisks2 says it is mounted now, whatever the mount table
    // says of its device; the table tells only which part of the volume a mount shows. When
    // udisks2 does not answer, the table decides as for any drive.
    void udisksDrives() {
        DriveTable drives;
        DriveEntry win = drive("/dev/sdb1");
        win.udisksObject = "/org/freedesktop/UDisks2/block_devices/sdb1";
        drives.add(win);
        const std::string table =
            mountinfo(mountLine(30, "8:17", "/Users", "/srv/users", "fuseblk", "/dev/sdb1") +
                      mountLine(31, "8:17", "/", "/mnt/old", "fuseblk", "/dev/sdb1"));

        std::optional<std::vector<std::string>> answer =
            std::vector<std::string>{"/srv/users", "/media/me/Windows"};
        const auto query = [&answer](const DriveEntry& d) {
            return d.udisksObject.empty() ? std::nullopt : answer;
        };
        const SystemMountedPaths paths(drives, table, m_sys.string(), query);
        QCOMPARE(show(paths.localPath("C:\\Users\\me\\a.txt")),
                 QStringLiteral("/media/me/Windows/Users/me/a.txt"));
        QCOMPARE(show(paths.localPath("C:\\")), QStringLiteral("/media/me/Windows"));
        QCOMPARE(QString::fromStdString(paths.windowsPath("/srv/users/me/a.txt").value_or("-")),
                 QStringLiteral("C:\\Users\\me\\a.txt"));
        QCOMPARE(QString::fromStdString(paths.windowsPath("/mnt/old/x").value_or("-")),
                 QStringLiteral("-"));

        answer = std::vector<std::string>{};
        QCOMPARE(show(paths.localPath("C:\\Users")), QStringLiteral("<not mounted>"));

        answer = std::nullopt;
        QCOMPARE(show(paths.localPath("C:\\Users")), QStringLiteral("/mnt/old/Users"));
    }

    // The machine's own mountinfo and /sys: a drive on a device nobody mounted has no path.
    void realSystemFiles() {
        DriveTable drives;
        drives.add(drive(image("never mounted.img").string()));
        const SystemMountedPaths paths(drives);
        QCOMPARE(show(paths.localPath("C:\\a.txt")), QStringLiteral("<not mounted>"));
    }
};

QTEST_MAIN(MountedPathsTest)
#include "mounted_paths_test.moc"
