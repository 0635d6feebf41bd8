#pragma once

// The one-call inflation of a whole cache file, for tests that look at the body the program
// wrote: the program itself only ever inflates a file block by block as it parses it.

#include <cstddef>
#include <span>
#include <vector>

#include "platform/result.h"

namespace bf::test {

// Inflates source, which must be exactly one complete zlib stream, and appends the output to
// dest. An empty source appends nothing and succeeds. A damaged or cut-short stream, or bytes
// after its end, fail with kCorrupt; dest may then hold part of the output.
Status decompressStream(std::span<const std::byte> source, std::vector<std::byte>& dest);

}  // namespace bf::test
