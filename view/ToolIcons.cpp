// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ToolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Every icon is drawn on a square of this size, and the coordinates below are written for 32
// pixels, so changing it means rescaling them.
constexpr int kSize = 32;

QPixmap Canvas() {
    QPixmap pixmap(kSize, kSize);
    // A new pixmap's contents are undefined; the transparent fill leaves only the drawn shapes
    // visible.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A lens centred at (12.5, 12.5) with radius 8.5 and a handle leaving it at the lower right; the
// bar across the centre makes a minus, and plus adds the upright bar that turns it into a plus
// sign.
void DrawMagnifier(QPainter& p, bool plus) {
    p.setPen(QPen(QColor(40, 40, 40), 3));
    p.setBrush(QColor(200, 225, 255));
    p.drawEllipse(QRectF(4, 4, 17, 17));
    // Round caps give the thick handle rounded ends.
    p.setPen(QPen(QColor(90, 60, 30), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.setPen(QPen(QColor(20, 20, 20), 2.5));
    p.drawLine(QPointF(8, 12.5), QPointF(17, 12.5));
    if (plus) p.drawLine(QPointF(12.5, 8), QPointF(12.5, 17));
}

}  // namespace

// The icon is built from the pixmap while p is still open on it; each enumerator has its own case.
QIcon MakeToolIcon(ToolIcon icon) {
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
        case ToolIcon::Open: {
            p.setPen(QPen(QColor(120, 85, 20), 1.5));
            p.setBrush(QColor(240, 200, 90));
            // The folder's back and its tab, drawn first so the flap below covers them.
            p.drawRect(QRectF(3, 9, 24, 18));
            p.drawRect(QRectF(3, 6, 10, 4));
            p.setBrush(QColor(255, 225, 130));
            // A parallelogram leaning right, from (7, 14) across to (30, 14) and down to (3, 27):
            // the folder's open front.
            QPainterPath flap;
            flap.moveTo(7, 14);
            flap.lineTo(30, 14);
            flap.lineTo(26, 27);
            flap.lineTo(3, 27);
            flap.closeSubpath();
            p.drawPath(flap);
            break;
        }
        case ToolIcon::Save:
            p.setPen(QPen(QColor(20, 30, 70), 1.5));
            p.setBrush(QColor(60, 90, 170));
            // A floppy disk: blue body, light shutter at the top with a dark slot, and a white
            // label at the bottom.
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
            p.setBrush(QColor(235, 235, 235));
            p.drawRect(QRectF(9, 4, 14, 9));
            p.setBrush(QColor(30, 30, 30));
            p.drawRect(QRectF(18, 6, 3, 5));
            p.setBrush(QColor(250, 250, 250));
            p.drawRect(QRectF(8, 17, 16, 11));
            break;
        case ToolIcon::ZoomIn:
            DrawMagnifier(p, true);
            break;
        case ToolIcon::ZoomOut:
            DrawMagnifier(p, false);
            break;
        case ToolIcon::AutoStretch: {
            // A steep-then-flat curve over a dark frame: faint values lifted.
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.setBrush(QColor(25, 30, 55));
            p.drawRect(QRectF(4, 4, 24, 24));
            QPainterPath curve;
            curve.moveTo(6, 26);
            curve.cubicTo(8, 10, 14, 7, 26, 6);
            p.setPen(QPen(QColor(255, 235, 150), 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawPath(curve);
            break;
        }
        case ToolIcon::About: {
            p.setPen(QPen(QColor(20, 60, 120), 1.5));
            p.setBrush(QColor(70, 130, 210));
            // The text is centred in the same box as the circle, so the question mark sits in the
            // disc's middle.
            p.drawEllipse(QRectF(3, 3, 26, 26));
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(20);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, "?");
            break;
        }
    }
    return QIcon(pixmap);
}

QIcon MakeApplicationIcon() {
    // A bright star with spikes on a night sky.
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(15, 20, 45));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    // The glow has radius 9 about the centre: white at the middle, warm at 3.6 pixels (0.4), fully
    // transparent at 9, which is the radius of the ellipse it fills, so the disc fades to nothing
    // at its rim.
    QRadialGradient glow(QPointF(16, 16), 9);
    glow.setColorAt(0, QColor(255, 255, 255));
    glow.setColorAt(0.4, QColor(255, 240, 190));
    glow.setColorAt(1, QColor(255, 240, 190, 0));
    p.setBrush(glow);
    p.drawEllipse(QRectF(7, 7, 18, 18));
    p.setPen(QPen(QColor(255, 250, 220), 1.2));
    // Two thin spikes crossing at the centre, each 26 pixels long.
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 210, 255));
    // Two small faint stars in opposite corners of the sky.
    p.drawEllipse(QRectF(5, 23, 2, 2));
    p.drawEllipse(QRectF(25, 6, 2, 2));
    return QIcon(pixmap);
}
