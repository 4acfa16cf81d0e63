// The window as the operator first sees it: every control where the design
// puts it, with its caption, the tab order and the access keys.
#include "WindowFixture.h"

#include "AppVersion.h"
#include "Shape.h"

#include <QLabel>

#include <map>

namespace {

// One row of the table below. Geometry is relative to the parent, as QWidget::geometry() gives it:
// edtServerIP at 88,21 lies in GroupBox6 at 11,18 and GroupBox4 at 1,1, which puts it at 100,40 in
// the window.
struct TExpected {
    const char* name;
    const char* parent;
    const char* text; // caption, title or initial text
    // A width of 0 is what marks a row as position only, so a control whose size matters must have
    // its real width here.
    QRect geometry;   // labels: size unchecked (follows the caption)
};

// clang-format off
const TExpected kControls[] = {
    {"Panel1",         "frmPinvale",  "",                  {0, 0, 692, 574}},
    {"GroupBox4",      "Panel1",      "DIO Setting",       {1, 1, 690, 160}},
    {"GroupBox6",      "GroupBox4",   "Connection",        {11, 18, 440, 134}},
    {"Label1",         "GroupBox6",   "Server IP :",       {11, 24, 0, 0}},
    {"edtServerIP",    "GroupBox6",   "127.0.0.1",         {88, 21, 121, 21}},
    {"Label4",         "GroupBox6",   "Device Port : ",    {11, 51, 0, 0}},
    {"edtDevicePort",  "GroupBox6",   "6988",              {88, 48, 121, 21}},
    {"Label5",         "GroupBox6",   "Device Count:  ",   {11, 78, 0, 0}},
    {"edtDeviceCount", "GroupBox6",   "8",                 {88, 75, 121, 21}},
    {"Label15",        "GroupBox6",   "Server Port : ",    {227, 24, 0, 0}},
    {"edtServerPort",  "GroupBox6",   "6989",              {304, 21, 121, 21}},
    {"btnStartDIO",    "GroupBox6",   "&Start DIO",        {88, 103, 121, 25}},
    {"btnStopDIO",     "GroupBox6",   "S&top DIO",         {227, 103, 121, 25}},
    {"chkReadDILog",   "GroupBox6",   "Read DI Log",       {227, 77, 97, 17}},
    {"shConnect",      "GroupBox6",   "",                  {49, 101, 25, 28}},
    {"gbUseScript",    "GroupBox4",   ".",                 {457, 18, 223, 134}},
    {"chkUseScript",   "GroupBox4",   "Use Script",        {465, 17, 74, 17}},
    {"Label7",         "gbUseScript", "Script FileName: ", {10, 20, 0, 0}},
    {"edtFileName",    "gbUseScript", "Event_Default.psu", {10, 39, 207, 21}},
    {"btnOpenFile",    "gbUseScript", "...",               {184, 13, 33, 25}},
    {"btnKey1",        "gbUseScript", "1",                 {10, 66, 33, 25}},
    {"btnKey2",        "gbUseScript", "2",                 {49, 66, 33, 25}},
    {"btnKey3",        "gbUseScript", "3",                 {88, 66, 33, 25}},
    {"btnKey4",        "gbUseScript", "4",                 {127, 66, 33, 25}},
    {"btnKey5",        "gbUseScript", "5",                 {166, 66, 33, 25}},
    {"btnKey6",        "gbUseScript", "6",                 {10, 97, 33, 25}},
    {"btnKey7",        "gbUseScript", "7",                 {49, 97, 33, 25}},
    {"btnKey8",        "gbUseScript", "8",                 {88, 97, 33, 25}},
    {"btnKey9",        "gbUseScript", "9",                 {127, 97, 33, 25}},
    {"GroupBox3",      "Panel1",      "Digital Input",     {12, 164, 405, 405}},
    {"grdMemoryDI",    "GroupBox3",   "",                  {12, 16, 240, 378}},
    {"GroupBox2",      "GroupBox3",   "Write Byte",        {258, 16, 143, 135}},
    {"Label2",         "GroupBox2",   "Addr",              {10, 16, 0, 0}},
    {"edtWriteAddr",   "GroupBox2",   "0",                 {10, 33, 121, 21}},
    {"Label3",         "GroupBox2",   "Value(Hex)",        {10, 57, 0, 0}},
    {"edtWriteValue",  "GroupBox2",   "FF",                {10, 74, 121, 21}},
    {"btnWriteAddr",   "GroupBox2",   "&Write Byte",       {10, 101, 121, 25}},
    {"GroupBox1",      "Panel1",      "Digital Output",    {423, 164, 258, 405}},
    {"grdMemoryDO",    "GroupBox1",   "",                  {12, 16, 240, 378}},
    {"memoLog",        "frmPinvale",  "",                  {0, 574, 692, 187}},
};
// clang-format on

// Tab order: containers in their order within the parent, controls within them.
const char* const kTabChain[] = {
    "grdMemoryDI", "edtWriteAddr",  "edtWriteValue",  "btnWriteAddr",  "grdMemoryDO",
    "edtServerIP", "edtDevicePort", "edtDeviceCount", "edtServerPort", "btnStartDIO",
    "btnStopDIO",  "chkReadDILog",  "edtFileName",    "btnOpenFile",   "btnKey1",
    "btnKey2",     "btnKey3",       "btnKey4",        "btnKey5",       "btnKey6",
    "btnKey7",     "btnKey8",       "btnKey9",        "chkUseScript",  "memoLog",
};

// Finds the text by the widget's kind. Check boxes and push buttons both count as QAbstractButton,
// and their text keeps the ampersand of the access key, so the table has to spell it too. Other
// kinds, such as the grids and the lamp, give an empty string, which equals the "" in their rows;
// a new kind of control with a caption needs its own line here.
QString TextOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* m = qobject_cast<const QPlainTextEdit*>(w)) return m->toPlainText();
    return {};
}

} // namespace

TEST_F(WindowTest, EveryControlSitsWhereTheDesignPutsIt) {
    Open();
    for (const TExpected& c : kControls) {
        SCOPED_TRACE(c.name);
        const QWidget* w = Control<QWidget>(c.name);
        // Ends the test at a missing control, since the lines below dereference the pointer.
        ASSERT_TRUE(w);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
        EXPECT_EQ(TextOf(w), QLatin1String(c.text));
        if (c.geometry.width() > 0)
            EXPECT_EQ(w->geometry(), c.geometry);
        else
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
        // Qt calls a widget visible only when its parents are shown as well, so this also covers
        // the containers.
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(WindowTest, WindowFrameCaptionAndFont) {
    Open();
    // The client area without the frame: Panel1's 574 plus the log's 187 make the height of 761,
    // and both are 692 wide.
    EXPECT_EQ(window->size(), QSize(692, 761));
    EXPECT_EQ(window->objectName(), "frmPinvale");
    // The program file here holds no version: the caption ends in "v".
    EXPECT_EQ(window->windowTitle(), "DIO (RN4410) Simulator v");
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // pixelSize() is -1 for a font set in points, so this also requires that the size was given in
    // pixels.
    EXPECT_EQ(window->font().pixelSize(), 11);
    // Checked only where Wine's Tahoma is installed. QFontInfo names the font really in use, while
    // QFont::family() would just repeat the one asked for.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
        EXPECT_EQ(QFontInfo(window->font()).family(), "Tahoma");
    }
    // Centred on the screen with its frame (the title bar counts).
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // One pixel of difference is allowed because centres are whole numbers, and an odd remainder
    // can't be split evenly.
    EXPECT_LE(qAbs(frame.center().x() - screen.center().x()), 1) << frame.x();
    EXPECT_LE(qAbs(frame.center().y() - screen.center().y()), 1) << frame.y();
}

TEST_F(WindowTest, CaptionCarriesTheProgramFilesVersion) {
#ifdef TESTPINVALE_PATH
    // A link named as the program gives the window the real program file to read.
    ASSERT_TRUE(QFile::link(QStringLiteral(TESTPINVALE_PATH), programPath));
    // The link is made before the window opens, so that the caption is built from the real program
    // file.
    Open();
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("DIO (RN4410) Simulator v") + QLatin1String(PINVALE_FILE_VERSION));
#else
    // Without the program there is no version to read, and the test is reported as skipped rather
    // than passed.
    GTEST_SKIP() << "TestPinvale not built";
#endif
}

TEST_F(WindowTest, FirstViewIsEmptyAndGray) {
    Open();
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(Control<TShape>("shConnect")->BrushColor(), QColor(128, 128, 128));
    for (const char* name : {"grdMemoryDI", "grdMemoryDO"}) {
        TBitGrid* grid = Grid(name);
        // Row 0 is the header and rows 1 to 16 hold addresses 0 to 15, so address a is in row a +
        // 1. Likewise bit b is in column b + 1, between the address column 0 and the byte column
        // 9. The loops below rely on both sizes, hence the ASSERTs.
        ASSERT_EQ(grid->rowCount(), 17);
        ASSERT_EQ(grid->columnCount(), 10);
        QStringList header;
        for (int c = 0; c < 10; ++c)
            header << grid->CellText(0, c);
        EXPECT_EQ(header, QStringList({"Addr", "0", "1", "2", "3", "4", "5", "6", "7", "Byte"}));
        for (int r = 1; r < 17; ++r)
            for (int c = 0; c < 10; ++c)
                EXPECT_EQ(grid->CellText(r, c), "") << name << " " << r << "," << c;
        // The widths add up to 40 + 8 * 18 + 52 = 236 and the rows to 17 * 22 = 374, so every cell
        // fits into the 240 by 378 grid. Wider columns or higher rows would soon need scroll bars.
        const int widths[] = {40, 18, 18, 18, 18, 18, 18, 18, 18, 52};
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(grid->columnWidth(c), widths[c]);
        for (int r = 0; r < 17; ++r)
            EXPECT_EQ(grid->rowHeight(r), 22);
    }
    EXPECT_FALSE(Control<QCheckBox>("chkUseScript")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("chkReadDILog")->isChecked());
    // The group is enabled although "Use Script" is unchecked: the box doesn't lock the file name
    // and keys in the first view.
    EXPECT_TRUE(Control<QGroupBox>("gbUseScript")->isEnabled());
}

TEST_F(WindowTest, KeyButtonsCarryTagAndHint) {
    Open();
    for (int n = 1; n <= 9; ++n) {
        // The string made by qPrintable lives only to the end of this statement, so the pointer
        // must not be kept for later.
        const auto* key = Control<QPushButton>(qPrintable(QStringLiteral("btnKey%1").arg(n)));
        // A missing property would read as 0, which no key has, so it can't pass unnoticed.
        EXPECT_EQ(key->property("Tag").toInt(), n);
        EXPECT_EQ(key->toolTip(), QStringLiteral("Event_OnKey_%1").arg(n));
    }
}

TEST_F(WindowTest, UseScriptBoxSitsOnTheGroupsFrame) {
    Open();
    auto* box = Control<QCheckBox>("chkUseScript");
    auto* group = Control<QGroupBox>("gbUseScript");
    // The box must not be a child of the group, as the checks below compare the two as siblings in
    // one coordinate system.
    EXPECT_NE(box->parentWidget(), group);
    // Drawn over the group's top edge, hiding the group's one-point caption.
    EXPECT_TRUE(box->geometry().intersects(group->geometry()));
    const QObjectList& siblings = box->parentWidget()->children();
    // Qt paints siblings in the order of the children list, so creating the box before the group
    // would put it underneath.
    EXPECT_GT(siblings.indexOf(box), siblings.indexOf(group)); // later sibling: on top
    // Without a filled background the group's frame line and caption would show through the box.
    EXPECT_TRUE(box->autoFillBackground());
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
    Open();
    // Serves as a set of names; the stored zeros are not used.
    std::map<QString, int> wanted;
    for (const char* name : kTabChain)
        wanted[QLatin1String(name)] = 0;
    QStringList chain;
    QWidget* w = window.get();
    // The focus chain is a ring that links the window and all its children, including ones that
    // Tab never stops at. The walk starts at the window and ends on coming back to it, so the test
    // has to follow the step.
    do {
        w = w->nextInFocusChain();
        // Keeps the named controls that accept Tab. One that lost its Tab focus drops out of the
        // chain, and the comparison below then fails.
        if ((w->focusPolicy() & Qt::TabFocus) && wanted.count(w->objectName()))
            chain << w->objectName();
    } while (w != window.get());
    QStringList expected;
    for (const char* name : kTabChain)
        expected << QLatin1String(name);
    EXPECT_EQ(chain, expected);
}

TEST_F(WindowTest, AccessKeysStartWriteAndStop) {
    Open();
    // Reports go to the test's own socket, and device port 0 lets the system choose a free port,
    // so the test can't clash with a board already running.
    Edit("edtServerPort")->setText(QString::number(hostSocket.Port()));
    Edit("edtDevicePort")->setText(QStringLiteral("0"));
    window->activateWindow();
    // Qt matches shortcuts only in the active window, so keys sent earlier would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // An access key clicks its button the way a mouse click shows: after a short press.
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::AltModifier);
    // Each key waits for the effect of the one before. Alt+W on a board not yet started would
    // write nothing, and the wait below would run out.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->DIOEngine().Started(); }));
    QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::AltModifier);
    // The edits still hold their initial texts, address 0 and value FF, so byte 0 becomes FF.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->DIOEngine().DIByte(0) == 0xFF; }));
    QTest::keyClick(window->windowHandle(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->DIOEngine().Started(); }));
    const QStringList log = Log();
    // first() and last() must not be called on an empty list.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "Start");
    EXPECT_TRUE(log.contains("WriteDI: Addr=0, Count=1, Value=FF"));
    EXPECT_EQ(log.last(), "Stop");
}

TEST(AppVersion, ReadFromTheProgramFile) {
#ifdef TESTPINVALE_PATH
    // The version is read out of the file itself, without running the program, and must equal the
    // one the build was given.
    EXPECT_EQ(GetAppVersion(TESTPINVALE_PATH), PINVALE_FILE_VERSION);
#endif
    // This test program carries no version; a missing file has none either.
    EXPECT_EQ(GetAppVersion(PathOf(QCoreApplication::applicationFilePath())), "");
    // A file that can't be found yields an empty string, not an error, so a caption built from it
    // simply ends in "v".
    EXPECT_EQ(GetAppVersion("/nonexistent/TestPinvale"), "");
}
