#pragma once

// Text conversions between the UTF-16 of NTFS names and the UTF-8 that stands for the
// "system code page" on Linux. A UTF-16 unit that cannot be converted (an unpaired surrogate)
// becomes "?", so every name converts and the conversion never fails.

#include <string>
#include <string_view>

namespace bf::platform {

// Appends the UTF-8 form of `text` to `out` (no allocation beyond out's growth).
void appendUtf8(std::string& out, std::u16string_view text);
std::string toUtf8(std::u16string_view text);

// UTF-8 to UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

}  // namespace bf::platform
