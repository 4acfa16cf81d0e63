// TShape: a filled circle with a thin black outline, the connection lamp
// shConnect. The circle is as large as the smaller side and centred.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent) : QWidget(parent) {}
    QColor BrushColor() const { return m_BrushColor; }
    void SetBrushColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_BrushColor{128, 128, 128};
};
