#pragma once

// Numbers and times as the user's locale writes them (ICU, with the locale named by LC_ALL,
// then LC_NUMERIC or LC_TIME, then LANG, as platform/user_locale.h reads them; the root locale
// when none is set). Times are shown in local time by the TZ rules.

#include <cstdint>
#include <ctime>
#include <string>

namespace bf::platform {

// A number with the locale's thousands separator and no fraction digits, rounded half away
// from zero: 1234.5 gives "1,235" in English.
std::string formatGroupedNumber(double value);

// The locale's short date followed by one space and its medium time (hours, minutes, seconds;
// no zone); the time is left out when it is exactly midnight. `unixSeconds` is UTC.
std::string formatLocalDateTime(std::int64_t unixSeconds);

// The same texts appended to `out`, for a writer that makes many into one buffer.
void appendGroupedNumber(std::string& out, double value);
void appendLocalDateTime(std::string& out, std::int64_t unixSeconds);

// While one is alive on a thread, the formatters of that thread are checked against the
// environment (locale and zone) once, not at every call: for a writer of a long list, which
// does not change the environment while it writes.
class FormatEnvironmentHeld {
public:
    FormatEnvironmentHeld();
    ~FormatEnvironmentHeld();
    FormatEnvironmentHeld(const FormatEnvironmentHeld&) = delete;
    FormatEnvironmentHeld& operator=(const FormatEnvironmentHeld&) = delete;
};

}  // namespace bf::platform
