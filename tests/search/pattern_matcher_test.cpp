// The pattern syntax: preparation, sets, and the single-backtrack matcher. Every match case
// runs three ways: preparing inside MatchPattern, preparing first and matching with Prepare
// clear (as the search does), and through PreparedPattern.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "search/pattern_matcher.h"
#include "platform/text.h"
#include "search/case_fold.h"
#include "random_text.h"

namespace bf {
namespace {

struct PatternCase {
    const char* name;
    const char* pattern;
    bool expected;
};

void expectTable(const std::vector<PatternCase>& cases) {
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\", pattern \"" + c.pattern + "\"");
        EXPECT_EQ(MatchPattern(c.name, c.pattern, true), c.expected);
        EXPECT_EQ(MatchPattern(c.name, PreparePattern(c.pattern), false), c.expected);
        EXPECT_EQ(PreparedPattern(c.pattern).matches(c.name), c.expected);
    }
}

TEST(PatternMatcher, ExpandRanges) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a-c", "abc"},      {"0-9", "0123456789"},
        {"^a-c", "^abc"},    {"a-cx-z", "abcxyz"},
        {"a-c-e", "abccde"}, {"a-", "a-"},
        {"-a", "-a"},        {"c-a", ""},
        {"abc", "abc"},      {"", ""},
        {"-", "-"},          {"--", "--"},
        {"---", "-"},  // the middle "-" is a range from "-" to "-"
        {"a--", ""},   // a range from "a" down to "-"
        {"x-xy", "xy"},      {"\u03B1-\u03B3", "\u03B1\u03B2\u03B3"},  // α-γ
    };
    for (const auto& [set, expanded] : cases) EXPECT_EQ(ExpandRanges(set), expanded) << set;
    // A range across the surrogates writes out the characters on both sides and nothing in
    // between: U+D7FF to U+E000 gives two characters.
    EXPECT_EQ(ExpandRanges("\uD7FF-\uE000"), "\uD7FF\uE000");
    // A range runs by code point, here from ASCII "y" (U+0079) into Latin-1 up to "ä" (U+00E4).
    const std::u32string wide = platform::utf8ToCodePoints(ExpandRanges("y-\u00E4"));
    ASSERT_EQ(wide.size(), 0xE4u - 0x79u + 1);
    for (std::size_t i = 0; i < wide.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(wide[i]), 0x79 + i);
}

TEST(PatternMatcher, PreparePattern) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FILE.TXT", "file.txt"},
        {"[A-C]x", "[abc]x"},
        {"[^A-C]x", "[^abc]x"},
        {"[a-c][x-z]", "[abc][xyz]"},
        {"[a-c", "[a-c"},  // no "]": nothing is expanded
        {"a-c]", "a-c]"},  // no "[": nothing is expanded
        {"a]b[c-d", "a]b[c-d"},
        {"[c-a]", "[]"},
        {"[[a-c]", "[[abc]"},
        {"[a-c]-[x-z", "[abc]-[x-z"},
        {"[!-#]x", "[!\"#]x"},
        {"\u00C4[\u00C4-\u00C6]", "\u00E4[\u00E4\u00E5\u00E6]"},  // Ä[Ä-Æ]
        {"", ""},
    };
    for (const auto& [pattern, prepared] : cases) {
        EXPECT_EQ(PreparePattern(pattern), prepared) << pattern;
    }
}

TEST(PatternMatcher, ExtractSet) {
    struct Case {
        const char* pattern;
        std::size_t position;
        const char* set;
    };
    const std::vector<Case> cases = {
        {"a[bc]d", 1, "bc"},
        {"[ab", 0, "ab"},
        {"x[]", 1, ""},
        {"[a]b]", 0, "a"},
        {"[a][b]", 3, "b"},
        {"[^a-c]", 0, "^a-c"},
        {"[", 0, ""},
        {"\u00E4[xy]", 1, "xy"},  // a character position: "[" is the second character
        {"[\u00E4\u20AC]", 0, "\u00E4\u20AC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractSet(c.pattern, c.position), c.set) << c.pattern << " @" << c.position;
    }
}

TEST(PatternMatcher, MatchSet) {
    struct Case {
        char32_t character;
        const char* set;
        bool expected;
    };
    const std::vector<Case> cases = {
        {U'b', "abc", true},
        {U'B', "abc", true},
        {U'b', "ABC", true},
        {U'd', "abc", false},
        {U'd', "^abc", true},
        {U'b', "^abc", false},
        {U'^', "^^", false},  // the first "^" inverts, the second is a member
        {U'^', "a^", true},   // ... and only in front
        {U'-', "a-", true},   // no ranges here: the set is already written out
        {U'b', "a-c", false},
        {U'\u00C4', "\u00E4", true},  // Ä in {ä}
        {U'\u00E4', "\u00C4", true},  // ä in {Ä}
        {U'\u0131', "i", true},       // ı and i share the upper case I
        {U'\u00E4', "^\u00C4", false},
        // The empty set contains nothing; its inverse contains any character.
        {U'x', "", false},
        {U'x', "^", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchSet(c.character, c.set), c.expected)
            << static_cast<unsigned>(c.character) << " in \"" << c.set << "\"";
    }
}

TEST(PatternMatcher, EdgeCases) {
    expectTable({
        {"anything.txt", "*", true},
        {"", "*", true},
        {"a", "?", true},
        {"ab", "?", false},
        {"", "?", false},
        {"a", "", false},
        {"FILE.TXT", "file.txt", true},
        {"file.txt", "FILE.TXT", true},
        {"a.c", "a.c", true},
        {"abc", "a.c", false},
        {"a.txt", "*.txt", true},
        {"a.b.txt", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"a.txt.txt", "*.txt", false},
        {"abc", "ab*", true},
        {"ab", "ab*", false},
        {"xay", "*a*", true},
        {"xa", "*a*", false},
        {"x", "x*", false},
        {"x", "*x", true},
        {"abc", "a*c", true},
        {"abcbc", "a*c", false},
        {"ab", "*b", true},
        {"xbab", "*b", false},
        {"aab", "*ab", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"ab", "?*", true},
        {"a", "?*", false},
        {"ax", "*?x", true},
        {"x", "*?x", false},
        {"bx", "[a-c]x", true},
        {"dx", "[^a-c]x", true},
        {"bx", "[^a-c]x", false},
        {"Q1", "[A-Z]*", true},
        {"a5", "*[0-9]", true},
        {"a5b", "*[0-9]", false},
        {"a.b", "*.*", true},
        {"readme", "*.*", false},
        {"a", "**", true},
        {"abc", "**", true},
        {"", "**", false},
        {"a", "[ab", true},
        {"abc", "a[bc", false},
        {"ab", "a[bc", true},
        // Characters that mean something elsewhere are literals here.
        {"a+b(1)$.txt", "a+b(1)$.txt", true},
        {"a|b", "a|b", true},
        {"ab", "a|b", false},
    });
}

TEST(PatternMatcher, EmptySetsMatchNoCharacter) {
    expectTable({
        {"ab", "a[]b", false},
        {"a]b", "a[]b", false},
        {"a", "[c-a]", false},
        {"b", "[c-a]", false},
        {"c", "[c-a]", false},
        {"axb", "a[c-a]b", false},
        {"axb", "a[^]b", true},
        {"a\u20ACb", "a[^]b", true},
        {"ab", "a[^]b", false},
    });
}

TEST(PatternMatcher, TheEmptyName) {
    expectTable({
        {"", "", true},
        {"", "[^a]", true},
        {"", "[a]", false},
        {"", "a", false},
        {"", "??", false},
        {"", "*a", false},
    });
}

TEST(PatternMatcher, NonAsciiCharacters) {
    expectTable({
        {"\u00C4RGER.txt", "\u00E4rger.*", true},  // Ä / ä
        {"\u00E4rger.txt", "\u00C4RGER.TXT", true},
        {"\u00E4x", "?x", true},      // "?" over two bytes
        {"\u20ACx", "?x", true},      // ... three
        {"\U0001F600x", "?x", true},  // ... four
        {"\U0001F600", "?", true},
        {"\U0001F600x", "??x", false},
        {"a\u20ACc", "a?c", true},
        {"\u00D6x", "[\u00E4-\u00F6]x", true},  // Ö in [ä-ö]
        {"\u00F6x", "[\u00C4-\u00D6]x", true},  // ö in [Ä-Ö], lower-cased first
        {"ax", "[\u00E4-\u00F6]x", false},
        {"\u00F7x", "[\u00E4-\u00F6]x", false},  // ÷ lies past ö
        {"x\u00E4", "*[^a-z]", true},
        {"x\u00E4", "*[\u00C4]", true},
        // Plain characters compare lower-cased, sets upper-cased: ı lower-cases to itself,
        // but upper-cases to I.
        {"\u0131", "i", false},
        {"\u0131", "[i]", true},
        {"\u0130", "i", true},  // İ lower-cases to i
        {"\u212A", "k", true},  // the Kelvin sign to k
        {"stra\u00DFe", "STRA\u00DFE", true},
        {"stra\u00DFe", "strasse", false},
        // An invalid byte is one character, U+FFFD.
        {"a\xFFz", "a?z", true},
        {"a\xFFz", "a\uFFFDz", true},
    });
}

// A range written out can hold "]": the set then ends at that "]" of the prepared pattern,
// and what the range wrote after it are plain characters. "[!-~]" becomes the set "!" to "\"
// followed by the literals "^_`a...z{|}~]".
TEST(PatternMatcher, AWrittenOutRangeCanCloseItsOwnSet) {
    const std::string prepared = PreparePattern("[!-~]");
    ASSERT_EQ(prepared.size(), 2u + ('~' - '!' + 1));
    EXPECT_EQ(ExtractSet(prepared, 0).size(), static_cast<std::size_t>('\\' - '!' + 1));
    expectTable({
        {"a", "[!-~]", false},
        {"!", "[!-~]", false},
        {"!^_`abcdefghijklmnopqrstuvwxyz{|}~]", "[!-~]", true},
        {"Q^_`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~]", "[!-~]", true},
    });
}

// The characters from `first` to `last` as a range writes them out, in UTF-8.
std::string writtenOut(char32_t first, char32_t last) {
    std::string text;
    for (char32_t c = first; c <= last; ++c) {
        if (c < 0xD800 || c > 0xDFFF) platform::appendCodePoint(text, c);
    }
    return text;
}

// Ranges up to all of Unicode, and a range that holds "]" and so writes out a million plain
// characters after it: the same answers as the rules that write every range out.
TEST(PatternMatcher, RangesAsWideAsUnicode) {
    const std::string everything = "[\x01-\U0010FFFF]*";
    const std::string latin = "[\x01-\u00BF]";
    // The plain characters that each writes after the "]" it holds; those of `everything`
    // include upper-case letters, which no lower-cased name character equals.
    const std::string afterEverything = writtenOut(U'^', 0x10FFFF) + "]";
    const std::string afterLatin = writtenOut(U'^', 0xBF) + "]";
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"a", everything, false},
        {"", everything, false},
        {"Q" + afterEverything, everything, false},
        {"Q" + afterLatin, latin, true},
        {"q" + afterLatin, latin, true},
        {"Q" + afterLatin.substr(0, afterLatin.size() - 1), latin, false},
        {"]" + afterLatin, latin, false},  // "]" (U+005D) ended the set
        // After the "]" a range wrote, the "[", "*" and "?" that a later range of the same set
        // writes mean what they mean anywhere: a set, any run, any character.
        {"\\^_`\\^]", "[\\-`[-^]", true},
        {"\\^_`[\\]^]", "[\\-`[-^]", false},
        {"\\^_`)XYZ+,-./0123456789:;<=>Q@]", "[\\-`)-@]", true},
        {"\\^_`)+,-./0123456789:;<=>@]", "[\\-`)-@]", false},
        // Wide sets that hold no "]": each range is folded as a whole.
        {"q", "[a-\U0010FFFF]", true},
        {"Q", "[a-\U0010FFFF]", true},
        {"5", "[a-\U0010FFFF]", false},
        {"[", "[a-\U0010FFFF]", false},
        {"\U0001F600", "[a-\U0010FFFF]", true},
        {"\u212A", "[a-\U0010FFFF]", true},  // the Kelvin sign lower-cases to k, then K
        {"a", "[^\u0100-\U0010FFFF]", true},
        {"\u00E4", "[^\u0100-\U0010FFFF]", true},
        {"\u0100", "[^\u0100-\U0010FFFF]", false},
        {"\u00FF", "[^\u0100-\U0010FFFF]", false},  // ÿ upper-cases to Ÿ, U+0178
        {"\uD7FFx", "[\uD000-\uF000]x", true},
        {"\uE000x", "[\uD000-\uF000]x", true},
        {"\uFFFDx", "[\uD000-\uF000]x", false},
        // A character of a range stands for its upper case, which may lie outside the range.
        {"s", "[\u017F-\u0180]", true},  // ſ upper-cases to S
        {"\u017F", "[r-t]", true},
        {"i", "[\u0130-\u0131]", true},       // ı upper-cases to I
        {"\u00B5", "[\u039B-\u039D]", true},  // µ upper-cases to Μ, U+039C
        {"\u01C5", "[\u01C4]", true},         // Dž lower-cases to dž, and that upper-cases to DŽ
        {"\u212A", "[\u2129-\u212B]", false},  // the Kelvin sign becomes K, not itself
    };
    for (const auto& [name, pattern, expected] : cases) {
        SCOPED_TRACE("name of " + std::to_string(platform::countUtf8Chars(name)) +
                     " characters, pattern \"" + pattern + "\"");
        EXPECT_EQ(MatchPattern(name, pattern, true), expected);
        EXPECT_EQ(PreparedPattern(pattern).matches(name), expected);
    }

    // The text the search scans for starts right after the "]" that the range wrote, and is
    // cut to whole characters.
    const std::string required = PreparedPattern(everything).requiredLowerText();
    const std::string prepared = PreparePattern(everything);
    EXPECT_GT(required.size(), PreparedPattern::kLongestRequiredText - 4);
    EXPECT_LE(required.size(), PreparedPattern::kLongestRequiredText);
    EXPECT_EQ(prepared.find(required), prepared.find(']') + 1);
    EXPECT_EQ(platform::utf8ToCodePoints(required).size(), platform::countUtf8Chars(required));
}

// Random patterns of ranges that write out "]", "[", "*" or "?", that cross the surrogates,
// and whose characters change under upper-casing, against the rules that write them out.
TEST(PatternMatcher, PreparedPatternAgreesOnRangesThatWriteOutWhatMeansSomething) {
    const std::vector<std::string> nameAlphabet = {
        "a",      "b",      "x",      "A",          "Q",      "k",      "K",      "i",
        "I",      "s",      "5",      ".",          "!",      "~",      "_",      "`",
        "\\",     "[",      "]",      "-",          "^",      "*",      "?",      "\u00E4",
        "\u00C4", "\u0131", "\u0130", "\u017F",     "\u00B5", "\u039C", "\u01C5", "\u212A",
        "\u20AC", "\uD7FF", "\uE000", "\U0001F600", "\xFF"};
    const std::vector<std::string> patternAlphabet = {"a",
                                                      "k",
                                                      "\u0131",
                                                      "\u00C4",
                                                      ".",
                                                      "*",
                                                      "?",
                                                      "[",
                                                      "]",
                                                      "^",
                                                      "-",
                                                      "[!-~]",
                                                      "[@-b]",
                                                      "[*-^]",
                                                      "[)-@]",
                                                      "[^!-~]",
                                                      "[\\-`[-^]",
                                                      "[\\-`)-@]",
                                                      "[!-~!-~]",
                                                      "[\u00B5-\u0131]",
                                                      "[^\u00B5-\u0131]",
                                                      "[\u0100-\u024F]",
                                                      "[a-\u00E4]",
                                                      "[ -\u0200]",
                                                      "[\uD7F0-\uE010]",
                                                      "!-~",
                                                      "@-b",
                                                      "*-^",
                                                      "\u01C4-\u01C6",
                                                      "[\u2129-\u212B]"};
    std::mt19937 random(3906);
    const auto pick = [&](const std::vector<std::string>& alphabet, int maxLength) {
        return testing::randomText(random, alphabet, maxLength);
    };
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back(pick(nameAlphabet, 8));

    std::size_t hits = 0;
    std::size_t misses = 0;
    for (int k = 0; k < 1000; ++k) {
        const std::string pattern = pick(patternAlphabet, 5);
        const PreparedPattern compiled(pattern);
        // Names written after the prepared pattern match far more often: its stars and "?"
        // filled in at random, each set by one of its characters or a random one, now and then
        // a character changed.
        std::vector<std::string> tried = names;
        const std::u32string prepared = platform::utf8ToCodePoints(PreparePattern(pattern));
        const auto oneIn = [&](int n) {
            return std::uniform_int_distribution<int>(1, n)(random) == 1;
        };
        for (int j = 0; j < 20; ++j) {
            std::string near;
            for (std::size_t i = 0; i < prepared.size(); ++i) {
                const char32_t c = prepared[i];
                if (c == U'*') {
                    near += pick(nameAlphabet, 2);
                } else if (c == U'[') {
                    const std::size_t close = std::min(prepared.find(U']', i + 1), prepared.size());
                    const std::u32string_view set(prepared.data() + i + 1, close - i - 1);
                    if (!set.empty() && oneIn(2)) {
                        platform::appendCodePoint(near,
                                                  set[std::uniform_int_distribution<std::size_t>(
                                                      0, set.size() - 1)(random)]);
                    } else {
                        near += pick(nameAlphabet, 1);
                    }
                    i = close;
                } else if (c == U'?' || oneIn(10)) {
                    near += pick(nameAlphabet, 1);
                } else {
                    platform::appendCodePoint(near, c);
                }
            }
            tried.push_back(near);
        }
        for (const std::string& name : tried) {
            const bool expected = MatchPattern(name, pattern, true);
            ASSERT_EQ(compiled.matches(name), expected)
                << "name \"" << name << "\", pattern \"" << pattern << "\"";
            if (expected) {
                ASSERT_NE(lowerUtf8(name).find(compiled.requiredLowerText()), std::string::npos)
                    << "name \"" << name << "\", pattern \"" << pattern << "\"";
            }
            ++(expected ? hits : misses);
        }
    }
    EXPECT_GT(hits, 2000u);
    EXPECT_GT(misses, 2000u);
}

TEST(PatternMatcher, PreparedPatternServesTwoThreadsAtOnce) {
    const PreparedPattern pattern("*[a-c]?x*.TXT");
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        names.push_back(std::string(static_cast<std::size_t>(i % 7), 'q') + "bzx" +
                        (i % 3 ? ".txt" : ".bak"));
    }
    std::vector<char> expected;
    for (const std::string& name : names) {
        expected.push_back(MatchPattern(name, "*[a-c]?x*.TXT", true));
    }
    std::vector<char> first(names.size());
    std::vector<char> second(names.size());
    const auto run = [&](std::vector<char>& out) {
        for (int round = 0; round < 20; ++round) {
            for (std::size_t i = 0; i < names.size(); ++i) out[i] = pattern.matches(names[i]);
        }
    };
    std::thread a(run, std::ref(first));
    std::thread b(run, std::ref(second));
    a.join();
    b.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

// Random names and patterns over a small alphabet with every special character, brackets in
// every arrangement, ranges, and characters whose case mappings disagree.
TEST(PatternMatcher, PreparedPatternAgreesWithTheStepByStepRules) {
    const std::vector<std::string> nameAlphabet = {
        "a", "b",      "c",      "A",          "B",      "x",      "5",      ".",
        "-", "[",      "]",      "^",          "\u00E4", "\u00C4", "\u0131", "i",
        "I", "\u00DF", "\u20AC", "\U0001F600", "\xFF",   "\u0130", "\u212A", "k"};
    const std::vector<std::string> patternAlphabet = {
        "a",     "b",         "A",  "x",     "i",          "\u0131", "\u00E4", "\u00C4", ".", "5",
        "*",     "*",         "?",  "?",     "[",          "[",      "]",      "]",      "^", "-",
        "[a-c]", "[^\u00E4]", "[]", "[c-a]", "[A-\u00C4]", "0-9",    "k",      "K"};
    std::mt19937 random(7150);
    const auto pick = [&](const std::vector<std::string>& alphabet, int maxLength) {
        return testing::randomText(random, alphabet, maxLength);
    };
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back(pick(nameAlphabet, 7));

    std::size_t hits = 0;
    std::size_t misses = 0;
    for (int k = 0; k < 2000; ++k) {
        const std::string pattern = pick(patternAlphabet, 6);
        const std::string prepared = PreparePattern(pattern);
        const PreparedPattern compiled(pattern);
        // Names written after the pattern itself come close to matching and exercise the
        // backtracking: stars and sets filled in at random, letters in either case.
        std::vector<std::string> tried = names;
        for (int j = 0; j < 20; ++j) {
            std::string near;
            for (const char c : pattern) {
                if (c == '*') {
                    near += pick(nameAlphabet, 2);
                } else if (c == '?' || c == '[' || c == ']') {
                    near += pick(nameAlphabet, 1);
                } else {
                    near += std::uniform_int_distribution<int>(0, 1)(random) && c >= 'a' && c <= 'z'
                                ? static_cast<char>(c - 'a' + 'A')
                                : c;
                }
            }
            tried.push_back(near);
        }
        for (const std::string& name : tried) {
            const bool expected = MatchPattern(name, pattern, true);
            ASSERT_EQ(compiled.matches(name), expected)
                << "name \"" << name << "\", pattern \"" << pattern << "\"";
            ASSERT_EQ(MatchPattern(name, prepared, false), expected)
                << "name \"" << name << "\", pattern \"" << pattern << "\"";
            // The search skips names whose lower-cased form lacks this text.
            if (expected) {
                ASSERT_NE(lowerUtf8(name).find(compiled.requiredLowerText()), std::string::npos)
                    << "name \"" << name << "\", pattern \"" << pattern << "\"";
            }
            ++(expected ? hits : misses);
        }
    }
    // The generator has to produce both answers for the test to mean much.
    EXPECT_GT(hits, 5000u);
    EXPECT_GT(misses, 5000u);
}

}  // namespace
}  // namespace bf
