#pragma once

// The writer of the cache file's stream (cache_layout.h). The body is never built whole: each
// piece is serialised straight from the table by the thread that deflates it, and the pieces
// are written in order as they complete, so the memory held stays a few pieces whatever the
// size of the table.

#include <string>

#include "index/file_table.h"
#include "platform/result.h"

namespace bf::cache {

// Writes the zlib stream of `table` to `fd` at its position; `name` names the file in messages.
Status writeStream(const TFileIDs& table, int fd, const std::string& name);

}  // namespace bf::cache
