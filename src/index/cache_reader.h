#pragma once

// The reader of the cache file (cache_layout.h). The file is inflated a block at a time (on a
// thread of its own when it is large) and parsed as the blocks arrive, so the whole body is
// never held at once. Every count and length is checked against the bytes that can remain (the
// rest of the block, and at most 1032 bytes per compressed byte not yet inflated) before
// anything is allocated for it or read.

#include <string>

#include "index/file_table.h"
#include "platform/result.h"

namespace bf::cache {

// Fills `table`, which must be empty, from `fileName`. On failure `table` may hold part of the
// file and is to be dropped.
Status readFile(TFileIDs& table, const std::string& fileName);

}  // namespace bf::cache
