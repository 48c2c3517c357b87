/*
 * Gives every top-level window shared behaviour. Controls are built once on Create, and each first
 * show fits the window inside the screen. Closing, Escape and Enter are routed through the
 * window's own operations. Messages posted to the shared message target arrive as custom events
 * and are dispatched by id to the engine, browser and tray operations. The destructor detaches the
 * target before QObject clears the window's pending events.
 */
#include "ui/toolkit/VornBaseWindow.h"

#include "ui/toolkit/VornWindowFit.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include <cstdlib>

VornBaseWindow::VornBaseWindow(QWidget* parent, int x, int y, int width, int height, const QString& title)
    : QWidget(parent, Qt::Window), m_target(std::make_shared<VornWindowMessageTarget>(this)) {
    setWindowTitle(title);
    setObjectName(title);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(colours);
    setAutoFillBackground(true);
    setGeometry(x, y, width, height);
}

VornBaseWindow::~VornBaseWindow() {
    // Before QObject's destructor drops the pending events: no post may queue a new one after this.
    m_target->Detach();
}

void VornBaseWindow::Create(bool show) {
    if (!m_created) {
        m_created = true;
        OnCreate();
    }
    if (show) {
        Show();
    }
}

void VornBaseWindow::Show() {
    if (!isVisible()) {
        FitIntoScreen();
    }
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void VornBaseWindow::Hide() {
    hide();
}

void VornBaseWindow::FitIntoScreen() {
    vornFitIntoScreen(this);
}

void VornBaseWindow::FitToLayout(QSize least, bool resizable) {
    vornFitToLayout(this, least, resizable);
}

QPoint VornBaseWindow::CentredPosition(int width, int heightForY) {
    return vornCentredPosition(width, heightForY);
}

bool VornBaseWindow::event(QEvent* event) {
    if (event->type() == VornMessageEvent::EventType()) {
        // Message events are consumed here and never reach QWidget's handler.
        Dispatch(*static_cast<VornMessageEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void VornBaseWindow::Dispatch(const VornMessageEvent& message) {
    switch (message.MessageId()) {
    case WM_ENGINE_PROGRESS:
        OnEngineProgress(message.Text());
        break;
    case WM_ENGINE_EVENT:
        OnEngineEvent(message.Text());
        break;
    case WM_ENGINE_PROGRESS_AUDIO:
        OnAudioEngineProgress(message.Text());
        break;
    case WM_ENGINE_EVENT_AUDIO:
        OnAudioEngineEvent(message.Text());
        break;
    case WM_BROWSER_MESSAGE:
        OnBrowserMessage(message.Text());
        break;
    case WM_BROWSER_ORIGIN:
        OnBrowserOrigin(message.Text());
        break;
    case WM_TRAY_NOTIFY:
        // The tray's number travels as text; text that atoi cannot read gives 0.
        OnTrayNotify(std::atoi(message.Text().c_str()));
        break;
    case WM_SHOW_MAIN:
        Show();
        break;
    default:
        break;
    }
}

void VornBaseWindow::closeEvent(QCloseEvent* event) {
    // The window decides what closing means; Qt never destroys it behind its owner's back.
    event->ignore();
    OnClose();
}

void VornBaseWindow::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed even when the window does not close on it, and Escape with a modifier is
    // handled like any other key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (ClosesOnEscape()) {
            OnClose();
        }
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter counts as Enter, because only the keypad modifier is masked off; Enter with
    // Ctrl, Shift or Alt falls through to QWidget.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A focused tool button (a toolbar's) is pressed as a focused push button is.
        if (auto* tool = qobject_cast<QToolButton*>(focusWidget()); tool != nullptr && tool->isEnabled()) {
            tool->click();
            return;
        }
        if (QPushButton* button = DefaultButton()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Enter presses the focused button, else the default one, as in a dialog; buttons of a panel shown over
// this window (an overlay, a dialog of its own) answer to that panel.
QPushButton* VornBaseWindow::DefaultButton() const {
    auto ours = [this](const QPushButton* button) {
        // The nearest window or dialog above the button decides: a button inside a QDialog child
        // of this window gives false, so Enter leaves it to that dialog.
        for (const QWidget* at = button->parentWidget(); at != nullptr; at = at->parentWidget()) {
            if (qobject_cast<const VornBaseWindow*>(at) != nullptr ||
                qobject_cast<const QDialog*>(at) != nullptr) {
                return at == this;
            }
        }
        return false;
    };
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    if (focused != nullptr && focused->isEnabled() && ours(focused)) {
        return focused;
    }
    // findChildren searches the whole tree, so the first visible, enabled default button that
    // belongs to this window wins.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isEnabled() && button->isVisible() && ours(button)) {
            return button;
        }
    }
    return nullptr;
}

void VornBaseWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}

void VornBaseWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    OnMove();
}

void VornBaseWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        OnActivate();
    }
}
