#pragma once

// The CSV rows and JSON lines of exported entries. Each function appends to `out`, so that a
// writer reuses one buffer for a whole list.
//
// Both carry the same eighteen fields, in this order: record, sequence, in use, full path,
// name, parent path, size, allocated size, attribute flags, the four $STANDARD_INFORMATION
// times (created, altered, record changed, read), the four $FILE_NAME times in the same order,
// and the kind.
//
// CSV (RFC 4180): a header line of the field names, then one row per entry; every line ends
// with CR LF. A field holding a quote, a comma, CR or LF is quoted, its quotes doubled. In use
// is "true" or "false", the attribute flags are eight upper-case hex digits as in the result
// list, text UTF-8 (a byte that is not part of valid UTF-8 becomes U+FFFD), and the kind one of
// "file", "folder", "stream", "deleted file", "deleted folder", "deleted stream".
//
// JSON: one object per line (LF), with the field names of the CSV header as keys: numbers for
// the numbers (the attribute flags too), true/false for in use, strings for the rest. Text is
// UTF-8; a byte that is not part of valid UTF-8 is written as \ufffd, so that a line is
// always valid JSON.
//
// Times are ISO 8601 in UTC with all seven digits of the 100-ns count:
// "2023-06-23T01:24:24.1234567Z". An absent time (the $FILE_NAME times of an entry without a
// $FILE_NAME) is an empty CSV field and a JSON null; so is a time of 2^63 or more, which has no
// calendar date.

#include <string>
#include <string_view>

#include "search/export_entry.h"

namespace bf {

std::string_view kindName(ExportKind kind);

// "2023-06-23T01:24:24.1234567Z"; nothing appended for a time of 2^63 or more.
void appendIsoTime(std::string& out, FileTime time);

void appendCsvHeader(std::string& out);
void appendCsvRow(std::string& out, const ExportEntry& entry);
void appendJsonLine(std::string& out, const ExportEntry& entry);

}  // namespace bf
