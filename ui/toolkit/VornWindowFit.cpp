#include "ui/toolkit/VornWindowFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint vornCentredPosition(int width, int heightForY) {
    QRect screen(0, 0, 1024, 768);
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->availableGeometry();
    }
    return QPoint(screen.x() + std::max(1, (screen.width() - width) / 2),
                  screen.y() + std::max(1, (screen.height() - heightForY) / 2));
}

void vornFitToLayout(QWidget* window, QSize least, bool resizable) {
    QLayout* box = window->layout();
    if (box == nullptr) {
        return;
    }
    box->invalidate();
    box->activate();
    QSize size = box->totalSizeHint().expandedTo(box->totalMinimumSize()).expandedTo(least);
    // Wrapped texts need more height at this width than their one-line hint says.
    if (box->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), box->totalHeightForWidth(size.width())));
    }
    if (resizable) {
        window->setMinimumSize(box->totalMinimumSize().expandedTo(least));
        window->resize(size);
    } else {
        window->setFixedSize(size);
    }
}

void vornFitIntoScreen(QWidget* window) {
    if (!window->isWindow()) {
        return;
    }
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect outerNow = window->frameGeometry();
    const QRect inner = window->geometry();
    // The window manager's frame, once it has been seen; a usual one before the first show.
    QMargins frame(outerNow.left() - inner.left(), inner.top() - outerNow.top(),
                   outerNow.right() - inner.right(), outerNow.bottom() - inner.bottom());
    if (!window->testAttribute(Qt::WA_WState_Created) || frame.isNull()) {
        frame = QMargins(4, 30, 4, 4);
    }
    const QSize room(std::max(area.width() - frame.left() - frame.right(), 1),
                     std::max(area.height() - frame.top() - frame.bottom(), 1));
    // A resizable window shrinks to the screen (its minimum with it: a window wider than the screen
    // hides its controls, at a large scale factor on a small screen).
    if (window->minimumSize() != window->maximumSize()) {
        window->setMinimumSize(std::min(window->minimumWidth(), room.width()),
                               std::min(window->minimumHeight(), room.height()));
        window->resize(std::min(window->width(), room.width()), std::min(window->height(), room.height()));
    }
    const QSize outer(window->width() + frame.left() + frame.right(),
                      window->height() + frame.top() + frame.bottom());
    const int x = std::clamp(window->pos().x(), area.left(),
                             std::max(area.left(), area.left() + area.width() - outer.width()));
    const int y = std::clamp(window->pos().y(), area.top(),
                             std::max(area.top(), area.top() + area.height() - outer.height()));
    window->move(x, y);
}
