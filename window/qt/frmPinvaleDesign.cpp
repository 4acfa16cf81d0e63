// TfrmPinvale's design: every control with its parent, caption or initial
// text, position and size in pixels (relative to the parent) and tab order
// within the parent, in one table. Creation, geometry, tab order and the
// member pointers are derived from it.
#include "frmPinvale.h"

#include "BitGrid.h"
#include "Shape.h"

#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <vector>

namespace {

enum class TKind { Panel, Group, Label, Edit, Button, Check, Shape, Grid, Memo };

struct TControlDesign {
    const char* name;
    const char* parent; // "" for the window
    TKind kind;
    const char* text;
    int left, top, width, height; // a label's size follows its caption (-1)
    int tab;                      // -1: not a tab stop
};

// clang-format off
const TControlDesign kDesign[] = {
    {"Panel1",         "",            TKind::Panel,  "",                   0,   0,   692, 574, 0},
    {"GroupBox4",      "Panel1",      TKind::Group,  "DIO Setting",        1,   1,   690, 160, 2},
    {"GroupBox6",      "GroupBox4",   TKind::Group,  "Connection",         11,  18,  440, 134, 0},
    {"Label1",         "GroupBox6",   TKind::Label,  "Server IP :",        11,  24,  -1,  -1,  -1},
    {"edtServerIP",    "GroupBox6",   TKind::Edit,   "127.0.0.1",          88,  21,  121, 21,  0},
    {"Label4",         "GroupBox6",   TKind::Label,  "Device Port : ",     11,  51,  -1,  -1,  -1},
    {"edtDevicePort",  "GroupBox6",   TKind::Edit,   "6988",               88,  48,  121, 21,  1},
    {"Label5",         "GroupBox6",   TKind::Label,  "Device Count:  ",    11,  78,  -1,  -1,  -1},
    {"edtDeviceCount", "GroupBox6",   TKind::Edit,   "8",                  88,  75,  121, 21,  2},
    {"Label15",        "GroupBox6",   TKind::Label,  "Server Port : ",     227, 24,  -1,  -1,  -1},
    {"edtServerPort",  "GroupBox6",   TKind::Edit,   "6989",               304, 21,  121, 21,  3},
    {"btnStartDIO",    "GroupBox6",   TKind::Button, "&Start DIO",         88,  103, 121, 25,  4},
    {"btnStopDIO",     "GroupBox6",   TKind::Button, "S&top DIO",          227, 103, 121, 25,  5},
    {"chkReadDILog",   "GroupBox6",   TKind::Check,  "Read DI Log",        227, 77,  97,  17,  6},
    {"shConnect",      "GroupBox6",   TKind::Shape,  "",                   49,  101, 25,  28,  -1},
    {"gbUseScript",    "GroupBox4",   TKind::Group,  ".",                  457, 18,  223, 134, 1},
    {"chkUseScript",   "GroupBox4",   TKind::Check,  "Use Script",         465, 17,  74,  17,  2},
    {"Label7",         "gbUseScript", TKind::Label,  "Script FileName: ",  10,  20,  -1,  -1,  -1},
    {"edtFileName",    "gbUseScript", TKind::Edit,   "Event_Default.psu",  10,  39,  207, 21,  0},
    {"btnOpenFile",    "gbUseScript", TKind::Button, "...",                184, 13,  33,  25,  1},
    {"btnKey1",        "gbUseScript", TKind::Button, "1",                  10,  66,  33,  25,  2},
    {"btnKey2",        "gbUseScript", TKind::Button, "2",                  49,  66,  33,  25,  3},
    {"btnKey3",        "gbUseScript", TKind::Button, "3",                  88,  66,  33,  25,  4},
    {"btnKey4",        "gbUseScript", TKind::Button, "4",                  127, 66,  33,  25,  5},
    {"btnKey5",        "gbUseScript", TKind::Button, "5",                  166, 66,  33,  25,  6},
    {"btnKey6",        "gbUseScript", TKind::Button, "6",                  10,  97,  33,  25,  7},
    {"btnKey7",        "gbUseScript", TKind::Button, "7",                  49,  97,  33,  25,  8},
    {"btnKey8",        "gbUseScript", TKind::Button, "8",                  88,  97,  33,  25,  9},
    {"btnKey9",        "gbUseScript", TKind::Button, "9",                  127, 97,  33,  25,  10},
    {"GroupBox3",      "Panel1",      TKind::Group,  "Digital Input",      12,  164, 405, 405, 0},
    {"grdMemoryDI",    "GroupBox3",   TKind::Grid,   "",                   12,  16,  240, 378, 0},
    {"GroupBox2",      "GroupBox3",   TKind::Group,  "Write Byte",         258, 16,  143, 135, 1},
    {"Label2",         "GroupBox2",   TKind::Label,  "Addr",               10,  16,  -1,  -1,  -1},
    {"edtWriteAddr",   "GroupBox2",   TKind::Edit,   "0",                  10,  33,  121, 21,  0},
    {"Label3",         "GroupBox2",   TKind::Label,  "Value(Hex)",         10,  57,  -1,  -1,  -1},
    {"edtWriteValue",  "GroupBox2",   TKind::Edit,   "FF",                 10,  74,  121, 21,  1},
    {"btnWriteAddr",   "GroupBox2",   TKind::Button, "&Write Byte",        10,  101, 121, 25,  2},
    {"GroupBox1",      "Panel1",      TKind::Group,  "Digital Output",     423, 164, 258, 405, 1},
    {"grdMemoryDO",    "GroupBox1",   TKind::Grid,   "",                   12,  16,  240, 378, 0},
    {"memoLog",        "",            TKind::Memo,   "",                   0,   574, 692, 187, 1},
};
// clang-format on

const char* const kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                    "/usr/share/wine/fonts/tahomabd.ttf"};

// Tahoma 8 pt is 11 pixels high; where Tahoma is missing, a narrow sans serif
// keeps the captions inside their controls.
QFont DesignFont() {
    static const bool loaded = [] {
        for (const char* file : kTahomaFiles)
            if (QFile::exists(QLatin1String(file)))
                QFontDatabase::addApplicationFont(QLatin1String(file));
        return true;
    }();
    (void)loaded;
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

QWidget* CreateControl(const TControlDesign& d, QWidget* parent) {
    const QString text = QString::fromLatin1(d.text);
    switch (d.kind) {
    case TKind::Panel: {
        auto* panel = new QFrame(parent);
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(1);
        return panel;
    }
    case TKind::Group:
        return new QGroupBox(text, parent);
    case TKind::Label:
        return new QLabel(text, parent);
    case TKind::Edit:
        return new QLineEdit(text, parent);
    case TKind::Button:
        return new QPushButton(text, parent);
    case TKind::Check: {
        auto* check = new QCheckBox(text, parent);
        check->setAutoFillBackground(true); // chkUseScript hides the frame it sits on
        return check;
    }
    case TKind::Shape:
        return new TShape(parent);
    case TKind::Grid:
        return new TBitGrid(parent);
    case TKind::Memo: {
        auto* memo = new QPlainTextEdit(parent); // editable: the operator may clear it
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return memo;
    }
    }
    return nullptr;
}

bool IsContainer(TKind kind) {
    return kind == TKind::Panel || kind == TKind::Group;
}

// The tab chain: the children of `parent` in their tab order, descending
// into containers, skipping controls that are no tab stop.
void AppendTabChain(const char* parent, const std::map<std::string, QWidget*>& widgets,
                    std::vector<QWidget*>& chain) {
    std::vector<const TControlDesign*> children;
    for (const auto& d : kDesign)
        if (std::string(d.parent) == parent && d.tab >= 0) children.push_back(&d);
    std::stable_sort(children.begin(), children.end(),
                     [](auto* a, auto* b) { return a->tab < b->tab; });
    for (const TControlDesign* d : children) {
        if (IsContainer(d->kind))
            AppendTabChain(d->name, widgets, chain);
        else
            chain.push_back(widgets.at(d->name));
    }
}

} // namespace

void TfrmPinvale::CreateControls() {
    setFont(DesignFont());
    std::map<std::string, QWidget*> widgets;
    for (const auto& d : kDesign) {
        QWidget* parent = *d.parent ? widgets.at(d.parent) : this;
        QWidget* w = CreateControl(d, parent);
        w->setObjectName(QLatin1String(d.name));
        if (d.width < 0)
            w->move(d.left, d.top), w->adjustSize();
        else
            w->setGeometry(d.left, d.top, d.width, d.height);
        if (!IsContainer(d.kind) && d.tab < 0) w->setFocusPolicy(Qt::NoFocus);
        widgets[d.name] = w;
    }
    std::vector<QWidget*> chain;
    AppendTabChain("", widgets, chain);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);

    const auto find = [&](auto*& member, const char* name) {
        member = qobject_cast<std::remove_reference_t<decltype(member)>>(widgets.at(name));
        Q_ASSERT(member);
    };
    Panel1 = widgets.at("Panel1");
    find(GroupBox4, "GroupBox4");
    find(edtServerIP, "edtServerIP");
    find(edtDevicePort, "edtDevicePort");
    find(edtDeviceCount, "edtDeviceCount");
    find(edtServerPort, "edtServerPort");
    find(btnStartDIO, "btnStartDIO");
    find(btnStopDIO, "btnStopDIO");
    find(chkReadDILog, "chkReadDILog");
    shConnect = static_cast<TShape*>(widgets.at("shConnect"));
    find(gbUseScript, "gbUseScript");
    find(chkUseScript, "chkUseScript");
    find(edtFileName, "edtFileName");
    find(btnOpenFile, "btnOpenFile");
    grdMemoryDI = static_cast<TBitGrid*>(widgets.at("grdMemoryDI"));
    find(edtWriteAddr, "edtWriteAddr");
    find(edtWriteValue, "edtWriteValue");
    find(btnWriteAddr, "btnWriteAddr");
    grdMemoryDO = static_cast<TBitGrid*>(widgets.at("grdMemoryDO"));
    find(memoLog, "memoLog");

    // The key buttons: Tag n and the routine they run as their hint.
    for (int n = 1; n <= 9; ++n) {
        auto* key = findChild<QPushButton*>(QStringLiteral("btnKey%1").arg(n));
        key->setProperty("Tag", n);
        key->setToolTip(QStringLiteral("Event_OnKey_%1").arg(n));
    }
}

// Panel1 and GroupBox4 are aligned to the top, memoLog fills the rest.
void TfrmPinvale::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!Panel1) return;
    Panel1->setGeometry(0, 0, width(), Panel1->height());
    GroupBox4->setGeometry(1, 1, width() - 2, GroupBox4->height());
    memoLog->setGeometry(0, Panel1->height(), width(), qMax(0, height() - Panel1->height()));
}
