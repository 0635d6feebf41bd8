#pragma once

// Reading udisks2's list of objects out of an answer on the bus. Apart from the connection
// (udisks.h), so that the fuzz targets can hand the reader answers built from their input: the
// daemon is outside the program, and a property of an unexpected type or a malformed answer
// must come out as skipped or as an error, never as a crash.

#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/udisks.h"

struct sd_bus_message;

namespace bf::platform {

// The block devices of an ObjectManager.GetManagedObjects answer ("a{oa{sa{sv}}}") read from
// its current position, in the order of their kernel device names. A property of another type
// than udisks2 gives it is skipped; an answer of another shape fails with kUdisksFailed and
// `what` at the start of the message.
Result<std::vector<UdisksBlock>> readManagedObjects(sd_bus_message* reply, const std::string& what);

}  // namespace bf::platform
