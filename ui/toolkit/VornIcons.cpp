/*
 * Draws the program's pictures with QPainter into transparent pixmaps at run time. Each shape is
 * laid out on a 16-unit grid and scaled by s = size / 16, so a 32-pixel picture doubles every
 * coordinate. Browser reuses Program's picture for its inset, so the two pictures share one arrow.
 */
#include "ui/toolkit/VornIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon VornIcons::Program() {
    QIcon result;
    // Each of the four sizes is drawn on its own into the same QIcon, so a request for one of
    // these sizes gets a picture drawn at that size rather than a scaled bitmap.
    for (int size : {16, 32, 48, 64}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(15, 41, 201));
        // The disc is inset by half a pixel so its antialiased edge stays inside the pixmap: at
        // size 16 it spans 0.5 to 15.5.
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
        const double s = size / 16.0;
        QPainterPath arrow;
        // On the 16-unit grid the shaft runs from x 6.5 to 9.5 and y 3 to 8, the head widens to x
        // 4..12 at y 8 and ends in a tip at (8, 13); at size 32 the tip is at (16, 26).
        arrow.moveTo(6.5 * s, 3 * s);
        arrow.lineTo(9.5 * s, 3 * s);
        arrow.lineTo(9.5 * s, 8 * s);
        arrow.lineTo(12 * s, 8 * s);
        arrow.lineTo(8 * s, 13 * s);
        arrow.lineTo(4 * s, 8 * s);
        arrow.lineTo(6.5 * s, 8 * s);
        arrow.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(arrow);
        // The painter is ended before the pixmap is added, so every stroke is finished while the
        // painter is still active on the pixmap.
        painter.end();
        result.addPixmap(picture);
    }
    return result;
}

QPixmap VornIcons::Lock(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size / 16.0;
    painter.setPen(QPen(QColor(90, 90, 100), 1.6 * s));
    painter.setBrush(Qt::NoBrush);
    // Qt's arc angles are in sixteenths of a degree; 0 to 180 * 16 draws the upper half of the
    // ellipse, the shackle's curve, and the two lines below extend its legs down to the body at y
    // 7.
    painter.drawArc(QRectF(4.5 * s, 1.5 * s, 7 * s, 8 * s), 0, 180 * 16);
    painter.drawLine(QPointF(4.5 * s, 5.5 * s), QPointF(4.5 * s, 7.5 * s));
    painter.drawLine(QPointF(11.5 * s, 5.5 * s), QPointF(11.5 * s, 7.5 * s));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(212, 160, 23));
    painter.drawRoundedRect(QRectF(2.5 * s, 7 * s, 11 * s, 8 * s), 1.5 * s, 1.5 * s);
    painter.setBrush(QColor(70, 50, 10));
    // The keyhole is a small disc with a narrow bar below it.
    painter.drawEllipse(QRectF(7 * s, 9.5 * s, 2 * s, 2 * s));
    painter.drawRect(QRectF(7.6 * s, 10.5 * s, 0.8 * s, 2.5 * s));
    return picture;
}

QPixmap VornIcons::Clock(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size / 16.0;
    painter.setPen(QPen(QColor(15, 41, 201), 1.4 * s));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(1 * s, 1 * s, 14 * s, 14 * s));
    painter.setPen(QPen(QColor(40, 40, 40), 1.4 * s, Qt::SolidLine, Qt::RoundCap));
    // One hand points straight up to y 3.5, the other to the right and slightly down.
    painter.drawLine(QPointF(8 * s, 8 * s), QPointF(8 * s, 3.5 * s));
    painter.drawLine(QPointF(8 * s, 8 * s), QPointF(11.5 * s, 9.5 * s));
    return picture;
}

QPixmap VornIcons::Browser(int size, const QColor& colour) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size / 16.0;
    painter.setPen(QPen(colour.darker(140), 0.8 * s));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0.5 * s, 1.5 * s, 15 * s, 13 * s), 1.5 * s, 1.5 * s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(QRectF(0.9 * s, 1.9 * s, 14.2 * s, 3 * s));
    // Program() draws all four of its sizes on every call; its picture is then scaled into a
    // square 7/16 of the size wide, below the coloured title strip.
    painter.drawPixmap(QRectF(5 * s, 6.5 * s, 7 * s, 7 * s).toRect(), Program().pixmap(size, size));
    return picture;
}
