// A bare $MFT file: the records back to back, no boot sector; indexed as a drive.

#include "fuzz_targets.h"
#include "volume_index.h"

namespace bf::fuzz {

std::size_t fuzzBareMft(Bytes data) {
    return indexVolume(memorySource(data), platform::NtfsSourceKind::BareMft);
}

}  // namespace bf::fuzz
