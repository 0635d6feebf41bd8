// A pattern against a few names. Input: the pattern, then paths of files, separated by zero
// bytes. The prepared pattern must answer as the reference rules (MatchPattern, which writes
// every range out) for every name, a matching name must hold the pattern's required plain text,
// and the search walk must list exactly the entries the reference rules accept. The reference
// is asked only when the ranges it would write out are short; the prepared pattern and the
// walk run on every input.

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "platform/text.h"
#include "search/case_fold.h"
#include "search/pattern_matcher.h"
#include "search_table.h"

namespace bf::fuzz {
namespace {

constexpr std::size_t kMaxPaths = 12;
constexpr std::uint64_t kMaxWrittenOut = 4096;  // characters the reference may write out

// At least as many characters as the reference's ranges write out: every "x-y" of the
// lower-cased text is counted, inside a set or not.
std::uint64_t writtenOutBound(std::string_view pattern) {
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < pattern.size();)
        chars.push_back(foldLower(platform::decodeUtf8(pattern, pos)));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
        if (chars[i] == U'-' && chars[i + 1] > chars[i - 1]) total += chars[i + 1] - chars[i - 1];
    }
    return total;
}

}  // namespace

std::size_t fuzzPattern(Bytes data) {
    const std::vector<std::string_view> fields = splitFields(data);
    const std::string_view pattern = field(fields, 0);
    std::vector<std::string_view> paths;
    for (std::size_t i = 1; i < fields.size() && paths.size() < kMaxPaths; ++i)
        paths.push_back(fields[i]);
    const std::shared_ptr<const SearchIndex> index = indexOfPaths(paths);
    const bool withReference = writtenOutBound(pattern) <= kMaxWrittenOut;

    const PreparedPattern prepared(pattern);
    const std::string required = prepared.requiredLowerText();
    const TFileIDs& table = index->index().FileIDs;
    for (std::uint32_t entry = 0; entry < table.Count; ++entry) {
        const std::string name = platform::toUtf8(table.name(entry));
        const bool matches = prepared.matches(name);
        if (withReference) {
            FUZZ_CHECK(matches == MatchPattern(name, pattern, true),
                       "the prepared pattern answers as the reference rules");
        }
        if (matches) {
            FUZZ_CHECK(lowerUtf8(name).find(required) != std::string::npos,
                       "a matching name holds the pattern's required text");
        }
    }

    SearchRequest request;
    request.UseRegex = true;
    request.PatternText = std::string(pattern);
    // The exclude text does not apply to a pattern search.
    request.ExcludeText.push_back('*');
    return checkSearch(index, request, [&](const std::string& name, const std::string&) {
        return withReference ? MatchPattern(name, pattern, true) : prepared.matches(name);
    });
}

}  // namespace bf::fuzz
