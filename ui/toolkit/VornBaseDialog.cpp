/*
 * Builds a dialog's controls once and brings it on screen, fitted inside the screen on its first
 * show. Every rejection passes through OnClose, which by default ends the dialog as rejected.
 * Finish ends a showing at most once, and showEvent clears that mark so the same dialog can be
 * shown and finished again. Activation and resizing are passed on as OnActivate and OnSize.
 */
#include "ui/toolkit/VornBaseDialog.h"

#include "ui/toolkit/VornWindowFit.h"

#include <QEvent>

VornBaseDialog::VornBaseDialog(QWidget* parent, int width, int height, const QString& title)
    : QDialog(parent) {
    setWindowTitle(title);
    setObjectName(title);
    resize(width, height);
}

VornBaseDialog::~VornBaseDialog() = default;

void VornBaseDialog::Create(bool show) {
    if (!m_created) {
        m_created = true;
        OnCreate();
    }
    if (show) {
        Show();
    }
}

void VornBaseDialog::Show() {
    // Fitted only when hidden, so a visible dialog the user moved is not moved again.
    if (!isVisible()) {
        vornFitIntoScreen(this);
    }
    // Clears the minimized bit and keeps the other state bits, such as maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void VornBaseDialog::reject() {
    if (!m_finished) {
        OnClose();
    }
}

void VornBaseDialog::OnClose() {
    Finish(QDialog::Rejected);
}

void VornBaseDialog::Finish(int result) {
    // A second Finish during the same showing does nothing, so done() and finished() happen once.
    if (m_finished) {
        return;
    }
    m_finished = true;
    QDialog::done(result);
}

void VornBaseDialog::showEvent(QShowEvent* event) {
    m_finished = false;
    QDialog::showEvent(event);
}

void VornBaseDialog::FitToLayout(QSize least, bool resizable) {
    vornFitToLayout(this, least, resizable);
}

void VornBaseDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // ActivationChange fires when the dialog gains or loses activation; only gaining it calls
    // OnActivate.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        OnActivate();
    }
}

void VornBaseDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize();
}
