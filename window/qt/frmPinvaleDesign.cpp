// TfrmPinvale's design: every control created from the one table
// (FormDesign.h), with its geometry and tab order, and the lookup by name.
#include "frmPinvale.h"

#include "BitGrid.h"
#include "FormDesign.h"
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


namespace {

using form::TControlDesign;
using form::TKind;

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

} // namespace

void TfrmPinvale::CreateControls() {
    setFont(DesignFont());
    auto& widgets = m_Controls;
    for (const auto& d : form::Design()) {
        QWidget* parent = *d.parent ? widgets.at(d.parent) : this;
        QWidget* w = CreateControl(d, parent);
        w->setObjectName(QLatin1String(d.name));
        if (d.width < 0)
            w->move(d.left, d.top), w->adjustSize();
        else
            w->setGeometry(d.left, d.top, d.width, d.height);
        if (!form::IsContainer(d.kind) && d.tab < 0) w->setFocusPolicy(Qt::NoFocus);
        widgets.emplace(d.name, w);
    }
    const auto chain = form::TabChain();
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(widgets.at(chain[i - 1]->name), widgets.at(chain[i]->name));

    Panel1 = widgets.at("Panel1");
    GroupBox4 = ControlOf<QGroupBox>("GroupBox4");
    shConnect = static_cast<TShape*>(widgets.at("shConnect"));
    grdMemoryDI = Grid("grdMemoryDI");
    grdMemoryDO = Grid("grdMemoryDO");
    memoLog = ControlOf<QPlainTextEdit>("memoLog");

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
