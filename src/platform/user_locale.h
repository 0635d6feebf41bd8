#pragma once

// The user's locale as the environment names it, read the way the C library reads it: LC_ALL
// overrides every category, then the category's own variable, then LANG; the first that is
// set and not empty decides. Number and time formats and the name order each ask for their own
// category, so that "LC_COLLATE=sv_SE" orders names the Swedish way and leaves dates alone.

#include <string>
#include <string_view>

namespace bf::platform {

// The ICU locale id for a POSIX locale value: "de_DE.UTF-8@euro" gives "de_DE". "C", "POSIX"
// and an empty value give "", ICU's root locale.
std::string icuLocaleFromPosix(std::string_view value);

// The locale the environment gives for `category` ("LC_TIME", "LC_NUMERIC", "LC_COLLATE"), in
// ICU form, or "" for the root locale.
std::string localeFromEnvironment(const char* category);

}  // namespace bf::platform
