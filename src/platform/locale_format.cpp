#include "platform/locale_format.h"

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace bf::platform {

namespace {

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale localeFor(const char* category) {
    const std::string name = localeFromEnvironment(category);
    return name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
}

bool isLocalMidnight(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return false;
    return local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
}

}  // namespace

std::string localeFromEnvironment(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name = value;
        name = name.substr(0, name.find_first_of(".@"));  // "de_DE.UTF-8@euro" -> "de_DE"
        return name == "C" || name == "POSIX" ? std::string() : name;
    }
    return {};
}

std::string formatGroupedNumber(double value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(localeFor("LC_NUMERIC"), status));
    if (U_FAILURE(status) || !format) return std::to_string(static_cast<long long>(value));
    format->setGroupingUsed(true);
    format->setMaximumFractionDigits(0);
    format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);  // half away from zero
    icu::UnicodeString text;
    format->format(value, text);
    return toUtf8(text);
}

std::string formatLocalDateTime(std::int64_t unixSeconds) {
    const icu::Locale locale = localeFor("LC_TIME");
    // Date and time are formatted each on its own and joined by one space: the locale's
    // combined pattern would put its own separator between them.
    std::unique_ptr<icu::DateFormat> date(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::DateFormat> time(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    if (!date || !time) return std::to_string(unixSeconds);
    // ICU reads the zone from TZ once per process; the formats follow the current TZ rules.
    icu::TimeZone* zone = icu::TimeZone::detectHostTimeZone();
    date->adoptTimeZone(zone->clone());
    time->adoptTimeZone(zone);
    const UDate when = static_cast<UDate>(unixSeconds) * 1000.0;
    icu::UnicodeString text;
    date->format(when, text);
    if (!isLocalMidnight(unixSeconds)) {
        text += u' ';
        time->format(when, text);
    }
    return toUtf8(text);
}

}  // namespace bf::platform
