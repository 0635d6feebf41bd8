#pragma once

// Finding a file of the table by the path a user types, as the result list shows it. NTFS
// compares names without regard to case, yet a folder may hold names that differ only in case
// (written in the POSIX name space): a path that matches one entry exactly names that entry,
// whatever other entries match it in another case.

#include <cstdint>
#include <string_view>
#include <vector>

#include "index/file_table.h"

namespace bf {

// The entries whose full path is `path` ("\Documents\letter.docx": from the root, "\"
// separated, as TFileIDs::fullPath gives it; the table's paths must be resolved). Those that
// match it exactly when there are any, else those that match it with case ignored (the one
// case folding of the search); none when nothing matches. Several entries in the answer are
// several files unless they share a base record.
std::vector<std::uint32_t> findEntriesByPath(const TFileIDs& table, std::u16string_view path);

}  // namespace bf
