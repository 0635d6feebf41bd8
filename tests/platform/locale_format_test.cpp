// Numbers and times in the user's locale. The tests fix the locale and the time zone.

#include "platform/locale_format.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "platform/user_locale.h"

namespace bf::platform {
namespace {

class LocaleFormat : public ::testing::Test {
protected:
    void SetUp() override { use("en_US.UTF-8", "UTC"); }
    void TearDown() override { use("", "UTC"); }
    static void use(const char* locale, const char* zone) {
        setenv("LC_ALL", locale, 1);
        setenv("TZ", zone, 1);
        tzset();
    }
};

TEST_F(LocaleFormat, NumbersAreGroupedAndRoundedHalfAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},     {123456, "123,456"}, {1234.5, "1,235"},      {2.5, "3"},
        {-2.5, "-3"}, {0.4999, "0"},       {1e9, "1,000,000,000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatGroupedNumber(value), text) << value;
    use("de_DE.UTF-8", "UTC");
    EXPECT_EQ(formatGroupedNumber(123456), "123.456");
}

TEST_F(LocaleFormat, LocaleComesFromTheEnvironment) {
    setenv("LC_ALL", "", 1);
    setenv("LC_TIME", "fr_FR.UTF-8@euro", 1);
    EXPECT_EQ(localeFromEnvironment("LC_TIME"), "fr_FR");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(localeFromEnvironment("LC_TIME"), "");
    unsetenv("LC_TIME");
}

// Each category is read the way the C library reads it, so the name order and the formats
// can follow different locales.
TEST_F(LocaleFormat, EachCategoryFindsItsOwnVariable) {
    struct Case {
        const char* all;
        const char* collate;
        const char* time;
        const char* lang;
        const char* category;
        const char* expected;
    };
    const Case cases[] = {
        {"", "sv_SE.UTF-8", "fr_FR", "de_DE", "LC_COLLATE", "sv_SE"},
        {"", "sv_SE.UTF-8", "fr_FR", "de_DE", "LC_TIME", "fr_FR"},
        {"", "sv_SE.UTF-8", "fr_FR", "de_DE", "LC_NUMERIC", "de_DE"},
        {"nl_NL", "sv_SE", "fr_FR", "de_DE", "LC_COLLATE", "nl_NL"},
        {"", "", "", "pt_BR.ISO-8859-1", "LC_COLLATE", "pt_BR"},
        {"", "POSIX", "", "de_DE", "LC_COLLATE", ""},
        {"", "", "", "", "LC_TIME", ""},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.all, 1);
        setenv("LC_COLLATE", c.collate, 1);
        setenv("LC_TIME", c.time, 1);
        setenv("LANG", c.lang, 1);
        unsetenv("LC_NUMERIC");
        EXPECT_EQ(localeFromEnvironment(c.category), c.expected) << c.category << " " << c.lang;
    }
    for (const char* variable : {"LC_COLLATE", "LC_TIME", "LANG"}) unsetenv(variable);
}

TEST_F(LocaleFormat, ShortDateAndMediumTimeInLocalTime) {
    // 2024-03-05 14:07:09 UTC
    const std::int64_t t = 1709647629;
    const std::string text = formatLocalDateTime(t);
    EXPECT_EQ(text.substr(0, text.find(' ')), "3/5/24");
    EXPECT_NE(text.find("2:07:09"), std::string::npos) << text;
    EXPECT_EQ(text.find("UTC"), std::string::npos) << "no zone: " << text;
    // Midnight shows the date alone; the zone decides what is midnight.
    EXPECT_EQ(formatLocalDateTime(1709596800), "3/5/24");
    use("en_US.UTF-8", "Europe/Berlin");
    EXPECT_EQ(formatLocalDateTime(1709593200), "3/5/24");
    EXPECT_NE(formatLocalDateTime(1709596800), "3/5/24");
}

// What formatLocalDateTime gives, made the plain way with formatters of its own for each time.
std::string formattedAfresh(std::int64_t seconds, const char* locale) {
    const icu::Locale where(locale);
    std::unique_ptr<icu::DateFormat> date(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, where));
    std::unique_ptr<icu::DateFormat> time(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, where));
    icu::TimeZone* zone = icu::TimeZone::detectHostTimeZone();
    date->adoptTimeZone(zone->clone());
    time->adoptTimeZone(zone);
    const UDate when = static_cast<UDate>(seconds) * 1000.0;
    icu::UnicodeString text;
    date->format(when, text);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
        text += u' ';
        time->format(when, text);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The date of each local day and the time of each second of the day are formatted once and
// reused: the texts must be those of formatting every time afresh, in zones with half-hour and
// quarter-hour offsets, changes of offset, a day skipped (Apia, December 2011), historic
// offsets in seconds, and far from 1970 (the times a volume's zero and damaged records give);
// so must the midnights, which show the date alone.
TEST_F(LocaleFormat, TimesAreThoseOfFormattingEachAfresh) {
    const char* const locales[] = {"en_US.UTF-8", "de_DE.UTF-8", "ar_EG.UTF-8", "ja_JP.UTF-8"};
    const char* const zones[] = {"UTC",
                                 "Europe/Berlin",
                                 "America/St_Johns",
                                 "Asia/Kathmandu",
                                 "Australia/Lord_Howe",
                                 "Pacific/Apia",
                                 "Europe/Amsterdam",
                                 "America/Los_Angeles"};
    std::vector<std::int64_t> times = {
        -11644473600,  // FILETIME 0: 1601-01-01
        -1,           0,          1,          1325239199, 1325239200, 1325325600,  // Apia's skip
        -1041379200,                           // 1937 in Amsterdam: an offset of +0:19:32
        1711846799,   1711846800, 1711850400,  // a change of offset in Europe, 2024-03-31
        1730595600,   1730599200,              // and in America, 2024-11-03
        253402300799,                          // 9999-12-31 23:59:59
    };
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> anyTime(-11644473600, 4102444800);
    for (int i = 0; i < 300; ++i) times.push_back(anyTime(random));
    // Times of one day, and days at one time of day, so that texts are reused.
    for (int i = 0; i < 100; ++i) times.push_back(1709596800 + 997 * i);
    for (int i = 0; i < 100; ++i) times.push_back(1709647629 + 86400 * (i - 50));
    for (const char* zone : zones) {
        for (const char* locale : locales) {
            use(locale, zone);
            // The zone's own midnights on the days around its changes of offset, and the
            // seconds beside them: at midnight the date stands alone.
            std::vector<std::int64_t> midnights;
            for (const std::int64_t around :
                 {std::int64_t{1325239200}, std::int64_t{-1041379200}, std::int64_t{1711846800},
                  std::int64_t{1730595600}, std::int64_t{1712412000}}) {
                for (int day = -3; day <= 3; ++day) {
                    const std::time_t t = static_cast<std::time_t>(around + 86400 * day);
                    std::tm local{};
                    localtime_r(&t, &local);
                    local.tm_hour = local.tm_min = local.tm_sec = 0;
                    local.tm_isdst = -1;
                    const std::int64_t midnight = std::mktime(&local);
                    for (const int beside : {-1, 0, 1}) midnights.push_back(midnight + beside);
                }
            }
            for (const std::vector<std::int64_t>* list : {&times, &midnights}) {
                for (const std::int64_t t : *list) {
                    ASSERT_EQ(formatLocalDateTime(t), formattedAfresh(t, locale))
                        << t << " in " << zone << ", " << locale;
                }
            }
        }
    }
}

// Whole numbers are formatted once and reused: every text must be that of a formatter made afresh
// for the value itself, at the halves, next to them, around the numbers kept and beyond them,
// in locales that group by twos or write other digits.
TEST_F(LocaleFormat, NumbersAreThoseOfFormattingEachAfresh) {
    std::vector<double> values = {
        0,        0.5,  1.5,  2.5,  65535, 65535.4, 65535.5, 65536, 65536.5,         1e6,
        123456.5, 2e15, -0.0, -0.5, -1.5,  -65536,  1023.75, 0.25,  1048575.0 / 1024};
    for (const double half : {0.5, 1.5, 1234.5, 65534.5, 65535.5}) {
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1e9));
    }
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::int64_t> anySize(0, std::int64_t{1} << 40);
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t size = anySize(random) >> (i % 30);
        values.push_back(static_cast<double>(size));
        values.push_back(static_cast<double>(size) / 1024.0);
    }
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8", "hi_IN.UTF-8", "ar_EG.UTF-8"}) {
        use(locale, "UTC");
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> afresh(icu::NumberFormat::createInstance(
            icu::Locale(localeFromEnvironment("LC_NUMERIC").c_str()), status));
        ASSERT_TRUE(U_SUCCESS(status));
        afresh->setGroupingUsed(true);
        afresh->setMaximumFractionDigits(0);
        afresh->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
        for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the texts kept
            for (const double value : values) {
                icu::UnicodeString text;
                afresh->format(value, text);
                std::string expected;
                text.toUTF8String(expected);
                ASSERT_EQ(formatGroupedNumber(value), expected) << value << " in " << locale;
            }
        }
    }
}

}  // namespace
}  // namespace bf::platform
