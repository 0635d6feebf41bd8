#pragma once

// The result list as semicolon-separated text, as "Save List" writes it: the header line
// "Name;Parent;Size;Attribute;Created;Altered;Read", then one line per row with its seven
// texts joined by ";". UTF-8 without a byte-order mark, every line ended by CR LF, nothing
// quoted (a ";" in a name gives a line of eight fields). An empty list is shown as one empty
// row, so it is written as a line of six semicolons.
//
// Lines are made one at a time and go out through a buffer: the list is never assembled in
// memory. A failed write (a full disk, no right) is answered as an error, never as success;
// what was written before it stays in the file.

#include <string>

#include "platform/result.h"
#include "search/search_walk.h"

namespace bf {

// Writes to an open descriptor (standard output, a file); `hits` may be null (no search yet).
Status writeResultList(int fd, const HitList* hits);

// Creates or empties FileName and writes the list into it.
Status exportResultList(const std::string& FileName, const HitList* hits);

}  // namespace bf
