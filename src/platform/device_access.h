#pragma once

// Opening a volume's source for reading when the user may lack the rights to. An image file or
// a device the user can read is opened directly. A block device that answers "Permission
// denied" is asked of udisks2 instead (Block.OpenForBackup: read-only, and polkit may ask the
// user for a password), and then read through that descriptor exactly as through the device.
// A descriptor once granted is kept for the rest of the run, so the user is asked once per
// device, whichever thread opens it next.

#include <memory>
#include <string>

#include "platform/byte_source.h"
#include "platform/result.h"

namespace bf::platform {

// How udisks2 may be asked.
struct DeviceAccessPolicy {
    // polkit may show a password prompt (the desktop's agent, or the terminal's below).
    bool allowInteraction = true;
    // When the program runs in a terminal without an authentication agent, start polkit's text
    // agent (pkttyagent) for this process first, so that the prompt appears in the terminal.
    // The command-line tool sets it; the window leaves it to the desktop's agent.
    bool terminalAgent = false;
};

// The policy of this process; set once at start, before any source is opened.
void setDeviceAccessPolicy(DeviceAccessPolicy policy);

// Opens `path` read-only as openFileSource does; when that fails for lack of rights on a block
// device, through udisks2. A refusal names the device, says why, and says what would give
// access (membership of the "disk" group, or running the command-line tool with sudo).
Result<std::unique_ptr<ByteSource>> openVolumeSource(const std::string& path);

}  // namespace bf::platform
