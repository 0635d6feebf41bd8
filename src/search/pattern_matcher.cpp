#include "search/pattern_matcher.h"

#include <algorithm>
#include <span>

#include "platform/text.h"
#include "search/case_fold.h"

namespace bf {

namespace {

// The name character past the end of the name, and the pattern character past the end of
// the pattern: no set holds it, and it equals nothing but itself.
constexpr char32_t kNone = 0xFFFFFFFF;

std::u32string lowerChars(std::string_view utf8) {
    std::u32string out = platform::utf8ToCodePoints(utf8);
    for (char32_t& c : out) c = foldLower(c);
    return out;
}

// A stretch of a prepared pattern: the characters from `first` to `last`, one after another,
// as a range writes them out (a single character has first == last). Never holds a surrogate:
// a range skips U+D800 to U+DFFF, and decoded text has none.
struct Span {
    char32_t first;
    char32_t last;
};
using Spans = std::vector<Span>;

void appendRange(Spans& out, char32_t first, char32_t last) {
    if (first > last) return;
    if (first < 0xD800) out.push_back({first, std::min<char32_t>(last, 0xD7FF)});
    if (last > 0xDFFF) out.push_back({std::max<char32_t>(first, 0xE000), last});
}

// The ranges of a set's text, as spans.
void appendSetSpans(Spans& out, std::u32string_view set) {
    const std::size_t last = set.size() - 1;  // unused when the set is empty
    for (std::size_t i = 0; i < set.size(); ++i) {
        const char32_t c = set[i];
        if (c == U'-' && i != 0 && i != last) {
            appendRange(out, set[i - 1], set[i + 1]);
            ++i;  // the end of the range is written out already
        } else if (!(i + 1 < last && set[i + 1] == U'-')) {
            appendRange(out, c, c);  // else held back as the start of the range that follows
        }
    }
}

// The prepared pattern as spans: the text of each set whose "]" follows has its ranges
// written out, as spans.
Spans preparedSpans(std::u32string_view lowered) {
    Spans out;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        appendRange(out, lowered[i], lowered[i]);
        if (lowered[i] != U'[') continue;
        const std::size_t close = lowered.find(U']', i + 1);
        if (close == std::u32string_view::npos) continue;
        appendSetSpans(out, lowered.substr(i + 1, close - i - 1));
        appendRange(out, U']', U']');
        i = close;
    }
    return out;
}

std::u32string writtenOut(const Spans& spans) {
    std::u32string out;
    for (const Span& span : spans) {
        for (char32_t c = span.first;; ++c) {
            out.push_back(c);
            if (c == span.last) break;
        }
    }
    return out;
}

std::u32string expandRangesChars(std::u32string_view set) {
    Spans spans;
    appendSetSpans(spans, set);
    return writtenOut(spans);
}

std::u32string prepareChars(std::u32string_view lowered) {
    return writtenOut(preparedSpans(lowered));
}

// Bytes of the UTF-8 form of the characters first to last (no surrogate among them).
std::size_t utf8Length(char32_t first, char32_t last) {
    static constexpr char32_t kBelow[] = {0x80, 0x800, 0x10000, 0x110000};
    std::size_t bytes = 0;
    for (std::size_t width = 1; width <= 4 && first <= last; ++width) {
        const char32_t below = kBelow[width - 1];
        if (first >= below) continue;
        const char32_t to = std::min<char32_t>(last, below - 1);
        bytes += (std::size_t{to} - first + 1) * width;
        first = to + 1;
    }
    return bytes;
}

std::u32string_view extractSetChars(std::u32string_view pattern, std::size_t position) {
    if (position >= pattern.size()) return {};
    const std::size_t close = pattern.find(U']', position + 1);
    const std::size_t end = close == std::u32string_view::npos ? pattern.size() : close;
    return pattern.substr(position + 1, end - position - 1);
}

bool matchSetChars(char32_t c, std::u32string_view set) {
    const bool inverted = !set.empty() && set.front() == U'^';
    if (inverted) set.remove_prefix(1);
    bool found = false;
    if (c != kNone) {
        const char32_t upper = foldUpper(c);
        for (const char32_t x : set) found = found || foldUpper(x) == upper;
    }
    return found != inverted;
}

// Name is lower-cased, Pattern prepared. Positions are 0-based here: "past the end" is
// position >= length.
bool matchPatternChars(std::u32string_view Name, std::u32string_view Pattern) {
    const std::size_t PL = Pattern.size();
    const std::size_t NL = Name.size();
    std::size_t p = 0;
    std::size_t n = 0;
    bool starMode = false;
    bool saved = false;
    std::size_t savedP = 0;
    std::size_t savedN = 0;
    for (;;) {
        const char32_t pc = p < PL ? Pattern[p] : kNone;
        const char32_t nc = n < NL ? Name[n] : kNone;
        bool ok;
        if (pc == U'?') {
            ok = true;
            ++p;
            ++n;
        } else if (pc == U'*') {
            starMode = true;
            saved = false;
            ok = true;
            ++p;
        } else {
            std::size_t advance = 1;
            if (pc == U'[') {
                const std::u32string_view S = extractSetChars(Pattern, p);
                ok = matchSetChars(nc, S);
                advance = S.size() + 2;
            } else {
                ok = pc == nc;
            }
            if (ok && starMode) {
                savedP = p;
                savedN = n;
                saved = true;
            }
            if (ok) starMode = false;
            if (!ok && saved) {
                starMode = true;
                p = savedP;
                n = savedN;
                saved = false;
            }
            if (!starMode) p += advance;
            ++n;
        }
        if (!ok && !starMode && !saved) return false;
        if (p >= PL || n >= NL) return p >= PL && (n >= NL || starMode);
    }
}

}  // namespace

std::string PreparePattern(std::string_view Pattern) {
    return platform::codePointsToUtf8(prepareChars(lowerChars(Pattern)));
}

std::string ExpandRanges(std::string_view SetText) {
    return platform::codePointsToUtf8(expandRangesChars(platform::utf8ToCodePoints(SetText)));
}

std::string ExtractSet(std::string_view Pattern, std::size_t Position) {
    return platform::codePointsToUtf8(
        extractSetChars(platform::utf8ToCodePoints(Pattern), Position));
}

bool MatchSet(char32_t Character, std::string_view SetText) {
    return matchSetChars(Character, platform::utf8ToCodePoints(SetText));
}

bool MatchPattern(std::string_view Name, std::string_view Pattern, bool Prepare) {
    if (Pattern == "*") return true;
    if (Pattern == "?") return platform::countUtf8Chars(Name) == 1;
    const std::u32string name = lowerChars(Name);
    const std::u32string pattern =
        Prepare ? prepareChars(lowerChars(Pattern)) : platform::utf8ToCodePoints(Pattern);
    return matchPatternChars(name, pattern);
}

bool PreparedPattern::Set::contains(char32_t upper) const {
    if (upper < 128) return (ascii[upper >> 6] >> (upper & 63)) & 1;
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), upper,
        [](char32_t value, const std::pair<char32_t, char32_t>& r) { return value < r.first; });
    return after != ranges.begin() && upper <= std::prev(after)->second;
}

PreparedPattern::PreparedPattern(std::string_view patternText) {
    if (patternText == "*") m_whole = Whole::AnyName;
    if (patternText == "?") m_whole = Whole::OneCharacter;
    if (m_whole != Whole::Steps) return;

    // The prepared pattern read as matchPatternChars reads it, a span at a time. The steps of
    // the matcher only ever stand at these element boundaries, or inside a run of plain
    // characters: an element is entered from the one before it or from the backtrack point.
    const Spans spans = preparedSpans(lowerChars(patternText));
    std::size_t s = 0;
    char32_t c = spans.empty() ? 0 : spans[0].first;  // the character of span s read next
    const auto readTo = [&](char32_t through) {       // through is a character of span s
        if (through < spans[s].last) {
            c = through + 1;
        } else if (++s < spans.size()) {
            c = spans[s].first;
        }
    };
    std::vector<std::pair<char32_t, char32_t>> members;
    while (s < spans.size()) {
        if (c == U'?' || c == U'*') {
            m_elements.push_back({c == U'?' ? Kind::Any : Kind::Star, 0, 0});
            readTo(c);
            continue;
        }
        if (c != U'[') {
            // Plain characters up to the next one that means something, or the span's end.
            char32_t last = spans[s].last;
            for (const char32_t special : {U'*', U'?', U'['}) {
                if (special > c && special <= last) last = special - 1;
            }
            m_elements.push_back({Kind::Char, c, last});
            readTo(last);
            continue;
        }
        // A set: the characters up to the first "]" after its "[", or the rest of the pattern.
        readTo(c);
        members.clear();
        while (s < spans.size()) {
            const char32_t last = spans[s].last;
            if (c <= U']' && U']' <= last) {
                if (c < U']') members.emplace_back(c, U']' - 1);
                readTo(U']');
                break;
            }
            members.emplace_back(c, last);
            readTo(last);
        }
        addSet(members);
    }
}

// `characters` are the set's text in order, as ranges of code points; a leading "^" inverts
// the set. Every character x stands for foldUpper(x), so the set's members are the characters
// that foldUpper leaves alone, plus the images of those it changes: worked out per range from
// the table of changes, never character by character.
void PreparedPattern::addSet(std::vector<std::pair<char32_t, char32_t>>& characters) {
    Set set;
    if (!characters.empty() && characters.front().first == U'^') {
        set.inverted = true;
        if (characters.front().first == characters.front().second) {
            characters.erase(characters.begin());
        } else {
            ++characters.front().first;
        }
    }
    std::sort(characters.begin(), characters.end());
    std::vector<std::pair<char32_t, char32_t>> members;
    const auto add = [&](char32_t first, char32_t last) {
        for (; first < 128 && first <= last; ++first) {
            set.ascii[first >> 6] |= std::uint64_t{1} << (first & 63);
        }
        if (first <= last) members.emplace_back(first, last);
    };
    const std::span<const CaseChange> changes = upperFoldChanges();
    char32_t covered = 0;  // characters below this were folded already
    for (auto [first, last] : characters) {
        first = std::max(first, covered);
        if (first > last) continue;
        covered = last + 1;
        auto change =
            std::lower_bound(changes.begin(), changes.end(), first,
                             [](const CaseChange& change, char32_t c) { return change.from < c; });
        for (; change != changes.end() && change->from <= last; ++change) {
            if (change->from > first) add(first, change->from - 1);
            add(change->to, change->to);
            first = change->from + 1;
        }
        if (first <= last) add(first, last);
    }
    std::sort(members.begin(), members.end());
    for (const auto& [first, last] : members) {
        if (!set.ranges.empty() && first <= set.ranges.back().second + 1) {
            set.ranges.back().second = std::max(set.ranges.back().second, last);
        } else {
            set.ranges.emplace_back(first, last);
        }
    }
    m_elements.push_back({Kind::Set, static_cast<char32_t>(m_sets.size()), 0});
    m_sets.push_back(std::move(set));
}

bool PreparedPattern::elementMatches(const Element& element, char32_t offset, char32_t nc) const {
    if (element.kind == Kind::Char) return element.first + offset == nc;
    const Set& set = m_sets[element.first];
    return (nc != kNone && set.contains(foldUpper(nc))) != set.inverted;
}

// The first of the longest runs of plain characters, measured in bytes as the search scans.
std::string PreparedPattern::requiredLowerText() const {
    std::size_t bestFrom = 0;
    std::size_t bestTo = 0;
    std::size_t bestBytes = 0;
    std::size_t runFrom = 0;
    std::size_t runBytes = 0;
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        const Element& element = m_elements[i];
        if (element.kind != Kind::Char) {
            runFrom = i + 1;
            runBytes = 0;
            continue;
        }
        runBytes += utf8Length(element.first, element.last);
        if (runBytes > bestBytes) {
            bestFrom = runFrom;
            bestTo = i + 1;
            bestBytes = runBytes;
        }
    }
    std::string text;
    text.reserve(std::min(bestBytes, kLongestRequiredText));
    for (std::size_t i = bestFrom; i < bestTo; ++i) {
        for (char32_t c = m_elements[i].first;; ++c) {
            char bytes[4];
            const std::size_t length = platform::encodeUtf8(bytes, c);
            if (text.size() + length > kLongestRequiredText) return text;
            text.append(bytes, length);
            if (c == m_elements[i].last) break;
        }
    }
    return text;
}

// The steps of MatchPattern over the decoded elements. The name position is a byte offset;
// each step decodes and lower-cases the name character it stands on. The pattern position is
// an element and, within a run of plain characters, how far into it.
bool PreparedPattern::matches(std::string_view name) const {
    if (m_whole == Whole::AnyName) return true;
    if (m_whole == Whole::OneCharacter) return platform::countUtf8Chars(name) == 1;
    const auto nextChar = [name](std::size_t at) {
        if (at < name.size()) platform::decodeUtf8(name, at);
        return at;
    };
    static constexpr Element kPastEnd{Kind::Char, kNone, kNone};
    const std::size_t PL = m_elements.size();
    const std::size_t NL = name.size();
    std::size_t p = 0;
    char32_t k = 0;
    std::size_t n = 0;
    bool starMode = false;
    bool saved = false;
    std::size_t savedP = 0;
    char32_t savedK = 0;
    std::size_t savedN = 0;
    for (;;) {
        const Element& pe = p < PL ? m_elements[p] : kPastEnd;
        std::size_t after = n;
        const char32_t nc = n < NL ? foldLower(platform::decodeUtf8(name, after)) : kNone;
        bool ok;
        if (pe.kind == Kind::Any) {
            ok = true;
            ++p;
            n = after;
        } else if (pe.kind == Kind::Star) {
            starMode = true;
            saved = false;
            ok = true;
            ++p;
        } else {
            ok = elementMatches(pe, k, nc);
            if (ok && starMode) {
                savedP = p;
                savedK = k;
                savedN = n;
                saved = true;
            }
            if (ok) starMode = false;
            if (!ok && saved) {
                starMode = true;
                p = savedP;
                k = savedK;
                after = nextChar(savedN);
                saved = false;
            }
            if (!starMode) {
                if (pe.kind == Kind::Char && k < pe.last - pe.first) {
                    ++k;
                } else {
                    ++p;
                    k = 0;
                }
            }
            n = after;
        }
        if (!ok && !starMode && !saved) return false;
        if (p >= PL || n >= NL) return p >= PL && (n >= NL || starMode);
    }
}

}  // namespace bf
