// TBitGrid: one board image as a grid of bits (grdMemoryDI, grdMemoryDO).
//
// Its cells, texts and colours follow the grid rules of FormDesign.h: bit
// cells reading "1" are lime, the other bit cells white; fixed cells keep the
// button face and the byte column the grid's own colour. There is no
// selection highlight; the fixed cells and the current cell are drawn bold.
// The operator cannot edit cells: a double-click (cellDoubleClicked) is the
// window's to handle.
#pragma once

#include "FormDesign.h"

#include <QTableWidget>

#include <cstdint>
#include <functional>

class TBitGrid : public QTableWidget {
public:
    static constexpr int kRows = form::kGridRows, kColumns = form::kGridColumns,
                         kByteColumn = form::kByteColumn;
    static constexpr int kRowHeight = form::kGridRowHeight;
    static inline const QColor kOneColor{form::kOneColor.r, form::kOneColor.g, form::kOneColor.b},
        kZeroColor{form::kZeroColor.r, form::kZeroColor.g, form::kZeroColor.b};

    explicit TBitGrid(QWidget* parent);

    // Writes rows 1 to `count` from the image; rows below keep what they show.
    void UpdateRows(const std::function<uint8_t(int)>& byteAt, int count);
    // The text of a cell ("" for a cell never written).
    QString CellText(int row, int column) const;
    // The colour a cell is painted with (the cell-colour rule).
    QColor CellColor(int row, int column) const;
    static bool IsBitCell(int row, int column) { return form::IsBitCell(row, column); }
};
