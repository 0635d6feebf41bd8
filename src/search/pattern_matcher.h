#pragma once

// The pattern syntax of the search: "*" (any run of characters), "?" (any one character),
// "[set]" and "[^set]" (one character in, or not in, the set; "x-y" inside a set is the range
// of code points from x to y, "-" first or last is literal). Every other character stands for
// itself, there is no escape, and case is ignored. A pattern describes the whole name.
//
// The matcher is a single pass with one backtrack point, not a full wildcard search: a failure
// after a partial match since the last "*" retries from the first character matched after that
// star, one name position further on; once the pattern is used up before the name nothing is
// retried, so "*.txt" does not match "a.txt.txt". When the name is used up first the match
// fails even if only stars are left ("x*" does not match "x").
//
// Sets are read from the prepared pattern, after their ranges are written out. A range that
// writes out "]" (as "[!-~]" does) therefore ends its set there, and the characters it wrote
// after that "]" are plain pattern characters.
//
// The routines below that return or take a prepared pattern write every range out, as the
// rules are stated; they are the reference for the matcher of the search, PreparedPattern,
// which never does: there a range stays a pair of ends whatever its width, so "[\x01-\U0010FFFF]"
// costs no more than "[a-z]".
//
// All texts are UTF-8; a position or length counts characters (code points), and "?" or a set
// matches one character, whatever its length in bytes. Names and patterns are lower-cased by
// foldLower; sets compare by foldUpper (search/case_fold.h).
//
// Choices where the rules give no answer:
// - An empty set matches no character: "a[]b" and "[c-a]" (a reversed range writes out nothing)
//   match no name. "Does the set contain the character" has the answer "no" for an empty set,
//   and this keeps "[^]" its exact opposite: it matches any one character.
// - A range never writes out the surrogate code points U+D800 to U+DFFF: they are not
//   characters, have no UTF-8 form, and a decoded name never holds one.
// - The empty name (no file has one) runs through the same steps; the character it lacks is
//   in no set and equals no pattern character, so it matches "*", the empty pattern and
//   "[^...]" alone, for example, but not "?" or "**".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bf {

// Lower-cased, and every range inside brackets written out: "[A-C]x" gives "[abc]x".
std::string PreparePattern(std::string_view Pattern);

// Writes out the ranges of a set's text: "a-c" gives "abc", "a-c-e" "abccde", "^a-c" "^abc";
// "a-" and "-a" stay; "c-a" gives "".
std::string ExpandRanges(std::string_view SetText);

// The text of the set whose "[" is the character at 0-based character position `Position` of
// `Pattern`: the characters after it up to, not including, the first "]" after it, or the
// rest of the pattern when no "]" follows.
std::string ExtractSet(std::string_view Pattern, std::size_t Position);

// Whether `Character` occurs in the set, case ignored; a leading "^" inverts the answer. An
// empty set contains nothing.
bool MatchSet(char32_t Character, std::string_view SetText);

// The rules written out step by step, working on the pattern text itself. With `Prepare` clear
// the pattern must already be the result of PreparePattern.
bool MatchPattern(std::string_view Name, std::string_view Pattern, bool Prepare);

// A pattern prepared once for matching many names: elements decoded, each set pre-extracted
// and folded into sorted ranges. matches() gives the same answer as MatchPattern(name,
// patternText, true), allocates nothing and only reads the object, so several threads may
// call it on the same object at once.
//
// No range is written out: the plain characters that a range writes after a "]" it holds are
// one element (a run of consecutive code points), and a set is folded from its ranges as
// wholes. Preparing and matching take time in proportion to the pattern's length in
// characters (and, for matching, the name's), not to the width of its ranges.
class PreparedPattern {
public:
    explicit PreparedPattern(std::string_view patternText);

    bool matches(std::string_view utf8Name) const;

    // The longest run of plain characters of the pattern, lower-cased, in UTF-8: every name
    // that matches holds it in its lower-cased form (lowerUtf8), since those characters must
    // match one name character after another. Empty when the pattern has no plain character.
    // Cut to the whole characters of its first kLongestRequiredText bytes: no name of a volume
    // is that long (255 UTF-16 units make at most 765 bytes), so a longer text would narrow
    // the search's scan no further.
    std::string requiredLowerText() const;
    static constexpr std::size_t kLongestRequiredText = 1024;

private:
    enum class Kind : std::uint8_t { Char, Any, Star, Set };
    struct Element {
        Kind kind;
        // Char: the plain characters first, first + 1, ..., last, each matching one name
        // character (first == last for a single one; never a surrogate). Set: first is the
        // index of the set.
        char32_t first;
        char32_t last;
    };
    struct Set {
        bool inverted = false;
        std::uint64_t ascii[2] = {0, 0};                    // upper-folded members below 128
        std::vector<std::pair<char32_t, char32_t>> ranges;  // upper-folded members from 128 on
        bool contains(char32_t upperFolded) const;
    };
    enum class Whole : std::uint8_t { Steps, AnyName, OneCharacter };

    void addSet(std::vector<std::pair<char32_t, char32_t>>& characters);
    bool elementMatches(const Element& element, char32_t offset, char32_t lowerNameChar) const;

    Whole m_whole = Whole::Steps;
    std::vector<Element> m_elements;
    std::vector<Set> m_sets;
};

}  // namespace bf
