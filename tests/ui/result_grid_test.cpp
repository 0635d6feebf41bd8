// The result grid: its colours and layout per attribute flags, the model over a HitList that
// grows while the walk runs, painting, and the mouse and key handling of the view.

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "index/path_resolution.h"
#include "search/search_index.h"
#include "search/search_walk.h"
#include "ui/result_grid.h"

using namespace bf;
using namespace bf::ui;

namespace {

struct File {
    std::u16string name;
    std::uint32_t attributes = 0x20;
    std::int64_t size = 0;
};

// A volume of files directly in the root, on drive C:; every order is table order.
std::shared_ptr<const SearchIndex> rootFiles(const std::vector<File>& files) {
    auto index = std::make_shared<FileIndex>();
    index->Drive = "C:";
    TFileIDs& table = index->FileIDs;
    TFileRecordInfo root;
    root.ParentRef = kRootRecord;
    root.Attributes = 0x10000010;
    table.Add(u"\\.", kKindDirectory, kRootRecord, kRootRecord, 0, root);
    std::int64_t record = 16;
    for (const File& file : files) {
        TFileRecordInfo info;
        info.ParentRef = kRootRecord;
        info.Attributes = file.attributes;
        info.Size = file.size;
        table.Add(u"\\" + file.name, kKindFile, record, record, 0, info);
        ++record;
    }
    ResolvePaths(table);
    StripNamePrefix(table);
    index->FileCount = table.Count;
    TCardinalArray order(table.Count);
    std::iota(order.begin(), order.end(), 0u);
    index->NameOrder = index->SizeOrder = index->CreatedOrder = index->AlteredOrder =
        index->ReadOrder = order;
    return std::make_shared<const SearchIndex>(std::move(index));
}

// `count` files named "fa", "fb", ... "fz", "fa", ... of sizes 0, 1, 2, ...
std::vector<File> numberedFiles(int count) {
    std::vector<File> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 0x20, i});
    }
    return files;
}

std::shared_ptr<const HitList> findAll(const std::shared_ptr<const SearchIndex>& index,
                                       const std::string& find = "*") {
    SearchRequest request;
    request.FindText = find;
    SearchObserver observer;
    return RunSearch(index, request, observer).hits;
}

QImage paintCell(const ResultGrid& grid, int row, int column, int width, bool selected = false) {
    QImage image(width, kGridRowHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    option.rect = QRect(0, 0, width, kGridRowHeight);
    option.font = grid.font();
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected) option.state |= QStyle::State_Selected;
    QPainter painter(&image);
    grid.itemDelegate()->paint(&painter, option, grid.resultModel()->index(row, column));
    return image;
}

// Text is drawn antialiased: a pixel counts as red when red clearly dominates it.
bool isRed(QColor c) {
    return c.red() > 180 && c.green() < 110 && c.blue() < 110;
}

// The columns in which some pixel is red.
QList<int> redColumns(const QImage& image) {
    QList<int> xs;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (isRed(image.pixelColor(x, y))) {
                xs << x;
                break;
            }
        }
    }
    return xs;
}

// The rightmost column in which a pixel differs from `background`.
int rightmostInk(const QImage& image, QColor background) {
    for (int x = image.width() - 2; x >= 0; --x) {  // the last column holds the grid line
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) != background) return x;
        }
    }
    return -1;
}

// Runs a search on its own thread and holds it at every progress report until released, so
// that a test sees the list as it grows.
class SteppedSearch {
public:
    explicit SteppedSearch(std::shared_ptr<const SearchIndex> index) : m_observer(*this) {
        m_thread = std::thread([this, index] {
            SearchRequest request;
            request.FindText = "*";
            RunSearch(index, request, m_observer);
            std::lock_guard lock(m_lock);
            m_done = true;
            m_changed.notify_all();
        });
    }
    ~SteppedSearch() {
        {
            std::lock_guard lock(m_lock);
            m_free = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    // Waits until the walk is held at a report, or has ended.
    std::shared_ptr<const HitList> waitHeld() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_held || m_done; });
        return m_hits;
    }
    void release() {
        std::lock_guard lock(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    void waitDone() {
        std::unique_lock lock(m_lock);
        m_free = true;
        m_held = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    struct Observer final : SearchObserver {
        explicit Observer(SteppedSearch& owner) : m_owner(owner) {}
        void started(const std::shared_ptr<const HitList>& hits) override {
            std::lock_guard lock(m_owner.m_lock);
            m_owner.m_hits = hits;
        }
        void progress(double) override {
            std::unique_lock lock(m_owner.m_lock);
            if (m_owner.m_free) return;
            m_owner.m_held = true;
            m_owner.m_changed.notify_all();
            m_owner.m_changed.wait(lock, [this] { return !m_owner.m_held || m_owner.m_free; });
        }
        SteppedSearch& m_owner;
    };

    Observer m_observer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<const HitList> m_hits;
    bool m_held = false;
    bool m_free = false;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

class ResultGridTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("LC_ALL", "en_US.UTF-8");
        qputenv("TZ", "UTC");
        tzset();
    }

    void colourOfTheFlags_data() {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<QColor>("colour");  // invalid: the prepared colour stays
        QTest::newRow("plain file") << 0x20u << QColor();
        QTest::newRow("directory") << 0x10000020u << QColor();
        QTest::newRow("compressed") << 0x820u << QColor(0, 0, 255);
        QTest::newRow("encrypted") << 0x4000u << QColor(0, 128, 0);
        QTest::newRow("compressed and encrypted") << 0x4800u << QColor(0, 128, 0);
        QTest::newRow("compressed and hidden") << 0x802u << QColor(192, 192, 192);
        QTest::newRow("hidden system") << 0x6u << QColor(128, 0, 128);
        QTest::newRow("system reparse point") << 0x404u << QColor(255, 0, 0);
        QTest::newRow("all five") << 0x4C06u << QColor(255, 0, 0);
    }

    void colourOfTheFlags() {
        QFETCH(uint, flags);
        QFETCH(QColor, colour);
        const std::optional<QColor> chosen = attributeTextColour(flags);
        QCOMPARE(chosen.has_value(), colour.isValid());
        if (chosen) QCOMPARE(*chosen, colour);
    }

    void flagsReadBackFromTheCell() {
        QCOMPARE(attributeFlags(QStringLiteral("10000820")),
                 std::optional<std::uint32_t>(0x10000820));
        QCOMPARE(attributeFlags(QStringLiteral("0000000a")), std::optional<std::uint32_t>(0xA));
        QVERIFY(!attributeFlags(QString()));
        QVERIFY(!attributeFlags(QStringLiteral("xyz")));
    }

    void layoutOfACell_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<int>("textLeft");  // from the cell's left edge
        QTest::addColumn<int>("image");
        QTest::addColumn<bool>("right");
        QTest::newRow("file name") << 0 << "00000020" << 20 << 0 << false;
        QTest::newRow("folder name") << 0 << "10000020" << 20 << 1 << false;
        QTest::newRow("parent") << 1 << "00000020" << 2 << -1 << false;
        QTest::newRow("size") << 2 << "00000020" << 2 << -1 << true;
        QTest::newRow("time") << 6 << "00000020" << 2 << -1 << false;
        QTest::newRow("name of the empty row") << 0 << "" << 2 << -1 << false;
        QTest::newRow("size of the empty row") << 2 << "" << 2 << -1 << true;
    }

    void layoutOfACell() {
        QFETCH(int, column);
        QFETCH(QString, attribute);
        QFETCH(int, textLeft);
        QFETCH(int, image);
        QFETCH(bool, right);
        const QRect cell(300, 34, 200, 17);
        const CellLook look = cellLook(cell, column, attribute);
        QCOMPARE(look.textRect.left() - cell.left(), textLeft);
        QCOMPARE(look.textRect.top(), cell.top() + 1);
        QCOMPARE(look.textRect.right(), cell.right() - 1);
        QCOMPARE(look.image, image);
        if (image >= 0) QCOMPARE(look.imageAt, QPoint(301, 35));
        QCOMPARE(look.alignment.testFlag(Qt::AlignRight), right);
        if (attribute.isEmpty()) QVERIFY(!look.colour);
    }

    void imagesAndArrows() {
        QCOMPARE(gridImage(0).size(), QSize(16, 16));
        QCOMPARE(gridImage(1).size(), QSize(16, 16));
        QVERIFY(gridImage(0).toImage() != gridImage(1).toImage());
        QCOMPARE(sortArrow(true), QString(QChar(0x25B2)));
        QCOMPARE(sortArrow(false), QString(QChar(0x25BC)));
    }

    void modelTextsAndTheEmptyRow() {
        const auto index = rootFiles({{u"b&c.txt", 0x20, 1536}, {u"a.txt", 0x22, 1023}});
        ResultModel model;
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 7);
        QCOMPARE(model.cellText(0, 0), QString());
        QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Attribute"));

        const auto hits = findAll(index, "txt");
        model.setHits(hits);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.hitRows(), 2);
        QCOMPARE(model.cellText(0, 0), QStringLiteral("b&c.txt"));  // shown as itself
        QCOMPARE(model.cellText(0, 1), QStringLiteral("C:\\"));
        QCOMPARE(model.cellText(0, 2), QStringLiteral("2 KB"));
        QCOMPARE(model.cellText(1, 2), QStringLiteral("1,023 B"));
        QCOMPARE(model.cellText(1, 3), QStringLiteral("00000022"));
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(model.cell(1, c), hits->cell(1, c));
            QCOMPARE(model.data(model.index(1, c), Qt::DisplayRole).toString(),
                     QString::fromStdString(hits->cell(1, c)));
        }
        QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);

        // No hits: still one (empty) row.
        model.setHits(findAll(index, "nothing"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.hitRows(), 0);
        QCOMPARE(model.cellText(0, 3), QString());
        model.setHits(nullptr);
        QCOMPARE(model.rowCount(), 1);
    }

    // The grid takes in the rows as the walk publishes them: the empty row turns into the first
    // hit, the rest are inserted, nothing is lost or shown twice.
    void modelGrowsWithTheWalk() {
        const auto index = rootFiles(numberedFiles(2499));  // 2500 entries with the root
        ResultModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        SteppedSearch search(index);
        std::shared_ptr<const HitList> hits = search.waitHeld();  // at position 0
        QVERIFY(hits);
        model.setHits(hits);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.hitRows(), 0);
        search.release();
        search.waitHeld();  // at position 1000: the first 1000 published
        model.refresh();
        QCOMPARE(model.hitRows(), 1000);
        QCOMPARE(model.rowCount(), 1000);
        QCOMPARE(changed.size(), 1);  // the empty row became the first hit
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.front().at(1).toInt(), 1);
        QCOMPARE(inserted.front().at(2).toInt(), 999);
        model.refresh();  // nothing new
        QCOMPARE(inserted.size(), 1);
        search.waitDone();
        model.refresh();
        QCOMPARE(model.rowCount(), 2500);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.back().at(1).toInt(), 1000);
        QCOMPARE(inserted.back().at(2).toInt(), 2499);
        QCOMPARE(model.cellText(2499, 0), QString::fromStdString(hits->cell(2499, 0)));
    }

    // Many rows at once come in by a reset of the model (inserting them one by one holds the
    // window far too long on a large volume); what the user selected, the current cell and the
    // scroll position stay.
    void manyNewRowsKeepTheSelection() {
        const auto index = rootFiles(numberedFiles(11999));  // 12000 entries with the root
        ResultGrid grid;
        grid.resize(600, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        ResultModel& model = *grid.resultModel();
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        SteppedSearch search(index);
        std::shared_ptr<const HitList> hits = search.waitHeld();
        model.setHits(hits);
        search.release();
        search.waitHeld();  // the first 1000 published: few, inserted
        grid.showNewRows();
        QCOMPARE(model.rowCount(), 1000);
        reset.clear();

        grid.selectRow(300);
        grid.selectionModel()->select(
            QItemSelection(model.index(302, 0), model.index(304, kResultColumns - 1)),
            QItemSelectionModel::Select);
        grid.selectionModel()->setCurrentIndex(model.index(303, colSize),
                                               QItemSelectionModel::NoUpdate);
        grid.verticalScrollBar()->setValue(290 * kGridRowHeight);
        const int scrolled = grid.verticalScrollBar()->value();
        QVERIFY(scrolled > 0);

        search.waitDone();  // 11000 more
        grid.showNewRows();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 12000);
        QCOMPARE(model.cellText(11999, 0), QString::fromStdString(hits->cell(11999, 0)));
        QList<int> rows;
        for (const QModelIndex& row : grid.selectionModel()->selectedRows()) rows << row.row();
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{300, 302, 303, 304}));
        QCOMPARE(grid.currentIndex(), model.index(303, colSize));
        QCOMPARE(grid.verticalScrollBar()->value(), scrolled);
        QCOMPARE(grid.selectedSpan(), std::make_pair(300, 304));
    }

    // Making room for a volume's rows ahead of a search leaves the grid as it was: the rows it
    // shows (hits, or the one empty row), their texts, and the count of the row header.
    void roomForRowsLeavesTheRowsAsTheyAre() {
        const auto index = rootFiles({{u"b.txt", 0x20, 1}, {u"a.txt", 0x22, 2}});
        ResultGrid grid;
        ResultModel& model = *grid.resultModel();
        grid.reserveRows(50'000);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(grid.verticalHeader()->count(), 1);
        QCOMPARE(model.cellText(0, 0), QString());

        const auto hits = findAll(index, "txt");
        model.setHits(hits);
        grid.reserveRows(50'000);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.hitRows(), 2);
        QCOMPARE(grid.verticalHeader()->count(), 2);
        QCOMPARE(model.cellText(1, 0), QString::fromStdString(hits->cell(1, 0)));
        QCOMPARE(model.cellText(2, 0), QString());  // no third row
    }

    // One rendered check of the colour, the indent, the image and the ampersand.
    void paintedCells() {
        const auto index =
            rootFiles({{u"red&link", 0x404, 0}, {u"redlink", 0x404, 0}, {u"plain", 0x20, 5}});
        ResultGrid grid;
        grid.resize(887, 200);
        grid.SetupGridColumns();
        grid.resultModel()->setHits(findAll(index));
        QCOMPARE(grid.resultModel()->cellText(1, 0), QStringLiteral("red&link"));

        const QImage withAmpersand = paintCell(grid, 1, 0, 200);
        const QList<int> red = redColumns(withAmpersand);
        QVERIFY(!red.isEmpty());
        QVERIFY2(red.front() >= 20, qPrintable(QString::number(red.front())));  // the indent
        // The page image lies at (1, 1): its outline is not the background.
        QVERIFY(withAmpersand.pixelColor(3, 1) != QColor(Qt::white) ||
                withAmpersand.pixelColor(3, 8) != QColor(Qt::white));
        // The "&" is drawn as a character: the text is wider than without it.
        const QImage without = paintCell(grid, 2, 0, 200);
        const QColor base = grid.palette().color(QPalette::Active, QPalette::Base);
        QVERIFY(rightmostInk(withAmpersand, base) > rightmostInk(without, base));

        // The plain row keeps the prepared colour; the selection background is painted.
        const QImage plain = paintCell(grid, 3, 2, 100);
        QVERIFY(redColumns(plain).isEmpty());
        const QImage selected = paintCell(grid, 3, 2, 100, true);
        QCOMPARE(selected.pixelColor(1, 1),
                 grid.palette().color(QPalette::Active, QPalette::Highlight));
        // The size is right-aligned: its ink ends near the right edge, the time starts left.
        QVERIFY(rightmostInk(plain, base) >= 100 - 12);
        // The empty row of an empty list: no image, no colour.
        grid.resultModel()->setHits(nullptr);
        const QImage empty = paintCell(grid, 0, 0, 200);
        QCOMPARE(rightmostInk(empty, base), -1);
    }

    // The arrow is really painted in the sort column's title, at its right end, and moves with
    // the sort mark.
    void paintedArrow() {
        ResultGrid grid;
        grid.resize(887, 120);
        grid.SetupGridColumns();
        auto inkAtRightEnd = [&](int column) {
            const QImage title = grid.titleRow()->grab().toImage();
            const int right = grid.titleRow()->sectionViewportPosition(column) +
                              grid.titleRow()->sectionSize(column);
            int ink = 0;
            for (int x = right - 14; x < right - 1; ++x) {
                for (int y = 2; y < title.height() - 2; ++y) {
                    if (qGray(title.pixel(x, y)) < 110) ++ink;
                }
            }
            return ink;
        };
        QVERIFY(inkAtRightEnd(0) > 0);
        QCOMPARE(inkAtRightEnd(2), 0);
        grid.titleRow()->setSortMark(2, false);
        QVERIFY(inkAtRightEnd(2) > 0);
        QCOMPARE(inkAtRightEnd(0), 0);
    }

    void columnsAndTitles() {
        ResultGrid grid;
        QCOMPARE(grid.SetupGridColumns() + 13, 887);
        QCOMPARE(grid.objectName(), QStringLiteral("grd"));
        QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid.selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid.verticalHeader()->defaultSectionSize(), kGridRowHeight);
        QCOMPARE(grid.titleRow()->sortMarkColumn(), 0);
        QVERIFY(grid.titleRow()->sortMarkAscending());
        grid.titleRow()->setSortMark(5, false);
        QCOMPARE(grid.titleRow()->sortMarkColumn(), 5);
    }

    void mouseAndKeys() {
        std::vector<File> files;
        for (int i = 0; i < 12; ++i)
            files.push_back({u"file" + std::u16string(1, char16_t(u'a' + i))});
        const auto index = rootFiles(files);
        ResultGrid grid;
        grid.resize(887, 300);
        grid.SetupGridColumns();
        grid.resultModel()->setHits(findAll(index));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QWidget* rows = grid.viewport();
        QSignalSpy titles(&grid, &ResultGrid::titleClicked);
        QSignalSpy popups(&grid, &ResultGrid::popupRequested);
        QSignalSpy keys(&grid, &ResultGrid::popupKeyPressed);
        QSignalSpy opens(&grid, &ResultGrid::openRequested);

        // Title clicks name the section under the pointer.
        QHeaderView* header = grid.horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(2) + 40, 8));
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles.front().front().toInt(), 2);

        // A range of rows, then a right click on the fifth row: it alone is selected, the
        // current column is Attribute, and the popup belongs where the button was released.
        grid.selectRow(1);
        QTest::mouseClick(rows, Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(30, grid.rowViewportPosition(3) + 5));
        QCOMPARE(grid.selectedSpan(), std::make_pair(1, 3));
        QCOMPARE(grid.topSelectedRow(), 1);
        const QPoint fifth(250, grid.rowViewportPosition(4) + 5);
        QTest::mouseClick(rows, Qt::RightButton, {}, fifth);
        QCOMPARE(grid.selectedSpan(), std::make_pair(4, 4));
        QCOMPARE(grid.currentIndex().column(), 3);
        QCOMPARE(popups.size(), 1);
        QCOMPARE(popups.front().front().toPoint(), rows->mapToGlobal(fifth));

        // Below the last row: the selection stays.
        QTest::mouseClick(rows, Qt::RightButton, {}, QPoint(30, rows->height() - 2));
        QCOMPARE(grid.selectedSpan(), std::make_pair(4, 4));
        QCOMPARE(popups.size(), 2);

        QTest::keyClick(&grid, Qt::Key_Menu);
        QCOMPARE(keys.size(), 1);

        QTest::mouseDClick(rows, Qt::LeftButton, {}, QPoint(30, grid.rowViewportPosition(7) + 5));
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.front().front().toInt(), 7);
    }
};

QTEST_MAIN(ResultGridTest)
#include "result_grid_test.moc"
