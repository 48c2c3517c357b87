#include "ui/toolkit/VornOverlayWindow.h"

#include <QPainter>

VornOverlayWindow::VornOverlayWindow(QWidget* owner, int width, int height, const QString& title)
    : VornBaseWindow(owner, 0, 0, width, height, title) {
    setWindowFlags(Qt::Widget);
    resize(width, height);
}

void VornOverlayWindow::Place() {
    if (QWidget* owner = parentWidget()) {
        move(std::max(0, (owner->width() - width()) / 2), 4);
    }
}

void VornOverlayWindow::Show() {
    Create(false);
    Place();
    show();
    raise();
    OnActivate();
}

void VornOverlayWindow::paintEvent(QPaintEvent* event) {
    VornBaseWindow::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(110, 110, 120));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
