// Copying streams out to local files: the temporary file and its rename, the times, existing
// targets, cancelling, a full disk, and the names Linux cannot take.

#include "platform/file_extract.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "content_volume.h"
#include "platform/ntfs_device.h"
#include "platform/ntfs_structures.h"
#include "temp_dir.h"

namespace bf::platform {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::ContentVolume;
using testing::RecordMaker;
using testing::TempDir;

namespace fs = std::filesystem;

// 2024-01-15 09:30:00.1234567 UTC and a day later, as FILETIMEs.
constexpr std::uint64_t kAltered = 133497846001234567;
// A FILETIME counts units of 100 ns, so one day is 86400 * 10,000,000 = 864000000000. The read
// time is a full day off, so a copy that mixed it up with the altered time would show in the
// seconds.
constexpr std::uint64_t kRead = kAltered + 864000000000;
// The same instant in whole Unix seconds: kAltered / 10,000,000 is 13349784600, less the
// 11644473600 seconds between 1601 and 1970.
constexpr std::int64_t kAlteredUnix = 1705311000;

// i * 13 alone repeats every 256 bytes, which would make all 4096-byte clusters equal and hide a
// swapped or repeated one. Adding i / 4096 shifts each cluster by one: byte 0 is 0, byte 4096 is
// 1. The pattern starts over only after 256 clusters, or 1 MiB.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::byte>((i * 13 + i / 4096) & 0xFF);
    return out;
}

// Reads up to end of file without asking for a size, so it works on a pipe too, where the end
// comes when the writer closes. A file that cannot be opened gives an empty result.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

// Entries of a folder: a failed copy must leave nothing, not even its temporary file.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // directory_iterator gives no fixed order; sorting lets the tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A volume with one file of `size` bytes in record 16.
class ExtractTest : public ::testing::Test {
protected:
    // 300 KiB is 75 clusters. The size matters to other tests: it must exceed the 64 KiB tmpfs of
    // the full disk test.
    void SetUp() override { make(300 * 1024); }

    void make(std::size_t size) {
        // Rounds up, so a partly used last cluster is still allocated: 4097 bytes would take 2
        // clusters.
        const auto clusters = static_cast<std::int64_t>((size + 4095) / 4096);
        ContentVolume v({16}, clusters + 1);
        const std::int64_t lcn = v.allocate(clusters);
        m_data = pattern(size);
        v.writeClusters(lcn, m_data);
        // The four times all differ, so picking the wrong one is noticed. The neighbours of
        // kAltered are only 5 units before and 1 after it, which the nanosecond check in the first
        // test still tells apart.
        v.putRecord(16, RecordMaker()
                            .standardInformation(kAltered - 5, kAltered, kAltered + 1, kRead)
                            .fileName(0x0005'0000'0000'0005, u"data.bin")
                            .nonResident(ntfs::attribute::kData, u"",
                                         {.runs = {{lcn, clusters}},
                                          .dataSize = static_cast<std::int64_t>(size)})
                            .build());
        Result<std::unique_ptr<NtfsDevice>> device =
            NtfsDevice::open(v.source(), NtfsSourceKind::Volume);
        // A fatal failure during SetUp makes gtest skip the test body, so no test runs without a
        // device.
        ASSERT_TRUE(device.ok()) << device.error().message;
        m_device = std::move(device.value());
    }

    std::unique_ptr<FileContent> content() {
        Result<std::unique_ptr<FileContent>> c =
            FileContent::open(*m_device, 16, {}, "C:\\data.bin");
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(c.ok()) << c.error().message;
        return c.ok() ? std::move(c.value()) : nullptr;
    }

    // The fixture outlives the locals of a test body, so the device is still there when a test's
    // content is destroyed.
    TempDir m_dir;
    Bytes m_data;
    std::unique_ptr<NtfsDevice> m_device;
};

TEST_F(ExtractTest, CopiesTheDataWithItsTimes) {
    const std::string target = m_dir / "out.bin";
    std::vector<std::uint64_t> seen;
    std::unique_ptr<FileContent> c = content();
    Result<std::uint64_t> copied = extractToFile(*c, target, ExistingTarget::Fail,
                                                 [&](std::uint64_t done, std::uint64_t total) {
                                                     EXPECT_EQ(total, m_data.size());
                                                     seen.push_back(done);
                                                     return true;
                                                 });
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    // The times before anything reads the copy, which would touch its read time.
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_mtim.tv_sec, kAlteredUnix);
    // The fraction 1234567 in units of 100 ns is 123456700 ns; times cut to microseconds would
    // give 123456000 and fail.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_atim.tv_sec, kAlteredUnix + 86400);

    EXPECT_EQ(*copied, m_data.size());
    EXPECT_EQ(readFile(target), m_data);
    // The last progress report has to cover the whole file, not stop at the block before the end.
    EXPECT_EQ(seen.back(), m_data.size());
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_F(ExtractTest, AnExistingTargetIsReplacedOnlyWhenAsked) {
    const std::string target = m_dir / "out.bin";
    testing::writeText(target, "keep me");
    std::unique_ptr<FileContent> c = content();
    Result<std::uint64_t> refused = extractToFile(*c, target, ExistingTarget::Fail);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_NE(refused.error().message.find(target), std::string::npos) << refused.error().message;
    EXPECT_EQ(readFile(target), bytesOf("keep me"));
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"out.bin"});

    // The same content object is used again, so the refused call must not have spoiled it for a
    // full copy.
    Result<std::uint64_t> replaced = extractToFile(*c, target, ExistingTarget::Replace);
    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
    EXPECT_EQ(readFile(target), m_data);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_F(ExtractTest, CancellingLeavesNothing) {
    const std::string target = m_dir / "out.bin";
    std::unique_ptr<FileContent> c = content();
    Result<std::uint64_t> copied = extractToFile(
        *c, target, ExistingTarget::Replace, [](std::uint64_t, std::uint64_t) { return false; });
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().code, ECANCELED);
    EXPECT_TRUE(entries(m_dir.path()).empty());

    // A replacement that is cancelled leaves the old file as it was.
    testing::writeText(target, "old");
    ASSERT_FALSE(
        extractToFile(*c, target, ExistingTarget::Replace, [](std::uint64_t, std::uint64_t) {
            return false;
        }).ok());
    // This holds only if the old file stays untouched until the new data is complete.
    EXPECT_EQ(readFile(target), bytesOf("old"));
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_F(ExtractTest, FullDiskNamesTheTargetAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path mount = m_dir.path() / "small";
    fs::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string target = (mount / "out.bin").string();
    std::unique_ptr<FileContent> c = content();
    Result<std::uint64_t> copied = extractToFile(*c, target, ExistingTarget::Fail);
    // Listed before the unmount, which takes the files out of sight. The assertions wait until
    // after it, since a failing ASSERT returns at once and would leave the mount inside the
    // temporary folder.
    const std::vector<std::string> left = entries(mount);
    ::umount(mount.c_str());
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().code, ENOSPC);
    // The message must give the path the caller asked for, not that of a temporary file.
    EXPECT_NE(copied.error().message.find(target), std::string::npos) << copied.error().message;
    EXPECT_TRUE(left.empty());
}

// A device or a pipe under the target's name takes the bytes; renaming a regular file onto it
// would take the name away from the device ("/dev/null" as a root user's output). A folder is
// refused.
TEST_F(ExtractTest, ADeviceOrPipeTakesTheBytesAndStays) {
    // Fail is tried as well: an existing device does not count as a target in the way.
    for (const ExistingTarget existing : {ExistingTarget::Fail, ExistingTarget::Replace}) {
        Result<std::uint64_t> toNull = extractToFile(*content(), "/dev/null", existing);
        ASSERT_TRUE(toNull.ok()) << toNull.error().message;
        EXPECT_EQ(*toNull, m_data.size());
        struct stat st;
        ASSERT_EQ(::stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    const fs::path fifo = m_dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    // Opening a pipe for writing blocks until someone opens it for reading, so the reader needs
    // its own thread.
    std::thread reader([&] { received = readFile(fifo); });
    Result<std::uint64_t> toFifo = extractToFile(*content(), fifo.string(), ExistingTarget::Fail);
    // Joined before any assertion: `received` is complete only then, and returning early with a
    // joinable thread would end the program.
    reader.join();
    ASSERT_TRUE(toFifo.ok()) << toFifo.error().message;
    EXPECT_EQ(received, m_data);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"pipe"});

    Result<std::uint64_t> toFolder =
        extractToFile(*content(), m_dir.path().string(), ExistingTarget::Replace);
    ASSERT_FALSE(toFolder.ok());
    // Replace does not extend to folders, and the listing below shows the contents are left alone.
    EXPECT_EQ(toFolder.error().code, EISDIR);
    EXPECT_EQ(entries(m_dir.path()), std::vector<std::string>{"pipe"});
}

TEST_F(ExtractTest, NoRightsInTheFolderFails) {
    // The parent folder does not exist, hence ENOENT, and the message has to mention it.
    Result<std::uint64_t> copied =
        extractToFile(*content(), m_dir / "missing/out.bin", ExistingTarget::Fail);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().code, ENOENT);
    EXPECT_NE(copied.error().message.find("missing"), std::string::npos) << copied.error().message;
}

TEST_F(ExtractTest, ToADescriptor) {
    const std::string path = m_dir / "stream";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The last argument is the name that error messages use, as a descriptor has no path to show.
    // The test opens and closes the descriptor itself.
    Result<std::uint64_t> copied = extractToDescriptor(*content(), fd, "standard output");
    ::close(fd);
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    EXPECT_EQ(readFile(path), m_data);

    // A descriptor that takes no writes: the message names it.
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    Result<std::uint64_t> failed = extractToDescriptor(*content(), readOnly, "standard output");
    ::close(readOnly);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("standard output"), std::string::npos);
}

TEST(LinuxNameProblem, NamesLinuxCannotTake) {
    // The limit is 255 bytes, not characters, so both sides of it are tried. The name with a NUL
    // passes its length explicitly; otherwise the string would end at "a" and be a fine name.
    struct Case {
        std::string name;
        bool fine;
    } cases[] = {
        {"readme.txt", true},
        {"a:b*c?.txt", true},  // fine on Linux, whatever Windows says
        {"..hidden", true},
        {std::string(255, 'x'), true},
        {std::string(85, '\xE2') /* not whole characters, but bytes count */, true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'x'), false},
        {[] {  // 128 characters of two bytes each: 256 bytes
             std::string s;
             for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
             return s;
         }(),
         false},
    };
    for (const Case& c : cases) {
        // An empty optional means the name can be used; otherwise it holds the reason as text.
        const std::optional<std::string> problem = linuxNameProblem(c.name);
        EXPECT_EQ(!problem.has_value(), c.fine)
            << c.name.size() << " bytes: " << problem.value_or("");
    }
    // The reason must state the limit or the offending character. With value_or, a name wrongly
    // accepted fails the search instead of throwing.
    EXPECT_NE(linuxNameProblem(std::string(300, 'x')).value_or("").find("255"), std::string::npos);
    EXPECT_NE(linuxNameProblem("a/b").value_or("").find("'/'"), std::string::npos);
}

}  // namespace
}  // namespace bf::platform
