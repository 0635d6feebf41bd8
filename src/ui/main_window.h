#pragma once

// TForm1, the main window: the find boxes, the sort boxes, the result grid, the status bar
// with its progress bar, the drive menu, the popup menu of the grid.
//
// The window holds the state the rest of the program shares (drive, index, sort state, folder
// lists) and never does long work itself: index builds and searches run on the two worker
// threads of worker_threads.h. A finished index arrives as an immutable snapshot and is swapped
// in whole; the grid shows the newest search's HitList while the walk fills it. While a build
// runs (IndexReady false) a search request waits, and the newest one runs as soon as the new
// index is in place. Which build and which search may run, show or wait is decided by the
// window's SearchController (search_controller.h); the window carries the decisions out.

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_build.h"
#include "platform/drive_table.h"
#include "search/folder_filter.h"
#include "search/list_export.h"
#include "volume/forensic_records.h"
#include "search/search_index.h"
#include "search/search_walk.h"
#include "ui/result_grid.h"
#include "ui/search_controller.h"
#include "ui/user_prompts.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;

namespace bf::platform {
class SystemMountedPaths;
struct UdisksBlock;
}  // namespace bf::platform

namespace bf::ui {

class BuildWorker;
class ForensicWorker;
class CopyStatusPanel;
class DriveWatcher;
class SearchWorker;
struct BuildOutcome;
struct BuildRun;
struct ForensicOutcome;
struct ForensicRun;
struct SearchRun;
class FileOperations;
struct FileHit;
class ShellServices;
class TAttributesDlg;
class Tfrm_FolderFilter;

inline constexpr char kApplicationTitle[] = "Burrowfind";

// The part of a status panel of `panel` that the progress bar covers: its left part, as wide
// as `progress` percent of the panel, rounded half to even.
QRect progressBarRect(const QRect& panel, double progress);

// The file types "Save List" offers, the first chosen at start: the semicolon list as the
// grid shows it (the list as it has always been saved), CSV, JSON lines and bodyfile lines.
const QStringList& listFileTypes();

// The folder entry that a context-menu folder command makes from a row's Parent cell:
// level 0 is "Include Folder" / "Exclude Folder" (the cell without its last character), levels
// 1 to 3 the ancestor before the (level + 1)-th "\" (the whole cell when it has fewer). Always
// followed by "+".
std::string folderCommandEntry(std::string_view parentCell, int level);

// Status panel 1: the blue progress bar.
class ProgressPanel final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget* parent = nullptr);
    void setProgress(double percent);
    double progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress = 0;
};

class TForm1 final : public QMainWindow {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program name; `drives` the
    // machine's drives (DriveTable::discoverMachine()), to which the command-line source is
    // added. `shell` null: the desktop's shell.
    TForm1(UserPrompts& prompts, const QStringList& arguments, platform::DriveTable drives,
           ShellServices* shell = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // The two dialogs are made after the window (and its first build request); until they are
    // attached, "Folder Filter" and "Attributes" do nothing.
    void attachDialogs(TAttributesDlg* attributesDlg, Tfrm_FolderFilter* folderFilter);

    // --- controls (object names as below) ---
    QLineEdit* edt_Find = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edt_Exclude = nullptr;
    QPushButton* btn_FolderFilter = nullptr;
    QPushButton* btn_Reindex = nullptr;
    QPushButton* btn_DumpFileList = nullptr;
    QLineEdit* edt_Regex = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbSort = nullptr;
    QComboBox* cboDirection = nullptr;
    ResultGrid* grd = nullptr;
    QStatusBar* sb = nullptr;
    QLabel* sbText = nullptr;             // panel 0
    ProgressPanel* sbProgress = nullptr;  // panel 1
    QLabel* sbEmpty = nullptr;            // panel 2
    CopyStatusPanel* sbCopy = nullptr;    // a running copy's progress and Cancel; else hidden
    QTimer* tm = nullptr;
    QMenu* popup = nullptr;
    QMenuBar* mnuDrives = nullptr;
    QMenu* mnuOptions = nullptr;
    QAction* mnuRegex = nullptr;
    QAction* mnuShowDeleted = nullptr;  // "Show Deleted Files"
    QAction* mnuShowStreams = nullptr;  // "Show Streams"
    QAction* mnuAbout = nullptr;        // the last item of Options
    QMenu* Tools = nullptr;
    QAction* Copyselecteditems1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Explorer1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* MoveTo1 = nullptr;
    QAction* CreateHardlink1 = nullptr;
    QAction* Properties1 = nullptr;
    QAction* Attributes1 = nullptr;
    QAction* IncludeFolder1 = nullptr;
    QAction* ExcludeFolder1 = nullptr;
    QMenu* Include1stLevel1 = nullptr;
    QMenu* Exclude1stLEvel1 = nullptr;

    // --- state ---
    const std::string& Drive() const { return m_drive; }
    bool IndexReady() const { return m_control.indexReady(); }
    // A build has been asked for and has not come back yet.
    bool buildRunning() const { return m_control.buildRunning(); }
    // A build runs or its cache file is still being written (after the index has come).
    bool buildWorkerBusy() const;
    double FileCount() const { return m_fileCount; }
    const std::string& CacheFileName() const { return m_cacheFileName; }
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }
    bool UseRegex() const { return m_useRegex; }
    bool SearchRunning() const { return m_control.searchRunning(); }
    double Progress() const { return m_progress; }
    const FolderList& IncludeFolders() const { return m_includeFolders; }
    const FolderList& ExcludeFolders() const { return m_excludeFolders; }
    const std::string& LastTarget() const;
    // The index the searches use now (an empty one before the first build): the index as built,
    // or with "Show Deleted Files" or "Show Streams" that index with its forensic entries.
    const std::shared_ptr<const FileIndex>& index() const { return m_index; }
    // The index as the latest build gave it.
    const std::shared_ptr<const FileIndex>& builtIndex() const { return m_builtIndex; }
    // The forensic records of the built index, once read (null before, and after a new build).
    const std::shared_ptr<const ForensicRecords>& forensicRecords() const {
        return m_forensicRecords;
    }
    // The forensic view asked for by the two items is being made (records read, entries added).
    bool forensicPending() const { return m_forensicRun != nullptr; }
    // Searches handed to the search thread so far (tests count re-runs with it).
    std::uint64_t searchesStarted() const { return m_control.searchesStarted(); }
    QString statusText() const;
    const platform::DriveTable& drives() const { return m_drives; }
    FileOperations& fileOperations() const { return *m_fileOps; }

signals:
    // Panel 0 of the status bar shows `text` from now on (a build's step, a count).
    void statusTextShown(const QString& text);
    // The index the searches use has changed to (or back from) a forensic view, or the forensic
    // view could not be made; forensicPending() is false from now on.
    void forensicViewChanged();

public:
    // --- the window's routines ---
    void BuildIndex(bool reindex = false);
    void ShowFileCount();
    void SetProgress(double value);
    void RunSearch();
    void SetupGridColumns();
    void SetFolderFilter(const FolderList& include, const FolderList& exclude);

    // From now on the machine's drives follow udisks2's announcements (main.cpp hands over the
    // watcher it started before listing them).
    void followMachineDrives(std::unique_ptr<DriveWatcher> watcher);
    // The machine's block devices as they are now: a drive that came gets its letter's item in
    // the drive menu, one that went loses it. The index shown and its search stay as they are,
    // even when their drive is the one that went: it is in memory, and the status bar says so.
    void machineDrivesChanged(const std::vector<platform::UdisksBlock>& blocks);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createWorkers();
    void createMenus();
    void createPopup();
    void layoutControls();

    void FormCreate(const QStringList& arguments);
    void ReadCommandLineDrive(const QStringList& arguments);
    void FillDriveMenu();
    void addDriveItem(char letter);
    void removeDriveItem(char letter);
    void showDriveInTitle();
    void mnuDriveClick(QAction* item);
    void btn_ReindexClick();
    void btn_FolderFilterClick();
    void btn_DumpFileListClick();
    // "Save List": a list, the file it goes to and its format.
    struct PendingList {
        std::string fileName;
        std::shared_ptr<const HitList> hits;
        ListFormat format = ListFormat::Semicolon;
    };
    void writeList(const PendingList& list);
    bool driveGivenOrUsage();
    void edt_FindChange();
    void edt_RegexChange();
    void cbSortChange(int item);
    void cboDirectionChange(int item);
    void mnuRegexClick(bool checked);
    // "Show Deleted Files" or "Show Streams" was turned on or off.
    void forensicItemClick();
    // The entries the two items ask for.
    ForensicWanted forensicShown() const;
    // Makes the forensic view of the built index that the items ask for (reading the records
    // first when they are not at hand), or goes back to the built index when neither is on.
    void showForensicView();
    void forensicFinished(ForensicOutcome outcome);
    // Turns the two items off without their handlers.
    void uncheckForensicItems();
    void grdTitleClick(int column);
    void showPopupAtCentre();
    void grdDblClick(int row);
    void tmTimer();
    void folderCommand(bool include, int level);
    void Attributes1Click();
    void Copyselecteditems1Click();

    // The search itself: `useRegex` chooses the pattern box or the find and exclude boxes.
    void startSearch(bool useRegex);
    SearchRequest searchRequest(bool useRegex) const;
    void searchStarted(std::uint64_t number, std::shared_ptr<const HitList> hits);
    void searchFinished(std::uint64_t number, SearchOutcome outcome);
    void pollSearch();
    void startBuild(std::uint64_t number, bool reindex);
    void buildStatus(std::uint64_t number, const std::string& text);
    void buildFinished(BuildOutcome outcome);
    void setStatusText(const QString& text);

    // Parent cell followed by Name cell of a row.
    std::string sourceOf(int row) const;
    // A row as the file commands take it: its path, name and table entry.
    FileHit hitOf(int row) const;
    // The status bar, the Tools item and Esc follow the copies of the file commands.
    void followCopies();

    UserPrompts& m_prompts;
    platform::DriveTable m_drives;
    std::unique_ptr<platform::SystemMountedPaths> m_mounts;
    std::unique_ptr<ShellServices> m_ownShell;
    ShellServices* m_shell = nullptr;
    std::unique_ptr<FileOperations> m_fileOps;
    TAttributesDlg* m_attributesDlg = nullptr;
    Tfrm_FolderFilter* m_folderFilter = nullptr;
    std::unique_ptr<DriveWatcher> m_driveWatcher;  // null: the drives known at start stay

    std::string m_drive;
    std::string m_cacheFileName;
    double m_fileCount = 0;
    // Which build and which search run, and what waits for what.
    SearchController m_control;
    std::shared_ptr<BuildRun> m_buildRun;
    std::shared_ptr<const FileIndex> m_index;
    std::shared_ptr<const SearchIndex> m_searchIndex;
    // The index of the latest build, and the forensic records read for it.
    std::shared_ptr<const FileIndex> m_builtIndex;
    std::shared_ptr<const SearchIndex> m_builtSearchIndex;
    std::shared_ptr<const ForensicRecords> m_forensicRecords;
    // The forensic view being made, numbered so that one asked for before a newer one, or
    // before a build, is dropped when it comes back.
    std::uint64_t m_forensicNumber = 0;
    std::shared_ptr<ForensicRun> m_forensicRun;
    // A list that waits for the forensic records before it is written.
    std::optional<PendingList> m_pendingSave;
    QString m_statusBeforeForensic;  // shown again when a reading changed nothing in the grid

    bool m_useRegex = false;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    double m_progress = 0;
    FolderList m_includeFolders;
    FolderList m_excludeFolders;
    std::shared_ptr<SearchRun> m_currentSearch;
    QTimer m_searchPoll;  // shows the rows of the running search as they come

    // Declared last: destroyed first, so no worker outlives what its callbacks reach.
    std::unique_ptr<ForensicWorker> m_forensic;
    std::unique_ptr<SearchWorker> m_searches;
    std::unique_ptr<BuildWorker> m_builds;
};

}  // namespace bf::ui
