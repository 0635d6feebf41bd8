#include "index/decompress_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace bf::test {

Status decompressStream(std::span<const std::byte> source, std::vector<std::byte>& dest) {
    if (source.empty()) return {};
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK) return Error{kUnsupported, "cannot start inflating"};
    // zlib's interface counts in uInt; a source past 4 GiB is fed in pieces.
    std::size_t fed = 0;
    auto feed = [&] {
        const std::size_t piece =
            std::min<std::size_t>(source.size() - fed, std::numeric_limits<uInt>::max());
        // zlib takes a non-const pointer but does not write through next_in.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(source.data() + fed));
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
    };
    feed();
    int rc = Z_OK;
    const std::size_t start = dest.size();
    // The table compresses about tenfold: room for that at once spares moving the output
    // again and again as it grows.
    dest.reserve(start + std::min<std::size_t>(source.size(), std::size_t{1} << 32) * 12);
    while (rc == Z_OK) {
        if (stream.avail_in == 0 && fed < source.size()) feed();
        const std::size_t have = dest.size();
        const std::size_t grow = std::max<std::size_t>(std::size_t{256} << 10, (have - start) / 2);
        dest.resize(have + grow);
        stream.next_out = reinterpret_cast<Bytef*>(dest.data() + have);
        stream.avail_out = static_cast<uInt>(grow);
        rc = inflate(&stream, Z_NO_FLUSH);
        dest.resize(have + grow - stream.avail_out);
        // Z_BUF_ERROR: no progress was possible, so the input ended inside the stream.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed == source.size()) break;
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const bool trailing = stream.avail_in != 0 || fed != source.size();
    const std::string zlibMessage = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (rc == Z_STREAM_END && !trailing) return {};
    if (rc == Z_STREAM_END) return Error{kCorrupt, "bytes follow the end of the zlib stream"};
    if (rc == Z_BUF_ERROR) return Error{kCorrupt, "the zlib stream is cut short"};
    if (rc == Z_MEM_ERROR) return Error{kCorrupt, "out of memory while inflating"};
    return Error{kCorrupt, zlibMessage.empty() ? "not a zlib stream"
                                               : "not a zlib stream (" + zlibMessage + ")"};
}

}  // namespace bf::test
