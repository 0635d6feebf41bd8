// The scan of a whole volume, without printing: records per second of ScanVolume on a real
// image, with the table checked against a plain reference walk of the same records.
//
//   scan_bench IMAGE [--partition N] [--repeat K] [--forensic deleted,streams,extras]
//
// --forensic gathers the forensic records in the same walk (the collector's finish timed with
// it): "deleted,streams" as `scan --deleted --streams` gathers them, with "extras" as an export
// of the table's entries needs them too.
//
// Pre-read the image (cat IMAGE > /dev/null) so that it is timed from the page cache.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "index/file_table.h"
#include "platform/drive_table.h"
#include "platform/linux_volume_services.h"
#include "volume/forensic_collector.h"
#include "volume/ntfs_volume.h"

namespace {

struct Quiet final : bf::platform::MessageLoop {
    bf::platform::LoopControl processMessages() override {
        return bf::platform::LoopControl::Continue;
    }
};

// The reference: every record number from the highest down, one device call each, counting
// those the device delivers as themselves. The scan must have made one entry for each.
std::int64_t countInUse(bf::platform::VolumeDevice& device, std::int64_t highest) {
    std::vector<std::byte> answer(bf::platform::kFileRecordHeaderSize + 4096);
    std::int64_t inUse = 0;
    for (std::int64_t n = highest; n >= 0; --n) {
        std::int64_t delivered = -1;
        if (device.fileRecord(n, answer).ok()) std::memcpy(&delivered, answer.data(), 8);
        inUse += delivered == n;
    }
    return inUse;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: scan_bench IMAGE [--partition N] [--repeat K] "
                     "[--forensic deleted,streams,extras]\n");
        return 2;
    }
    const std::string image = argv[1];
    int partition = 0;
    int repeat = 5;
    bool forensic = false;
    bf::ForensicWanted wanted;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--partition") partition = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--forensic") {
            const std::string kinds = argv[i + 1];
            forensic = true;
            wanted.deleted = kinds.find("deleted") != std::string::npos;
            wanted.streams = kinds.find("streams") != std::string::npos;
            wanted.extras = kinds.find("extras") != std::string::npos;
        }
    }
    bf::platform::DriveTable drives;
    auto letters = drives.addSource(image);
    if (!letters) {
        std::fprintf(stderr, "scan_bench: %s\n", letters.error().message.c_str());
        return 1;
    }
    char letter = letters->front();
    for (char l : *letters) {
        if (drives.find(l)->partition == partition) letter = l;
    }
    bf::platform::LinuxVolumeServices services(std::move(drives));
    bf::TNTFSVolume volume(std::string(1, letter), services);

    std::vector<double> times;
    std::uint32_t entries = 0;
    std::size_t forensicEntries = 0;
    std::size_t extras = 0;
    for (int r = 0; r < repeat; ++r) {
        bf::TFileIDs table;
        Quiet loop;
        bf::ForensicCollector collector(wanted);
        const auto start = std::chrono::steady_clock::now();
        if (forensic) volume.gatherForensic(&collector);
        const bf::ScanSummary summary = volume.ScanVolume(table, loop);
        volume.gatherForensic(nullptr);
        if (forensic) {
            const bf::ForensicRecords records = collector.finish(volume.Drive);
            forensicEntries = records.Entries.size();
            extras = records.Extras.size();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
        entries = table.Count;
        if (r == 0) {
            auto device = services.openDrive(letter);
            const std::int64_t reference =
                device ? countInUse(**device, summary.highestRecord) : -1;
            if (reference != table.Count) {
                std::fprintf(
                    stderr, "scan_bench: the scan made %u entries, the reference walk found %lld\n",
                    table.Count, static_cast<long long>(reference));
                return 1;
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::sort(times.begin(), times.end());
    const double best = times.front();
    const double median = times[times.size() / 2];
    std::printf("records %u  best of %d: %.3f s  median %.3f s  %.0f records/s  peak RSS %.1f MiB",
                entries, repeat, best, median, entries / median, usage.ru_maxrss / 1024.0);
    if (forensic) std::printf("  forensic entries %zu  extras %zu", forensicEntries, extras);
    std::printf("\n");
    return 0;
}
