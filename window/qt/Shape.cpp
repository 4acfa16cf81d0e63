/*
 * Draws the lamp in its current colour and asks for a repaint only when that colour changes.
 */
#include "Shape.h"

#include <QPainter>

void TShape::SetBrushColor(const QColor& c) {
    if (c == m_BrushColor) return;
    m_BrushColor = c;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = qMin(width(), height()) - 1;
    p.setPen(Qt::black);
    p.setBrush(m_BrushColor);
    // The inset keeps the outline inside: at 20 by 30, d is 19 and the circle spans x from 1 to
    // 19.
    p.drawEllipse(
        QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d).adjusted(0.5, 0.5, -0.5, -0.5));
}
