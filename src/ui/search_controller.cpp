#include "ui/search_controller.h"

namespace bf::ui {

std::optional<std::uint64_t> SearchController::buildAsked(bool haveDrive) {
    m_indexReady = false;
    if (!haveDrive) return std::nullopt;
    // Searches of the old index report nothing more.
    m_currentSearch = 0;
    m_searchRunning = false;
    m_buildRunning = true;
    return ++m_buildNumber;
}

std::uint64_t SearchController::driveChosen() {
    const std::uint64_t number = *buildAsked(true);
    m_searchOwed = true;
    return number;
}

ReindexStep SearchController::reindexAsked(bool haveDrive) {
    ReindexStep step;
    step.build = buildAsked(haveDrive);
    // Without a drive nothing is superseded, yet the search below starts afresh all the same.
    m_searchRunning = false;
    if (m_buildRunning) {
        m_searchOwed = true;
    } else {
        step.searchNow = true;
    }
    return step;
}

SearchStep SearchController::searchAsked() {
    if (m_buildRunning) {
        // The newest request runs once the new index is in: the window reads its boxes then.
        m_searchOwed = true;
        return SearchStep::Hold;
    }
    m_searchRunning = true;
    return SearchStep::Start;
}

void SearchController::searchBegun(std::uint64_t number) {
    m_currentSearch = number;
    ++m_searchesStarted;
}

bool SearchController::isCurrentSearch(std::uint64_t number) const {
    return m_currentSearch != 0 && number == m_currentSearch;
}

void SearchController::searchFinished(std::uint64_t number) {
    if (isCurrentSearch(number)) m_searchRunning = false;
}

bool SearchController::showsBuildStatus(std::uint64_t number) const {
    return number == m_buildNumber && m_buildRunning;
}

BuildReturn SearchController::buildFinished(std::uint64_t number, bool built) {
    if (number != m_buildNumber) return BuildReturn::Stale;
    m_buildRunning = false;
    m_searchOnceInPlace = built && m_searchOwed;
    m_searchOwed = false;
    return built ? BuildReturn::Built : BuildReturn::Failed;
}

bool SearchController::indexInPlace() {
    m_indexReady = true;
    const bool searchNow = m_searchOnceInPlace;
    m_searchOnceInPlace = false;
    return searchNow;
}

}  // namespace bf::ui
