#pragma once

#include "ui/toolkit/VornBaseDialog.h"

#include <QList>

// A small dialog shown as a framed panel inside its owner window, centred near its top, in place of a
// captionless popup window placed over the owner: a window manager may refuse to place a top-level
// window, and the panel covers the owner's controls while it asks. Still a dialog: Enter presses its
// default button, Escape rejects it.
class VornOverlayWindow : public VornBaseDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornOverlayWindow)

public:
    VornOverlayWindow(QWidget* owner, int width, int height, const QString& title);

    // Places the panel over its owner again (after the owner changed size), shows it and gives the
    // focus to its first control.
    void Show() override;
    void Place();

protected:
    // Tab and Shift+Tab cycle through these controls (those enabled and shown), never into the owner's.
    void SetTabCycle(const QList<QWidget*>& controls) { m_tabCycle = controls; }
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QWidget*> m_tabCycle;
};
