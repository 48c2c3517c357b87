#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Sizes and places top-level windows and dialogs alike. Sizes are device-independent pixels: Qt applies
// the screen's scale.

// x = (screen width - width) / 2, y = (screen height - heightForY) / 2, each at least 1.
QPoint vornCentredPosition(int width, int heightForY);

// A window laid out by its layout takes the larger of the given least size and what the layout needs (a
// larger font, a longer text); fixed unless resizable, when the least size is its minimum.
void vornFitToLayout(QWidget* window, QSize least, bool resizable = false);

// Before a show: a resizable window no larger than the screen's free area, every window inside it.
void vornFitIntoScreen(QWidget* window);
