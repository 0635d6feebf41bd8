#pragma once

// How the text targets read their input: fields separated by zero bytes, which no name,
// query, pattern or folder entry can hold. A missing field is empty.

#include <string_view>
#include <vector>

#include "fuzz_targets.h"

namespace bf::fuzz {

inline std::vector<std::string_view> splitFields(Bytes data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t cut = text.find('\0'); cut != std::string_view::npos;
         start = cut + 1, cut = text.find('\0', start)) {
        fields.push_back(text.substr(start, cut - start));
    }
    fields.push_back(text.substr(start));
    return fields;
}

// Field `i`, or empty when the input has fewer.
inline std::string_view field(const std::vector<std::string_view>& fields, std::size_t i) {
    return i < fields.size() ? fields[i] : std::string_view{};
}

}  // namespace bf::fuzz
