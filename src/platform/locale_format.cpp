#include "platform/locale_format.h"

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

#include "platform/user_locale.h"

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

// The formatters of one thread, made again only when the locale or the zone in the
// environment changes: creating them costs far more than formatting with them, and the grid
// and the export format millions of cells. ICU's formatters are not safe to share between
// threads, so each thread keeps its own.
struct ThreadFormats {
    std::string numberLocale;
    std::unique_ptr<icu::NumberFormat> number;
    std::string timeKey;
    std::unique_ptr<icu::DateFormat> date;
    std::unique_ptr<icu::DateFormat> time;
};

ThreadFormats& threadFormats() {
    thread_local ThreadFormats formats;
    return formats;
}

icu::NumberFormat* numberFormat() {
    ThreadFormats& f = threadFormats();
    std::string key = localeFromEnvironment("LC_NUMERIC");
    if (f.number && key == f.numberLocale) return f.number.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(
        key.empty() ? icu::Locale::getRoot() : icu::Locale(key.c_str()), status));
    if (U_FAILURE(status) || !format) return nullptr;
    format->setGroupingUsed(true);
    format->setMaximumFractionDigits(0);
    format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);  // half away from zero
    f.number = std::move(format);
    f.numberLocale = std::move(key);
    return f.number.get();
}

// The short date and the medium time formats of the locale, in the zone of TZ.
bool dateTimeFormats(icu::DateFormat*& date, icu::DateFormat*& time) {
    ThreadFormats& f = threadFormats();
    const char* zoneName = std::getenv("TZ");
    std::string key = localeFromEnvironment("LC_TIME") + '\n' + (zoneName ? zoneName : "");
    if (!f.date || !f.time || key != f.timeKey) {
        const icu::Locale locale = localeFor("LC_TIME");
        f.date.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
        f.time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
        if (!f.date || !f.time) {
            f.date.reset();
            f.time.reset();
            return false;
        }
        icu::TimeZone* zone = icu::TimeZone::detectHostTimeZone();
        f.date->adoptTimeZone(zone->clone());
        f.time->adoptTimeZone(zone);
        f.timeKey = std::move(key);
    }
    date = f.date.get();
    time = f.time.get();
    return true;
}

}  // namespace

std::string formatGroupedNumber(double value) {
    icu::NumberFormat* format = numberFormat();
    if (!format) return std::to_string(static_cast<long long>(value));
    icu::UnicodeString text;
    format->format(value, text);
    return toUtf8(text);
}

std::string formatLocalDateTime(std::int64_t unixSeconds) {
    // Date and time are formatted each on its own and joined by one space: the locale's
    // combined pattern would put its own separator between them.
    icu::DateFormat* date = nullptr;
    icu::DateFormat* time = nullptr;
    if (!dateTimeFormats(date, time)) return std::to_string(unixSeconds);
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
