#pragma once

// The result grid `grd`: a table view over the HitList of the newest search. The list is an
// immutable snapshot of the index it was made from, so the grid can keep showing it while a
// newer search or a rebuild runs; the texts of a row are made from the table only when the row
// is painted (a few screenfuls are cached), never for every hit up front.
//
// Painting follows the attribute flags in the row's Attribute cell: a text colour (the last
// matching flag of kAttributeColours wins), a page or folder image in front of the name. A row
// whose Attribute cell is empty (the one empty row of an empty result) is drawn plainly.

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_attributes.h"
#include "search/result_rows.h"
#include "search/search_walk.h"

namespace bf::ui {

// The grid's columns, as the search fills them.
enum GridColumn : int {
    colName,
    colParent,
    colSize,
    colAttribute,
    colCreated,
    colAltered,
    colRead
};

inline constexpr std::array<int, kResultColumns> kGridColumnWidths = {200, 200, 100, 50,
                                                                      108, 108, 108};
// Every row, the title row included: 16 pixels and one of line.
inline constexpr int kGridRowHeight = 17;

struct AttributeColour {
    std::uint32_t flag;
    QRgb colour;
};
// Tested in this order; the last flag that is set gives the text colour of the row.
inline constexpr std::array<AttributeColour, 5> kAttributeColours = {{
    {platform::file_attribute::kCompressed, qRgb(0, 0, 255)},    // blue
    {platform::file_attribute::kEncrypted, qRgb(0, 128, 0)},     // green
    {platform::file_attribute::kHidden, qRgb(192, 192, 192)},    // silver
    {platform::file_attribute::kSystem, qRgb(128, 0, 128)},      // purple
    {platform::file_attribute::kReparsePoint, qRgb(255, 0, 0)},  // red
}};

// The colour of a row with these flags, or nothing when none of the five flags is set (the
// prepared colour of the cell stays).
std::optional<QColor> attributeTextColour(std::uint32_t flags);

// The rows of a forensic view have a background of their own (the text keeps its attribute
// colour): deleted files and folders, and the streams of deleted files, light red; named
// streams of files in use light blue. Selected rows show the selection as any other.
inline constexpr QRgb kDeletedRowColour = qRgb(255, 218, 218);
inline constexpr QRgb kStreamRowColour = qRgb(218, 232, 255);

// The background of a row whose table entry has kind `kind`; nothing for the entries a scan
// gives (the normal background stays).
std::optional<QColor> forensicRowBackground(std::uint8_t kind);

// The item role under which the model answers the table kind of a row's entry (an int), for
// every row of hits; nothing for the empty row.
inline constexpr int kEntryKindRole = Qt::UserRole + 1;

// The Attribute cell read back as a number; nothing for an empty cell or one that is not
// hexadecimal.
std::optional<std::uint32_t> attributeFlags(const QString& cell);

// Where and how one data cell is painted.
struct CellLook {
    QRect textRect;
    Qt::Alignment alignment;
    std::optional<QColor> colour;  // nothing: the prepared (normal or selection) colour
    int image = -1;                // -1 none, 0 page, 1 yellow folder
    QPoint imageAt;
};
CellLook cellLook(const QRect& cell, int column, const QString& attributeCell);

// The two 16 x 16 images of the name column: 0 a page, 1 a yellow folder. Drawn by the program.
const QPixmap& gridImage(int image);

// The arrow in the title of the sort column.
QString sortArrow(bool ascending);

// The rows of the grid: the hits of one HitList, or one empty row when there is none (no search
// yet, an empty find text, no hits). Grows while the walk fills the list (refresh()).
class ResultModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultModel(QObject* parent = nullptr);

    // Shows `hits` (null: the empty row) with as many rows as it holds now.
    void setHits(std::shared_ptr<const HitList> hits);
    // Rows that the walk has published since the last refresh.
    int unshownRows() const;
    enum class Growth { Insert, Reset };
    // Adds the rows that the walk has published since the last call, as inserted rows, or by
    // a reset of the model (cheaper for a view by far when they are many; no index of the
    // model stays valid).
    void refresh(Growth growth = Growth::Insert);

    const std::shared_ptr<const HitList>& hits() const { return m_hits; }
    // Rows of hits shown: 0 when the grid shows its empty row.
    int hitRows() const { return m_shown; }
    // Shows `rows` empty rows (no hits) or, with 0, the hits again; see ResultGrid::reserveRows.
    void setBlankRows(int rows);

    // The cell's text in UTF-8; empty for the empty row.
    std::string cell(int row, int column) const;
    QString cellText(int row, int column) const {
        return QString::fromStdString(cell(row, column));
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct CachedRow {
        int row = -1;
        ResultRow texts;
    };
    const ResultRow& cachedRow(int row) const;

    std::shared_ptr<const HitList> m_hits;
    int m_shown = 0;
    int m_blankRows = 0;  // rows counted beyond the hits while the view makes its room
    // The texts of recently painted rows, by row number modulo the cache size.
    mutable std::array<CachedRow, 256> m_cache;
};

// Paints the data cells: colours, images, indent, alignment.
class GridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The title row: left-aligned titles, the sort arrow right-aligned in the sort column's title.
class GridHeader final : public QHeaderView {
    Q_OBJECT
public:
    explicit GridHeader(QWidget* parent = nullptr);
    void setSortMark(int column, bool ascending);
    int sortMarkColumn() const { return m_column; }
    bool sortMarkAscending() const { return m_ascending; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_column = 0;
    bool m_ascending = true;
};

class ResultGrid final : public QTableView {
    Q_OBJECT
public:
    explicit ResultGrid(QWidget* parent = nullptr);

    ResultModel* resultModel() const { return m_model; }
    GridHeader* titleRow() const { return m_header; }

    // Column widths 200, 200, 100, 50, 108, 108, 108; answers their sum.
    int SetupGridColumns();

    // The row the commands of the context menu act on: the top row of the selection (the
    // current row when nothing is selected; 0 when there is none).
    int topSelectedRow() const;
    // The first and last row of the selection (every row between them counts).
    std::pair<int, int> selectedSpan() const;
    // The current (focused) row, 0 when there is none.
    int currentRow() const;

    // Shows the rows that the walk has published since the last call. The selection, the
    // current cell and the scroll position stay as they are.
    void showNewRows();

    // Makes the view's room for `rows` rows now, while a new index comes in, rather than on
    // the first keystroke that lists that many hits; the rows shown stay as they are.
    void reserveRows(int rows);

signals:
    // A click on a column title (the section under the pointer; never after a width drag).
    void titleClicked(int column);
    // Right button released over the rows: the popup belongs at `globalPos`.
    void popupRequested(const QPoint& globalPos);
    // The context-menu key.
    void popupKeyPressed();
    // Double click: open the hit of the current row.
    void openRequested(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ResultModel* m_model;
    GridHeader* m_header;
};

}  // namespace bf::ui
