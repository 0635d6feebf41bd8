/*
 * Picks the scan strategy for a query or a pattern from the text its hits must hold, and falls
 * back to testing every name when there is no such text.
 */
#include "search/name_prefilter.h"

#include "search/pattern_matcher.h"
#include "search/query_expression.h"

namespace bf {

NamePrefilter NamePrefilter::forQuery(const QueryExpression* query, std::string_view find) {
    if (query == nullptr) return NamePrefilter(PrefilterKind::EveryName);
    if (query->matchesNothing()) return NamePrefilter(PrefilterKind::NoName);
    std::vector<std::string_view> texts = query->requiredAlternatives();
    if (texts.empty()) return NamePrefilter(PrefilterKind::EveryName);
    PrefilterKind kind = PrefilterKind::Alternatives;
    // "photo" has no space, bar or star, so the scan alone answers the name test. With any of
    // these in `find`, one text may not be the whole condition, and each candidate is still
    // tested.
    if (texts.size() == 1) {
        // A single term without a star: holding its folded text is matching it.
        const bool singlePlainTerm = find.find_first_of(" |*") == std::string_view::npos;
        kind = singlePlainTerm ? PrefilterKind::LiteralDecides : PrefilterKind::Literal;
    }
    NamePrefilter prefilter(kind);
    prefilter.m_texts = std::move(texts);
    return prefilter;
}

NamePrefilter NamePrefilter::forPattern(const PreparedPattern* pattern) {
    std::string text = pattern ? pattern->requiredLowerText() : std::string();
    if (text.empty()) return NamePrefilter(PrefilterKind::EveryName);
    NamePrefilter prefilter(PrefilterKind::PatternLiteral);
    prefilter.m_patternText = std::move(text);
    return prefilter;
}

void NamePrefilter::prepare(const SearchIndex& index) const {
    // The other kinds scan the folded names or none at all, so they never need the lower-cased
    // buffer.
    if (m_kind == PrefilterKind::PatternLiteral) index.prepareLowerNames();
}

}  // namespace bf
