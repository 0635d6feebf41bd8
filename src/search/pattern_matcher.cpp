#include "search/pattern_matcher.h"

#include <algorithm>

#include "search/case_fold.h"
#include "search/utf8.h"

namespace bf {

namespace {

// The name character past the end of the name, and the pattern character past the end of
// the pattern: no set holds it, and it equals nothing but itself.
constexpr char32_t kNone = 0xFFFFFFFF;

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

std::u32string lowerChars(std::string_view utf8) {
    std::u32string out = utf8::toCodePoints(utf8);
    for (char32_t& c : out) c = foldLower(c);
    return out;
}

std::u32string expandRangesChars(std::u32string_view set) {
    if (set.find(U'-') == std::u32string_view::npos) return std::u32string(set);
    std::u32string out;
    const std::size_t last = set.size() - 1;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const char32_t c = set[i];
        if (c == U'-' && i != 0 && i != last) {
            for (char32_t x = set[i - 1]; x <= set[i + 1]; ++x) {
                if (!isSurrogate(x)) out.push_back(x);
                if (x == set[i + 1]) break;  // the last code point would wrap the counter
            }
            ++i;  // the end of the range is written out already
        } else if (!(i + 1 < last && set[i + 1] == U'-')) {
            out.push_back(c);  // else held back as the start of the range that follows
        }
    }
    return out;
}

std::u32string prepareChars(std::u32string_view lowered) {
    if (lowered.find(U'[') == std::u32string_view::npos ||
        lowered.find(U']') == std::u32string_view::npos) {
        return std::u32string(lowered);
    }
    std::u32string out;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        out.push_back(lowered[i]);
        if (lowered[i] != U'[') continue;
        const std::size_t close = lowered.find(U']', i + 1);
        if (close == std::u32string_view::npos) continue;
        out += expandRangesChars(lowered.substr(i + 1, close - i - 1));
        out.push_back(U']');
        i = close;
    }
    return out;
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
    return utf8::fromCodePoints(prepareChars(lowerChars(Pattern)));
}

std::string ExpandRanges(std::string_view SetText) {
    return utf8::fromCodePoints(expandRangesChars(utf8::toCodePoints(SetText)));
}

std::string ExtractSet(std::string_view Pattern, std::size_t Position) {
    return utf8::fromCodePoints(extractSetChars(utf8::toCodePoints(Pattern), Position));
}

bool MatchSet(char32_t Character, std::string_view SetText) {
    return matchSetChars(Character, utf8::toCodePoints(SetText));
}

bool MatchPattern(std::string_view Name, std::string_view Pattern, bool Prepare) {
    if (Pattern == "*") return true;
    if (Pattern == "?") return utf8::countChars(Name) == 1;
    const std::u32string name = lowerChars(Name);
    const std::u32string pattern =
        Prepare ? prepareChars(lowerChars(Pattern)) : utf8::toCodePoints(Pattern);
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

    // The steps of the matcher only ever stand at these element boundaries: an element is
    // entered from the one before it or from the backtrack point, which is an element too.
    const std::u32string pattern = prepareChars(lowerChars(patternText));
    std::vector<char32_t> members;
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (c == U'?' || c == U'*') {
            m_elements.push_back({c == U'?' ? Kind::Any : Kind::Star, 0});
            ++i;
            continue;
        }
        if (c != U'[') {
            m_elements.push_back({Kind::Char, c});
            ++i;
            continue;
        }
        std::u32string_view text = extractSetChars(pattern, i);
        i += text.size() + 2;
        Set set;
        set.inverted = !text.empty() && text.front() == U'^';
        if (set.inverted) text.remove_prefix(1);
        members.clear();
        for (const char32_t x : text) {
            const char32_t upper = foldUpper(x);
            if (upper < 128) {
                set.ascii[upper >> 6] |= std::uint64_t{1} << (upper & 63);
            } else {
                members.push_back(upper);
            }
        }
        std::sort(members.begin(), members.end());
        for (const char32_t m : members) {
            if (!set.ranges.empty() && m <= set.ranges.back().second + 1) {
                set.ranges.back().second = std::max(set.ranges.back().second, m);
            } else {
                set.ranges.emplace_back(m, m);
            }
        }
        m_elements.push_back({Kind::Set, static_cast<char32_t>(m_sets.size())});
        m_sets.push_back(std::move(set));
    }
}

bool PreparedPattern::elementMatches(const Element& element, char32_t nc) const {
    if (element.kind == Kind::Char) return element.value == nc;
    const Set& set = m_sets[element.value];
    return (nc != kNone && set.contains(foldUpper(nc))) != set.inverted;
}

// The steps of MatchPattern over the decoded elements. The name position is a byte offset;
// each step decodes and lower-cases the name character it stands on.
std::string PreparedPattern::requiredLowerText() const {
    std::string best;
    std::string run;
    for (const Element& element : m_elements) {
        if (element.kind == Kind::Char) {
            utf8::append(run, element.value);
        } else {
            run.clear();
        }
        if (run.size() > best.size()) best = run;
    }
    return best;
}

bool PreparedPattern::matches(std::string_view name) const {
    if (m_whole == Whole::AnyName) return true;
    if (m_whole == Whole::OneCharacter) return utf8::countChars(name) == 1;
    const auto nextChar = [name](std::size_t at) {
        if (at < name.size()) utf8::decode(name, at);
        return at;
    };
    static constexpr Element kPastEnd{Kind::Char, kNone};
    const std::size_t PL = m_elements.size();
    const std::size_t NL = name.size();
    std::size_t p = 0;
    std::size_t n = 0;
    bool starMode = false;
    bool saved = false;
    std::size_t savedP = 0;
    std::size_t savedN = 0;
    for (;;) {
        const Element& pe = p < PL ? m_elements[p] : kPastEnd;
        std::size_t after = n;
        const char32_t nc = n < NL ? foldLower(utf8::decode(name, after)) : kNone;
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
            ok = elementMatches(pe, nc);
            if (ok && starMode) {
                savedP = p;
                savedN = n;
                saved = true;
            }
            if (ok) starMode = false;
            if (!ok && saved) {
                starMode = true;
                p = savedP;
                after = nextChar(savedN);
                saved = false;
            }
            if (!starMode) ++p;
            n = after;
        }
        if (!ok && !starMode && !saved) return false;
        if (p >= PL || n >= NL) return p >= PL && (n >= NL || starMode);
    }
}

}  // namespace bf
