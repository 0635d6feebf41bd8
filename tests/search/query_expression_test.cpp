// The query language of the find and exclude boxes. Every case runs through the step-by-step
// routines and through the compiled QueryExpression, which must agree with them everywhere;
// the generated cases at the end look for the inputs where they would not.

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "search/case_fold.h"
#include "search/query_expression.h"
#include "random_text.h"

namespace bf {
namespace {

struct ExpressionCase {
    const char* name;
    const char* expression;
    bool expected;
};

void expectMatch(const std::string& name, const std::string& expression, bool expected) {
    SCOPED_TRACE("name \"" + name + "\", expression \"" + expression + "\"");
    EXPECT_EQ(MatchExpression(name, expression), expected);
    const QueryExpression compiled(expression);
    const std::string folded = foldUtf8(name);
    EXPECT_EQ(compiled.matchesFolded(folded), expected);
    if (expected) {
        EXPECT_NE(folded.find(compiled.requiredLiteral()), std::string::npos);
    }
}

void expectTable(const std::vector<ExpressionCase>& cases) {
    for (const ExpressionCase& c : cases) expectMatch(c.name, c.expression, c.expected);
}

TEST(MatchTerm, ModesOfATermWithoutStar) {
    struct Case {
        const char* name;
        const char* term;
        unsigned mode;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"abc", "b", 0, true},
        {"abc", "b", 1, false},
        {"abc", "a", 1, true},
        {"abc", "b", 2, false},
        {"abc", "c", 2, true},
        {"abc", "b", 3, true},
        {"abc", "abc", 1, true},
        {"abc", "abc", 2, true},
        {"ab", "abc", 0, false},
        {"ab", "abc", 1, false},
        {"ab", "abc", 2, false},
        {"ABC", "bc", 2, true},
        // An empty term is never contained, and never starts or ends a name.
        {"abc", "", 0, false},
        {"abc", "", 1, false},
        {"abc", "", 2, false},
        {"abc", "", 3, false},
        {"", "", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchTerm(c.name, c.term, c.mode), c.expected)
            << c.name << " / " << c.term << " / " << c.mode;
    }
}

TEST(MatchTerm, StarsAndTheIncomingMode) {
    struct Case {
        const char* name;
        const char* term;
        unsigned mode;
        bool expected;
    };
    const std::vector<Case> cases = {
        // A trailing star ORs 1 into the mode: 0 -> 1 (starts with), 2 -> 3 (contains).
        {"xabx", "ab*", 0, false},
        {"abx", "ab*", 0, true},
        {"xabx", "ab*", 2, true},
        {"xab", "ab*", 1, false},
        // A leading star drops the incoming mode.
        {"xab", "*ab", 1, true},
        {"abx", "*ab", 1, false},
        {"xabx", "*ab*", 1, true},
        // A middle star tests its head in mode | 1, and its tail always in mode 2.
        {"xac", "a*c", 0, false},
        {"xac", "a*c", 3, true},
        {"xac", "a*c", 2, true},
        {"xacx", "a*c", 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchTerm(c.name, c.term, c.mode), c.expected)
            << c.name << " / " << c.term << " / " << c.mode;
    }
}

TEST(QueryExpression, ReadingsOfTypicalTerms) {
    expectTable({
        {"xabcx", "abc", true},   {"xbcx", "abc", false},    {"abcx", "abc*", true},
        {"xabc", "abc*", false},  {"xabc", "*abc", true},    {"abcx", "*abc", false},
        {"xabcx", "*abc*", true}, {"xacbx", "*abc*", false}, {"abc", "a*c", true},
        {"axyc", "a*c", true},    {"abc", "a*b*c", true},    {"axbyc", "a*b*c", true},
        {"acb", "a*b*c", false},  {"xacbc", "a*b*c", false}, {"bab", "*a*b", true},
        {"ab", "*a*b", true},     {"ba", "*a*b", false},     {"xab", "*a*b*", true},
        {"xaby", "*a*b*", false}, {"xaby", "*a*b", false},
    });
}

TEST(QueryExpression, EdgeCases) {
    expectTable({
        // One star matches every name, and so do three; two leave an empty term in mode 3.
        {"anything.txt", "*", true},
        {"", "*", true},
        {"anything.txt", "***", true},
        {"anything.txt", "**", false},
        {"**", "**", false},
        // An empty alternative matches nothing.
        {"xabcx", "abc|", true},
        {"xyz", "abc|", false},
        {"xabcx", "|abc", true},
        {"abc", "|", false},
        {"|", "|", false},
        {"abc", "||", false},
        // Repeated spaces act as one separator.
        {"cab", "a  b c", true},
        {"ab", "a  b c", false},
        {"bc", "a  b c", false},
        // "a| b" is a AND b; "a | b" holds the term "|", an OR of two empty terms.
        {"ab", "a| b", true},
        {"a", "a| b", false},
        {"b", "a| b", false},
        {"ab", "a | b", false},
        {"a|b", "a | b", false},
        // Case is ignored.
        {"xAbCx", "abc", true},
        {"xabcx", "ABC", true},
        // a*c
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"a", "a*c", false},
        {"cab", "a*c", false},
        {"abd", "a*c", false},
        // The tail is tested against the name without as many characters as the head has,
        // wherever the head was found.
        {"xab", "*ab*b", true},
        {"xaby", "*a*b*", false},
        {"xab", "*a*b*", true},
        // A name shorter than a term never starts or ends with it.
        {"ab", "abc*", false},
        {"bc", "*abc", false},
        {"ab", "*abc*", false},
        // Empty expressions, expressions of separators only.
        {"abc", "", false},
        {"abc", "   ", false},
        {"abc", " | ", false},
        {"", "", false},
    });
}

TEST(QueryExpression, AndBindsLooserThanOr) {
    expectTable({
        // a|b c == (a OR b) AND c
        {"bc", "a|b c", true},
        {"ac", "a|b c", true},
        {"c", "a|b c", false},
        {"ab", "a|b c", false},
        // a b|c == a AND (b OR c)
        {"ac", "a b|c", true},
        {"ab", "a b|c", true},
        {"bc", "a b|c", false},
        // chains
        {"b", "a|b|c", true},
        {"d", "a|b|c", false},
        {"cba", "a b c", true},
        {"ca", "a b c", false},
        {"xd", "a|b|c x|y d", false},
        {"byd", "a|b|c x|y d", true},
    });
}

TEST(QueryExpression, ControlCharactersAreTrimmedButNotSeparators) {
    expectTable({
        {"abc", "\t abc \n", true},
        {"ab", "a \tb", true},
        {"a\tb", "a\tb", true},
        {"ab", "a\tb", false},
        {"ab", "a\t|b", true},
        {"b", "a|\tb", true},
    });
}

TEST(QueryExpression, NonAsciiCharacters) {
    expectTable({
        {"\u00C4RGER.txt", "\u00E4rger", true},  // Ä / ä
        {"\u00E4rger.txt", "\u00C4RGER*", true},
        {"stra\u00DFe", "STRA\u00DFE", true},  // ß is its own upper case
        {"stra\u00DFe", "STRASSE", false},
        {"\u0131x", "ix", true},  // ı folds to I
        {"ix", "\u0131x", true},
        {"\u017Foo", "soo*", true},     // ſ folds to S
        {"\u20AC5", "*\u20AC5", true},  // €5
        {"\U0001F600a", "*a", true},    // a four-byte character
        // Character counts, not bytes: the tail "xä" is tested against "xä", the name
        // without one character (the head "ä" is two bytes, the first character one).
        {"xx\u00E4", "*\u00E4*x\u00E4", true},
        {"x\u00E4", "*\u00E4*x\u00E4", false},
        {"\u0131\u0131x", "*\u0131*\u0131x", true},  // ı is two bytes, I one
        {"\u00E4bc", "\u00E4*c", true},
        {"\u00E4c", "\u00E4*bc", false},
        // Invalid bytes are characters of their own (U+FFFD) on both sides.
        {"a\xFFz", "a\xFEz", true},
        {"a\xFFz", "a*z", true},
        {"a\xFF\xFFz", "*\xFF*z", true},
    });
}

TEST(QueryExpression, RequiredLiteral) {
    struct Case {
        const char* expression;
        const char* literal;
    };
    const std::vector<Case> cases = {
        {"abc", "ABC"},
        {"  abc  ", "ABC"},
        {"ab*cde", "CDE"},
        {"*abcd*e", "ABCD"},
        {"x abcd|e", "X"},
        {"abc|", "ABC"},
        {"xy ab|c", "XY"},
        {"ab* cdef", "CDEF"},
        {"a|b", ""},
        {"*", ""},
        {"***", ""},
        {"**", ""},
        {"abc **", ""},
        {"", ""},
        {"\u00E4rger", "\u00C4RGER"},
        {"\u0131", "I"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueryExpression(c.expression).requiredLiteral(), c.literal) << c.expression;
    }
}

TEST(QueryExpression, CopiesMatchLikeTheOriginal) {
    const QueryExpression original("abc*x|q ab*");
    std::vector<QueryExpression> copies(3, original);
    const QueryExpression moved = std::move(copies[1]);
    for (const char* name : {"abcdx", "qab", "abc", "xabcx"}) {
        const std::string folded = foldUtf8(name);
        EXPECT_EQ(copies[0].matchesFolded(folded), MatchExpression(name, "abc*x|q ab*")) << name;
        EXPECT_EQ(moved.matchesFolded(folded), MatchExpression(name, "abc*x|q ab*")) << name;
    }
    EXPECT_EQ(moved.requiredLiteral(), "AB");
}

TEST(QueryExpression, RequiredAlternatives) {
    const struct {
        const char* expression;
        std::vector<std::string_view> texts;
        bool nothing;
    } cases[] = {
        {"photo|image", {"PHOTO", "IMAGE"}, false},
        {"a|bc d", {"D"}, false},              // one text beats two
        {"ab|cd xy|zw", {"AB", "CD"}, false},  // equal counts: the longer shortest text
        {"a*b|c*", {"A", "C"}, false},
        {"abc|*", {}, false},              // "*" matches names with none of them
        {"a|b|c|d|e|f|g|h|i", {}, false},  // too many to scan for
        {"**", {}, true},
        {"abc **", {}, true},
        {"abc|**", {"ABC"}, false},
    };
    for (const auto& c : cases) {
        const QueryExpression compiled(c.expression);
        EXPECT_EQ(compiled.requiredAlternatives(), c.texts) << c.expression;
        EXPECT_EQ(compiled.matchesNothing(), c.nothing) << c.expression;
    }
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// Texts of some 65,000 separators or stars, as a paste gone wrong gives: each is read in one
// pass, however many parts, terms and stars it has, with the same answers from the rules and
// the compiled expression.
TEST(QueryExpression, TextsOfManySeparatorsAndStars) {
    constexpr std::size_t kMany = 65'000;
    const std::string manyA = repeated("a", kMany + 1);
    const struct {
        const char* what;
        std::string expression;
        std::string name;
        bool expected;
        std::string_view literal;
        std::vector<std::string_view> alternatives;
        bool nothing;
    } cases[] = {
        {"OR of many terms, one holds", repeated("a|", kMany) + "a", "xay", true, "", {}, false},
        {"OR of many terms, none holds", repeated("a|", kMany) + "a", "xyz", false, "", {}, false},
        {"OR of many terms, the last holds",
         repeated("a|", kMany) + "q",
         "xqy",
         true,
         "",
         {},
         false},
        {"AND of many parts", repeated("a ", kMany) + "b", "ab", true, "A", {"A"}, false},
        {"AND of many parts, the last fails",
         repeated("a ", kMany) + "b",
         "aa",
         false,
         "A",
         {"A"},
         false},
        {"AND of many ORs", repeated("a|b ", kMany) + "c", "bc", true, "C", {"C"}, false},
        {"many bars between spaces", repeated("a | ", kMany) + "a", "a", false, "", {}, true},
        {"many empty terms", repeated("|", kMany) + "ab", "xab", true, "AB", {"AB"}, false},
        // Stars come off a term two at a time: "**" is empty, "***" is "*".
        {"an even run of stars", repeated("*", 2 * kMany), "a", false, "", {}, true},
        {"an odd run of stars", repeated("*", 2 * kMany + 1), "a", true, "", {}, false},
        {"a term of many stars", repeated("a*", kMany) + "a", manyA, true, "A", {"A"}, false},
        {"a term of many stars, one character short",
         repeated("a*", kMany) + "a",
         manyA.substr(1),
         false,
         "A",
         {"A"},
         false},
        {"spaces and tabs around one term",
         repeated(" \t", kMany) + "ab" + repeated("\t ", kMany),
         "cab",
         true,
         "AB",
         {"AB"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MatchExpression(c.name, c.expression), c.expected);
        const QueryExpression compiled(c.expression);
        EXPECT_EQ(compiled.matchesFolded(foldUtf8(c.name)), c.expected);
        EXPECT_EQ(compiled.requiredLiteral(), c.literal);
        EXPECT_EQ(compiled.requiredAlternatives(), c.alternatives);
        EXPECT_EQ(compiled.matchesNothing(), c.nothing);
    }
}

// Random names and expressions over a small alphabet, so that terms often hit: characters
// that change their byte length when folded (ı, ſ), that have no upper case (ß), upper- and
// lower-case pairs, multi-byte characters, an invalid byte, and every separator and star.
TEST(QueryExpression, AgreesWithTheStepByStepRules) {
    const std::vector<std::string> nameAlphabet = {
        "a", "b",      "x",      "A",      "B",      "i",      "I",      "s",          "S",   ".",
        " ", "\u00E4", "\u00C4", "\u0131", "\u017F", "\u00DF", "\u20AC", "\U0001F600", "\xFF"};
    const std::vector<std::string> exprAlphabet = {
        "a",      "b", "x", "A", "i", "s", "\u00E4", "\u00C4", "\u0131", "\u017F", "\u00DF",
        "\u20AC", ".", "*", "*", "*", " ", " ",      "|",      "|",      "  ",     "\t"};
    std::mt19937 random(20240613);
    const auto pick = [&](const std::vector<std::string>& alphabet, int maxLength) {
        return testing::randomText(random, alphabet, maxLength);
    };
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back(pick(nameAlphabet, 9));
    std::vector<std::string> folded;
    for (const std::string& name : names) folded.push_back(foldUtf8(name));

    std::size_t hits = 0;
    std::size_t misses = 0;
    std::size_t literals = 0;
    for (int e = 0; e < 2000; ++e) {
        const std::string expression = pick(exprAlphabet, 7);
        const QueryExpression compiled(expression);
        const std::string_view literal = compiled.requiredLiteral();
        if (!literal.empty()) ++literals;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool expected = MatchExpression(names[i], expression);
            ASSERT_EQ(compiled.matchesFolded(folded[i]), expected)
                << "name \"" << names[i] << "\", expression \"" << expression << "\"";
            if (expected) {
                ASSERT_NE(folded[i].find(literal), std::string::npos)
                    << "name \"" << names[i] << "\", expression \"" << expression << "\"";
                // A matching name holds one of the alternatives, when there are any.
                const std::vector<std::string_view> alternatives = compiled.requiredAlternatives();
                ASSERT_TRUE(alternatives.empty() ||
                            std::any_of(alternatives.begin(), alternatives.end(),
                                        [&](std::string_view text) {
                                            return folded[i].find(text) != std::string::npos;
                                        }))
                    << "name \"" << names[i] << "\", expression \"" << expression << "\"";
                ++hits;
            } else {
                ++misses;
            }
        }
    }
    // The generator has to produce both answers and real literals for the test to mean much.
    EXPECT_GT(hits, 10000u);
    EXPECT_GT(misses, 10000u);
    EXPECT_GT(literals, 500u);
}

}  // namespace
}  // namespace bf
