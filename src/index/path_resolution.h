#pragma once

// Path resolution ("parsing directories"): gives every entry of a freshly scanned table its
// full path from the volume root, then drops the "\" that the record decoder put in front of
// every name. Runs once after a scan, before the table is saved; a table loaded from the cache
// file already holds its paths.

#include <cstdint>
#include <string>

#include "index/file_table.h"
#include "platform/ntfs_structures.h"

namespace bf {

// The record number of the root directory; its own ParentRef is 5 as well.
using platform::ntfs::kRootRecord;

// The full path of entry `Index`, built by walking up its parents: the names as they stand
// (with their leading "\") joined from the root down. The walk ends at an entry whose
// ParentRef is exactly 5 (the whole 64-bit value). Parents are looked up with IndexOfRecord on
// the lower 32 bits of ParentRef. A parent missing from the table, or a parent chain that
// comes back to an entry already on it, ends the walk as if the entry reached last lay in the
// root, so every path begins with the "\" of a name and ends with the entry's own name.
// Iterative: the depth of a folder tree costs heap, not stack.
std::u16string BuildFullPath(const TFileIDs& FileIDs, std::uint32_t Index);

// Sets the paths of every entry. Each folder's path is built once and shared by the entries
// inside it; wherever the chain of parents reaches the root, the result is BuildFullPath's.
// A chain cut at a missing parent is cut the same way. A loop is cut once for all its members,
// where the walk from its first member in table order comes back (BuildFullPath of another
// member, asked alone, cuts it at that member instead): so every entry's path stays its parent
// folder's path followed by its name. The table must be in ascending FileRef order. Parents
// are found in a RecordIndex made once, which answers as IndexOfRecord does.
void ResolvePaths(TFileIDs& FileIDs);

// Drops the first character of every name longer than one character; the full paths stay as
// they are, so a name's dropped "\" becomes the last character of its parent folder part.
void StripNamePrefix(TFileIDs& FileIDs);

}  // namespace bf
