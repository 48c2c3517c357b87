/*
 * Makes a dialog into a framed panel painted over its owner. Show builds the controls through
 * Create, centres the panel, raises it above its siblings and then calls OnActivate;
 * focusNextPrevChild keeps Tab within the controls given to SetTabCycle.
 */
#include "ui/toolkit/VornOverlayWindow.h"

#include <QList>
#include <QPainter>

#include <algorithm>

VornOverlayWindow::VornOverlayWindow(QWidget* owner, int width, int height, const QString& title)
    : VornBaseDialog(owner, width, height, title) {
    // A panel inside its owner, not a window of its own; it paints over the owner's controls.
    setWindowFlags(Qt::Widget);
    setAutoFillBackground(true);
    resize(width, height);
}

void VornOverlayWindow::Place() {
    if (QWidget* owner = parentWidget()) {
        // Centred, never left of the owner's edge, 4 pixels below its top: an owner 500 wide and a
        // panel 300 wide give x 100.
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

bool VornOverlayWindow::focusNextPrevChild(bool next) {
    const qsizetype count = m_tabCycle.size();
    if (count == 0) {
        return VornBaseDialog::focusNextPrevChild(next);
    }
    qsizetype at = m_tabCycle.indexOf(focusWidget());
    if (at < 0) {
        // With the focus outside the cycle, starting from the last control makes the first step
        // land on the first, and a backward start from the first lands on the last.
        at = next ? count - 1 : 0;
    }
    for (qsizetype step = 1; step <= count; ++step) {
        // Going backwards adds count - step rather than subtracting step, so the index stays
        // non-negative before the modulo.
        QWidget* candidate = m_tabCycle[(at + (next ? step : count - step)) % count];
        if (candidate->isEnabled() && candidate->isVisible()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // True even when no control qualifies, so the focus never moves on to the owner's controls.
    return true;
}

void VornOverlayWindow::paintEvent(QPaintEvent* event) {
    VornBaseDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(110, 110, 120));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
