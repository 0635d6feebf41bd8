// The file-I/O helpers: complete transfers through a pipe, which moves data in small portions,
// failures as values, the owning descriptor, and a replacement that never shows a half file.

#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_dir.h"

namespace bf::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so a missing target shows up as a
// mismatch in the caller's comparison.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory_iterator gives names in no set order. Names with a leading dot are
// listed too, so a leftover hidden temporary file is seen.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The span owns nothing. For a literal argument the temporary string lasts until the end of the
// full expression, so the result can go straight into a call but must not be stored.
std::span<const std::byte> bytesOf(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// fcntl fails on a closed number. A number reused by a later open would count as open, so open
// nothing between a close and this check.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileIo, PipeCarriesEveryByteBothWays) {
    // Far more than a pipe holds, so the writer is cut short and the reader gets portions.
    std::string sent(3 << 20, '\0');
    // i * 7 repeats every 256 bytes, so i / 4099 shifts the pattern along the way: byte 4096 is 0
    // and byte 8192 is 1. A lost or swapped portion then shows in the comparison.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4099);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    Status written;
    // The writer needs its own thread, because a full pipe blocks it until this thread reads.
    // `written` is shared without a lock, so it may be read after the join and not before.
    std::thread writer([&] {
        written = writeAll(writeEnd.get(), bytesOf(sent), "the pipe");
        // Closing gives the reader its end of file. readSome asks for 10 bytes more than are sent
        // and would otherwise wait for them forever.
        writeEnd.reset();
    });
    std::string received(sent.size() + 10, '\0');
    const Result<std::size_t> got =
        readSome(readEnd.get(), std::as_writable_bytes(std::span(received)), "the pipe");
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable thread ends the program.
    writer.join();
    ASSERT_TRUE(written.ok()) << written.error().message;
    ASSERT_TRUE(got.ok()) << got.error().message;
    // All of it, and then the end of the file: fewer than asked.
    ASSERT_EQ(*got, sent.size());
    received.resize(*got);
    EXPECT_TRUE(received == sent);
}

TEST(FileIo, FailuresAreValuesThatNameTheFile) {
    // /dev/full opens normally but fails writes with ENOSPC, so the error comes from the write
    // itself.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    const Status status = writeAll(full.get(), bytesOf("some text"), "the list");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ENOSPC);
    EXPECT_EQ(status.error().message.rfind("cannot write the list: ", 0), 0u)
        << status.error().message;

    TempDir dir;
    const std::string file = dir / "short";
    testing::writeText(file, "12345");
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(in.valid());
    std::byte out[8];
    // Eight bytes are asked of a five-byte file, and getting a part of them counts as failure.
    const Status past = completePread(in.get(), out, 0, file);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().code, kOutOfRange);
    EXPECT_NE(past.error().message.find(file), std::string::npos);
    // Offset 2 plus 3 bytes ends exactly at the end of the file, which is still in range.
    EXPECT_TRUE(completePread(in.get(), std::span(out).first(3), 2, file).ok());
    EXPECT_EQ(static_cast<char>(out[0]), '3');
    EXPECT_EQ(static_cast<char>(out[2]), '5');
}

TEST(FileIo, UniqueFdClosesOnceAndOnlyWhatItOwns) {
    int fd = -1;
    {
        UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        fd = first.get();
        ASSERT_TRUE(isOpen(fd));
        UniqueFd second(std::move(first));
        // The moved-from owner has to be empty, or two destructors would close the same number.
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), fd);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    // reset on an empty owner must leave the released descriptor open.
    kept.reset();
    EXPECT_TRUE(isOpen(released));
    UniqueFd closer(released);
    EXPECT_TRUE(closer.close());
    EXPECT_FALSE(closer.valid());
    EXPECT_FALSE(isOpen(released));
}

TEST(FileIo, ReplacementShowsUnderTheTargetOnlyOnceCommitted) {
    TempDir dir;
    const std::string target = dir / "list.txt";
    testing::writeText(target, "the old contents");
    // The dot goes before the last name and the folder is kept, so the temporary file lies beside
    // its target.
    EXPECT_EQ(ReplacementFile::hiddenTempPattern(target), dir / ".list.txt.XXXXXX");
    EXPECT_EQ(ReplacementFile::hiddenTempPattern("list.txt"), ".list.txt.XXXXXX");
    {
        Result<ReplacementFile> file =
            ReplacementFile::create(target, ReplacementFile::hiddenTempPattern(target));
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_TRUE(writeAll(file->fd(), bytesOf("the new contents"), file->tempName()).ok());
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
        ASSERT_TRUE(file->finish(true).ok());
        // finish leaves the target alone; the new contents appear under its name with commit.
        EXPECT_EQ(readText(target), "the old contents");
        ASSERT_TRUE(file->commit().ok());
    }
    EXPECT_EQ(readText(target), "the new contents");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"list.txt"});

    // Given up before the commit: the target stays and the temporary file goes.
    {
        Result<ReplacementFile> file = ReplacementFile::create(target, target + ".XXXXXX");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(writeAll(file->fd(), bytesOf("half"), file->tempName()).ok());
        EXPECT_EQ(file->tempName().rfind(target + ".", 0), 0u);
        EXPECT_TRUE(fs::exists(file->tempName()));
    }
    EXPECT_EQ(readText(target), "the new contents");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"list.txt"});
}

TEST(FileIo, FailedReplacementLeavesNoTemporaryFileUnlessKept) {
    TempDir dir;
    // A folder cannot be replaced by a file.
    const std::string folder = dir / "folder";
    fs::create_directories(folder + "/inside");
    std::string kept;
    {
        Result<ReplacementFile> file = ReplacementFile::create(folder, folder + ".XXXXXX");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->finish(false).ok());
        const Status s = file->commit();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message.rfind("cannot replace " + folder + ": ", 0), 0u)
            << s.error().message;
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
    {
        Result<ReplacementFile> file = ReplacementFile::create(folder, folder + ".XXXXXX");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->finish(false).ok());
        file->keepTemporary();
        EXPECT_FALSE(file->commit().ok());
        // Copied out because the object is gone when the file is checked below.
        kept = file->tempName();
    }
    EXPECT_TRUE(fs::is_regular_file(kept));

    // No folder to make the temporary file in.
    const std::string missing = dir / "missing/list.txt";
    const Result<ReplacementFile> none =
        ReplacementFile::create(missing, ReplacementFile::hiddenTempPattern(missing));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, ENOENT);
    // The expected prefix stops before the last part of the temporary name, which the test leaves
    // open.
    EXPECT_EQ(none.error().message.rfind("cannot create " + dir / "missing/.list.txt.", 0), 0u)
        << none.error().message;
}

}  // namespace
}  // namespace bf::platform
