#pragma once

// Copying files out of a volume that is not mounted: `extract` for one file or stream, and
// the copies of `find --extract-to` for every hit of a search. The data is read by the content
// reader and written through platform::extractToFile, so a copy appears under its name only
// once it is complete; an interrupt (Ctrl-C) stops at the next piece and leaves nothing half.

#include <optional>
#include <string>

#include "cli/source_index.h"
#include "search/search_walk.h"

namespace bf::cli {

struct ExtractOptions {
    std::string what;    // a path as find prints it, or "#RECORD"
    std::string stream;  // a named stream; empty for the file's data
    // A local file, "-" for standard output; none: the file's own name in the current folder.
    std::optional<std::string> output;
    bool force = false;  // replace an existing file (once the copy is complete)
    bool reindex = false;
};

// `extract`: the exit status (0; 1 with one line on standard error naming the file and why).
int extractCommand(const std::string& source, std::optional<int> partition,
                   const ExtractOptions& options);

// `find --extract-to FOLDER`: copies every hit below `folder` under its path from the volume's
// root, creating folders as needed. A hit that cannot be copied is told on standard error and
// skipped, and the others go on: a name that Linux cannot hold (with everything below it), an
// existing file (unless `force`), a file whose data cannot be read. Ends with one line that
// counts the files, their bytes and the folders written, and what was skipped; the exit status
// is 1 when anything was.
int extractHits(OpenedSource& opened, const FileIndex& index, const HitList& hits,
                const std::string& folder, bool force);

}  // namespace bf::cli
