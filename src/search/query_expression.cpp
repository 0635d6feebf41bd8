#include "search/query_expression.h"

#include <algorithm>

#include <cstddef>
#include <cstring>
#include <string>

#include "search/case_fold.h"
#include "search/utf8.h"

namespace bf {

namespace {

std::u32string foldedCodePoints(std::string_view utf8) {
    std::u32string out = utf8::toCodePoints(utf8);
    for (char32_t& c : out) c = foldUpper(c);
    return out;
}

// The rules on folded characters. Name and Term are already upper-folded.
bool matchTermChars(std::u32string_view Name, std::u32string_view Term, unsigned Mode) {
    if (Term == U"*") return true;
    const std::size_t L = Term.size();
    const std::size_t star = Term.find(U'*');
    if (star == std::u32string_view::npos) {
        if (Term.empty()) return false;
        switch (Mode) {
            case 1:  // starts with
                return L <= Name.size() && Name.substr(0, L) == Term;
            case 2:  // ends with
                return L <= Name.size() && Name.substr(Name.size() - L) == Term;
            default:  // 0 and 3: contains
                return Name.find(Term) != std::u32string_view::npos;
        }
    }
    if (star == 0) {  // leading star; L >= 2 since Term is not "*"
        if (Term[L - 1] == U'*') return matchTermChars(Name, Term.substr(1, L - 2), 3);
        return matchTermChars(Name, Term.substr(1), 2);
    }
    if (star == L - 1) return matchTermChars(Name, Term.substr(0, L - 1), Mode | 1);
    const std::u32string_view Head = Term.substr(0, star);
    const std::u32string_view Tail = Term.substr(star + 1);
    if (!matchTermChars(Name, Head, Mode | 1)) return false;
    // The head may have been found anywhere; the tail is still tested against the name
    // without as many leading characters as the head has.
    return matchTermChars(Name.substr(Head.size()), Tail, 2);
}

bool containsBytes(std::string_view text, std::string_view part) {
    return memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

}  // namespace

bool MatchTerm(std::string_view Name, std::string_view Term, unsigned Mode) {
    return matchTermChars(foldedCodePoints(Name), foldedCodePoints(Term), Mode);
}

bool MatchExpression(std::string_view Name, std::string_view Expression) {
    const std::string_view T = TrimmedText(Expression);
    if (const std::size_t space = T.find(' '); space != std::string_view::npos) {
        return MatchExpression(Name, T.substr(0, space)) &&
               MatchExpression(Name, T.substr(space + 1));
    }
    if (const std::size_t bar = T.find('|'); bar != std::string_view::npos) {
        return MatchExpression(Name, T.substr(0, bar)) || MatchExpression(Name, T.substr(bar + 1));
    }
    return MatchTerm(Name, T, 0);
}

QueryExpression::QueryExpression(std::string_view expression) {
    m_root = compileExpression(expression);
    chooseLiteral(m_root);
}

std::uint32_t QueryExpression::addNode(Kind kind, std::uint32_t a, std::uint32_t b) {
    m_nodes.push_back(Node{kind, a, b});
    return static_cast<std::uint32_t>(m_nodes.size() - 1);
}

QueryExpression::Piece QueryExpression::addPiece(std::string_view folded) {
    const Piece piece{static_cast<std::uint32_t>(m_text.size()),
                      static_cast<std::uint32_t>(folded.size())};
    m_text.append(folded);
    return piece;
}

// The same cuts as MatchExpression. Parts that are always or never true are folded into their
// parent, so "abc|" compiles to the term abc alone and "a ** b" to a constant false.
std::uint32_t QueryExpression::compileExpression(std::string_view expression) {
    const std::string_view T = TrimmedText(expression);
    const std::size_t space = T.find(' ');
    const bool isAnd = space != std::string_view::npos;
    const std::size_t cut = isAnd ? space : T.find('|');
    if (cut == std::string_view::npos) return compileTerm(T);

    const std::uint32_t left = compileExpression(T.substr(0, cut));
    const std::uint32_t right = compileExpression(T.substr(cut + 1));
    const Kind l = m_nodes[left].kind;
    const Kind r = m_nodes[right].kind;
    const Kind absorbing = isAnd ? Kind::Never : Kind::Always;
    const Kind neutral = isAnd ? Kind::Always : Kind::Never;
    if (l == absorbing) return left;
    if (r == absorbing) return right;
    if (l == neutral) return right;
    if (r == neutral) return left;
    return addNode(isAnd ? Kind::And : Kind::Or, left, right);
}

// Unrolls MatchTerm's recursion: the recursion's path depends only on the term, never on the
// name, so it becomes a fixed chain of head tests and one final test.
std::uint32_t QueryExpression::compileTerm(std::string_view rawTerm) {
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
        m_steps.push_back(Step{addPiece(head), static_cast<std::uint32_t>(utf8::countChars(head)),
                               (mode | 1) == 1});
        term.remove_prefix(star + 1);
        mode = 2;
    }
    compiled.stepCount = static_cast<std::uint32_t>(m_steps.size()) - compiled.firstStep;
    if (compiled.final == Test::Never) return addNode(Kind::Never);
    if (compiled.final == Test::Always && compiled.stepCount == 0) return addNode(Kind::Always);
    m_terms.push_back(compiled);
    return addNode(Kind::Term, static_cast<std::uint32_t>(m_terms.size() - 1));
}

// Every piece that a term tests, in a head step or the final test, lies somewhere in the name
// when the term matches; every operand of an AND must match. So the longest piece of a term
// reached through ANDs alone is required. An OR promises no single text.
void QueryExpression::chooseLiteral(std::uint32_t node) {
    const Node& n = m_nodes[node];
    if (n.kind == Kind::And) {
        chooseLiteral(n.a);
        chooseLiteral(n.b);
        return;
    }
    if (n.kind != Kind::Term) return;
    const Term& term = m_terms[n.a];
    const auto consider = [this](Piece piece) {
        if (piece.length > m_literal.length) m_literal = piece;
    };
    for (std::uint32_t i = 0; i < term.stepCount; ++i) consider(m_steps[term.firstStep + i].head);
    if (term.final != Test::Always) consider(term.piece);
}

// Beyond this many texts a scan for each costs more than testing every name.
constexpr std::size_t kMostAlternatives = 8;

std::vector<QueryExpression::Piece> QueryExpression::alternatives(std::uint32_t node) const {
    const Node& n = m_nodes[node];
    switch (n.kind) {
        case Kind::Term: {
            // The longest piece of a term is held by every name the term matches.
            const Term& term = m_terms[n.a];
            Piece best;
            for (std::uint32_t i = 0; i < term.stepCount; ++i) {
                const Piece head = m_steps[term.firstStep + i].head;
                if (head.length > best.length) best = head;
            }
            if (term.final != Test::Always && term.piece.length > best.length) best = term.piece;
            if (best.length == 0) return {};
            return {best};
        }
        case Kind::And: {
            // Either side's texts will do; take the side that narrows the scan most.
            std::vector<Piece> a = alternatives(n.a);
            std::vector<Piece> b = alternatives(n.b);
            if (a.empty()) return b;
            if (b.empty()) return a;
            auto shortest = [](const std::vector<Piece>& pieces) {
                std::uint32_t length = UINT32_MAX;
                for (const Piece& p : pieces) length = std::min(length, p.length);
                return length;
            };
            if (a.size() != b.size()) return a.size() < b.size() ? a : b;
            return shortest(a) >= shortest(b) ? a : b;
        }
        case Kind::Or: {
            // A name matching either side holds one of that side's texts.
            std::vector<Piece> a = alternatives(n.a);
            std::vector<Piece> b = alternatives(n.b);
            if (a.empty() || b.empty() || a.size() + b.size() > kMostAlternatives) return {};
            a.insert(a.end(), b.begin(), b.end());
            return a;
        }
        case Kind::Always:
        case Kind::Never:
            break;
    }
    return {};
}

std::vector<std::string_view> QueryExpression::requiredAlternatives() const {
    std::vector<std::string_view> texts;
    for (const Piece& piece : alternatives(m_root)) texts.push_back(text(piece));
    return texts;
}

std::string_view TrimmedText(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

bool QueryExpression::matchesFolded(std::string_view foldedName) const {
    return matchNode(m_root, foldedName);
}

bool QueryExpression::matchNode(std::uint32_t node, std::string_view name) const {
    const Node& n = m_nodes[node];
    switch (n.kind) {
        case Kind::Always:
            return true;
        case Kind::Never:
            return false;
        case Kind::Term:
            return matchTerm(m_terms[n.a], name);
        case Kind::And:
            return matchNode(n.a, name) && matchNode(n.b, name);
        case Kind::Or:
            return matchNode(n.a, name) || matchNode(n.b, name);
    }
    return false;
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
            name.remove_prefix(utf8::skipChars(name, step.chars));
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
