#include <gtest/gtest.h>

#include "platform/text.h"

namespace bf::platform {
namespace {

TEST(Text, Utf16ToUtf8AndBack) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"", ""},
        {u"plain.txt", "plain.txt"},
        {u"Caf\u00e9 \u041e\u0442\u0447\u0451\u0442", "Caf\xC3\xA9 \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},
        {u"\u5199\u771f.jpg", "\xE5\x86\x99\xE7\x9C\x9F.jpg"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(toUtf8(utf16), utf8);
        EXPECT_EQ(toUtf16(utf8), utf16);
    }
}

TEST(Text, UnpairedSurrogatesBecomeQuestionMarks) {
    EXPECT_EQ(toUtf8(std::u16string{u'a', char16_t(0xD83D), u'b'}), "a?b");
    EXPECT_EQ(toUtf8(std::u16string{char16_t(0xDE00), u'x'}), "?x");
    EXPECT_EQ(toUtf8(std::u16string{u'x', char16_t(0xD83D)}), "x?");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(toUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(toUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");   // overlong "/"
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate
    EXPECT_EQ(toUtf16("\xE2\x82"), u"\uFFFD\uFFFD");   // cut short
}

}  // namespace
}  // namespace bf::platform
