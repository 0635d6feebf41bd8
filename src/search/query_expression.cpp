#include "search/query_expression.h"

#include <algorithm>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {

namespace {

std::u32string foldedCodePoints(std::string_view utf8) {
    std::u32string out = platform::utf8ToCodePoints(utf8);
    for (char32_t& c : out) c = foldUpper(c);
    return out;
}

// A term without a star against a name, in one of MatchTerm's modes. Both are upper-folded.
bool matchPlainTerm(std::u32string_view Name, std::u32string_view Term, unsigned Mode) {
    if (Term.empty()) return false;
    const std::size_t L = Term.size();
    switch (Mode) {
        case 1:  // starts with
            return L <= Name.size() && Name.substr(0, L) == Term;
        case 2:  // ends with
            return L <= Name.size() && Name.substr(Name.size() - L) == Term;
        default:  // 0 and 3: contains
            return Name.find(Term) != std::u32string_view::npos;
    }
}

// The rules on folded characters. Name and Term are already upper-folded. Each rule hands the
// rest of the term on to be read the same way again, so the loop goes round once per star.
bool matchTermChars(std::u32string_view Name, std::u32string_view Term, unsigned Mode) {
    for (;;) {
        if (Term == U"*") return true;
        const std::size_t L = Term.size();
        const std::size_t star = Term.find(U'*');
        if (star == std::u32string_view::npos) return matchPlainTerm(Name, Term, Mode);
        if (star == 0) {  // leading star; L >= 2 since Term is not "*"
            if (Term[L - 1] == U'*') {
                Term = Term.substr(1, L - 2);
                Mode = 3;
            } else {
                Term = Term.substr(1);
                Mode = 2;
            }
            continue;
        }
        if (star == L - 1) {
            Term = Term.substr(0, L - 1);
            Mode |= 1;
            continue;
        }
        const std::u32string_view Head = Term.substr(0, star);
        if (!matchPlainTerm(Name, Head, Mode | 1)) return false;
        // The head may have been found anywhere; the tail is still tested against the name
        // without as many leading characters as the head has.
        Name = Name.substr(Head.size());
        Term = Term.substr(star + 1);
        Mode = 2;
    }
}

// An expression already trimmed and without a space: the OR of its terms between bars.
bool matchAnyTerm(std::string_view Name, std::string_view T) {
    for (;;) {
        const std::size_t bar = T.find('|');
        if (bar == std::string_view::npos) return MatchTerm(Name, T, 0);
        if (MatchTerm(Name, TrimmedText(T.substr(0, bar)), 0)) return true;
        T = TrimmedText(T.substr(bar + 1));
    }
}

bool containsBytes(std::string_view text, std::string_view part) {
    return memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

}  // namespace

bool MatchTerm(std::string_view Name, std::string_view Term, unsigned Mode) {
    return matchTermChars(foldedCodePoints(Name), foldedCodePoints(Term), Mode);
}

bool MatchExpression(std::string_view Name, std::string_view Expression) {
    std::string_view T = TrimmedText(Expression);
    for (;;) {
        const std::size_t space = T.find(' ');
        if (space == std::string_view::npos) return matchAnyTerm(Name, T);
        if (!matchAnyTerm(Name, TrimmedText(T.substr(0, space)))) return false;
        T = TrimmedText(T.substr(space + 1));
    }
}

// The cuts of MatchExpression, walked as two loops. A part or term that is always or never
// true is folded into the whole: "abc|" compiles to the term abc alone and "a ** b" to a
// constant false.
QueryExpression::QueryExpression(std::string_view expression) {
    std::string_view rest = TrimmedText(expression);
    for (;;) {
        const std::size_t space = rest.find(' ');
        compilePart(TrimmedText(rest.substr(0, space)));
        if (m_nothing) {
            m_parts.clear();
            return;
        }
        if (space == std::string_view::npos) break;
        rest = TrimmedText(rest.substr(space + 1));
    }
    chooseLiteral();
}

QueryExpression::Piece QueryExpression::addPiece(std::string_view folded) {
    const Piece piece{static_cast<std::uint32_t>(m_text.size()),
                      static_cast<std::uint32_t>(folded.size())};
    m_text.append(folded);
    return piece;
}

// `part` is trimmed and holds no space. A term that is always true makes the whole part true,
// and it drops out of the AND; one that is never true drops out of the OR, and a part left
// without terms makes the whole expression false.
void QueryExpression::compilePart(std::string_view part) {
    const auto firstTerm = static_cast<std::uint32_t>(m_terms.size());
    bool always = false;
    for (;;) {
        const std::size_t bar = part.find('|');
        if (compileTerm(TrimmedText(part.substr(0, bar))) == Truth::Always) always = true;
        if (bar == std::string_view::npos) break;
        part = TrimmedText(part.substr(bar + 1));
    }
    const auto termCount = static_cast<std::uint32_t>(m_terms.size()) - firstTerm;
    if (always) {
        m_terms.resize(firstTerm);
    } else if (termCount == 0) {
        m_nothing = true;
    } else {
        m_parts.push_back(Part{firstTerm, termCount});
    }
}

// Unrolls MatchTerm's loop: its path depends only on the term, never on the name, so it
// becomes a fixed chain of head tests and one final test. Only a term that depends on the name
// is kept.
QueryExpression::Truth QueryExpression::compileTerm(std::string_view rawTerm) {
    // Folding maps only letters, so it keeps every "*" and the number of characters.
    const std::string folded = foldUtf8(rawTerm);
    std::string_view term = folded;
    unsigned mode = 0;
    Term compiled;
    compiled.firstStep = static_cast<std::uint32_t>(m_steps.size());
    for (;;) {
        if (term == "*") {
            compiled.final = Test::Always;
            break;
        }
        const std::size_t star = term.find('*');
        if (star == std::string_view::npos) {
            compiled.final = term.empty() ? Test::Never
                             : mode == 1  ? Test::StartsWith
                             : mode == 2  ? Test::EndsWith
                                          : Test::Contains;
            compiled.piece = addPiece(term);
            break;
        }
        if (star == 0) {
            if (term.back() == '*') {
                term = term.substr(1, term.size() - 2);
                mode = 3;
            } else {
                term.remove_prefix(1);
                mode = 2;
            }
            continue;
        }
        const std::string_view head = term.substr(0, star);
        if (star == term.size() - 1) {
            compiled.final = (mode | 1) == 1 ? Test::StartsWith : Test::Contains;
            compiled.piece = addPiece(head);
            break;
        }
        m_steps.push_back(Step{addPiece(head),
                               static_cast<std::uint32_t>(platform::countUtf8Chars(head)),
                               (mode | 1) == 1});
        term.remove_prefix(star + 1);
        mode = 2;
    }
    compiled.stepCount = static_cast<std::uint32_t>(m_steps.size()) - compiled.firstStep;
    if (compiled.final == Test::Never) return Truth::Never;
    if (compiled.final == Test::Always && compiled.stepCount == 0) return Truth::Always;
    m_terms.push_back(compiled);
    return Truth::Depends;
}

// Every piece that a term tests, in a head step or the final test, lies somewhere in the name
// when the term matches; every part must match. So the longest piece of a part that is a
// single term is required (the first of the longest, in the order of the text). An OR
// promises no single text.
void QueryExpression::chooseLiteral() {
    const auto consider = [this](Piece piece) {
        if (piece.length > m_literal.length) m_literal = piece;
    };
    for (const Part& part : m_parts) {
        if (part.termCount != 1) continue;
        const Term& term = m_terms[part.firstTerm];
        for (std::uint32_t i = 0; i < term.stepCount; ++i) {
            consider(m_steps[term.firstStep + i].head);
        }
        if (term.final != Test::Always) consider(term.piece);
    }
}

// Beyond this many texts a scan for each costs more than testing every name.
constexpr std::size_t kMostAlternatives = 8;

// The longest piece of a term (the first of the longest) is held by every name the term
// matches; empty when the term tests no text.
QueryExpression::Piece QueryExpression::longestPiece(const Term& term) const {
    Piece best;
    for (std::uint32_t i = 0; i < term.stepCount; ++i) {
        const Piece head = m_steps[term.firstStep + i].head;
        if (head.length > best.length) best = head;
    }
    if (term.final != Test::Always && term.piece.length > best.length) best = term.piece;
    return best;
}

// A name matching the part holds the longest piece of one of its terms, if every term has one
// and there are few enough of them.
std::vector<QueryExpression::Piece> QueryExpression::alternatives(const Part& part) const {
    if (part.termCount > kMostAlternatives) return {};
    std::vector<Piece> pieces;
    for (std::uint32_t i = 0; i < part.termCount; ++i) {
        const Piece best = longestPiece(m_terms[part.firstTerm + i]);
        if (best.length == 0) return {};
        pieces.push_back(best);
    }
    return pieces;
}

// Any one part's texts will do. Taken from the last part to the first, each part's texts
// replace those chosen so far when they narrow the scan more: fewer texts, or as many with a
// longer shortest one (a tie keeps the earlier part).
std::vector<std::string_view> QueryExpression::requiredAlternatives() const {
    const auto shortest = [](const std::vector<Piece>& pieces) {
        std::uint32_t length = UINT32_MAX;
        for (const Piece& p : pieces) length = std::min(length, p.length);
        return length;
    };
    std::vector<Piece> chosen;
    for (auto part = m_parts.rbegin(); part != m_parts.rend(); ++part) {
        std::vector<Piece> texts = alternatives(*part);
        if (texts.empty()) continue;
        if (chosen.empty() || texts.size() < chosen.size() ||
            (texts.size() == chosen.size() && shortest(texts) >= shortest(chosen))) {
            chosen = std::move(texts);
        }
    }
    std::vector<std::string_view> out;
    for (const Piece& piece : chosen) out.push_back(text(piece));
    return out;
}

std::string_view TrimmedText(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

bool QueryExpression::matchesFolded(std::string_view foldedName) const {
    if (m_nothing) return false;
    for (const Part& part : m_parts) {
        const Term* const first = m_terms.data() + part.firstTerm;
        const bool any = std::any_of(first, first + part.termCount,
                                     [&](const Term& term) { return matchTerm(term, foldedName); });
        if (!any) return false;
    }
    return true;
}

// Folded texts compare character by character as bytes: a UTF-8 match of one valid text in
// another always starts and ends on character boundaries.
bool QueryExpression::matchTerm(const Term& term, std::string_view name) const {
    for (std::uint32_t i = 0; i < term.stepCount; ++i) {
        const Step& step = m_steps[term.firstStep + i];
        const std::string_view head = text(step.head);
        if (step.startsWith) {
            if (!name.starts_with(head)) return false;
            name.remove_prefix(head.size());
        } else {
            if (!containsBytes(name, head)) return false;
            name.remove_prefix(platform::skipUtf8Chars(name, step.chars));
        }
    }
    const std::string_view piece = text(term.piece);
    switch (term.final) {
        case Test::Contains:
            return containsBytes(name, piece);
        case Test::StartsWith:
            return name.starts_with(piece);
        case Test::EndsWith:
            return name.ends_with(piece);
        case Test::Always:
            return true;
        case Test::Never:
            return false;
    }
    return false;
}

}  // namespace bf
