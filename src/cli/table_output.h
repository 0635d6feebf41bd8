#pragma once

// The file table as text: one entry per line, tab-separated, in table order:
// FileRef, BaseRef, ParentRef, Kind, Attributes (8 upper-case hex digits), Size, AllocatedSize,
// Created, Altered, Read (raw FILETIME integers) and Name in UTF-8.

#include <cstdio>

#include "index/file_table.h"

namespace bf::cli {

// Writes the table to `out`; false when writing failed (a full disk, a closed pipe).
bool writeTable(const TFileIDs& table, std::FILE* out);

}  // namespace bf::cli
