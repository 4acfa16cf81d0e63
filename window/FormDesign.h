// TfrmPinvale's design, read by both front ends (the Qt window, window/win32).
//
// One table holds every control with its parent, caption or initial text,
// position and size in pixels (relative to the parent) and tab order within
// the parent; each front end creates its controls from it. Beside it the
// rules both faces must draw alike: the bit grids' cells (size, header texts,
// the byte column's text, the cell-colour rule), the lamp's colours, the
// caption and the log's 1000-line rule.
//
// Standard C++ only: no toolkit or system header may come in here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace form {

enum class TKind { Panel, Group, Label, Edit, Button, Check, Shape, Grid, Memo };

struct TControlDesign {
    const char* name;
    const char* parent; // "" for the window
    TKind kind;
    const char* text;
    int left, top, width, height; // a label's size follows its caption (-1)
    int tab;                      // -1: not a tab stop
};

// Every control, parents before their children.
std::span<const TControlDesign> Design();
// The control named `name`; nullptr when the table has none.
const TControlDesign* FindDesign(std::string_view name);
inline bool IsContainer(TKind kind) {
    return kind == TKind::Panel || kind == TKind::Group;
}
// The tab chain: the window's tab stops in the order Tab visits them (the
// children of each parent by their tab order, a container's in its place).
std::vector<const TControlDesign*> TabChain();

// The window's client size and caption (the caption ends in the file version).
inline constexpr int kClientWidth = 692, kClientHeight = 761;
inline constexpr char kCaption[] = "DIO (RN4410) Simulator v";

// The log ---------------------------------------------------------------------

// A log already holding more than kMaxLogLines lines is emptied before the next.
inline constexpr int kMaxLogLines = 1000;
inline bool LogEmptiesBefore(int lines) {
    return lines > kMaxLogLines;
}

// Colours ---------------------------------------------------------------------

struct TRgb {
    uint8_t r, g, b;
    friend bool operator==(TRgb, TRgb) = default;
};

// The lamp shConnect: link stopped, lost (or not yet there), connected.
inline constexpr TRgb kLampStopped{128, 128, 128}, kLampDisconnected{255, 0, 0},
    kLampConnected{0, 255, 0};

// The bit grids ---------------------------------------------------------------

// 10 columns x 17 rows. Row 0 and column 0 are fixed (header texts, board
// addresses); rows 1 to 16 show board addresses 0 to 15: the eight bits as
// "0"/"1" and the whole byte as "%.2X (%d)".
inline constexpr int kGridRows = 17, kGridColumns = 10, kByteColumn = 9;
inline constexpr int kGridRowHeight = 22;
inline constexpr int kGridColumnWidths[kGridColumns] = {40, 18, 18, 18, 18, 18, 18, 18, 18, 52};
inline constexpr const char* kGridHeader[kGridColumns] = {"Addr", "0", "1", "2", "3",
                                                          "4",    "5", "6", "7", "Byte"};
inline constexpr TRgb kOneColor{0, 255, 0}, kZeroColor{255, 255, 255};

inline bool IsBitCell(int row, int column) {
    return row >= 1 && column >= 1 && column <= 8;
}
// The texts of row `address + 1` for a board byte: address, bits 0 to 7, byte.
std::vector<std::string> GridRowTexts(int address, uint8_t byte);

// How a cell is painted: bit cells by their text, fixed cells in the button
// face, the byte column in the grid's own colour.
enum class TCellFill { One, Zero, Fixed, Base };
TCellFill CellFill(int row, int column, std::string_view text);

// The bit a double-click sets: 1 when the cell reads 0 (an empty cell reads
// 0), else 0. It follows what the grid shows, which may lag behind the image.
inline int FlippedBit(std::string_view cellText) {
    return cellText.empty() || cellText == "0" ? 1 : 0;
}

} // namespace form
