// Both bit grids: what they show after Start, how they are painted, and what
// a double-click on each kind of cell does.
#include "WindowFixture.h"

#include "Shape.h"
#include "Tick.h"

namespace {

QColor PaintedColor(TBitGrid* grid, int row, int column) {
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    // A corner pixel of the cell: away from its text, inside the grid lines.
    return grid->viewport()->grab().toImage().pixelColor(cell.topLeft() + QPoint(2, 2));
}

QStringList Row(TBitGrid* grid, int row) {
    QStringList cells;
    for (int c = 0; c < 10; ++c)
        cells << grid->CellText(row, c);
    return cells;
}

const QColor kLime(0, 255, 0), kWhite(255, 255, 255);

} // namespace

TEST_F(WindowTest, StartWithEightBoardsFillsEightRows) {
    Open();
    Start("8");
    for (const char* name : {"grdMemoryDI", "grdMemoryDO"}) {
        TBitGrid* grid = Grid(name);
        for (int r = 1; r <= 8; ++r) {
            EXPECT_EQ(Row(grid, r), QStringList({QString::number(r - 1), "0", "0", "0", "0", "0",
                                                 "0", "0", "0", "00 (0)"}))
                << name << " row " << r;
            EXPECT_EQ(PaintedColor(grid, r, 1), kWhite);
        }
        for (int r = 9; r <= 16; ++r)
            EXPECT_EQ(Row(grid, r), QStringList(10, QString())) << name << " row " << r;
    }
}

TEST_F(WindowTest, DoubleClickOnAnInputBitFlipsItAndReports) {
    Open();
    Start();
    TBitGrid* grid = Grid("grdMemoryDI");
    DoubleClick(grid, 3, 4); // address 2, bit 3
    EXPECT_EQ(Log(), QStringList({"Start", "Send First Connection", ">> 01 00 00 00 ",
                                  "Change DI: Addr=2, bitLoc=3, Value=1", "SendDI",
                                  ">> 11 00 05 00 00 00 02 01 08 "}));
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x08}));
    EXPECT_EQ(grid->CellText(3, 4), "1");
    EXPECT_EQ(grid->CellText(3, 9), "08 (8)");
    EXPECT_EQ(PaintedColor(grid, 3, 4), kLime);
    EXPECT_EQ(PaintedColor(grid, 3, 3), kWhite);
    // The byte column and the fixed cells keep the grid's own colours.
    EXPECT_EQ(PaintedColor(grid, 3, 9), grid->palette().color(QPalette::Base));
    EXPECT_EQ(PaintedColor(grid, 0, 4), grid->palette().color(QPalette::Button));
    DoubleClick(grid, 3, 4); // and back
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 2, 1, 0x00}));
    EXPECT_EQ(grid->CellText(3, 9), "00 (0)");
}

TEST_F(WindowTest, ByteColumnCopiesIntoWriteByte) {
    Open();
    Start();
    window->DIOEngine().WriteDI_Index(8 * 5 + 1, 1); // address 5 holds 02
    window->DIOEngine().WriteDI_Index(8 * 5 + 3, 1); // ... and then 0A
    ClearLog();
    TBitGrid* grid = Grid("grdMemoryDI");
    DoubleClick(grid, 6, 9);
    EXPECT_EQ(Edit("edtWriteAddr")->text(), "5");
    EXPECT_EQ(Edit("edtWriteValue")->text(), "0A");
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_TRUE(hostSocket.Silent());
    Click("btnWriteAddr"); // writes the same byte again
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 5, 1, 0x0A}));
    EXPECT_EQ(Log().value(0), "WriteDI: Addr=5, Count=1, Value=A");
}

TEST_F(WindowTest, CellsThatDoNothing) {
    Open();
    Start();
    struct {
        const char* grid;
        int row, column;
    } cases[] = {
        {"grdMemoryDI", 0, 3}, // header
        {"grdMemoryDI", 2, 0}, // address column
        {"grdMemoryDO", 0, 3}, {"grdMemoryDO", 2, 0},
        {"grdMemoryDO", 2, 9}, // the output grid's byte column
    };
    for (const auto& c : cases) {
        ClearLog();
        DoubleClick(Grid(c.grid), c.row, c.column);
        EXPECT_TRUE(Log().isEmpty()) << c.grid << " " << c.row << "," << c.column;
        EXPECT_EQ(Edit("edtWriteAddr")->text(), "0");
    }
    EXPECT_TRUE(hostSocket.Silent());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(window->DIOEngine().DIByte(i), 0);
        EXPECT_EQ(window->DIOEngine().DOByte(i), 0);
    }
}

TEST_F(WindowTest, DoubleClicksWhileStoppedAnswerNotStart) {
    Open();
    for (const char* name : {"grdMemoryDI", "grdMemoryDO"})
        for (int column : {0, 1, 9}) {
            ClearLog();
            DoubleClick(Grid(name), 1, column);
            EXPECT_EQ(Log(), QStringList{"Not Start"}) << name << " column " << column;
        }
    EXPECT_EQ(Edit("edtWriteAddr")->text(), "0");
    EXPECT_EQ(window->DIOEngine().DIByte(0), 0);
    EXPECT_EQ(window->DIOEngine().DOByte(0), 0);
}

TEST_F(WindowTest, RowBeyondTheBoardCountReadsZeroAndStaysEmpty) {
    Open();
    Start("4");
    TBitGrid* grid = Grid("grdMemoryDI");
    DoubleClick(grid, 7, 1); // address 6: not in use, its cells are empty
    EXPECT_EQ(window->DIOEngine().DIByte(6), 0x01);
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 6, 1, 0x01}));
    EXPECT_EQ(Row(grid, 7), QStringList(10, QString()));
    DoubleClick(grid, 7, 1); // still reads 0: sets the bit again
    EXPECT_EQ(hostSocket.Next(), Bytes({0x11, 0, 5, 0, 0, 0, 6, 1, 0x01}));
}

TEST_F(WindowTest, RowsOfAnEarlierLargerStartKeepTheirContents) {
    Open();
    Start("8");
    DoubleClick(Grid("grdMemoryDI"), 7, 2); // address 6, bit 1
    hostSocket.Next();
    Click("btnStopDIO");
    Start("4");
    EXPECT_EQ(Row(Grid("grdMemoryDI"), 7),
              QStringList({"6", "0", "1", "0", "0", "0", "0", "0", "0", "02 (2)"}));
    EXPECT_EQ(Row(Grid("grdMemoryDI"), 1),
              QStringList({"0", "0", "0", "0", "0", "0", "0", "0", "0", "00 (0)"}));
}

TEST_F(WindowTest, DoubleClickOnAnOutputBitRunsTheChangeEventAndSendsNothing) {
    UseRecordingScript();
    Open();
    TickUseScript();
    Start();
    ClearLog();
    TBitGrid* grid = Grid("grdMemoryDO");
    DoubleClick(grid, 5, 2); // address 4, bit 1
    EXPECT_EQ(Log(), QStringList{"Change DO: Addr=4, bitLoc=1, Value=1"});
    EXPECT_EQ(recordingScript->calls.last(), "thread Event_OnChangeDO 33,1");
    EXPECT_EQ(grid->CellText(5, 9), "02 (2)");
    EXPECT_EQ(PaintedColor(grid, 5, 2), kLime);
    EXPECT_TRUE(hostSocket.Silent());
}

// Every change of an image is shown at once, those the board makes itself
// too: the host's ClearDO, the inputs a link loss clears.
TEST_F(WindowTest, TheGridsShowWhatTheBoardClearsItself) {
    Open();
    Start();
    TBitGrid* out = Grid("grdMemoryDO");
    DoubleClick(out, 1, 1);                                    // DO byte 0 bit 0 := 1
    window->DIOEngine().UDPRead(View(Bytes({0x20, 0, 2, 0, 0, 1}))); // the host clears DO byte 0
    EXPECT_EQ(hostSocket.Next(), Bytes({0x21, 0, 4, 0, 0, 0, 0, 1}));
    EXPECT_EQ(window->DIOEngine().DOByte(0), 0);
    EXPECT_EQ(out->CellText(1, 1), "0");
    EXPECT_EQ(PaintedColor(out, 1, 1), kWhite);
    ClearLog();
    DoubleClick(out, 1, 1); // the grid shows 0: the click sets it again
    EXPECT_EQ(Log(), QStringList{"Change DO: Addr=0, bitLoc=0, Value=1"});
    EXPECT_EQ(out->CellText(1, 1), "1");

    TBitGrid* in = Grid("grdMemoryDI");
    uint32_t later = 0; // the board's clock, moved on by hand
    window->DIOEngine().SetClock([&later] { return os::GetTickCount() + later; });
    window->DIOEngine().UDPRead(View(Bytes({0x30, 0, 1, 0, 5}))); // the host's timeout switch
    DoubleClick(in, 3, 4);                                  // DI byte 2 bit 3 := 1
    EXPECT_EQ(in->CellText(3, 9), "08 (8)");
    later += 4000; // silence both ways: the link is lost
    window->DIOEngine().CheckTimer();
    EXPECT_EQ(window->DIOEngine().DIByte(2), 0);
    EXPECT_EQ(in->CellText(3, 4), "0");
    EXPECT_EQ(in->CellText(3, 9), "00 (0)");
}

TEST_F(WindowTest, LampFollowsTheLink) {
    Open();
    auto* lamp = Control<TShape>("shConnect");
    Start();
    EXPECT_EQ(lamp->BrushColor(), QColor(255, 0, 0));
    window->DIOEngine().UDPRead(View(Bytes({0x99, 0, 0, 0}))); // well-formed, unknown code
    EXPECT_EQ(lamp->BrushColor(), QColor(0, 255, 0));
    Click("btnStopDIO");
    EXPECT_EQ(lamp->BrushColor(), QColor(128, 128, 128));
}
