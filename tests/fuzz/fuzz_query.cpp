// A find text and an exclude text against a few names. Input: find, exclude, then paths of
// files, separated by zero bytes. The compiled expression must answer as the reference rules
// (MatchExpression) for every name, its required texts must be in every name it matches, and
// the search walk (prefilter scans, the one-term shortcut, the exclude text) must list exactly
// the entries that the reference rules accept. The reference folds the name again for every
// term, so it is asked only of expressions of a few hundred terms; longer ones are compared
// between the compiled expression and the walk.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "platform/text.h"
#include "search/case_fold.h"
#include "search/query_expression.h"
#include "search_table.h"

namespace bf::fuzz {
namespace {

constexpr std::size_t kMaxPaths = 12;
constexpr std::size_t kMaxReferenceTerms = 256;

bool referenceAffordable(std::string_view expression) {
    return static_cast<std::size_t>(std::count_if(expression.begin(), expression.end(), [](char c) {
               return c == ' ' || c == '|';
           })) < kMaxReferenceTerms;
}

// Checks the compiled expression on every name of the index and answers, by name, whether the
// expression matches it.
std::map<std::string, bool> checkCompiled(std::string_view expression, const SearchIndex& index) {
    const QueryExpression query(expression);
    const std::vector<std::string_view> alternatives = query.requiredAlternatives();
    const bool withReference = referenceAffordable(expression);
    const FileIndex& files = index.index();
    std::map<std::string, bool> answers;
    for (std::uint32_t entry = 0; entry < files.FileIDs.Count; ++entry) {
        const std::string name = platform::toUtf8(files.FileIDs.name(entry));
        const std::string folded = foldUtf8(name);
        const bool matches = query.matchesFolded(folded);
        if (withReference) {
            FUZZ_CHECK(matches == MatchExpression(name, expression),
                       "the compiled expression answers as the reference rules");
        }
        answers[name] = matches;
        if (!matches) continue;
        FUZZ_CHECK(!query.matchesNothing(), "an expression that matches nothing matches no name");
        FUZZ_CHECK(folded.find(query.requiredLiteral()) != std::string::npos,
                   "a matching name holds the required literal");
        FUZZ_CHECK(alternatives.empty() ||
                       std::any_of(
                           alternatives.begin(), alternatives.end(),
                           [&](std::string_view t) { return folded.find(t) != std::string::npos; }),
                   "a matching name holds one of the required alternatives");
    }
    return answers;
}

}  // namespace

std::size_t fuzzQuery(Bytes data) {
    const std::vector<std::string_view> fields = splitFields(data);
    const std::string_view find = field(fields, 0);
    const std::string_view exclude = field(fields, 1);
    std::vector<std::string_view> paths;
    for (std::size_t i = 2; i < fields.size() && paths.size() < kMaxPaths; ++i)
        paths.push_back(fields[i]);
    const std::shared_ptr<const SearchIndex> index = indexOfPaths(paths);

    const std::map<std::string, bool> found = checkCompiled(find, *index);
    const std::map<std::string, bool> excluded = checkCompiled(exclude, *index);

    SearchRequest request;
    request.FindText = std::string(find);
    request.ExcludeText = std::string(exclude);
    return checkSearch(index, request, [&](const std::string& name, const std::string&) {
        return found.at(name) && !excluded.at(name);
    });
}

}  // namespace bf::fuzz
