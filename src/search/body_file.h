#pragma once

// The bodyfile lines of one exported entry, for a timeline maker.

#include <string>

#include "search/export_entry.h"

namespace bf {

void appendBodyLines(std::string& out, const ExportEntry& entry);

}  // namespace bf
