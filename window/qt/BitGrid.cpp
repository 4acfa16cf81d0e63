/*
 * Shows a board image as table items and paints them through a delegate. UpdateRows changes only
 * the texts; at each paint the delegate asks CellColor, which works the colour out from the cell's
 * position and present text. No colour is stored, so text and colour cannot drift apart.
 */
#include "BitGrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Paints a cell flat in its colour, with no selection or focus decoration;
// fixed cells and the current cell in bold.
class TBitCellDelegate : public QStyledItemDelegate {
public:
    explicit TBitCellDelegate(TBitGrid* grid) : QStyledItemDelegate(grid), m_Grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row(), column = index.column();
        painter->fillRect(option.rect, m_Grid->CellColor(row, column));
        QFont font = option.font;
        // Row 0 and column 0 are the fixed cells.
        font.setBold(row == 0 || column == 0 || index == m_Grid->currentIndex());
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(option.rect, Qt::AlignCenter, index.data().toString());
    }

private:
    TBitGrid* m_Grid;
};

} // namespace

TBitGrid::TBitGrid(QWidget* parent) : QTableWidget(kRows, kColumns, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    for (int c = 0; c < kColumns; ++c)
        setColumnWidth(c, form::kGridColumnWidths[c]);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // setItemDelegate does not take ownership; the grid deletes the delegate because it is its
    // parent.
    setItemDelegate(new TBitCellDelegate(this));
    // Each cell gets its item here, since UpdateRows calls item()->setText without testing for
    // null.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            setItem(r, c,
                    new QTableWidgetItem(r == 0 ? QString::fromLatin1(form::kGridHeader[c]) : QString()));
    // The bold current cell moves with the current cell.
    connect(this, &QTableWidget::currentCellChanged, viewport(), qOverload<>(&QWidget::update));
}

void TBitGrid::UpdateRows(const std::function<uint8_t(int)>& byteAt, int count) {
    // Byte i belongs in row i + 1, below the header: byte 0 fills row 1. A count larger than the
    // grid is cut at the last row, and byteAt is not called for the rest.
    for (int i = 0; i < count && i + 1 < kRows; ++i) {
        // GridRowTexts must give at least kColumns texts, because texts[c] is not range-checked.
        const std::vector<std::string> texts = form::GridRowTexts(i, byteAt(i));
        for (int c = 0; c < kColumns; ++c)
            item(i + 1, c)->setText(QString::fromStdString(texts[c]));
    }
}

QString TBitGrid::CellText(int row, int column) const {
    const QTableWidgetItem* i = item(row, column);
    return i ? i->text() : QString();
}

QColor TBitGrid::CellColor(int row, int column) const {
    switch (form::CellFill(row, column, CellText(row, column).toStdString())) {
    case form::TCellFill::One:
        return kOneColor;
    case form::TCellFill::Zero:
        return kZeroColor;
    case form::TCellFill::Fixed:
        return palette().color(QPalette::Button);
    case form::TCellFill::Base:
        // Leaves the switch for the final return, which also gives a colour for a value not listed
        // here.
        break;
    }
    return palette().color(QPalette::Base);
}
