#include "ui/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/mounted_paths.h"
#include "platform/udisks.h"
#include "search/list_export.h"
#include "search/result_export.h"
#include "ui/about_box.h"
#include "ui/attributes_dialog.h"
#include "ui/copy_status.h"
#include "ui/drive_watcher.h"
#include "ui/file_operations.h"
#include "ui/folder_filter_dialog.h"
#include "ui/shell_services.h"
#include "ui/worker_threads.h"

namespace bf::ui {

namespace {

// The grid column of each sort box item, and back.
constexpr std::array<int, 5> kSortColumnOfItem = {colName, colSize, colCreated, colAltered,
                                                  colRead};

// Looks a grid column up in the table above. A column the table lacks gives item 0, so the sort
// box still gets a valid index.
int sortItemOfColumn(int column) {
    for (std::size_t i = 0; i < kSortColumnOfItem.size(); ++i) {
        if (kSortColumnOfItem[i] == column) return static_cast<int>(i);
    }
    return 0;
}

constexpr char kFindHint[] = "AND=Space, OR=l ";
// The width that the x positions in layoutControls refer to: the difference between the two is a
// control's distance from the right edge.
constexpr int kClientWidth = 770;
constexpr int kClientHeight = 468;
constexpr int kStatusBarHeight = 19;
// How often the grid takes in the rows a running search has found; until the first rows are
// in, more often: the search lists a first screenful within a millisecond or two.
constexpr int kSearchPollMs = 30;
constexpr int kFirstRowsPollMs = 4;

// The length is passed along because a string_view need not end in a null character. The bytes are
// taken as UTF-8.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont windowFont() {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        QFont tahoma(QStringLiteral("Tahoma"));
        tahoma.setPixelSize(11);
        return tahoma;
    }
    // The top strip's places were laid out for Tahoma's narrow letters: "AND NOT" stands in the
    // 48 pixels between the find box and the exclude box. The desktop's sans-serif is mostly
    // wider, so where its family has a narrower face, the first that fits there is taken.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    constexpr int kAndNotRoom = 46;
    // The font is measured after each change of stretch, and the loop stops at the first that
    // fits. If neither does, the semi-condensed face stays, as the last one set.
    for (const int stretch : {QFont::Unstretched, QFont::SemiCondensed}) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("AND NOT")) <= kAndNotRoom) break;
    }
    return font;
}

// The letter of a drive item of the menu bar ("DRIVE_D"); nothing for the other items.
std::optional<char> driveLetterOf(const QAction* action) {
    const QString name = action->objectName();
    // The prefix has six characters, so a length of seven leaves room for exactly one letter;
    // names such as "mnuOptions" fail the test.
    if (name.size() != 7 || !name.startsWith(QStringLiteral("DRIVE_"))) return std::nullopt;
    return name.back().toLatin1();
}

// "C:" and "d:\Temp" pass, "1:" does not. The length is tested first so that both characters
// exist, and the limit of 128 keeps out letters beyond ASCII, which isLetter accepts.
bool isDriveLetterArgument(const QString& argument) {
    return argument.size() >= 2 && argument[1] == u':' && argument[0].isLetter() &&
           argument[0].unicode() < 128;
}

}  // namespace

// Scales the panel's width by a percentage: 100 pixels at 37.6 percent give a bar of 38, and at
// 0.5 percent a bar of 0, since the half goes to the even neighbour. Nothing is clamped, so the
// percentage must lie between 0 and 100 for the bar to stay inside the panel.
QRect progressBarRect(const QRect& panel, double progress) {
    // nearbyint rounds half to even in the default rounding mode.
    const double width = std::nearbyint(static_cast<double>(panel.width()) * progress / 100.0);
    return QRect(panel.left(), panel.top(), static_cast<int>(width), panel.height());
}

// Makes a folder list entry from a row's parent cell. For "C:\Windows\System32\", level 0 drops
// the final backslash and gives "C:\Windows\System32+"; level 1 cuts at the second backslash and
// gives "C:\Windows+". A path with too few backslashes for the level is kept whole, and an empty
// cell gives "+".
std::string folderCommandEntry(std::string_view parentCell, int level) {
    std::string_view folder = parentCell;
    if (level <= 0) {
        if (!folder.empty()) folder.remove_suffix(1);
    } else {
        int seen = 0;
        for (std::size_t i = 0; i < folder.size(); ++i) {
            // The backslash test comes first, so other characters do not advance the count. Level
            // 1 stops at the second backslash because the first one follows the drive.
            if (folder[i] == '\\' && ++seen == level + 1) {
                folder = folder.substr(0, i);
                break;
            }
        }
    }
    return std::string(folder) + "+";
}

// --- status bar -------------------------------------------------------------------------------

ProgressPanel::ProgressPanel(QWidget* parent) : QWidget(parent) {}

void ProgressPanel::setProgress(double percent) {
    m_progress = percent;
    // update() only asks for a repaint, so several values set in quick succession may cost a
    // single paint.
    update();
}

void ProgressPanel::paintEvent(QPaintEvent*) {
    const QRect bar = progressBarRect(rect(), m_progress);
    // A bar without width must not reach drawRect, where the adjustment below would make its width
    // negative.
    if (bar.width() <= 0) return;
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(0, 0, 255));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // so both are reduced to keep the outline inside the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
}

// --- the window -------------------------------------------------------------------------------

TForm1::TForm1(UserPrompts& prompts, const QStringList& arguments, platform::DriveTable drives,
               ShellServices* shell, QWidget* parent)
    : QMainWindow(parent), m_prompts(prompts), m_drives(std::move(drives)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setFont(windowFont());

    m_mounts = std::make_unique<platform::SystemMountedPaths>(m_drives);
    // A shell passed in stays the caller's and must outlive the window. Without one, the window
    // creates a DesktopShell and owns it through m_ownShell.
    if (!shell) {
        m_ownShell = std::make_unique<DesktopShell>();
        shell = m_ownShell.get();
    }
    m_shell = shell;
    m_fileOps = std::make_unique<FileOperations>(m_prompts, *m_shell, *m_mounts, this, &m_drives);

    // An empty index stands in until the first build is done, so m_searchIndex points to an object
    // from the start.
    m_index = std::make_shared<const FileIndex>();
    m_searchIndex = std::make_shared<const SearchIndex>(m_index);

    // The order matters: createMenus makes the copy action whose caption followCopies changes, and
    // createControls makes the panel that followCopies connects.
    createControls();
    createMenus();
    createWorkers();
    followCopies();

    m_searchPoll.setInterval(kSearchPollMs);
    connect(&m_searchPoll, &QTimer::timeout, this, &TForm1::pollSearch);

    // Comes last because it shows the window and may start a build, which needs the workers and
    // the timers.
    FormCreate(arguments);
}

TForm1::~TForm1() {
    // The workers go first: their callbacks reach into this window.
    m_forensic.reset();
    m_builds.reset();
    m_searches.reset();
}

void TForm1::createWorkers() {
    // Results of the worker threads are handed to the window thread; those that arrive after
    // a newer build or search began are dropped there.
    BuildWorker::Callbacks build;
    build.status = [this](std::uint64_t number, std::string text) {
        QMetaObject::invokeMethod(
            this, [this, number, text = std::move(text)] { buildStatus(number, text); },
            Qt::QueuedConnection);
    };
    build.message = [this](std::string text, std::string caption) {
        QMetaObject::invokeMethod(
            this,
            [this, text = std::move(text), caption = std::move(caption)] {
                m_prompts.message(this, qs(caption), qs(text), UserPrompts::Icon::Error);
            },
            Qt::QueuedConnection);
    };
    build.finished = [this](BuildOutcome outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome)]() mutable { buildFinished(std::move(outcome)); },
            Qt::QueuedConnection);
    };
    m_builds = std::make_unique<BuildWorker>(std::move(build));

    SearchWorker::Callbacks search;
    search.started = [this](std::uint64_t number, std::shared_ptr<const HitList> hits) {
        QMetaObject::invokeMethod(
            this, [this, number, hits = std::move(hits)] { searchStarted(number, hits); },
            Qt::QueuedConnection);
    };
    search.finished = [this](std::uint64_t number, SearchOutcome outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, number, outcome = std::move(outcome)]() mutable {
                searchFinished(number, std::move(outcome));
            },
            Qt::QueuedConnection);
    };
    m_searches = std::make_unique<SearchWorker>(std::move(search));

    ForensicWorker::Callbacks forensic;
    forensic.finished = [this](ForensicOutcome outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome)]() mutable {
                forensicFinished(std::move(outcome));
            },
            Qt::QueuedConnection);
    };
    m_forensic = std::make_unique<ForensicWorker>(std::move(forensic));
}

// The dialogs take this window as their parent and so are created after it, when a build may
// already be running. The window keeps plain pointers and tests them before use.
void TForm1::attachDialogs(TAttributesDlg* attributesDlg, Tfrm_FolderFilter* folderFilter) {
    m_attributesDlg = attributesDlg;
    m_folderFilter = folderFilter;
    // A folder picked in the dialog is a folder of this machine; the lists hold the form of
    // the hits' paths, which the folder tests compare with.
    if (m_folderFilter) {
        m_folderFilter->setFolderForm(
            [this](const QString& picked) { return m_mounts->windowsPath(picked.toStdString()); });
    }
}

const std::string& TForm1::LastTarget() const {
    return m_fileOps->LastTarget();
}

QString TForm1::statusText() const {
    return sbText->text();
}

// Creates the controls at fixed places in the client area, without a layout. Those that depend on
// the window's size get their places in layoutControls.
void TForm1::createControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    client->installEventFilter(this);

    edt_Find = new QLineEdit(client);
    edt_Find->setObjectName(QStringLiteral("edt_Find"));
    edt_Find->setToolTip(QString::fromLatin1(kFindHint));
    edt_Find->setGeometry(2, 2, 135, 21);

    Label2 = new QLabel(QStringLiteral("AND NOT"), client);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(143, 5);
    Label2->adjustSize();

    edt_Exclude = new QLineEdit(client);
    edt_Exclude->setObjectName(QStringLiteral("edt_Exclude"));
    edt_Exclude->setToolTip(QString::fromLatin1(kFindHint));
    edt_Exclude->setGeometry(191, 2, 135, 21);

    btn_FolderFilter = new QPushButton(QStringLiteral("Folder Filter"), client);
    btn_FolderFilter->setObjectName(QStringLiteral("btn_FolderFilter"));
    btn_FolderFilter->setGeometry(332, 3, 74, 20);

    btn_Reindex = new QPushButton(QStringLiteral("Reindex"), client);
    btn_Reindex->setObjectName(QStringLiteral("btn_Reindex"));
    btn_Reindex->setGeometry(412, 3, 57, 20);

    btn_DumpFileList = new QPushButton(QStringLiteral("Save List"), client);
    btn_DumpFileList->setObjectName(QStringLiteral("btn_DumpFileList"));
    btn_DumpFileList->setGeometry(475, 3, 57, 20);

    edt_Regex = new QLineEdit(client);
    edt_Regex->setObjectName(QStringLiteral("edt_Regex"));
    // The width of 12 pixels is not seen: mnuRegexClick stretches the box before it shows it.
    edt_Regex->setGeometry(538, 2, 12, 21);
    edt_Regex->hide();

    Label1 = new QLabel(QStringLiteral("sort by:"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->adjustSize();

    cbSort = new QComboBox(client);
    cbSort->setObjectName(QStringLiteral("cbSort"));
    cbSort->addItems({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Created"),
                      QStringLiteral("Altered"), QStringLiteral("Read")});

    cboDirection = new QComboBox(client);
    cboDirection->setObjectName(QStringLiteral("cboDirection"));
    cboDirection->addItems({QStringLiteral("Ascending"), QStringLiteral("Descending")});

    grd = new ResultGrid(client);

    sb = new QStatusBar(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setFixedHeight(kStatusBarHeight);
    sb->setSizeGripEnabled(false);
    sbText = new QLabel(sb);
    sbText->setObjectName(QStringLiteral("sbText"));
    sbText->setFixedWidth(240);
    sbProgress = new ProgressPanel(sb);
    sbProgress->setObjectName(QStringLiteral("sbProgress"));
    sbProgress->setFixedWidth(100);
    sbEmpty = new QLabel(sb);
    sbEmpty->setObjectName(QStringLiteral("sbEmpty"));
    sbEmpty->setFixedWidth(50);
    sb->addWidget(sbText);
    sb->addWidget(sbProgress);
    sb->addWidget(sbEmpty);
    sbCopy = new CopyStatusPanel(sb);
    // The stretch factor gives the copy panel the width that the three fixed panels leave.
    sb->addWidget(sbCopy, 1);
    setStatusBar(sb);

    tm = new QTimer(this);
    tm->setObjectName(QStringLiteral("tm"));
    // Drives the progress display of a build twice a second. The timer runs from startBuild until
    // the current build is reported finished.
    tm->setInterval(500);

    setTabOrder(edt_Find, edt_Exclude);

    // The connections follow the filling of the boxes. An empty combo box selects its first item
    // when items are added, and that change would already run the sort handlers.
    connect(edt_Find, &QLineEdit::textChanged, this, &TForm1::edt_FindChange);
    connect(edt_Exclude, &QLineEdit::textChanged, this, &TForm1::edt_FindChange);
    connect(edt_Regex, &QLineEdit::textChanged, this, &TForm1::edt_RegexChange);
    connect(btn_FolderFilter, &QPushButton::clicked, this, &TForm1::btn_FolderFilterClick);
    connect(btn_Reindex, &QPushButton::clicked, this, &TForm1::btn_ReindexClick);
    connect(btn_DumpFileList, &QPushButton::clicked, this, &TForm1::btn_DumpFileListClick);
    connect(cbSort, &QComboBox::currentIndexChanged, this, &TForm1::cbSortChange);
    connect(cboDirection, &QComboBox::currentIndexChanged, this, &TForm1::cboDirectionChange);
    connect(tm, &QTimer::timeout, this, &TForm1::tmTimer);
    connect(grd, &ResultGrid::titleClicked, this, &TForm1::grdTitleClick);
    connect(grd, &ResultGrid::popupRequested, this,
            [this](const QPoint& globalPos) { popup->popup(globalPos); });
    connect(grd, &ResultGrid::popupKeyPressed, this, &TForm1::showPopupAtCentre);
    connect(grd, &ResultGrid::openRequested, this, &TForm1::grdDblClick);
}

void TForm1::createMenus() {
    mnuDrives = menuBar();
    mnuDrives->setObjectName(QStringLiteral("mnuDrives"));

    mnuOptions = mnuDrives->addMenu(QStringLiteral("Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuOptions->menuAction()->setObjectName(QStringLiteral("mnuOptions"));
    mnuRegex = mnuOptions->addAction(QStringLiteral("Use Regex Syntax"));
    mnuRegex->setObjectName(QStringLiteral("mnuRegex"));
    mnuRegex->setCheckable(true);
    connect(mnuRegex, &QAction::triggered, this, &TForm1::mnuRegexClick);
    mnuShowDeleted = mnuOptions->addAction(QStringLiteral("Show Deleted Files"));
    mnuShowDeleted->setObjectName(QStringLiteral("mnuShowDeleted"));
    mnuShowDeleted->setCheckable(true);
    connect(mnuShowDeleted, &QAction::triggered, this, &TForm1::forensicItemClick);
    mnuShowStreams = mnuOptions->addAction(QStringLiteral("Show Streams"));
    mnuShowStreams->setObjectName(QStringLiteral("mnuShowStreams"));
    mnuShowStreams->setCheckable(true);
    connect(mnuShowStreams, &QAction::triggered, this, &TForm1::forensicItemClick);
    mnuAbout = addAboutAction(mnuOptions, this);

    Tools = mnuDrives->addMenu(QStringLiteral("Tools"));
    Tools->setObjectName(QStringLiteral("Tools"));
    Tools->menuAction()->setObjectName(QStringLiteral("Tools"));
    Copyselecteditems1 = Tools->addAction(QStringLiteral("Copy selected items to ..."));
    Copyselecteditems1->setObjectName(QStringLiteral("Copyselecteditems1"));
    connect(Copyselecteditems1, &QAction::triggered, this, &TForm1::Copyselecteditems1Click);

    createPopup();
}

// The grid's context menu: commands on the selected rows, then the folder commands that narrow
// the search to a row's folder or leave it out.
void TForm1::createPopup() {
    popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("popup"));
    const auto item = [this](QAction*& action, const char* name, const char* caption,
                             auto handler) {
        // `action` is a reference to the member, so the caller's pointer is set here, before the
        // name and the connection are made through it.
        action = popup->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
    };
    // The handlers read the selected row when the command is triggered, not when the menu is
    // built, so they act on the selection of that moment.
    item(Open1, "Open1", "Open", [this] { m_fileOps->open(hitOf(grd->topSelectedRow())); });
    popup->setDefaultAction(Open1);
    QFont bold = Open1->font();
    bold.setBold(true);
    Open1->setFont(bold);
    item(Explorer1, "Explorer1", "Explorer",
         [this] { m_fileOps->explorer(hitOf(grd->topSelectedRow())); });
    item(SaveAs1, "SaveAs1", "Copy To ...",
         [this] { m_fileOps->copyTo(hitOf(grd->topSelectedRow())); });
    item(MoveTo1, "MoveTo1", "Move To ...",
         [this] { m_fileOps->moveTo(hitOf(grd->topSelectedRow())); });
    item(CreateHardlink1, "CreateHardlink1", "Create Hardlink ...",
         [this] { m_fileOps->createHardlink(hitOf(grd->topSelectedRow())); });
    item(Properties1, "Properties1", "Properties",
         [this] { m_fileOps->properties(hitOf(grd->topSelectedRow())); });
    item(Attributes1, "Attributes1", "Attributes", [this] { Attributes1Click(); });
    popup->addSeparator()->setObjectName(QStringLiteral("N1"));
    item(IncludeFolder1, "IncludeFolder1", "Include Folder", [this] { folderCommand(true, 0); });
    item(ExcludeFolder1, "ExcludeFolder1", "Exclude Folder", [this] { folderCommand(false, 0); });

    const auto levels = [this](QMenu*& menu, const char* name, const char* caption,
                               const char* itemPrefix, bool include) {
        menu = popup->addMenu(QString::fromLatin1(caption));
        menu->setObjectName(QString::fromLatin1(name));
        menu->menuAction()->setObjectName(QString::fromLatin1(name));
        // The tags start at 1 because level 0 is the row's own folder, which the plain Include and
        // Exclude items use. `tag` is captured by value, so each item keeps its own level.
        for (int tag = 1; tag <= 3; ++tag) {
            QAction* level = menu->addAction(QStringLiteral("Level %1").arg(tag));
            level->setObjectName(QString::fromLatin1(itemPrefix) + QString::number(tag));
            level->setData(tag);
            connect(level, &QAction::triggered, this,
                    [this, include, tag] { folderCommand(include, tag); });
        }
    };
    levels(Include1stLevel1, "Include1stLevel1", "Include  Level", "IncludeLevel", true);
    levels(Exclude1stLEvel1, "Exclude1stLEvel1", "Exclude Level", "ExcludeLevel", false);
}

// The client widget has no layout, so its resize events are watched here to place the controls.
// The event is then passed on and not consumed.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == centralWidget() && event->type() == QEvent::Resize) layoutControls();
    return QMainWindow::eventFilter(watched, event);
}

// The sort boxes keep their distance to the right edge; the grid follows all four edges.
void TForm1::layoutControls() {
    const QWidget* client = centralWidget();
    const int w = client->width();
    const int h = client->height();
    Label1->move(w - (kClientWidth - 556), 5);
    // At a client width of 870 the sort box starts at 870 - (770 - 600) = 700, which is 170 pixels
    // from the right edge, as it is at 770.
    cbSort->setGeometry(w - (kClientWidth - 600), 2, 82, 21);
    cboDirection->setGeometry(w - (kClientWidth - 688), 2, 81, 21);
    // The grid begins below the top strip at 29. The lower limit of 0 keeps its size from going
    // negative in a very small window.
    grd->setGeometry(2, 29, std::max(w - 4, 0), std::max(h - 29, 0));
}

// --- start-up ---------------------------------------------------------------------------------

void TForm1::FormCreate(const QStringList& arguments) {
    {
        // Unblocked, a changed index would run cboDirectionChange, which flips m_sortAscending and
        // starts a search.
        const QSignalBlocker blocker(cboDirection);
        cboDirection->setCurrentIndex(0);
    }
    FillDriveMenu();
    ShowFileCount();
    // The menu bar's height is added because it takes its room from the window's own height.
    resize(kClientWidth, kClientHeight + mnuDrives->sizeHint().height());
    // Has to follow the resize above: it replaces the width with that of the columns and keeps the
    // height.
    SetupGridColumns();
    ReadCommandLineDrive(arguments);
    {
        const QSignalBlocker blocker(cbSort);
        cbSort->setCurrentIndex(0);
    }
    m_sortColumn = 0;
    m_sortAscending = true;
    m_useRegex = false;
    grd->titleRow()->setSortMark(m_sortColumn, m_sortAscending);

    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    show();
    edt_Find->setFocus();
    // Without a usable argument m_drive is still empty. The window then opens without an index,
    // and a drive can be chosen from the menu.
    if (!m_drive.empty()) BuildIndex();
}

// Sets m_drive from the single argument, or leaves it as it was after a message when the number of
// arguments is wrong or the source cannot be added.
void TForm1::ReadCommandLineDrive(const QStringList& arguments) {
    if (arguments.size() != 1) {
        m_prompts.message(this, QString::fromLatin1(kApplicationTitle),
                          QStringLiteral("Usage: Burrowfind C:"), UserPrompts::Icon::None);
        return;
    }
    const QString& argument = arguments.front();
    // "C:" or "d:\Temp": the letter and the colon, as typed. Anything else that names a file
    // (an image, a device) becomes a drive of its own.
    const bool isPath = argument.contains(u'/') || QFileInfo::exists(argument);
    // The drive letter form is tested first, so "d:\Temp" means drive d: even when a file of that
    // name exists in the current folder.
    if (isDriveLetterArgument(argument) || !isPath) {
        m_drive = argument.left(2).toStdString();
        return;
    }
    Result<std::vector<char>> added = m_drives.addSource(argument.toStdString());
    if (!added) {
        m_prompts.message(this, QStringLiteral("Error"), qs(added.error().message),
                          UserPrompts::Icon::Error);
        return;
    }
    // FillDriveMenu has already run, so the letters added for this source need their menu items
    // here.
    for (char letter : *added) addDriveItem(letter);
    // A disk with several NTFS partitions: each has its letter, the first is indexed.
    m_drive = std::string(1, added->front()) + ":";
}

void TForm1::FillDriveMenu() {
    for (const platform::DriveEntry& drive : m_drives.drives()) addDriveItem(drive.letter);
}

// With C, D and F in the bar, E goes in front of F, the first greater letter. A letter above the
// others finds none and lands in front of "Options".
void TForm1::addDriveItem(char letter) {
    const QString text(QChar::fromLatin1(letter));
    auto* item = new QAction(text + u':', this);
    item->setObjectName(QStringLiteral("DRIVE_") + text);
    connect(item, &QAction::triggered, this, [this, item] { mnuDriveClick(item); });
    // The letters stand in ascending order before "Options" and "Tools". A drive that comes back
    // while the program runs has its old letter again, which may lie between the others.
    QAction* before = mnuOptions->menuAction();
    for (QAction* action : mnuDrives->actions()) {
        const std::optional<char> other = driveLetterOf(action);
        if (other && *other > letter) {
            before = action;
            break;
        }
    }
    mnuDrives->insertAction(before, item);
}

void TForm1::removeDriveItem(char letter) {
    // actions() returns a list of its own, so deleting an action, which also takes it off the menu
    // bar, does not disturb the loop. Other menus have no drive letter and never compare equal.
    for (QAction* action : mnuDrives->actions()) {
        if (driveLetterOf(action) == letter) delete action;
    }
}

// Takes ownership of the watcher; a null one just leaves the menu as it is. The signal is
// connected after the move, on the object the window now holds.
void TForm1::followMachineDrives(std::unique_ptr<DriveWatcher> watcher) {
    m_driveWatcher = std::move(watcher);
    if (m_driveWatcher) {
        connect(m_driveWatcher.get(), &DriveWatcher::blocksChanged, this,
                &TForm1::machineDrivesChanged);
    }
}

void TForm1::machineDrivesChanged(const std::vector<platform::UdisksBlock>& blocks) {
    // The table changes only here, on the window's thread: builds and copies run on copies of
    // it taken when they were asked for, and the file commands and the mount lookups read it on
    // this thread between two events, never across one. (A modal dialog runs events too, so
    // they keep no entry of it across a dialog.)
    const platform::DriveChanges changes = m_drives.updateMachine(blocks);
    // Removal comes before addition. A letter in both lists thus ends with one new item; the other
    // way round, the removal would delete the new item as well.
    for (const char letter : changes.removed) removeDriveItem(letter);
    for (const char letter : changes.added) addDriveItem(letter);
    if (m_drive.empty()) return;
    // m_drive keeps the letter as typed, perhaps "d:", while the letters of the table are compared
    // in upper case.
    const char shown = static_cast<char>(std::toupper(static_cast<unsigned char>(m_drive[0])));
    // The lookup in the updated table matters when the letter was removed and given out again in
    // the same change: the drive is still there, so no notice is shown.
    if (std::find(changes.removed.begin(), changes.removed.end(), shown) != changes.removed.end() &&
        !m_drives.find(shown)) {
        setStatusText(
            QStringLiteral("%1: was removed from this machine").arg(QChar::fromLatin1(shown)));
    }
}

void TForm1::SetupGridColumns() {
    // The client width: the columns and 13 pixels of frame and lines.
    resize(13 + grd->SetupGridColumns(), height());
}

// --- index builds -----------------------------------------------------------------------------

void TForm1::BuildIndex(bool reindex) {
    showDriveInTitle();
    if (const std::optional<std::uint64_t> number = m_control.buildAsked(!m_drive.empty())) {
        startBuild(*number, reindex);
    }
}

void TForm1::showDriveInTitle() {
    setWindowTitle(QString::fromLatin1(kApplicationTitle) + QStringLiteral(" - ") + qs(m_drive));
}

void TForm1::startBuild(std::uint64_t number, bool reindex) {
    // Searches of the old index report nothing more; the grid keeps the rows it shows (their
    // list holds its own index) until the new index is in.
    m_searches->supersedeAll();
    m_searchPoll.stop();
    m_currentSearch.reset();
    // The forensic records belong to the index they were read for; the new index reads its own.
    m_forensic->cancelAll();
    m_forensicRun.reset();
    ++m_forensicNumber;
    // A list that waited for them is written with what its table holds.
    if (m_pendingSave) {
        const PendingList list = std::move(*m_pendingSave);
        m_pendingSave.reset();
        writeList(list);
    }

    BuildRequest request;
    request.number = number;
    request.drive = m_drive;
    request.reindex = reindex;
    request.drives = m_drives;
    m_buildRun = m_builds->start(std::move(request));
    tm->start();
    SetProgress(0);
}

void TForm1::buildStatus(std::uint64_t number, const std::string& text) {
    if (m_control.showsBuildStatus(number)) setStatusText(qs(text));
}

void TForm1::buildFinished(BuildOutcome outcome) {
    const bool built = outcome.error.empty() && outcome.searchIndex;
    const BuildReturn end = m_control.buildFinished(outcome.number, built);
    if (end == BuildReturn::Stale) return;
    m_buildRun.reset();
    tm->stop();
    SetProgress(0);
    if (end == BuildReturn::Failed) {
        const QString caption =
            outcome.reindex ? QStringLiteral("Error") : QString::fromLatin1(kApplicationTitle);
        m_prompts.message(this, caption, qs(outcome.error), UserPrompts::Icon::Error);
        return;
    }
    m_index = std::move(outcome.index);
    m_searchIndex = std::move(outcome.searchIndex);
    m_builtIndex = m_index;
    m_builtSearchIndex = m_searchIndex;
    m_forensicRecords.reset();
    m_cacheFileName = std::move(outcome.cacheFileName);
    m_fileCount = m_index->FileCount;
    grd->reserveRows(m_index->FileIDs.Count);
    ShowFileCount();
    if (m_control.indexInPlace()) RunSearch();
    // The new index has its own forensic records: read when an item asks for them.
    const ForensicWanted shown = forensicShown();
    if (shown.deleted || shown.streams) showForensicView();
}

// --- the forensic view ------------------------------------------------------------------------

ForensicWanted TForm1::forensicShown() const {
    return ForensicWanted{mnuShowDeleted->isChecked(), mnuShowStreams->isChecked()};
}

void TForm1::forensicItemClick() {
    showForensicView();
}

void TForm1::uncheckForensicItems() {
    const QSignalBlocker deleted(mnuShowDeleted);
    const QSignalBlocker streams(mnuShowStreams);
    mnuShowDeleted->setChecked(false);
    mnuShowStreams->setChecked(false);
}

void TForm1::showForensicView() {
    // Whatever was being made for the items before is no longer wanted.
    m_forensic->cancelAll();
    m_forensicRun.reset();
    const std::uint64_t number = ++m_forensicNumber;
    // While a build runs, its end makes the view the items ask for then.
    if (!m_builtIndex || !IndexReady()) return;
    const ForensicWanted shown = forensicShown();
    if (!shown.deleted && !shown.streams && !m_pendingSave) {
        if (m_index != m_builtIndex) {
            m_index = m_builtIndex;
            m_searchIndex = m_builtSearchIndex;
            RunSearch();
        }
        emit forensicViewChanged();
        return;
    }
    ForensicRequest request;
    request.number = number;
    request.drive = m_builtIndex->Drive.empty() ? m_drive : m_builtIndex->Drive;
    request.drives = m_drives;
    request.base = m_builtIndex;
    request.records = m_forensicRecords;
    request.shown = shown;
    if (!m_forensicRecords) {
        m_statusBeforeForensic = statusText();
        setStatusText(QStringLiteral("reading the deleted files and streams of ") +
                      qs(request.drive));
    }
    m_forensicRun = m_forensic->start(std::move(request));
}

void TForm1::forensicFinished(ForensicOutcome outcome) {
    if (!m_forensicRun || outcome.number != m_forensicNumber) return;
    m_forensicRun.reset();
    if (!outcome.error.empty()) {
        uncheckForensicItems();
        m_index = m_builtIndex;
        m_searchIndex = m_builtSearchIndex;
        const QString drive = qs(m_builtIndex->Drive.empty() ? m_drive : m_builtIndex->Drive);
        m_prompts.message(this, QStringLiteral("Error"),
                          QStringLiteral("The deleted files and streams of %1 cannot be read: %2")
                              .arg(drive, qs(outcome.error)),
                          UserPrompts::Icon::Error);
        if (m_pendingSave) {
            m_pendingSave.reset();
            m_prompts.message(this, QStringLiteral("Error"),
                              QStringLiteral("The list was not saved: its records beyond the "
                                             "file table could not be read from %1.")
                                  .arg(drive),
                              UserPrompts::Icon::Error);
        }
        RunSearch();
        emit forensicViewChanged();
        return;
    }
    m_forensicRecords = std::move(outcome.records);
    const bool changed = m_index != outcome.index;
    m_index = std::move(outcome.index);
    m_searchIndex = std::move(outcome.searchIndex);
    if (changed) {
        grd->reserveRows(m_index->FileIDs.Count);
        RunSearch();
    } else if (!m_statusBeforeForensic.isEmpty()) {
        setStatusText(m_statusBeforeForensic);
    }
    m_statusBeforeForensic.clear();
    if (m_pendingSave) {
        PendingList list = std::move(*m_pendingSave);
        m_pendingSave.reset();
        writeList(list);
    }
    emit forensicViewChanged();
}

void TForm1::tmTimer() {
    // The worker writes this number while the window reads it. Relaxed order is enough, as it is
    // just displayed and no other data depends on it.
    SetProgress(m_buildRun ? m_buildRun->scanProgress.load(std::memory_order_relaxed) : 0.0);
}

bool TForm1::buildWorkerBusy() const {
    return m_builds->busy();
}

// Also empties the grid, so it serves both a new index and the start of a search, when the old
// rows have to go before the new list arrives.
void TForm1::ShowFileCount() {
    grd->resultModel()->setHits(nullptr);
    setStatusText(qs(fileCountText(m_fileCount, m_drive)));
}

void TForm1::SetProgress(double value) {
    m_progress = value;
    sbProgress->setProgress(value);
}

void TForm1::setStatusText(const QString& text) {
    sbText->setText(text);
    // The signal passes on each text set through here, so status changes should use this method
    // and not the label directly.
    emit statusTextShown(text);
}

// --- menu and buttons -------------------------------------------------------------------------

void TForm1::mnuDriveClick(QAction* item) {
    const QString name = item->objectName();
    // The item's name ends in its letter: "DRIVE_D" gives "D:".
    m_drive = std::string(1, name.back().toLatin1()) + ":";
    showDriveInTitle();
    // Choosing a drive gives a number in every case, without the test that BuildIndex makes, so
    // the build starts at once.
    startBuild(m_control.driveChosen(), false);
}

void TForm1::btn_ReindexClick() {
    showDriveInTitle();
    // m_control answers with a build, a search to run now, or neither, and the two parts are
    // handled independently.
    const ReindexStep step = m_control.reindexAsked(!m_drive.empty());
    if (step.build) startBuild(*step.build, true);
    if (step.searchNow) RunSearch();
}

void TForm1::btn_FolderFilterClick() {
    if (m_folderFilter) m_folderFilter->ShowFolderFilter(m_includeFolders, m_excludeFolders);
}

// Replaces both lists and searches again. The handler of the dialog's OK button in main ends up
// here.
void TForm1::SetFolderFilter(const FolderList& include, const FolderList& exclude) {
    m_includeFolders = include;
    m_excludeFolders = exclude;
    RunSearch();
}

const QStringList& listFileTypes() {
    static const QStringList types{QStringLiteral("Text (*.txt)"), QStringLiteral("CSV (*.csv)"),
                                   QStringLiteral("JSON lines (*.jsonl)"),
                                   QStringLiteral("Bodyfile (*.body)")};
    return types;
}

void TForm1::btn_DumpFileListClick() {
    const std::optional<SavedFile> chosen =
        m_prompts.saveFileOfType(this, QString(), QString(), listFileTypes());
    if (!chosen) return;
    // The list the grid shows: it keeps its index alive, whatever happens meanwhile.
    PendingList list;
    list.fileName = chosen->name.toStdString();
    list.hits = grd->resultModel()->hits();
    static constexpr std::array<ListFormat, 4> kFormats = {ListFormat::Semicolon, ListFormat::Csv,
                                                           ListFormat::Json, ListFormat::Body};
    list.format = kFormats[static_cast<std::size_t>(std::clamp(chosen->type, 0, 3))];
    // CSV, JSON and the bodyfile tell what the table leaves out (sequence numbers, the
    // $FILE_NAME times): the records are read first when they are not at hand.
    const FileIndex* listed = list.hits ? list.hits->index().get() : nullptr;
    const bool needsRecords = list.format != ListFormat::Semicolon && listed != nullptr &&
                              listed->forensicRecords() == nullptr &&
                              listed == m_builtIndex.get() && !m_forensicRecords;
    if (needsRecords) {
        m_pendingSave = std::move(list);
        // A view being made reads them; otherwise they are read for the list alone.
        if (!m_forensicRun) showForensicView();
        return;
    }
    writeList(list);
}

void TForm1::writeList(const PendingList& list) {
    Status written = Status{};
    if (list.format == ListFormat::Semicolon) {
        // The list as it has always been written.
        written = exportResultList(list.fileName, list.hits.get());
    } else {
        ListOptions options;
        options.format = list.format;
        const FileIndex* listed = list.hits ? list.hits->index().get() : nullptr;
        options.records = listed ? listed->forensicRecords() : nullptr;
        if (!options.records && listed == m_builtIndex.get()) {
            options.records = m_forensicRecords.get();
        }
        written = exportHitList(list.fileName, list.hits.get(), options);
    }
    if (!written) {
        m_prompts.message(this, QStringLiteral("Error"), qs(written.error().message),
                          UserPrompts::Icon::Error);
    }
}

// Swaps the visible boxes and sets the mode for later searches, but starts none itself: the rows
// stay until the next change of text, sorting or folders.
void TForm1::mnuRegexClick(bool checked) {
    m_useRegex = checked;
    if (checked) {
        edt_Find->hide();
        edt_Exclude->hide();
        Label2->hide();
        // The regex box takes the room of the find and exclude boxes together: from x 2 to the
        // exclude box's end at 191 + 135 = 326, which is 324 pixels.
        edt_Regex->setGeometry(edt_Find->x(), edt_Regex->y(), 324, edt_Regex->height());
        edt_Regex->show();
        edt_Regex->setFocus();
    } else {
        edt_Regex->hide();
        edt_Find->show();
        edt_Exclude->show();
        Label2->show();
        edt_Find->setFocus();
    }
}

// --- searches ---------------------------------------------------------------------------------

// Typing without a drive only tells how the program is started.
bool TForm1::driveGivenOrUsage() {
    if (!m_drive.empty()) return true;
    m_prompts.message(this, QString::fromLatin1(kApplicationTitle),
                      QStringLiteral("Usage: Burrowfind <driveletter:>"), UserPrompts::Icon::None);
    return false;
}

void TForm1::edt_FindChange() {
    if (driveGivenOrUsage()) startSearch(false);
}

void TForm1::edt_RegexChange() {
    // Passes true itself and does not consult m_useRegex, since this box is shown in regex mode
    // and a change in it means a regex search.
    if (driveGivenOrUsage()) startSearch(true);
}

void TForm1::cbSortChange(int item) {
    if (item < 0 || item >= static_cast<int>(kSortColumnOfItem.size())) return;
    m_sortColumn = kSortColumnOfItem[static_cast<std::size_t>(item)];
    // The mark in the title row is painted from these two members, while the search reads the
    // boxes, so each handler has to keep both in step.
    grd->titleRow()->setSortMark(m_sortColumn, m_sortAscending);
    RunSearch();
}

// Flips the flag without looking at the item. That matches the box because it has two items and
// signals real changes only; code that sets the box itself has to block the signal, as FormCreate
// and grdTitleClick do.
void TForm1::cboDirectionChange(int) {
    m_sortAscending = !m_sortAscending;
    grd->titleRow()->setSortMark(m_sortColumn, m_sortAscending);
    RunSearch();
}

void TForm1::grdTitleClick(int column) {
    // The parent and attribute columns have no entry in the sort box, so a click on their titles
    // does nothing.
    if (column < 0 || column >= kResultColumns || column == colParent || column == colAttribute)
        return;
    // A second click on the sorted column reverses it; a click on another column keeps the present
    // direction.
    if (column == m_sortColumn) {
        m_sortAscending = !m_sortAscending;
    } else {
        m_sortColumn = column;
    }
    {
        // Set from here, the boxes must not run their own handlers (and a second search).
        const QSignalBlocker sortBlocker(cbSort);
        const QSignalBlocker directionBlocker(cboDirection);
        cbSort->setCurrentIndex(sortItemOfColumn(m_sortColumn));
        cboDirection->setCurrentIndex(m_sortAscending ? 0 : 1);
    }
    grd->titleRow()->setSortMark(m_sortColumn, m_sortAscending);
    RunSearch();
}

void TForm1::RunSearch() {
    // For callers other than the text boxes, which name their mode themselves.
    startSearch(m_useRegex);
}

// Collects the state of the window into one value, so the worker needs no access to the widgets.
// All three texts go along, and UseRegex tells which of them count.
SearchRequest TForm1::searchRequest(bool useRegex) const {
    SearchRequest request;
    request.UseRegex = useRegex;
    request.FindText = edt_Find->text().toStdString();
    request.ExcludeText = edt_Exclude->text().toStdString();
    request.PatternText = edt_Regex->text().toStdString();
    // The item's index is cast directly, so the order of the box's items must match that of
    // SortKey. With no item selected the index is -1, which becomes 0.
    request.Sort = static_cast<SortKey>(std::max(cbSort->currentIndex(), 0));
    request.Ascending = cboDirection->currentIndex() == 0;
    request.IncludeFolders = m_includeFolders;
    request.ExcludeFolders = m_excludeFolders;
    return request;
}

void TForm1::startSearch(bool useRegex) {
    // A held request reads the boxes again when it runs, once the new index is in.
    if (m_control.searchAsked() == SearchStep::Hold) return;
    // Empties the grid and shows the file count. An empty search text leaves that count standing,
    // and other outcomes replace it.
    ShowFileCount();
    m_currentSearch = m_searches->start(m_searchIndex, searchRequest(useRegex));
    // Results that come in already are queued behind this handler, so the number is recorded
    // before searchStarted or searchFinished can ask for it.
    m_control.searchBegun(m_currentSearch->number);
    m_searchPoll.start(kFirstRowsPollMs);
}

// Puts the list into the grid while the search is still filling it; pollSearch then brings the new
// rows into view.
void TForm1::searchStarted(std::uint64_t number, std::shared_ptr<const HitList> hits) {
    if (!m_control.isCurrentSearch(number)) return;
    grd->resultModel()->setHits(std::move(hits));
}

void TForm1::pollSearch() {
    if (!m_currentSearch) {
        m_searchPoll.stop();
        return;
    }
    grd->showNewRows();
    // Once there are rows the timer falls back from 4 to 30 milliseconds, which leaves the window
    // more time between two updates.
    if (grd->resultModel()->hitRows() > 0) m_searchPoll.setInterval(kSearchPollMs);
    SetProgress(m_currentSearch->progress.load(std::memory_order_relaxed));
}

void TForm1::searchFinished(std::uint64_t number, SearchOutcome outcome) {
    // A late result of an older search must not stop the poll timer or clear m_currentSearch,
    // which belong to the newer one.
    if (!m_control.isCurrentSearch(number)) return;
    m_searchPoll.stop();
    m_currentSearch.reset();
    if (outcome.end == SearchEnd::Finished) {
        ResultModel* model = grd->resultModel();
        // The pointers are compared, not the contents. If searchStarted has set this list already,
        // just the rows added since the last poll are missing.
        if (model->hits() != outcome.hits) {
            model->setHits(outcome.hits);
        } else {
            grd->showNewRows();
        }
        setStatusText(qs(filesFoundText(outcome.hits->size())));
    } else if (outcome.end == SearchEnd::Refused) {
        // No hits for a text that no search takes, and the reason in their place.
        grd->resultModel()->setHits(nullptr);
        setStatusText(qs(outcome.refusal));
    }
    // EmptyFind: the file count that the search showed at its start stays.
    SetProgress(0);
    m_control.searchFinished(number);
}

// --- grid commands ----------------------------------------------------------------------------

std::string TForm1::sourceOf(int row) const {
    const ResultModel* model = grd->resultModel();
    // The parts are joined without a separator, so the parent cell has to end in its backslash:
    // "C:\Windows\" and "notepad.exe".
    return model->cell(row, colParent) + model->cell(row, colName);
}

void TForm1::showPopupAtCentre() {
    const QRect outer = frameGeometry();
    popup->popup(QPoint(outer.left() + outer.width() / 2, outer.top() + outer.height() / 2));
}

// Describes a row for the file commands. A row outside the hits, as when nothing is selected,
// gives a FileHit with a null index and entry 0.
FileHit TForm1::hitOf(int row) const {
    const ResultModel* model = grd->resultModel();
    FileHit hit{sourceOf(row), model->cell(row, colName), nullptr, 0};
    if (row >= 0 && row < model->hitRows()) {
        // Entry numbers count within the index the shown list was made from, so both are taken
        // from that list and not from m_index.
        hit.index = model->hits()->index();
        hit.entry = model->hits()->entry(static_cast<std::size_t>(row));
    }
    return hit;
}

void TForm1::grdDblClick(int row) {
    m_fileOps->open(hitOf(row));
}

// Works on the grid's current row, while the file commands use the topmost selected one. The entry
// goes to the end of its list, and the search runs again with it.
void TForm1::folderCommand(bool include, int level) {
    const std::string parent = grd->resultModel()->cell(grd->currentRow(), colParent);
    (include ? m_includeFolders : m_excludeFolders).push_back(folderCommandEntry(parent, level));
    RunSearch();
}

void TForm1::Attributes1Click() {
    const int row = grd->topSelectedRow();
    // The flags are parsed back from the text of the attribute cell; a cell that gives none leads
    // to the message and not to the dialog.
    const std::optional<std::uint32_t> flags =
        attributeFlags(grd->resultModel()->cellText(row, colAttribute));
    if (!flags) {
        m_prompts.message(this, QString::fromLatin1(kApplicationTitle),
                          QStringLiteral("The selected row holds no file: it has no attributes."),
                          UserPrompts::Icon::Error);
        return;
    }
    if (m_attributesDlg) m_attributesDlg->showAttributes(qs(sourceOf(row)), *flags);
}

void TForm1::Copyselecteditems1Click() {
    // While a copy out of an unmounted volume runs, the item cancels it.
    if (m_fileOps->copyRunning()) {
        m_fileOps->cancelCopy();
        return;
    }
    // The span includes both ends: rows 3 to 5 give 5 - 3 + 1 = 3 hits. The hits are collected
    // before the copy command is called, so it does not depend on the selection afterwards.
    const auto [top, bottom] = grd->selectedSpan();
    std::vector<FileHit> hits;
    hits.reserve(static_cast<std::size_t>(bottom - top + 1));
    for (int row = top; row <= bottom; ++row) hits.push_back(hitOf(row));
    m_fileOps->copySelectedHitsTo(hits);
}

void TForm1::followCopies() {
    connect(sbCopy, &CopyStatusPanel::cancelRequested, this, [this] { m_fileOps->cancelCopy(); });
    // Esc belongs to the copy only while one runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Disabled until a copy runs, since an enabled window shortcut would take Esc away from the
    // other controls.
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, [this] { m_fileOps->cancelCopy(); });
    // One handler switches the shortcut, the menu caption and the status panel together, so that
    // all three agree on whether a copy is running. The caption matches Copyselecteditems1Click,
    // which cancels while one runs.
    m_fileOps->setCopyStateHandler([this, escape](bool running) {
        escape->setEnabled(running);
        Copyselecteditems1->setText(running ? QStringLiteral("Cancel Copy")
                                            : QStringLiteral("Copy selected items to ..."));
        if (running) {
            sbCopy->follow(m_fileOps->copyProgress());
        } else {
            sbCopy->stop();
        }
    });
}

}  // namespace bf::ui
