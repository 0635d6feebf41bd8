/*
 * Checks byte sources over a file, over memory and over a window of another source. The same table
 * of reads runs against all three through one helper, which wants a read either to fill the whole
 * buffer with the right bytes or to fail with kOutOfRange. The remaining tests cover what opening
 * refuses and with which code and text, and what happens when the bytes behind a source end sooner
 * than its size says.
 */
#include "platform/byte_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "temp_dir.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17, and after 255 at index 36 comes 6. As 7 is odd, the
// pattern repeats only after 256 bytes, so a read from a slightly wrong offset does not match.
std::vector<std::byte> counting(std::size_t n) {
    std::vector<std::byte> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
    return bytes;
}

// Each read is (offset, length, whether it lies inside a source of `size` bytes).
struct ReadCase {
    std::uint64_t offset;
    std::size_t length;
    bool inside;
};

// `content` must be exactly what `source` presents, starting at its offset 0. A failed ASSERT
// leaves this helper only; the calling test goes on.
void checkReads(const ByteSource& source, const std::vector<std::byte>& content,
                const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << source.name() << " offset " << c.offset << " length " << c.length);
        // The filler makes a read that reports success without writing anything fail the
        // comparison below.
        std::vector<std::byte> out(c.length, std::byte{0xEE});
        const Status st = source.readAt(c.offset, out);
        ASSERT_EQ(st.ok(), c.inside) << (st.ok() ? "" : st.error().message);
        if (c.inside) {
            // Only reads that lie inside get here, so the huge offsets of the table are never
            // turned into an iterator.
            EXPECT_TRUE(std::equal(out.begin(), out.end(),
                                   content.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        } else {
            EXPECT_EQ(st.error().code, kOutOfRange);
        }
    }
}

// The edges of 1000 bytes: 999 + 1 just fits, 999 + 2 does not, and an empty read at 1000 still
// counts as inside. The last two wrap in 64 bits: UINT64_MAX - 10 + 20 gives 9, which a plain
// check of offset + length against the size would accept.
const std::vector<ReadCase> kCasesFor1000 = {
    {0, 1000, true},  {999, 1, true},         {1000, 0, true},
    {500, 0, true},   {0, 1001, false},       {999, 2, false},
    {1000, 1, false}, {UINT64_MAX, 1, false}, {UINT64_MAX - 10, 20, false},
};

TEST(FileSource, ReadsInsideAndRefusesOutside) {
    TempDir dir;
    const std::vector<std::byte> content = counting(1000);
    writeFile(dir.path() / "image", content);
    Result<std::unique_ptr<ByteSource>> source = openFileSource(dir.path() / "image");
    ASSERT_TRUE(source.ok()) << source.error().message;
    EXPECT_EQ((*source)->size(), 1000u);
    EXPECT_EQ((*source)->name(), (dir.path() / "image").string());
    EXPECT_EQ((*source)->logicalSectorSize(), 0u);
    checkReads(**source, content, kCasesFor1000);
}

TEST(FileSource, OpenErrorsCarryErrnoAndPath) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing.img").string();
    Result<std::unique_ptr<ByteSource>> source = openFileSource(missing);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().code, ENOENT);
    EXPECT_EQ(source.error().message, "cannot open " + missing + ": No such file or directory");

    Result<std::unique_ptr<ByteSource>> directory = openFileSource(dir.path().string());
    ASSERT_FALSE(directory.ok());
    // A folder exists, so the code is not an errno value but the library's own. Only the path is
    // looked for here; the next test compares the whole text.
    EXPECT_EQ(directory.error().code, kUnsupported);
    EXPECT_NE(directory.error().message.find(dir.path().string()), std::string::npos);
}

TEST(FileSource, RefusesWhatIsNeitherAFileNorABlockDeviceWithoutBlocking) {
    // A named pipe without a writer would block an open for reading forever, and a character
    // device such as /dev/zero never ends: each is refused by its kind before it is read.
    TempDir dir;
    const std::string fifo = (dir.path() / "pipe").string();
    // Mode 0600 lets the owner read the pipe, so the refusal cannot come from missing permission.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string socketPath = (dir.path() / "socket").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The temporary path has to fit sun_path with its closing null, or the socket would get a name
    // other than socketPath.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket's entry in the folder; nobody needs to listen or connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.path().string(), "a folder"},
        {fifo, "a named pipe"},
        {socketPath, "a socket"},
        {"/dev/zero", "a character device"},
        {"/dev/null", "a character device"},
    };
    for (const auto& [path, kind] : cases) {
        Result<std::unique_ptr<ByteSource>> source = openFileSource(path);
        ASSERT_FALSE(source.ok()) << path;
        EXPECT_EQ(source.error().code, kUnsupported) << path;
        EXPECT_EQ(source.error().message,
                  "cannot open " + path + ": it is " + kind +
                      ", not a volume or disk image, a block device or a $MFT file");
    }
    ::close(listener);
}

TEST(FileSource, PermissionDenied) {
    // Root passes over the permission bits, so the open would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir dir;
    writeFile(dir.path() / "locked", counting(10));
    ::chmod((dir.path() / "locked").c_str(), 0);
    Result<std::unique_ptr<ByteSource>> source = openFileSource(dir.path() / "locked");
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().code, EACCES);
    EXPECT_EQ(source.error().message,
              "cannot open " + (dir.path() / "locked").string() + ": Permission denied");
}

TEST(FileSource, FileThatShrankFailsInsteadOfReadingShort) {
    TempDir dir;
    writeFile(dir.path() / "image", counting(1000));
    Result<std::unique_ptr<ByteSource>> source = openFileSource(dir.path() / "image");
    ASSERT_TRUE(source.ok());
    fs::resize_file(dir.path() / "image", 600);
    std::vector<std::byte> out(100);
    // Bytes 400 to 499 survive the cut to 600. Bytes 550 to 649 lie inside the 1000 seen at
    // opening but cross the new end, and must give an error, not 50 bytes and a stale rest.
    EXPECT_TRUE((*source)->readAt(400, out).ok());
    const Status st = (*source)->readAt(550, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, kOutOfRange);
}

TEST(MemorySource, ReadsInsideAndRefusesOutside) {
    const std::vector<std::byte> content = counting(1000);
    std::unique_ptr<ByteSource> source = makeMemorySource(content, "mem");
    EXPECT_EQ(source->name(), "mem");
    checkReads(*source, content, kCasesFor1000);
}

TEST(SliceSource, ReadsRelativeToItsWindow) {
    const std::vector<std::byte> content = counting(5000);
    std::shared_ptr<const ByteSource> parent = makeMemorySource(content, "disk");
    // The window is bytes 2000 to 2999 of the parent. The parent has real bytes on both sides, so
    // a read at 1000 must be refused by the slice's own size.
    std::unique_ptr<ByteSource> slice = makeSliceSource(parent, 2000, 1000);
    EXPECT_EQ(slice->size(), 1000u);
    const std::vector<std::byte> window(content.begin() + 2000, content.begin() + 3000);
    checkReads(*slice, window, kCasesFor1000);
}

TEST(SliceSource, WindowPastItsParentFailsThere) {
    const std::vector<std::byte> content = counting(1000);
    std::shared_ptr<const ByteSource> parent = makeMemorySource(content, "disk");
    // The slice claims 1000 bytes though its parent has only 200 left after 800. Reading at 100
    // ends at 1000 and works; reading at 150 would need bytes 950 to 1049.
    std::unique_ptr<ByteSource> slice = makeSliceSource(parent, 800, 1000);
    std::vector<std::byte> out(100);
    EXPECT_TRUE(slice->readAt(100, out).ok());
    EXPECT_FALSE(slice->readAt(150, out).ok());
    // Start plus offset wraps here: UINT64_MAX - 5 + 10 is 4, a place where the parent does have
    // bytes.
    std::unique_ptr<ByteSource> far = makeSliceSource(parent, UINT64_MAX - 5, 100);
    EXPECT_FALSE(far->readAt(10, out).ok());
}

}  // namespace
}  // namespace bf::platform
