/*
 * Turns an image path into a finished scan: the source gets its drive letters, one is chosen by
 * partition, and the volume opened for it fills the table. A failure before the scan returns early
 * with `error` set and no volume.
 */
#include "oracle/scan_source.h"

namespace bf::test {

namespace {
struct NoMessages final : platform::MessageLoop {
    platform::LoopControl processMessages() override { return platform::LoopControl::Continue; }
};
}  // namespace

std::string unpackedPath(const std::string& fileName) {
    return std::string(BURROWFIND_UNPACKED_DIR) + "/" + fileName;
}

std::unique_ptr<ScannedSource> scanSource(const std::string& path, int partition) {
    auto scanned = std::make_unique<ScannedSource>();
    platform::DriveTable drives;
    Result<std::vector<char>> letters = drives.addSource(path);
    if (!letters) {
        scanned->error = letters.error().message;
        return scanned;
    }
    char letter = 0;
    for (char l : *letters) {
        // A lone letter is taken whatever its partition number, so the default 0 also finds a
        // disk's only partition.
        if (drives.find(l)->partition == partition || letters->size() == 1) letter = l;
    }
    if (letter == 0) {
        scanned->error = "no partition " + std::to_string(partition);
        return scanned;
    }
    scanned->services = std::make_unique<platform::LinuxVolumeServices>(std::move(drives));
    scanned->volume = std::make_unique<TNTFSVolume>(std::string(1, letter), *scanned->services);
    NoMessages loop;
    scanned->summary = scanned->volume->ScanVolume(scanned->table, loop);
    return scanned;
}

}  // namespace bf::test
