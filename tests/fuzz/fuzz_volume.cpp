// A volume image: the bytes are opened as an NTFS volume (boot sector at 0) and indexed as the
// program indexes a drive.

#include "fuzz_targets.h"
#include "volume_index.h"

namespace bf::fuzz {

std::size_t fuzzVolume(Bytes data) {
    return indexVolume(memorySource(data), platform::NtfsSourceKind::Volume);
}

}  // namespace bf::fuzz
