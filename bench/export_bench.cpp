// Writing a list of 1M hits in each format (the semicolon list beside CSV, JSON lines and
// bodyfile lines), into a file on the temporary folder's disk. The formats run in alternating
// rounds and each figure is the median of its rounds, so that the machine's noise falls on all
// alike; the ratio to the first format run (the semicolon list unless FORMATs are named) is
// what to compare. The hits carry the record extras a forensic scan gives (a sequence number
// and a $FILE_NAME for every record), so that each hit's lookup of its extras is measured too.
//
// Each list is written into a new file after sync(), so that what the lists before it left for
// the disk to take does not slow it; EXPORT_BENCH_FILE=/dev/null leaves the disk out and shows
// what making the text costs.
//
// Each format runs twice a round: as the writer chooses (up to three threads for a long list)
// and on the calling thread alone ("csv1"); run it under `taskset -c 0,1` to see the machine
// of two cores.
//
//   export_bench [ENTRIES] [ROUNDS] [FORMAT[THREADS]...]
//     (1,000,000, 5 and the eight above by default; "json3": JSON lines made by three threads)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/path_resolution.h"
#include "index/sort_orders.h"
#include "platform/text.h"
#include "search/list_export.h"
#include "search/search_walk.h"
#include "synthetic_tree.h"

namespace {

struct Bench {
    std::shared_ptr<const bf::FileIndex> index;
    std::shared_ptr<bf::ForensicRecords> records;
};

Bench build(std::uint32_t entries) {
    auto index = std::make_shared<bf::FileIndex>();
    index->Drive = "C:";
    auto records = std::make_shared<bf::ForensicRecords>();
    bf::TFileIDs& table = index->FileIDs;
    table.reserve(entries + 1, std::size_t{entries} * 24);
    bf::TFileRecordInfo info;
    info.ParentRef = 5;
    table.Add(u"\\.", bf::kKindSystem, 5, 5, 0, info);
    bench::SyntheticTree tree;
    for (std::uint32_t r = 16; r < entries + 15; ++r) {
        const bench::SyntheticEntry e = tree.next();
        info.ParentRef = e.parent;
        info.Size = e.size;
        info.AllocatedSize = (e.size + 4095) / 4096 * 4096;
        info.Created = e.created;
        info.Altered = e.created + 10'000'000;
        info.Read = e.created + 20'000'000;
        info.Attributes = e.folder ? 0x10 : 0x20;
        const std::u16string name = bf::platform::toUtf16(e.name);
        table.Add(u"\\" + name, e.folder ? bf::kKindDirectory : bf::kKindFile, e.record, e.record,
                  0, info);
        bf::RecordExtras extras;
        extras.Record = e.record;
        extras.Sequence = static_cast<std::uint16_t>(1 + r % 7);
        extras.Standard = {info.Created, info.Altered, info.Altered, info.Read};
        extras.FileName = {info.Created, info.Created, info.Created, info.Created};
        extras.HasFileName = true;
        extras.Body.StreamType = e.folder ? 144 : 128;
        records->Extras.push_back(std::move(extras));
    }
    bf::ResolvePaths(table);
    bf::StripNamePrefix(table);
    bf::SortByName(table, index->NameOrder);
    index->FileCount = table.Count;
    return {index, records};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const auto entries = static_cast<std::uint32_t>(argc > 1 ? std::atol(argv[1]) : 1'000'000);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const Bench bench = build(entries);
    bf::SearchRequest request;
    request.FindText = "*";
    bf::SearchObserver observer;
    const bf::SearchOutcome outcome =
        bf::RunSearch(std::make_shared<const bf::SearchIndex>(bench.index), request, observer);
    const bf::HitList* hits = outcome.hits.get();
    std::printf("%zu hits\n", hits->size());

    const char* into = std::getenv("EXPORT_BENCH_FILE");
    const std::string file = into ? std::string(into)
                                  : (std::filesystem::temp_directory_path() /
                                     ("export-bench-" + std::to_string(::getpid())))
                                        .string();
    struct Format {
        const char* name;
        bf::ListFormat format;
        unsigned threads;
        std::vector<double> seconds;
        std::uintmax_t bytes = 0;
    };
    // Each format as the writer chooses to make it, then on one thread.
    std::vector<Format> formats = {{"semicolon", bf::ListFormat::Semicolon, 0, {}},
                                   {"csv", bf::ListFormat::Csv, 0, {}},
                                   {"json", bf::ListFormat::Json, 0, {}},
                                   {"body", bf::ListFormat::Body, 0, {}},
                                   {"semicolon1", bf::ListFormat::Semicolon, 1, {}},
                                   {"csv1", bf::ListFormat::Csv, 1, {}},
                                   {"json1", bf::ListFormat::Json, 1, {}},
                                   {"body1", bf::ListFormat::Body, 1, {}}};
    // Named formats replace the list: a format's name, with a number of threads after it or not
    // ("json", "json3").
    if (argc > 3) {
        std::vector<Format> named;
        for (int a = 3; a < argc; ++a) {
            const std::string word = argv[a];
            const std::size_t digits = word.find_first_of("0123456789");
            const std::optional<bf::ListFormat> format =
                bf::listFormatNamed(word.substr(0, digits));
            if (!format) {
                std::fprintf(stderr, "export_bench: no format named %s\n", argv[a]);
                return 2;
            }
            const unsigned threads = digits == std::string::npos
                                         ? 0
                                         : static_cast<unsigned>(std::stoul(word.substr(digits)));
            named.push_back({argv[a], *format, threads, {}});
        }
        formats = std::move(named);
    }
    for (int round = 0; round < rounds; ++round) {
        for (Format& f : formats) {
            // Every list goes into a new file, with the dirty pages of the lists before it
            // written out first: a list saved once, not the disk's speed at taking gigabytes.
            if (!into) std::filesystem::remove(file);
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            const bf::Status written =
                bf::exportHitList(file, hits, {f.format, true, bench.records.get(), f.threads});
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!written) {
                std::fprintf(stderr, "%s\n", written.error().message.c_str());
                return 1;
            }
            f.seconds.push_back(took.count());
            if (!into) f.bytes = std::filesystem::file_size(file);
        }
    }
    if (!into) std::filesystem::remove(file);
    const double first = median(formats[0].seconds);
    for (const Format& f : formats) {
        const double m = median(f.seconds);
        std::printf("%-10s %8.3f s median of %d  %7.1f MB  %.2fx the %s list\n", f.name, m, rounds,
                    static_cast<double>(f.bytes) / 1e6, m / first, formats[0].name);
    }
    return 0;
}
