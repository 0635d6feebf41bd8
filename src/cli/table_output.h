#pragma once

// The file table as text: one entry per line, tab-separated, in table order:
// FileRef, BaseRef, ParentRef, Kind, Attributes (8 upper-case hex digits), Size, AllocatedSize,
// Created, Altered, Read (raw FILETIME integers) and Name in UTF-8.

#include <cstdint>
#include <cstdio>

#include "index/file_table.h"

namespace bf::cli {

// How the lines are made: with more than one thread, a table of more than `blockRows` entries
// is made into text in blocks of `blockRows` entries, one block per thread side by side, and
// written in order; the bytes are the same either way. `threads` 0 takes up to four, as the
// machine has processors.
struct TableWriting {
    unsigned threads = 0;
    std::uint32_t blockRows = 32768;
};

// Writes the table to `out`, with each entry's full path as a last field when `withFullPath`;
// false when writing failed (a full disk, a closed pipe). What was written before a failed
// write stays written.
bool writeTable(const TFileIDs& table, std::FILE* out, bool withFullPath = false,
                const TableWriting& how = {});

// "NAME: i j k ...": one order of entry indexes on one line.
bool writeOrder(const char* name, const TCardinalArray& order, std::FILE* out);

}  // namespace bf::cli
