#include "platform/locale_format.h"

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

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

std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The C library's offset from UTC over one hour, for the midnight test of the times in it:
// localtime_r takes a lock of the C library for every call, on which threads formatting side
// by side would queue. `steady` holds when the offset is the same at the hour's first and last
// second and the local time is the moment plus the offset at both (no leap seconds counted):
// the zone does not change within the hour, and the local time of any moment of it is the
// moment plus `offset`.
struct HourOffset {
    std::int64_t hour = std::numeric_limits<std::int64_t>::min();
    std::int64_t offset = 0;
    bool steady = false;
};

constexpr std::size_t kHoursKept = 1024;

HourOffset hourOffsetOf(std::int64_t hour) {
    HourOffset h;
    h.hour = hour;
    const auto localAt = [](std::int64_t seconds, std::int64_t& offset) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (!localtime_r(&t, &local)) return false;
        offset = local.tm_gmtoff;
        const std::int64_t ofDay = seconds + offset - floorDivide(seconds + offset, 86400) * 86400;
        return ofDay == std::int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec;
    };
    std::int64_t first = 0;
    std::int64_t last = 0;
    h.steady = localAt(hour * 3600, first) && localAt(hour * 3600 + 3599, last) && first == last;
    h.offset = first;
    return h;
}

// isLocalMidnight through the hours kept in `hours` (kHoursKept of them, by hour number).
bool isLocalMidnight(std::int64_t unixSeconds, std::vector<HourOffset>& hours) {
    if (hours.empty() || std::abs(unixSeconds) >= (std::int64_t{1} << 40))
        return isLocalMidnight(unixSeconds);
    const std::int64_t hour = floorDivide(unixSeconds, 3600);
    HourOffset& kept = hours[static_cast<std::size_t>(
        hour - floorDivide(hour, kHoursKept) * static_cast<std::int64_t>(kHoursKept))];
    if (kept.hour != hour) kept = hourOffsetOf(hour);
    if (!kept.steady) return isLocalMidnight(unixSeconds);
    const std::int64_t local = unixSeconds + kept.offset;
    return local - floorDivide(local, 86400) * 86400 == 0;
}

// The formatters of one thread, made again only when the locale or the zone in the
// environment changes: creating them costs far more than formatting with them, and the grid
// and the export format millions of cells. ICU's formatters are not safe to share between
// threads, so each thread keeps its own.
//
// A list of a million files shows three million times, and formatting each costs
// microseconds. Its date part depends on the local day alone and its time part on the local
// time of day alone, both taken in the formatter's own zone: each is formatted once per
// thread and reused, as long as the patterns hold nothing else (a zone name, say).
//
// Sizes are shown in whole bytes or kilobytes, and most files are smaller than 64 MiB: the text
// of each whole number below kWholeNumbersKept is formatted once per thread too.
constexpr std::size_t kWholeNumbersKept = 65536;

struct ThreadFormats {
    std::string numberLocale;
    std::unique_ptr<icu::NumberFormat> number;
    std::vector<std::string> wholeNumbers;  // whole number -> its text, empty: not yet made
    std::string timeKey;
    std::unique_ptr<icu::DateFormat> date;
    std::unique_ptr<icu::DateFormat> time;
    bool reuse = false;                                  // the patterns allow the texts below
    std::unordered_map<std::int64_t, std::string> days;  // local day number -> date text
    std::vector<std::string> timesOfDay;                 // local second of the day -> time text
    std::vector<HourOffset> hours;  // the C library's zone, by hour (kHoursKept of them)
    // While held (FormatEnvironmentHeld), the formatters made or checked once are kept without
    // looking at the environment again.
    int held = 0;
    bool numberChecked = false;
    bool timeChecked = false;
};

// Whether the pattern of `format` holds, outside quotes, only letters from `allowed`.
bool patternLettersWithin(const icu::DateFormat& format, std::u16string_view allowed) {
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(&format);
    if (simple == nullptr) return false;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') quoted = !quoted;
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!quoted && letter && allowed.find(c) == std::u16string_view::npos) return false;
    }
    return true;
}

// Fields of the calendar day (era, years, quarter, month, week, day, weekday), and of the time
// of day (hours, minutes, whole seconds, day periods): no zone, no milliseconds.
constexpr std::u16string_view kDayFields = u"GyYuUrQqMLlwWdDFgEec";
constexpr std::u16string_view kTimeOfDayFields = u"hHkKmsaBb";

ThreadFormats& threadFormats() {
    thread_local ThreadFormats formats;
    return formats;
}

icu::NumberFormat* numberFormat() {
    ThreadFormats& f = threadFormats();
    if (f.held > 0 && f.numberChecked && f.number) return f.number.get();
    std::string key = localeFromEnvironment("LC_NUMERIC");
    f.numberChecked = true;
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
    f.wholeNumbers.assign(kWholeNumbersKept, std::string());
    return f.number.get();
}

// The short date and the medium time formats of the locale, in the zone of TZ.
bool dateTimeFormats(icu::DateFormat*& date, icu::DateFormat*& time) {
    ThreadFormats& f = threadFormats();
    if (f.held > 0 && f.timeChecked && f.date && f.time) {
        date = f.date.get();
        time = f.time.get();
        return true;
    }
    f.timeChecked = true;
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
        f.reuse = patternLettersWithin(*f.date, kDayFields) &&
                  patternLettersWithin(*f.time, kTimeOfDayFields);
        f.days.clear();
        f.timesOfDay.assign(f.reuse ? 86400 : 0, std::string());
        // A new zone: the C library takes it up when the zone is made above.
        f.hours.assign(kHoursKept, HourOffset{});
    }
    date = f.date.get();
    time = f.time.get();
    return true;
}

}  // namespace

void appendGroupedNumber(std::string& out, double value) {
    icu::NumberFormat* format = numberFormat();
    if (!format) {
        out.append(std::to_string(static_cast<long long>(value)));
        return;
    }
    // Without fraction digits and rounded half away from zero, the text is that of the nearest
    // whole number, the half going up. value - floor(value) is exact, and no double other than
    // n + 0.5 itself reads as n + 0.5 in the shortest decimal the formatter rounds from, so the
    // whole number found here is the one the formatter rounds to. (-0 is left to the
    // formatter.)
    if (value >= 0 && !std::signbit(value) && value < static_cast<double>(kWholeNumbersKept)) {
        const double below = std::floor(value);
        const auto whole = static_cast<std::size_t>(value - below >= 0.5 ? below + 1 : below);
        if (whole < kWholeNumbersKept) {
            std::string& text = threadFormats().wholeNumbers[whole];
            if (text.empty()) {
                icu::UnicodeString formatted;
                format->format(static_cast<double>(whole), formatted);
                text = toUtf8(formatted);
            }
            out.append(text);
            return;
        }
    }
    icu::UnicodeString text;
    format->format(value, text);
    text.toUTF8String(out);
}

std::string formatGroupedNumber(double value) {
    std::string text;
    appendGroupedNumber(text, value);
    return text;
}

void appendLocalDateTime(std::string& out, std::int64_t unixSeconds) {
    // Date and time are formatted each on its own and joined by one space: the locale's
    // combined pattern would put its own separator between them.
    icu::DateFormat* date = nullptr;
    icu::DateFormat* time = nullptr;
    if (!dateTimeFormats(date, time)) {
        out.append(std::to_string(unixSeconds));
        return;
    }
    const UDate when = static_cast<UDate>(unixSeconds) * 1000.0;
    ThreadFormats& f = threadFormats();
    const bool midnight = isLocalMidnight(unixSeconds, f.hours);
    // The zone's offset at this moment gives the local day and second exactly as the
    // formatters take them, when it is whole seconds (a historic offset may hold a fraction).
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (f.reuse && std::abs(unixSeconds) < (std::int64_t{1} << 40))
        date->getTimeZone().getOffset(when, false, raw, dst, status);
    if (!f.reuse || U_FAILURE(status) || std::abs(unixSeconds) >= (std::int64_t{1} << 40) ||
        (raw + dst) % 1000 != 0) {
        icu::UnicodeString text;
        date->format(when, text);
        if (!midnight) {
            text += u' ';
            time->format(when, text);
        }
        text.toUTF8String(out);
        return;
    }
    const std::int64_t local = unixSeconds + (raw + dst) / 1000;
    const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const auto second = static_cast<std::size_t>(local - day * 86400);
    if (f.days.size() >= 100000) f.days.clear();  // far-flung times: the memory stays bounded
    auto [entry, added] = f.days.try_emplace(day);
    if (added) {
        icu::UnicodeString text;
        date->format(when, text);
        entry->second = toUtf8(text);
    }
    out.append(entry->second);
    if (midnight) return;
    std::string& timeText = f.timesOfDay[second];
    if (timeText.empty()) {
        icu::UnicodeString text;
        time->format(when, text);
        timeText = toUtf8(text);
    }
    out.push_back(' ');
    out.append(timeText);
}

std::string formatLocalDateTime(std::int64_t unixSeconds) {
    std::string text;
    appendLocalDateTime(text, unixSeconds);
    return text;
}

FormatEnvironmentHeld::FormatEnvironmentHeld() {
    ThreadFormats& f = threadFormats();
    if (f.held++ == 0) {
        f.numberChecked = false;
        f.timeChecked = false;
    }
}

FormatEnvironmentHeld::~FormatEnvironmentHeld() {
    --threadFormats().held;
}

}  // namespace bf::platform
