// TBitGrid: one board image as a grid of bits (grdMemoryDI, grdMemoryDO).
//
// 10 columns x 17 rows. Row 0 and column 0 are fixed (header texts, board
// addresses); rows 1 to 16 show board addresses 0 to 15: the eight bits as
// "0"/"1" and the whole byte as "%.2X (%d)". Bit cells reading "1" are lime,
// the other bit cells white; fixed cells keep the button face and the byte
// column the grid's own colour. There is no selection highlight; the fixed
// cells and the current cell are drawn bold. The operator cannot edit cells:
// a double-click (cellDoubleClicked) is the window's to handle.
#pragma once

#include <QTableWidget>

#include <cstdint>
#include <functional>

class TBitGrid : public QTableWidget {
public:
    static constexpr int kRows = 17, kColumns = 10, kByteColumn = 9;
    static constexpr int kRowHeight = 22;
    static inline const QColor kOneColor{0, 255, 0}, kZeroColor{255, 255, 255};

    explicit TBitGrid(QWidget* parent);

    // Writes rows 1 to `count` from the image; rows below keep what they show.
    void UpdateRows(const std::function<uint8_t(int)>& byteAt, int count);
    // The text of a cell ("" for a cell never written).
    QString CellText(int row, int column) const;
    // The colour a cell is painted with (the cell-colour rule).
    QColor CellColor(int row, int column) const;
    static bool IsBitCell(int row, int column) { return row >= 1 && column >= 1 && column <= 8; }
};
