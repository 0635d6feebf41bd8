#pragma once

// The state of a device opened on a bare $MFT file: records back to back, no boot sector. Internal
// to the platform layer.

#include <cstddef>
#include <memory>

#include "platform/byte_source.h"
#include "platform/ntfs_device_state.h"
#include "platform/result.h"

namespace bf::platform {

// `chunkBytes`: the size of the reads the scan makes of $MFT (mft_record_reader.h).
Result<DeviceState> openBareMftState(std::shared_ptr<const ByteSource> source,
                                     std::size_t chunkBytes);

}  // namespace bf::platform
