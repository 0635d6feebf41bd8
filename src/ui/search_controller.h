#pragma once

// The order of index builds and searches in the main window, kept apart from the widgets so
// that it can be followed (and tested) without a display.
//
// The window tells the controller what happened (a drive was chosen, Reindex was clicked, a
// search was asked for, a worker reported back) and does what the answer says: start build
// number N, start a search now or hold it, show a result or drop it. The controller holds no
// index, no worker and no text; it only decides. Its invariants:
// - while a build runs the index is not ready, and a search asked for meanwhile is held; the
//   newest held request runs once, when the new index is in place (never after a failed build);
// - a build supersedes every search begun before it, and only the newest build reports;
// - only the newest search shows its rows and its end.
//
// No Qt here.

#include <cstdint>
#include <optional>

namespace bf::ui {

// What becomes of a search the window asks for.
enum class SearchStep {
    Hold,   // a build runs: the search runs once the new index is in place
    Start,  // start it now, on the index there is
};

// What a build that came back means for the window.
enum class BuildReturn {
    Stale,   // a newer build was asked for since: drop it
    Failed,  // the newest build failed: say so; the index is not ready
    Built,   // the newest build succeeded: put its index in place, then call indexInPlace()
};

// What the window does when Reindex is clicked.
struct ReindexStep {
    std::optional<std::uint64_t> build;  // start this build (reindexing); none without a drive
    bool searchNow = false;              // no build runs: search the index there is at once
};

class SearchController {
public:
    // --- events from the user ---

    // A build of the current drive is asked for (start-up, or through BuildIndex). Answers the
    // number of the build to start, which supersedes every search begun so far, or nothing when
    // there is no drive to build. Either way the index is no longer ready.
    std::optional<std::uint64_t> buildAsked(bool haveDrive);
    // A drive was chosen from the menu: its build, and a search once its index is in.
    std::uint64_t driveChosen();
    // Reindex: the drive's build, and a search once its index is in.
    ReindexStep reindexAsked(bool haveDrive);
    // A search is asked for (a box's text, the sort, the folder lists changed).
    SearchStep searchAsked();

    // --- events from the workers ---

    // The search that searchAsked() started has number `number` on the search thread.
    void searchBegun(std::uint64_t number);
    // Whether search `number` is the newest one, so that its rows may be shown.
    bool isCurrentSearch(std::uint64_t number) const;
    // Search `number` ended, and the window showed its end if it was the newest
    // (isCurrentSearch): no search runs any more unless a newer one does.
    void searchFinished(std::uint64_t number);
    // Whether a step of build `number` is shown: only the running newest build's.
    bool showsBuildStatus(std::uint64_t number) const;
    // Build `number` came back, `built` or not.
    BuildReturn buildFinished(std::uint64_t number, bool built);
    // The index of the build that came back Built is in place. Answers whether a search is
    // owed: one was asked for during the build, or the build came from a drive choice or
    // Reindex.
    bool indexInPlace();

    // --- state ---
    bool indexReady() const { return m_indexReady; }
    bool buildRunning() const { return m_buildRunning; }
    bool searchRunning() const { return m_searchRunning; }
    std::uint64_t searchesStarted() const { return m_searchesStarted; }

private:
    bool m_indexReady = false;
    bool m_buildRunning = false;
    std::uint64_t m_buildNumber = 0;
    // A search is owed once the build's index is in place. Kept across a newer build (its
    // index serves as well) and dropped when the newest build fails.
    bool m_searchOwed = false;
    // Between buildFinished(Built) and indexInPlace(): the owed search, taken out of the way
    // of anything that happens while the window puts the index in place.
    bool m_searchOnceInPlace = false;
    bool m_searchRunning = false;
    // The newest search, 0 when a build superseded them all. The search thread numbers its
    // searches from 1 upwards, and nothing else starts searches.
    std::uint64_t m_currentSearch = 0;
    std::uint64_t m_searchesStarted = 0;
};

}  // namespace bf::ui
