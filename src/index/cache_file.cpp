#include "index/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/complete_pread.h"

namespace bf {

namespace {

constexpr std::size_t kFixedEntryBytes = 78;  // the numbers of one entry, up to Name's length
constexpr std::size_t kMinEntryBytes = kFixedEntryBytes + 4 + 4;
constexpr std::size_t kChunk = std::size_t{256} << 10;

Error corrupt(const std::string& fileName, const std::string& what) {
    return Error{kCorrupt, "the cache file " + fileName + " is damaged: " + what};
}

Status report(Status status, platform::MessageSink* messages) {
    if (!status && messages != nullptr) {
        messages->showMessage(status.error().message, kCacheErrorCaption);
    }
    return status;
}

// Closes a descriptor at the end of a scope unless it was released.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

Status writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return systemError(errno, "cannot write " + name);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// The body, serialised a chunk at a time and deflated straight into a file, so that saving a
// large table holds one chunk of body and one of compressed output rather than both in full.
class BodyWriter {
public:
    BodyWriter(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {
        m_body.reserve(kChunk);
        m_out.resize(kChunk);
    }
    ~BodyWriter() {
        if (m_started) deflateEnd(&m_stream);
    }
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    Status start() {
        if (deflateInit2(&m_stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return Error{kUnsupported, "cannot start the compression of " + m_name};
        }
        m_started = true;
        return {};
    }

    template <typename T>
    Status put(T value) {
        static_assert(std::is_integral_v<T>);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));  // little-endian, as the host is
        return putBytes(bytes, sizeof(T));
    }

    Status putText(std::u16string_view text) {
        Status s = put(static_cast<std::uint32_t>(text.size()));
        // UTF-16LE is how char16_t lies in memory here.
        if (s) s = putBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size() * 2);
        return s;
    }

    Status finish() { return deflateBody(Z_FINISH); }

private:
    Status putBytes(const unsigned char* bytes, std::size_t size) {
        m_body.insert(m_body.end(), bytes, bytes + size);
        if (m_body.size() >= kChunk) return deflateBody(Z_NO_FLUSH);
        return {};
    }

    // Deflates what the body buffer holds; with Z_FINISH also ends the stream.
    Status deflateBody(int flush) {
        m_stream.next_in = m_body.data();
        m_stream.avail_in = static_cast<uInt>(m_body.size());
        int rc = Z_OK;
        do {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            rc = deflate(&m_stream, flush);
            if (rc == Z_STREAM_ERROR) return Error{kCorrupt, "cannot compress " + m_name};
            const std::size_t produced = m_out.size() - m_stream.avail_out;
            if (Status s = writeAll(m_fd, m_out.data(), produced, m_name); !s) return s;
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        m_body.clear();
        return {};
    }

    int m_fd;
    std::string m_name;
    z_stream m_stream{};
    bool m_started = false;
    std::vector<unsigned char> m_body;
    std::vector<unsigned char> m_out;
};

Status writeTable(const TFileIDs& table, BodyWriter& out) {
    if (Status s = out.start(); !s) return s;
    if (Status s = out.put(table.Count); !s) return s;
    std::u16string path;
    for (std::uint32_t i = 0; i < table.Count; ++i) {
        const TFileID& e = table.Items[i];
        Status s = out.put(e.FileRef);
        if (s) s = out.put(e.BaseRef);
        if (s) s = out.put(e.ParentRef);
        if (s) s = out.put(e.Kind);
        if (s) s = out.put(e.Attributes);
        if (s) s = out.put(e.Size);
        if (s) s = out.put(e.AllocatedSize);
        if (s) s = out.put(e.Reserved);
        if (s) s = out.put(e.Created);
        if (s) s = out.put(e.Altered);
        if (s) s = out.put(e.Read);
        if (s) s = out.put(e.Tag);
        if (s) s = out.putText(table.name(i));
        path.clear();
        table.appendFullPath(i, path);
        if (s) s = out.putText(path);
        if (!s) return s;
    }
    return out.finish();
}

// Reads the body front to back. Every read is checked against what remains, so a count or
// length from the file cannot lead past the end.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::byte> body) : m_body(body) {}
    std::size_t remaining() const { return m_body.size() - m_pos; }

    template <typename T>
    bool get(T& value) {
        if (remaining() < sizeof(T)) return false;
        std::memcpy(&value, m_body.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }

    // `units` UTF-16 units into `out`; the caller checked them against remaining().
    void getText(std::size_t units, std::u16string& out) {
        out.resize(units);
        std::memcpy(out.data(), m_body.data() + m_pos, units * 2);
        m_pos += units * 2;
    }

private:
    std::span<const std::byte> m_body;
    std::size_t m_pos = 0;
};

// Parses the body into `table` (empty on entry).
Status parseTable(std::span<const std::byte> body, TFileIDs& table, const std::string& name) {
    BodyReader in(body);
    std::uint32_t count = 0;
    // A body too short for its count holds no table; a body of zero bytes is an empty table.
    if (body.empty()) return {};
    if (!in.get(count)) return corrupt(name, "the entry count is cut short");
    if (count > in.remaining() / kMinEntryBytes) {
        return corrupt(name, std::to_string(count) + " entries announced, but " +
                                 std::to_string(in.remaining()) + " bytes follow");
    }
    // Names take at most the remaining bytes; folder paths are shared, so take no more.
    table.reserve(count, in.remaining() / 2);
    table.Items.resize(count);
    table.Count = count;

    // Parent parts already in the pool, by their text. Entries of one folder tend to follow
    // each other, so the previous entry's part is tried first.
    std::unordered_map<std::u16string, TextRef> parts;
    std::u16string previousPart;
    TextRef previousRef;
    bool havePrevious = false;
    std::u16string entryName;
    std::u16string entryPath;
    std::uint64_t withPath = 0;
    std::uint64_t withoutPath = 0;  // a name but no path: a table saved before its paths were set
    auto at = [](std::uint32_t i) { return "entry " + std::to_string(i); };

    for (std::uint32_t i = 0; i < count; ++i) {
        TFileID& e = table.Items[i];
        const bool ok = in.get(e.FileRef) && in.get(e.BaseRef) && in.get(e.ParentRef) &&
                        in.get(e.Kind) && in.get(e.Attributes) && in.get(e.Size) &&
                        in.get(e.AllocatedSize) && in.get(e.Reserved) && in.get(e.Created) &&
                        in.get(e.Altered) && in.get(e.Read) && in.get(e.Tag);
        std::uint32_t n = 0;
        if (!ok || !in.get(n)) return corrupt(name, at(i) + " is cut short");
        if (n > in.remaining() / 2) return corrupt(name, at(i) + ": its name runs past the end");
        in.getText(n, entryName);
        std::uint32_t m = 0;
        if (!in.get(m)) return corrupt(name, at(i) + " is cut short");
        if (m > in.remaining() / 2) return corrupt(name, at(i) + ": its path runs past the end");
        in.getText(m, entryPath);

        if (!table.storeText(entryName, e.Name)) return corrupt(name, "too much text");
        // An entry with neither name nor path fits either kind of table.
        if (m == 0) {
            if (n > 0) ++withoutPath;
            continue;
        }
        ++withPath;
        // The path must end with the name: the parent part is what comes before it.
        if (m < n || std::u16string_view(entryPath).substr(m - n) != entryName) {
            return corrupt(name, at(i) + ": its path does not end with its name");
        }
        entryPath.resize(m - n);
        if (havePrevious && entryPath == previousPart) {
            e.FullPath = previousRef;
            continue;
        }
        auto found = parts.find(entryPath);
        if (found == parts.end()) {
            TextRef stored;
            if (!table.storeText(entryPath, stored)) return corrupt(name, "too much text");
            found = parts.emplace(entryPath, stored).first;
        }
        e.FullPath = found->second;
        previousPart = entryPath;
        previousRef = e.FullPath;
        havePrevious = true;
    }
    if (in.remaining() != 0) {
        return corrupt(name, std::to_string(in.remaining()) + " bytes after the last entry");
    }
    if (withPath > 0 && withoutPath > 0) {
        return corrupt(name, "some entries have paths and some do not");
    }
    table.setPathsResolved(withoutPath == 0);
    return {};
}

Status loadInto(TFileIDs& table, const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno, "cannot open " + fileName);
    FdGuard guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return systemError(errno, "cannot read " + fileName);
    if (!S_ISREG(info.st_mode)) return Error{kUnsupported, fileName + " is not a file"};
    std::vector<std::byte> file(static_cast<std::size_t>(info.st_size));
    if (Status s = platform::completePread(fd, file, 0, fileName); !s) return s;
    ::close(guard.release());

    InflatedBytes body;
    if (Status s = DecompressStream(file, body); !s) {
        return corrupt(fileName, s.error().message);
    }
    file = {};
    return parseTable(body, table, fileName);
}

}  // namespace

void UpdateCacheFileName(std::string& CacheFileName, std::string_view DevicePath,
                         TSpecialFolder& Folders) {
    CacheFileName.clear();
    const std::size_t brace = DevicePath.find('{');
    if (brace == std::string_view::npos) return;
    Folders.SubFolder = kCacheSubFolder;
    std::string folder;
    Folders.LocalAppDataPath(folder);
    if (folder.empty()) return;
    CacheFileName = folder + "/cache_" + std::string(DevicePath.substr(brace)) + ".zbin";
}

Status DecompressStream(std::span<const std::byte> Source, InflatedBytes& Dest) {
    if (Source.empty()) return {};
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) return Error{kUnsupported, "cannot start inflating"};
    // zlib's interface counts in uInt; a source past 4 GiB is fed in pieces.
    std::size_t fed = 0;
    auto feed = [&] {
        const std::size_t piece =
            std::min<std::size_t>(Source.size() - fed, std::numeric_limits<uInt>::max());
        // zlib takes a non-const pointer but does not write through next_in.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(Source.data() + fed));
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
    };
    feed();
    int rc = Z_OK;
    const std::size_t start = Dest.size();
    // The table compresses about tenfold: room for that at once spares moving the output
    // again and again as it grows (only address space is taken until bytes arrive).
    Dest.reserve(start + std::min<std::size_t>(Source.size(), std::size_t{1} << 32) * 12);
    while (rc == Z_OK) {
        if (stream.avail_in == 0 && fed < Source.size()) feed();
        const std::size_t have = Dest.size();
        const std::size_t grow = std::max<std::size_t>(kChunk, (have - start) / 2);
        Dest.resize(have + grow);
        stream.next_out = reinterpret_cast<Bytef*>(Dest.data() + have);
        stream.avail_out = static_cast<uInt>(grow);
        rc = inflate(&stream, Z_NO_FLUSH);
        Dest.resize(have + grow - stream.avail_out);
        // Z_BUF_ERROR: no progress was possible, so the input ended inside the stream.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed == Source.size()) break;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const bool trailing = stream.avail_in != 0 || fed != Source.size();
    const std::string zlibMessage = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (rc == Z_STREAM_END && !trailing) return {};
    if (rc == Z_STREAM_END) return Error{kCorrupt, "bytes follow the end of the zlib stream"};
    if (rc == Z_BUF_ERROR) return Error{kCorrupt, "the zlib stream is cut short"};
    if (rc == Z_MEM_ERROR) return Error{kCorrupt, "out of memory while inflating"};
    return Error{kCorrupt, zlibMessage.empty() ? "not a zlib stream"
                                               : "not a zlib stream (" + zlibMessage + ")"};
}

Status SaveFileIDs(const TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    if (FileName.empty()) {
        return report(Error{kNotFound, "no cache file name for this volume"}, messages);
    }
    // Beside the target, so that the rename stays on one file system and is atomic.
    std::string temp = FileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return report(systemError(errno, "cannot create " + temp), messages);
    FdGuard guard(fd);
    Status s;
    {
        BodyWriter writer(fd, temp);
        s = writeTable(FileIDs, writer);
    }
    if (s && ::fsync(fd) != 0) s = systemError(errno, "cannot write " + temp);
    if (s && ::close(guard.release()) != 0) s = systemError(errno, "cannot write " + temp);
    if (s && ::rename(temp.c_str(), FileName.c_str()) != 0) {
        s = systemError(errno, "cannot replace " + FileName);
    }
    if (!s) {
        ::unlink(temp.c_str());
        return report(s, messages);
    }
    // Make the rename itself durable; the file is complete either way, so a failure here is
    // not one of the save.
    const std::size_t slash = FileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : FileName.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Status LoadFileIDs(TFileIDs& FileIDs, const std::string& FileName,
                   platform::MessageSink* messages) {
    TFileIDs loaded;
    Status s = loadInto(loaded, FileName);
    FileIDs = s ? std::move(loaded) : TFileIDs{};
    return report(s, messages);
}

}  // namespace bf
