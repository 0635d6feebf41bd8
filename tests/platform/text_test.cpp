// The UTF codec: every conversion between the UTF-16 of names and UTF-8 goes through it, so
// one table holds its rules: unpaired surrogates become "?", a byte that starts no complete,
// shortest-form character is one U+FFFD of its own.

#include <gtest/gtest.h>

#include "platform/text.h"

namespace bf::platform {
namespace {

TEST(Text, Utf16ToUtf8) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
        bool roundTrip;  // toUtf16 gives utf16 back
    };
    const Case cases[] = {
        {u"", "", true},
        {u"plain.txt", "plain.txt", true},
        {u"Caf\u00e9 \u041e\u0442\u0447\u0451\u0442",
         "Caf\xC3\xA9 \xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82", true},
        {u"\u5199\u771f.jpg", "\xE5\x86\x99\xE7\x9C\x9F.jpg", true},
        {u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {u"\uFFFD", "\xEF\xBF\xBD", true},  // written in a name, an ordinary character
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", true},
        {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a?b", false},
        {std::u16string{char16_t(0xDE00), u'x'}, "?x", false},
        {std::u16string{u'x', char16_t(0xD83D)}, "x?", false},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "??", false},  // the wrong order
        // ASCII is taken eight units at a time: what is not ASCII before, inside and after a
        // run of eight, and a pair split across the border of two runs.
        {u"C:\\Program Files\\Common Files\\", "C:\\Program Files\\Common Files\\", true},
        {u"abcdefg\u00e9hijklmnop", "abcdefg\xC3\xA9hijklmnop", true},
        {u"abcdefgh\u00e9", "abcdefgh\xC3\xA9", true},
        {u"abcdefghijklmno\U0001F600xyz", "abcdefghijklmno\xF0\x9F\x98\x80xyz", true},
        {u"\u0100bcdefghijklmnop",
         "\xC4\x80"
         "bcdefghijklmnop",
         true},
        {std::u16string(u"abcdefghijklmnop") + char16_t(0xD83D) + u"tail", "abcdefghijklmnop?tail",
         false},
        {u"abcdefghijklmnopqrstuvwxyz012345\u007f", "abcdefghijklmnopqrstuvwxyz012345\x7F", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.utf8;
        std::string appended = "<";
        appendUtf8(appended, c.utf16);
        EXPECT_EQ(appended, "<" + c.utf8);
        if (c.roundTrip) {
            EXPECT_EQ(toUtf16(c.utf8), c.utf16) << c.utf8;
        }
        // The 8-bit form read back: only unpaired surrogates change, each to "?".
        std::u16string scratch;
        EXPECT_EQ(withUnpairedReplaced(c.utf16, scratch), toUtf16(c.utf8)) << c.utf8;
    }
    // Text without an unpaired surrogate is handed back as it is, not copied.
    const std::u16string plain = u"a?b\U0001F600";
    std::u16string scratch;
    EXPECT_EQ(withUnpairedReplaced(plain, scratch).data(), plain.data());
}

TEST(Text, Utf8ToUtf16AndCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const char16_t r = 0xFFFD;
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", {r, r}},                                        // overlong "/"
        {"\xED\xA0\x80", {r, r, r}},                                 // a surrogate
        {"\xE2\x82", {r, r}},                                        // cut short
        {"\xE2\x82q", {r, r, u'q'}},                                 // one character per stray byte
        {"\xF4\x90\x80\x80", {r, r, r, r}},                          // past U+10FFFF
        {"\xF0\x82\x82\xAC", {r, r, r, r}},                          // overlong four-byte form
        {"\x80\xBFz", {r, r, u'z'}},                                 // continuation bytes alone
        {"\xEF\xBF\xBD", {r}},                                       // U+FFFD itself
        {"\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}},  // the last character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
        const std::u32string decoded = utf8ToCodePoints(c.utf8);
        EXPECT_EQ(countUtf8Chars(c.utf8), decoded.size());
        EXPECT_EQ(toUtf16(codePointsToUtf8(decoded)), c.utf16);
        // Skipping characters one by one lands where decoding them does.
        std::size_t pos = 0;
        for (std::size_t n = 0; n < decoded.size(); ++n) {
            EXPECT_EQ(skipUtf8Chars(c.utf8, n), pos);
            EXPECT_EQ(decodeUtf8(c.utf8, pos), decoded[n]);
        }
        EXPECT_EQ(pos, c.utf8.size());
        EXPECT_EQ(skipUtf8Chars(c.utf8, decoded.size() + 1), c.utf8.size());
    }
}

TEST(Text, MappedCharactersAndEncodedLengths) {
    // The map sees each character once, an unpaired surrogate as "?".
    std::u32string seen;
    std::string out = "x";
    appendMappedUtf8(out, std::u16string{u'a', char16_t(0xD800), u'\u00E9'} + u"\U0001F600",
                     [&](char32_t c) {
                         seen.push_back(c);
                         return c == U'a' ? U'\u0100' : c == U'?' ? U'!' : c;
                     });
    EXPECT_EQ(seen, (std::u32string{U'a', U'?', U'\u00E9', U'\U0001F600'}));
    EXPECT_EQ(out, "x\xC4\x80!\xC3\xA9\xF0\x9F\x98\x80");
    const std::pair<char32_t, std::size_t> lengths[] = {{0x41, 1},    {0x7F, 1},    {0x80, 2},
                                                        {0x7FF, 2},   {0x800, 3},   {0xFFFF, 3},
                                                        {0x10000, 4}, {0x10FFFF, 4}};
    for (const auto& [cp, length] : lengths) {
        char bytes[4];
        EXPECT_EQ(encodeUtf8(bytes, cp), length) << static_cast<std::uint32_t>(cp);
        std::size_t pos = 0;
        EXPECT_EQ(decodeUtf8(std::string_view(bytes, length), pos), cp);
        EXPECT_EQ(pos, length);
    }
}

}  // namespace
}  // namespace bf::platform
