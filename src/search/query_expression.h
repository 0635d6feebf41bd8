#pragma once

// The query language of the find and exclude boxes: terms joined by spaces (AND) and "|" (OR),
// "*" as a wildcard inside a term, case ignored.
//
// An expression is trimmed (characters of code 32 or less at both ends), cut at its first
// space into an AND of the two parts, else at its first "|" into an OR, and each part is read
// the same way again; so AND binds loosest ("a|b c" is (a OR b) AND c), there are no brackets
// and no escape. A term without a star must be contained in the name; a star opens the end it
// stands at ("abc*" starts with abc, "*abc" ends with it), and a star in the middle tests the
// head and then the tail against the name without as many leading characters as the head has,
// wherever the head was found ("*ab*b" matches "xab"). "*" alone matches every name; an empty
// term, and so an empty expression, matches none.
//
// Since every cut reads its right part the same way again, an expression is the AND of its
// parts between spaces, each the OR of its terms between bars (each trimmed; a part that is
// nothing but characters of code 32 or less drops out). Both routines below walk these two
// levels with loops: a text of any length takes no more stack than a short one, and the work
// grows with its length, never with its square.
//
// All texts are UTF-8; positions and lengths count characters (code points). Case is ignored
// by the program's folding (search/case_fold.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bf {

// The rules written out step by step: both routines fold the name and the term on every call.
// They are the reference that QueryExpression must agree with.
//
// Mode records which ends of the term a removed star has left open: 0 none (the name contains
// the term), 1 the end (starts with), 2 the start (ends with), 3 both (contains). An empty
// term is false in every mode.
bool MatchTerm(std::string_view Name, std::string_view Term, unsigned Mode);
// The text without its leading and trailing characters of code 32 or less, as the find,
// exclude and expression texts are read.
std::string_view TrimmedText(std::string_view text);
bool MatchExpression(std::string_view Name, std::string_view Expression);

// An expression compiled once for matching many names: terms folded and cut into their star
// pieces, terms and parts that are always or never true folded away. Matching allocates
// nothing and only reads the object, so one object can serve several threads at once.
class QueryExpression {
public:
    explicit QueryExpression(std::string_view expression);

    // `foldedName` is a name folded by appendFoldedUtf8 or foldUtf8. The same answer as
    // MatchExpression(name, expression).
    bool matchesFolded(std::string_view foldedName) const;

    // Folded text contained in every name that matches (the longest star-free piece of a term
    // that the whole expression requires), or empty when no such text is known, for example
    // for a top-level OR or for "*". Lets the search skip most names with a plain substring
    // scan before it evaluates the expression. Valid as long as this object lives.
    std::string_view requiredLiteral() const {
        return std::string_view(m_text).substr(m_literal.offset, m_literal.length);
    }

    // Folded texts of which every matching name contains at least one (for "photo|image",
    // PHOTO and IMAGE), at most a handful; empty when no such set is known. A scan for each of
    // them then finds every candidate.
    std::vector<std::string_view> requiredAlternatives() const;

    // True when no name can match (an empty term where all of it is needed, "**").
    bool matchesNothing() const { return m_nothing; }

private:
    struct Piece {
        std::uint32_t offset = 0;  // into m_text
        std::uint32_t length = 0;  // in bytes
    };
    enum class Test : std::uint8_t { Contains, StartsWith, EndsWith, Always, Never };
    // A term is a chain of head tests, each followed by dropping as many characters of the
    // name as the head has, and a final test on what is left.
    struct Step {
        Piece head;
        std::uint32_t chars = 0;  // characters of the head
        bool startsWith = false;  // else contains
    };
    struct Term {
        std::uint32_t firstStep = 0;  // into m_steps
        std::uint32_t stepCount = 0;
        Test final = Test::Never;
        Piece piece;
    };
    // A part between spaces that is neither always nor never true: the OR of its terms, at
    // least one, in the order of the text.
    struct Part {
        std::uint32_t firstTerm = 0;  // into m_terms
        std::uint32_t termCount = 0;
    };
    enum class Truth : std::uint8_t { Always, Never, Depends };

    void compilePart(std::string_view text);
    Truth compileTerm(std::string_view text);
    Piece addPiece(std::string_view folded);
    void chooseLiteral();
    Piece longestPiece(const Term& term) const;
    std::vector<Piece> alternatives(const Part& part) const;
    bool matchTerm(const Term& term, std::string_view name) const;
    std::string_view text(Piece piece) const {
        return std::string_view(m_text).substr(piece.offset, piece.length);
    }

    std::string m_text;  // every folded piece, back to back
    std::vector<Step> m_steps;
    std::vector<Term> m_terms;
    std::vector<Part> m_parts;  // all of them must match; none: every name matches
    bool m_nothing = false;     // a part is never true: no name matches
    Piece m_literal;
};

}  // namespace bf
