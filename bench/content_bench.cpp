// Reads one file's data out of a volume image as extraction reads it (4 MiB pieces), several
// times, and reports the speed in MB/s of data delivered. With a reference file (icat's output
// of the same file) it first checks that the bytes agree, so a fast wrong path shows.
//
//   content_bench IMAGE RECORD [--offset BYTES] [--stream NAME] [--repeat N] [--check FILE]
//
// The LZNT1 decoder alone, on the stored clusters of one compression unit (istat lists them):
//
//   content_bench --unit IMAGE OFFSET LENGTH [--repeat N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/compressed_data.h"
#include "platform/file_content.h"
#include "platform/ntfs_device.h"

using namespace bf;
using namespace bf::platform;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "content_bench: %s\n", message.c_str());
    return 1;
}

// Decodes one unit's clusters over and over: the speed of the decoder without the reads.
int benchUnit(int argc, char** argv) {
    if (argc < 5) return fail("usage: content_bench --unit IMAGE OFFSET LENGTH [--repeat N]");
    Result<std::unique_ptr<ByteSource>> file = openFileSource(argv[2]);
    if (!file) return fail(file.error().message);
    std::vector<std::byte> packed(std::strtoull(argv[4], nullptr, 10));
    if (Status st = (*file)->readAt(std::strtoull(argv[3], nullptr, 10), packed); !st) {
        return fail(st.error().message);
    }
    const int repeat = argc >= 7 ? std::atoi(argv[6]) : 10000;
    std::vector<std::byte> unit(64 * 1024);
    std::size_t decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeat; ++r) {
        Result<std::size_t> got = decodeLznt1Unit(packed, unit);
        if (!got) return fail(got.error().message);
        decoded = *got;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu bytes -> %zu bytes x %d in %.3f s: %.1f MB/s decoded\n", packed.size(),
                decoded, repeat, seconds, static_cast<double>(decoded) * repeat / seconds / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--unit") == 0) return benchUnit(argc, argv);
    if (argc < 3)
        return fail(
            "usage: content_bench IMAGE RECORD [--offset B] [--stream S] [--repeat N] [--check "
            "FILE]");
    const std::string image = argv[1];
    const std::int64_t record = std::atoll(argv[2]);
    std::uint64_t offset = 0;
    std::string stream;
    std::string check;
    int repeat = 5;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--offset") offset = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--stream") stream = argv[i + 1];
        if (option == "--repeat") repeat = std::atoi(argv[i + 1]);
        if (option == "--check") check = argv[i + 1];
    }
    Result<std::unique_ptr<ByteSource>> file = openFileSource(image);
    if (!file) return fail(file.error().message);
    std::shared_ptr<const ByteSource> source(std::move(file.value()));
    if (offset != 0) source = makeSliceSource(source, offset, source->size() - offset);
    Result<std::unique_ptr<NtfsDevice>> device = NtfsDevice::open(source, NtfsSourceKind::Volume);
    if (!device) return fail(device.error().message);
    Result<std::unique_ptr<FileContent>> content = FileContent::open(**device, record, stream);
    if (!content) return fail(content.error().message);

    std::vector<std::byte> buffer(4 * 1024 * 1024);
    std::vector<std::byte> all;
    const std::uint64_t size = (*content)->size();
    if (!check.empty()) {
        std::ifstream in(check, std::ios::binary);
        std::vector<char> expected((std::istreambuf_iterator<char>(in)), {});
        for (std::uint64_t at = 0; at < size;) {
            Result<std::size_t> got = (*content)->read(at, buffer);
            if (!got) return fail(got.error().message);
            all.insert(all.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            at += *got;
        }
        if (all.size() != expected.size() ||
            std::memcmp(all.data(), expected.data(), all.size()) != 0) {
            return fail("the data differs from " + check);
        }
        std::printf("matches %s (%zu bytes)\n", check.c_str(), all.size());
    }
    const auto start = std::chrono::steady_clock::now();
    // One open: a file of many units decodes each unit on every pass (the reader keeps only
    // the last one decoded); a file of one unit is better measured with --unit.
    for (int r = 0; r < repeat; ++r) {
        for (std::uint64_t at = 0; at < size;) {
            Result<std::size_t> got = (*content)->read(at, buffer);
            if (!got) return fail(got.error().message);
            at += *got;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s record %lld: %llu bytes x %d in %.3f s: %.1f MB/s\n", image.c_str(),
                static_cast<long long>(record), static_cast<unsigned long long>(size), repeat,
                seconds, static_cast<double>(size) * repeat / seconds / 1e6);
    return 0;
}
