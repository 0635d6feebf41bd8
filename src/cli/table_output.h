#pragma once

// The file table as text: one entry per line, tab-separated, in table order:
// FileRef, BaseRef, ParentRef, Kind, Attributes (8 upper-case hex digits), Size, AllocatedSize,
// Created, Altered, Read (raw FILETIME integers) and Name in UTF-8.

#include <cstdio>

#include "index/file_table.h"

namespace bf::cli {

// Writes the table to `out`, with each entry's full path as a last field when `withFullPath`;
// false when writing failed (a full disk, a closed pipe).
bool writeTable(const TFileIDs& table, std::FILE* out, bool withFullPath = false);

// "NAME: i j k ...": one order of entry indexes on one line.
bool writeOrder(const char* name, const TCardinalArray& order, std::FILE* out);

}  // namespace bf::cli
