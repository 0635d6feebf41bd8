#include "ui/result_grid.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <vector>

#include "index/forensic_index.h"
#include "platform/file_attributes.h"

namespace bf::ui {

std::optional<QColor> forensicRowBackground(std::uint8_t kind) {
    if (isDeletedKind(kind)) return QColor(kDeletedRowColour);
    if (isForensicKind(kind)) return QColor(kStreamRowColour);
    return std::nullopt;
}

std::optional<QColor> attributeTextColour(std::uint32_t flags) {
    std::optional<QColor> colour;
    for (const AttributeColour& c : kAttributeColours) {
        // No break here: a later match overwrites an earlier one. With kHidden and kSystem both
        // set, silver is stored first and purple replaces it.
        if (flags & c.flag) colour = QColor(c.colour);
    }
    return colour;
}

std::optional<std::uint32_t> attributeFlags(const QString& cell) {
    bool ok = false;
    const std::uint32_t flags = cell.trimmed().toUInt(&ok, 16);
    // toUInt answers 0 on failure as well, so only `ok` tells bad text from a real 0. "20" gives
    // 32.
    if (!ok) return std::nullopt;
    return flags;
}

// Pure geometry and colour choice, without a painter. For a name cell whose left edge is at x = 0
// the image covers x 1 to 16 and the text starts at 2 + 18 = 20.
CellLook cellLook(const QRect& cell, int column, const QString& attributeCell) {
    CellLook look;
    look.alignment = column == colSize ? Qt::AlignRight : Qt::AlignLeft;
    look.textRect = cell.adjusted(2, 1, -1, 0);
    // The empty row (no hit) has no flags: no colour, no image, no indent.
    if (attributeCell.isEmpty()) return look;
    // Text that is not hexadecimal counts as no flags: the name still gets the page image and the
    // indent, but no colour.
    const std::uint32_t flags = attributeFlags(attributeCell).value_or(0);
    if (column == colName) {
        look.textRect.setLeft(look.textRect.left() + 18);
        look.image = (flags & platform::file_attribute::kDirectoryIndex) ? 1 : 0;
        look.imageAt = cell.topLeft() + QPoint(1, 1);
    }
    look.colour = attributeTextColour(flags);
    return look;
}

namespace {

QPixmap drawPage() {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QPainterPath sheet;
    // The half coordinates put the one-pixel outline on pixel centres.
    sheet.moveTo(2.5, 0.5);
    sheet.lineTo(9.5, 0.5);
    sheet.lineTo(13.5, 4.5);
    sheet.lineTo(13.5, 15.5);
    sheet.lineTo(2.5, 15.5);
    sheet.closeSubpath();
    p.setPen(QColor(96, 96, 96));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.drawLine(QPointF(9.5, 0.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(9.5, 4.5), QPointF(13.5, 4.5));
    p.setPen(QColor(160, 160, 160));
    for (int y = 7; y <= 13; y += 2) p.drawLine(4, y, 11, y);
    return image;
}

QPixmap drawFolder() {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QColor outline(160, 120, 0);
    p.setPen(outline);
    p.setBrush(QColor(230, 180, 40));
    p.drawRect(QRectF(1.5, 2.5, 5, 3));  // the tab
    p.setBrush(QColor(255, 214, 64));
    p.drawRect(QRectF(0.5, 4.5, 14, 9));
    p.setPen(QColor(255, 236, 150));
    p.drawLine(2, 6, 13, 6);
    return image;
}

}  // namespace

const QPixmap& gridImage(int image) {
    // Drawn on the first call rather than at program start, because a QPixmap needs the running
    // GUI application. The references stay valid from then on; a number other than 1 gives the
    // page.
    static const QPixmap page = drawPage();
    static const QPixmap folder = drawFolder();
    return image == 1 ? folder : page;
}

QString sortArrow(bool ascending) {
    return ascending ? QString(QChar(0x25B2)) : QString(QChar(0x25BC));
}

// --- model ------------------------------------------------------------------------------------

ResultModel::ResultModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultModel::setHits(std::shared_ptr<const HitList> hits) {
    beginResetModel();
    m_hits = std::move(hits);
    // Qt counts rows in int, so the size is capped at INT_MAX. The count is a snapshot: hits added
    // to the list later stay unseen until refresh().
    m_shown = m_hits ? static_cast<int>(std::min<std::size_t>(m_hits->size(), INT_MAX)) : 0;
    // The cache is keyed by row number alone, so texts of the previous list would pass for rows of
    // the new one if they were kept.
    for (CachedRow& c : m_cache) c.row = -1;
    endResetModel();
}

int ResultModel::unshownRows() const {
    if (!m_hits) return 0;
    return static_cast<int>(std::min<std::size_t>(m_hits->size(), INT_MAX)) - m_shown;
}

// Only ever grows the row count; a list that has gained nothing leaves the model untouched. From
// 10 shown to 25 now, rows 10 to 24 are inserted.
void ResultModel::refresh(Growth growth) {
    if (!m_hits) return;
    const int now = static_cast<int>(std::min<std::size_t>(m_hits->size(), INT_MAX));
    if (now <= m_shown) return;
    if (growth == Growth::Reset) {
        // The rows shown keep their numbers and texts: the cache stays.
        beginResetModel();
        m_shown = now;
        endResetModel();
        return;
    }
    const int was = m_shown;
    // With no hits the view already counts one empty row, and that row must not be inserted again.
    // From 0 to 5 hits, rows 1 to 4 are inserted and row 0 is only reported as changed; from 0 to
    // 1 nothing is inserted.
    const int rowsBefore = std::max(was, 1);
    if (now > rowsBefore) {
        beginInsertRows({}, rowsBefore, now - 1);
        m_shown = now;
        endInsertRows();
    } else {
        m_shown = now;
    }
    // The empty row has become the first hit.
    if (was == 0) emit dataChanged(index(0, 0), index(0, kResultColumns - 1));
}

// Each row has one possible slot, so rows 3 and 259 evict each other. The reference holds only
// until another row takes the slot. Needs a list and a row within it, which cell() checks first.
const ResultRow& ResultModel::cachedRow(int row) const {
    CachedRow& slot = m_cache[static_cast<std::size_t>(row) % m_cache.size()];
    if (slot.row != row) {
        slot.texts = m_hits->row(static_cast<std::size_t>(row));
        slot.row = row;
    }
    return slot.texts;
}

std::string ResultModel::cell(int row, int column) const {
    // m_shown is 0 without hits, so the empty row and the blank rows end here and never reach
    // m_hits, which may be null.
    if (row < 0 || row >= m_shown || column < 0 || column >= kResultColumns) return {};
    return cachedRow(row)[static_cast<std::size_t>(column)];
}

void ResultModel::setBlankRows(int rows) {
    beginResetModel();
    m_blankRows = rows;
    endResetModel();
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    // The largest count wins: blank rows show only where they exceed the hits, and the 1 keeps the
    // empty row. A valid parent has no children, as this is a table and not a tree.
    return parent.isValid() ? 0 : std::max({m_shown, m_blankRows, 1});
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kResultColumns;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return cellText(index.row(), index.column());
        case kEntryKindRole: {
            const int row = index.row();
            if (row < 0 || row >= m_shown) return {};
            const std::uint32_t entry = m_hits->entry(static_cast<std::size_t>(row));
            return static_cast<int>(m_hits->index()->FileIDs.Items[entry].Kind);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (index.column() == colSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop));
        default:
            return {};
    }
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kResultColumns) return {};
    if (role == Qt::DisplayRole) {
        const std::string_view title = kResultColumnTitles[static_cast<std::size_t>(section)];
        // The length is passed along because a string_view need not end in a null character.
        return QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size()));
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

// --- painting ---------------------------------------------------------------------------------

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    QColor background =
        option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    if (!selected) {
        const QVariant kind = index.data(kEntryKindRole);
        if (kind.isValid()) {
            if (const std::optional<QColor> own =
                    forensicRowBackground(static_cast<std::uint8_t>(kind.toInt()))) {
                background = *own;
            }
        }
    }
    const QColor prepared =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);

    const QString text = index.data(Qt::DisplayRole).toString();
    const QString attribute = index.siblingAtColumn(colAttribute).data(Qt::DisplayRole).toString();
    const CellLook look = cellLook(option.rect, index.column(), attribute);

    painter->save();
    painter->setClipRect(option.rect);
    painter->fillRect(option.rect, background);
    painter->setFont(option.font);
    painter->setPen(look.colour.value_or(prepared));
    // Drawn as it stands: an "&" is a character here, never a mnemonic mark.
    painter->drawText(look.textRect, int(look.alignment | Qt::AlignTop | Qt::TextSingleLine), text);
    if (look.image >= 0) painter->drawPixmap(look.imageAt, gridImage(look.image));
    // Vertical lines between the columns; rows have none.
    painter->setPen(option.palette.color(group, QPalette::Mid));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}

GridHeader::GridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A header made by hand is not clickable by default, and sectionClicked, which the grid relies
    // on for sorting, would not be emitted.
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    setMinimumSectionSize(8);
    setFixedHeight(kGridRowHeight);
}

void GridHeader::setSortMark(int column, bool ascending) {
    m_column = column;
    m_ascending = ascending;
    // Only the mark changes here; nothing is sorted. The whole header is repainted, since both the
    // old and the new column look different.
    viewport()->update();
}

void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The style may leave the painter clipped to nothing after drawing a title (Fusion
    // does), which would swallow the arrow: its state is put back first.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != m_column) return;
    painter->save();
    painter->setFont(font());
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(rect.adjusted(2, 1, -1, 0),
                      int(Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine),
                      sortArrow(m_ascending));
    painter->restore();
}

// --- the view ---------------------------------------------------------------------------------

ResultGrid::ResultGrid(QWidget* parent)
    : QTableView(parent), m_model(new ResultModel(this)), m_header(new GridHeader(this)) {
    setObjectName(QStringLiteral("grd"));
    setHorizontalHeader(m_header);
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    // Hidden, the row header still sets the row heights: Fixed keeps each row at kGridRowHeight
    // whatever it holds.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kGridRowHeight);
    verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // GridDelegate draws the column lines itself; the view's own grid would add lines between the
    // rows.
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab moves the focus on to the next widget instead of walking through the cells.
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Right presses and releases come to us: we select the row and open the popup ourselves.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    // A width drag never ends in sectionClicked, so it never changes the sort.
    connect(m_header, &QHeaderView::sectionClicked, this, &ResultGrid::titleClicked);
}

// Needs the model in place, as the columns come from it; the constructor sees to that. The sum is
// 200 + 200 + 100 + 50 + 3 * 108 = 874.
int ResultGrid::SetupGridColumns() {
    int sum = 0;
    for (int c = 0; c < kResultColumns; ++c) {
        setColumnWidth(c, kGridColumnWidths[static_cast<std::size_t>(c)]);
        sum += kGridColumnWidths[static_cast<std::size_t>(c)];
    }
    return sum;
}

int ResultGrid::currentRow() const {
    const QModelIndex current = currentIndex();
    // 0 stands both for the first row and for no current cell; callers cannot tell them apart.
    return current.isValid() ? current.row() : 0;
}

std::pair<int, int> ResultGrid::selectedSpan() const {
    // The start values lose to the first range, and a bottom still at -1 means nothing is
    // selected. Rows 2 to 3 and row 7 selected give {2, 7}.
    int top = INT_MAX;
    int bottom = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        top = std::min(top, range.top());
        bottom = std::max(bottom, range.bottom());
    }
    if (bottom < 0) return {currentRow(), currentRow()};
    return {top, bottom};
}

int ResultGrid::topSelectedRow() const {
    return selectedSpan().first;
}

void ResultGrid::showNewRows() {
    // The view takes inserted rows one item of its row header at a time: ten million rows
    // would hold the window for a third of a second, where a reset of the model sizes the
    // header at once. Rows only ever grow at the end, so every row keeps its number, and the
    // selection, the current cell and the scroll position are put back by number.
    constexpr int kInsertAtMost = 4096;
    if (m_model->unshownRows() <= kInsertAtMost) {
        m_model->refresh();
        return;
    }
    struct Span {
        int top, left, bottom, right;
    };
    // Kept as plain numbers, because the reset makes every QModelIndex invalid and clears the
    // selection.
    std::vector<Span> selected;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        selected.push_back({range.top(), range.left(), range.bottom(), range.right()});
    }
    const QModelIndex current = currentIndex();
    const int currentRow = current.isValid() ? current.row() : -1;
    const int currentColumn = current.column();
    const int scrolledDown = verticalScrollBar()->value();
    const int scrolledRight = horizontalScrollBar()->value();

    m_model->refresh(ResultModel::Growth::Reset);

    QItemSelection selection;
    for (const Span& span : selected) {
        selection.select(m_model->index(span.top, span.left),
                         m_model->index(span.bottom, span.right));
    }
    if (currentRow >= 0) {
        // NoUpdate moves the current cell without selecting it, so a current row that was not
        // selected stays that way.
        selectionModel()->setCurrentIndex(m_model->index(currentRow, currentColumn),
                                          QItemSelectionModel::NoUpdate);
    }
    // The ranges were gathered into one selection, so they are applied in a single step.
    if (!selection.isEmpty()) selectionModel()->select(selection, QItemSelectionModel::Select);
    // Setting the current cell scrolled it into view; the user's view comes back.
    verticalScrollBar()->setValue(scrolledDown);
    horizontalScrollBar()->setValue(scrolledRight);
}

void ResultGrid::reserveRows(int rows) {
    // The row header keeps an item per row and keeps its room when rows go: growing it to
    // a million rows the first time costs tens of milliseconds of fresh memory, which a
    // first keystroke with many hits would otherwise pay with a stall.
    if (rows <= m_model->rowCount()) return;
    // The first reset makes the view size its row header for `rows` rows, the second brings the
    // real count back. Each one clears the selection and the current cell.
    m_model->setBlankRows(rows);
    m_model->setBlankRows(0);
}

// Right presses do not reach the base class. One on a row reduces a selection of several rows to
// that row, so the popup that follows acts on it alone.
void ResultGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    // rowAt() expects a height within the viewport, which is what position() gives, and answers -1
    // below the last row.
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0) {
        selectionModel()->setCurrentIndex(
            m_model->index(row, colAttribute),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else if (currentIndex().isValid()) {
        // Below the last row: the current row stays, only the column moves.
        selectionModel()->setCurrentIndex(m_model->index(currentIndex().row(), colAttribute),
                                          QItemSelectionModel::NoUpdate);
    }
    event->accept();
}

void ResultGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTableView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Sent wherever the button is released, below the last row too. The position is in screen
    // coordinates, ready for placing a popup.
    emit popupRequested(event->globalPosition().toPoint());
}

void ResultGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // The first press of a double click on a row has already made that row current, so
    // currentRow() names it.
    if (event->button() == Qt::LeftButton) emit openRequested(currentRow());
}

void ResultGrid::keyPressEvent(QKeyEvent* event) {
    // The key still goes on to the base class, as all others do.
    if (event->key() == Qt::Key_Menu) emit popupKeyPressed();
    QTableView::keyPressEvent(event);
}

}  // namespace bf::ui
