#pragma once

// The result list written in one of four formats, to a descriptor, a FILE or a file by name:
//
//   semicolon  the list as the grid shows it (search/result_export.h); with markDeleted, the
//              Attribute cell of a deleted entry is followed by kDeletedMarker
//   csv, json  every field of each hit (search/export_lines.h)
//   body       the bodyfile lines of each hit (search/body_file.h)
//
// Hits are made into lines one at a time and go out through a buffer of 256 KiB, or, for a
// long list, in blocks of hits made by up to three threads and written in order with at most a
// few blocks in memory (ListOptions::threads): the list is never held in memory a second time.
// The first failed write ends the writing and is answered with the name of what was written to
// (a full disk, a closed pipe, no right); what was written before it stays.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "search/search_walk.h"
#include "volume/forensic_records.h"

namespace bf {

enum class ListFormat { Semicolon, Csv, Json, Body };

// What follows the Attribute cell of a deleted entry in a marked semicolon list.
inline constexpr std::string_view kDeletedMarker = " deleted";

// "semicolon", "csv", "json", "body"; nullopt for any other word.
std::optional<ListFormat> listFormatNamed(std::string_view name);
// The format a file's name asks for by its type: ".csv", ".json" or ".jsonl", ".body"; the
// semicolon list for every other name. Case is ignored.
ListFormat listFormatOfFileName(std::string_view fileName);

struct ListOptions {
    ListFormat format = ListFormat::Semicolon;
    bool markDeleted = false;  // semicolon only
    // The extras of the records in use (sequence numbers, $FILE_NAME times) for csv, json and
    // body; without them a table entry is written with what the table holds. The forensic
    // entries of a combined index carry their own.
    const ForensicRecords* records = nullptr;
    // How many threads make the rows of a long list: 0 lets the writer choose (as many as the
    // machine has cores, up to three), 1 makes them on the calling thread alone.
    // With more than one, the hits are taken in blocks of `blockRows`, made into text side by side
    // and written in order; the bytes are the same either way. A list of one block or less is
    // always made on the calling thread.
    unsigned threads = 0;
    std::size_t blockRows = 4096;
};

// `hits` may be null (no search yet). `what` names the destination in an error message.
Status writeHitList(int fd, const HitList* hits, const ListOptions& options,
                    const std::string& what);
// Flushes `file` first, then writes to its descriptor, and leaves it open.
Status writeHitList(std::FILE* file, const HitList* hits, const ListOptions& options,
                    const std::string& what);
// Creates or empties `fileName` and writes the list into it; a failure names the file.
Status exportHitList(const std::string& fileName, const HitList* hits, const ListOptions& options);

}  // namespace bf
