/*
 * Picks the deciding locale variable and trims its value to an ICU name.
 */
#include "platform/user_locale.h"

#include <cstdlib>

namespace bf::platform {

std::string icuLocaleFromPosix(std::string_view value) {
    value = value.substr(0, value.find_first_of(".@"));  // the code set and the modifier
    if (value == "C" || value == "POSIX") return {};
    return std::string(value);
}

std::string localeFromEnvironment(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        // LC_ALL=C ends the search with "", even when LANG names a language.
        if (value != nullptr && *value != '\0') return icuLocaleFromPosix(value);
    }
    return {};
}

}  // namespace bf::platform
