// A cache file. The first byte chooses what the rest is: even, the file's bytes as they are
// (damaged zlib streams, bombs, bytes after the stream); odd, the inflated body, which is
// deflated here into a valid stream, so that the fuzzer works on the entries themselves. A
// file that loads is sorted into the five orders as a build does, checked, and saved and
// loaded again: the second load gives the same table.

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "dropped_messages.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "index/cache_file.h"
#include "index_checks.h"
#include "scratch_folder.h"

namespace bf::fuzz {
namespace {

std::vector<std::uint8_t> deflated(Bytes body) {
    uLongf size = compressBound(body.size());
    std::vector<std::uint8_t> out(size);
    const int rc = compress2(out.data(), &size, body.data(), body.size(), Z_DEFAULT_COMPRESSION);
    FUZZ_CHECK(rc == Z_OK, "zlib compresses the body");
    out.resize(size);
    return out;
}

}  // namespace

std::size_t fuzzCache(Bytes data) {
    if (data.empty()) return 0;
    const bool body = (data[0] & 1) != 0;
    const std::vector<std::uint8_t> file =
        body ? deflated(data.subspan(1)) : std::vector<std::uint8_t>(data.begin() + 1, data.end());
    const std::filesystem::path path = scratchFolder() / "input.zbin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        FUZZ_CHECK(out.good(), "the scratch file is written");
    }
    DroppedMessages messages;
    FileIndex index;
    const Status loaded = LoadFileIDs(index.FileIDs, path.string(), &messages);
    if (!loaded) {
        FUZZ_CHECK(index.FileIDs.Count == 0, "a file that fails to load leaves the table empty");
        return 0;
    }
    sortIndexOrders(index);
    checkIndex(index, false);
    checkCacheRoundTrip(index.FileIDs);
    return index.FileIDs.Count;
}

}  // namespace bf::fuzz
