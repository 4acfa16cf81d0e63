#include "BitGrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

const int kColumnWidths[TBitGrid::kColumns] = {40, 18, 18, 18, 18, 18, 18, 18, 18, 52};
const char* const kHeader[TBitGrid::kColumns] = {"Addr", "0", "1", "2", "3",
                                                 "4",    "5", "6", "7", "Byte"};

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
        setColumnWidth(c, kColumnWidths[c]);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setItemDelegate(new TBitCellDelegate(this));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            setItem(r, c,
                    new QTableWidgetItem(r == 0 ? QString::fromLatin1(kHeader[c]) : QString()));
    // The bold current cell moves with the current cell.
    connect(this, &QTableWidget::currentCellChanged, viewport(), qOverload<>(&QWidget::update));
}

void TBitGrid::UpdateRows(const std::function<uint8_t(int)>& byteAt, int count) {
    for (int i = 0; i < count && i + 1 < kRows; ++i) {
        const uint8_t b = byteAt(i);
        const int row = i + 1;
        item(row, 0)->setText(QString::number(i));
        for (int bit = 0; bit < 8; ++bit)
            item(row, bit + 1)->setText((b >> bit) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
        item(row, kByteColumn)->setText(QString::asprintf("%.2X (%d)", b, b));
    }
}

QString TBitGrid::CellText(int row, int column) const {
    const QTableWidgetItem* i = item(row, column);
    return i ? i->text() : QString();
}

QColor TBitGrid::CellColor(int row, int column) const {
    if (IsBitCell(row, column))
        return CellText(row, column) == QLatin1String("1") ? kOneColor : kZeroColor;
    if (row == 0 || column == 0) return palette().color(QPalette::Button);
    return palette().color(QPalette::Base);
}
