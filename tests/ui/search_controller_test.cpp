// The order of builds and searches in the main window, without a window: tables of event
// sequences, each step with the decision the controller answers and its state afterwards.

#include "ui/search_controller.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bf::ui {
namespace {

// One event, as the window reports it:
//   "start"            the start-up's build of the drive named on the command line
//   "start no drive"   the same without a drive
//   "drive"            a drive chosen from the menu
//   "reindex"          Reindex clicked ("reindex no drive": without a drive)
//   "search"           a box's text, the sort or the folder lists changed
//   "begun N"          the search just started has number N on the search thread
//   "list N"           search N's list exists (the window shows it only for the newest)
//   "finished N"       search N ended
//   "status N"         build N began a step
//   "built N"          build N came back with an index ("failed N": without one)
//   "in place"         the window put the built index in place
// and the decision, in words:
//   "build N", "no build", "build N, search later", "no build, search now", "hold", "start",
//   "show", "drop", "stale", "failed", "built", "search now", "no search"
// State afterwards: R index ready, B build running, S search running, '-' for each that is not.
struct Step {
    const char* event;
    const char* decision;
    const char* state;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::string buildText(const std::optional<std::uint64_t>& build) {
    return build ? "build " + std::to_string(*build) : "no build";
}

std::string apply(SearchController& control, const std::string& event) {
    std::istringstream words(event);
    std::string verb;
    std::string word;
    words >> verb;
    std::uint64_t number = 0;
    bool noDrive = false;
    while (words >> word) {
        if (word == "no") noDrive = true;
        if (std::isdigit(static_cast<unsigned char>(word[0]))) number = std::stoull(word);
    }
    if (verb == "start") return buildText(control.buildAsked(!noDrive));
    if (verb == "drive") return "build " + std::to_string(control.driveChosen());
    if (verb == "reindex") {
        const ReindexStep step = control.reindexAsked(!noDrive);
        return buildText(step.build) + (step.searchNow ? ", search now" : ", search later");
    }
    if (verb == "search") return control.searchAsked() == SearchStep::Hold ? "hold" : "start";
    if (verb == "begun") {
        control.searchBegun(number);
        return "";
    }
    if (verb == "list") return control.isCurrentSearch(number) ? "show" : "drop";
    if (verb == "finished") {
        // The window shows the end of the newest search, then reports it.
        const bool shown = control.isCurrentSearch(number);
        control.searchFinished(number);
        return shown ? "show" : "drop";
    }
    if (verb == "status") return control.showsBuildStatus(number) ? "show" : "drop";
    if (verb == "built" || verb == "failed") {
        switch (control.buildFinished(number, verb == "built")) {
            case BuildReturn::Stale:
                return "stale";
            case BuildReturn::Failed:
                return "failed";
            case BuildReturn::Built:
                return "built";
        }
    }
    if (verb == "in") return control.indexInPlace() ? "search now" : "no search";
    ADD_FAILURE() << "unknown event " << event;
    return {};
}

std::string stateOf(const SearchController& control) {
    return std::string(1, control.indexReady() ? 'R' : '-') + (control.buildRunning() ? 'B' : '-') +
           (control.searchRunning() ? 'S' : '-');
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"start-up builds the drive and searches nothing",
         {{"start", "build 1", "-B-"},
          {"status 1", "show", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "no search", "R--"},
          {"status 1", "drop", "R--"}}},
        {"without a drive nothing is built, and a search runs on the empty index",
         {{"start no drive", "no build", "---"},
          {"search", "start", "--S"},
          {"begun 1", "", "--S"},
          {"finished 1", "show", "---"}}},
        {"a search asked during a build waits and runs once, when the index is in",
         {{"start", "build 1", "-B-"},
          {"search", "hold", "-B-"},
          {"search", "hold", "-B-"},
          {"search", "hold", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "search now", "R--"},
          {"search", "start", "R-S"},
          {"begun 1", "", "R-S"},
          {"list 1", "show", "R-S"},
          {"finished 1", "show", "R--"}}},
        {"a search after the index is in runs at once",
         {{"start", "build 1", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "no search", "R--"},
          {"search", "start", "R-S"},
          {"begun 1", "", "R-S"},
          {"finished 1", "show", "R--"}}},
        {"the newest search wins: an older one shows neither its list nor its end",
         {{"start", "build 1", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "no search", "R--"},
          {"search", "start", "R-S"},
          {"begun 1", "", "R-S"},
          {"search", "start", "R-S"},
          {"begun 2", "", "R-S"},
          {"list 1", "drop", "R-S"},
          {"finished 1", "drop", "R-S"},
          {"list 2", "show", "R-S"},
          {"finished 2", "show", "R--"}}},
        {"a reindex during a search supersedes it and searches once the new index is in",
         {{"start", "build 1", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "no search", "R--"},
          {"search", "start", "R-S"},
          {"begun 1", "", "R-S"},
          {"reindex", "build 2, search later", "-B-"},
          {"list 1", "drop", "-B-"},
          {"finished 1", "drop", "-B-"},
          {"status 2", "show", "-B-"},
          {"built 2", "built", "---"},
          {"in place", "search now", "R--"},
          {"search", "start", "R-S"},
          {"begun 3", "", "R-S"},
          {"finished 3", "show", "R--"}}},
        {"a reindex without a drive builds nothing and searches at once",
         {{"start no drive", "no build", "---"},
          {"reindex no drive", "no build, search now", "---"},
          {"search", "start", "--S"},
          {"begun 1", "", "--S"},
          {"finished 1", "show", "---"}}},
        {"a reindex without a drive while a search runs: the search restarts",
         {{"start no drive", "no build", "---"},
          {"search", "start", "--S"},
          {"begun 1", "", "--S"},
          {"reindex no drive", "no build, search now", "---"},
          {"search", "start", "--S"},
          {"begun 2", "", "--S"},
          {"finished 1", "drop", "--S"},
          {"finished 2", "show", "---"}}},
        {"a failed build leaves no index ready and drops the held search",
         {{"start", "build 1", "-B-"},
          {"search", "hold", "-B-"},
          {"failed 1", "failed", "---"},
          {"status 1", "drop", "---"},
          // A search now runs on the index there was before.
          {"search", "start", "--S"},
          {"begun 1", "", "--S"},
          {"finished 1", "show", "---"},
          // The next build owes no search from before the failure.
          {"start", "build 2", "-B-"},
          {"built 2", "built", "---"},
          {"in place", "no search", "R--"}}},
        {"a drive chosen twice: only the newer build reports, and it is searched",
         {{"start", "build 1", "-B-"},
          {"drive", "build 2", "-B-"},
          {"drive", "build 3", "-B-"},
          {"status 2", "drop", "-B-"},
          {"built 1", "stale", "-B-"},
          {"failed 2", "stale", "-B-"},
          {"status 3", "show", "-B-"},
          {"built 3", "built", "---"},
          {"in place", "search now", "R--"}}},
        {"a drive chosen after the index is in: not ready until the new one is",
         {{"start", "build 1", "-B-"},
          {"built 1", "built", "---"},
          {"in place", "no search", "R--"},
          {"search", "start", "R-S"},
          {"begun 1", "", "R-S"},
          {"finished 1", "show", "R--"},
          {"drive", "build 2", "-B-"},
          {"search", "hold", "-B-"},
          {"built 2", "built", "---"},
          {"in place", "search now", "R--"}}},
        {"a search held during a build that was superseded runs after the newer one",
         {{"start", "build 1", "-B-"},
          {"search", "hold", "-B-"},
          {"reindex", "build 2, search later", "-B-"},
          {"built 1", "stale", "-B-"},
          {"built 2", "built", "---"},
          {"in place", "search now", "R--"}}},
        {"a chosen drive whose build fails owes no search afterwards",
         {{"drive", "build 1", "-B-"},
          {"failed 1", "failed", "---"},
          {"start", "build 2", "-B-"},
          {"built 2", "built", "---"},
          {"in place", "no search", "R--"}}},
    };
    return all;
}

TEST(SearchController, FollowsEachSequenceOfEvents) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SearchController control;
        EXPECT_EQ(stateOf(control), "---");
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.event);
            EXPECT_EQ(apply(control, step.event), step.decision);
            EXPECT_EQ(stateOf(control), step.state);
        }
    }
}

// The window's search count (tests of the window compare it): one per search handed to the
// search thread, none for a held one.
TEST(SearchController, CountsTheSearchesThatBegin) {
    SearchController control;
    ASSERT_EQ(control.buildAsked(true), 1u);
    EXPECT_EQ(control.searchAsked(), SearchStep::Hold);
    EXPECT_EQ(control.searchAsked(), SearchStep::Hold);
    EXPECT_EQ(control.searchesStarted(), 0u);
    ASSERT_EQ(control.buildFinished(1, true), BuildReturn::Built);
    ASSERT_TRUE(control.indexInPlace());
    ASSERT_EQ(control.searchAsked(), SearchStep::Start);
    control.searchBegun(7);
    ASSERT_EQ(control.searchAsked(), SearchStep::Start);
    control.searchBegun(8);
    EXPECT_EQ(control.searchesStarted(), 2u);
}

// Search numbers start at 1 on the search thread; after a build superseded every search, not
// even a search numbered 0 counts as the newest.
TEST(SearchController, NoSearchIsCurrentAfterABuildBegins) {
    SearchController control;
    EXPECT_FALSE(control.isCurrentSearch(0));
    ASSERT_EQ(control.searchAsked(), SearchStep::Start);
    control.searchBegun(1);
    EXPECT_TRUE(control.isCurrentSearch(1));
    ASSERT_TRUE(control.buildAsked(true));
    EXPECT_FALSE(control.isCurrentSearch(1));
    EXPECT_FALSE(control.isCurrentSearch(0));
    EXPECT_FALSE(control.searchRunning());
}

}  // namespace
}  // namespace bf::ui
