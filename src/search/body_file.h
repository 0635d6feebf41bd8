#pragma once

// The bodyfile lines of one exported entry, in the layout timeline tools read
// (MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, times in whole seconds since
// 1970): the entry's own line with its $STANDARD_INFORMATION times and "record-type-id" as its
// inode, then for files and folders a "($FILE_NAME)" line with the times of the record's
// $FILE_NAME. Entries no longer in use are marked "(deleted)". Paths are "/"-paths from the
// volume's root, without the drive.

#include <string>

#include "search/export_entry.h"

namespace bf {

void appendBodyLines(std::string& out, const ExportEntry& entry);

}  // namespace bf
