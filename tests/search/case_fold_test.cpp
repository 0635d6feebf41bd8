// The program's case folding: ICU's simple mappings, one character to one character, and the
// UTF-16 folding that the search applies to every name of an index.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {
namespace {

TEST(CaseFold, SimpleMappings) {
    struct Case {
        char32_t c, upper, lower;
    };
    const std::vector<Case> cases = {
        {U'a', U'A', U'a'},
        {U'Z', U'Z', U'z'},
        {U'5', U'5', U'5'},
        {U'_', U'_', U'_'},
        {U'\u00E4', U'\u00C4', U'\u00E4'},              // ä
        {U'\u00C4', U'\u00C4', U'\u00E4'},              // Ä
        {U'\u00DF', U'\u00DF', U'\u00DF'},              // ß has no one-character upper case
        {U'\u0131', U'I', U'\u0131'},                   // dotless ı
        {U'\u0130', U'\u0130', U'i'},                   // dotted İ
        {U'\u017F', U'S', U'\u017F'},                   // long ſ
        {U'\u212A', U'\u212A', U'k'},                   // Kelvin sign
        {U'\u01C5', U'\u01C4', U'\u01C6'},              // title-case Dž
        {U'\u0250', U'\u2C6F', U'\u0250'},              // ɐ: two UTF-8 bytes fold to three
        {U'\U00010428', U'\U00010400', U'\U00010428'},  // Deseret, beyond the BMP
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldUpper(c.c), c.upper) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(foldLower(c.c), c.lower) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(CaseFold, FoldsUtf8TextCharacterByCharacter) {
    struct Case {
        std::string in, upper, lower;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"Readme.TXT", "README.TXT", "readme.txt"},
        {"\u00E4rger", "\u00C4RGER", "\u00E4rger"},     // ärger
        {"\u0131x", "IX", "\u0131x"},                   // ıx: 3 bytes to 2
        {"\u0250", "\u2C6F", "\u0250"},                 // ɐ: 2 bytes to 3
        {"stra\u00DFe", "STRA\u00DFE", "stra\u00DFe"},  // straße
        {"a\xFFz", "A\uFFFDZ", "a\uFFFDz"},             // invalid byte
        {"\xE2\x82", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},   // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldUtf8(c.in), c.upper) << c.in;
        EXPECT_EQ(lowerUtf8(c.in), c.lower) << c.in;
    }
}

TEST(CaseFold, AppendsFoldedUtf16Names) {
    std::string out = "C:";
    appendFoldedUtf8(out, u"Caf\u00e9");
    appendFoldedUtf8(out, u"");
    appendFoldedUtf8(out, u"|\U00010428");
    appendFoldedUtf8(out, std::u16string{u'a', char16_t(0xD83D), u'b', char16_t(0xDE00)});
    EXPECT_EQ(out, "C:CAF\u00C9|\U00010400A?B?");
}

// Every character of the Basic Multilingual Plane and a sweep beyond it: the UTF-16 folding
// agrees with the UTF-8 one, and folding keeps every character one character.
TEST(CaseFold, Utf16AndUtf8FoldingAgreeOnEveryCharacter) {
    std::u16string name;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        name.push_back(static_cast<char16_t>(c));
    }
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 7) {
        name.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        name.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    const std::string text = platform::toUtf8(name);
    std::string folded;
    appendFoldedUtf8(folded, name);
    EXPECT_EQ(folded, foldUtf8(text));
    EXPECT_EQ(platform::countUtf8Chars(lowerUtf8(text)), platform::countUtf8Chars(text));
    // Decoding the folded text gives back exactly the folded characters, one per character.
    const std::u32string original = platform::utf8ToCodePoints(text);
    const std::u32string decoded = platform::utf8ToCodePoints(folded);
    ASSERT_EQ(decoded.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        ASSERT_EQ(decoded[i], foldUpper(original[i]))
            << std::hex << static_cast<unsigned>(original[i]);
    }
}

}  // namespace
}  // namespace bf
