// Numbers and times in the user's locale. The tests fix the locale and the time zone.

#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace bf::platform
