/*
 * Builds the exit dialog: an icon, a bold question, a hint whose wording depends on whether a tray
 * is offered, and two buttons of equal width. Either button disables both, finishes the dialog as
 * accepted and calls the main window's QuitClosed, then either hides the main window or exits
 * completely. Closing the dialog without a button finishes it as rejected and also calls
 * QuitClosed, so the main window hears of every ending. OnCreate must run before OnActivate or
 * OnClose, because both use the buttons it creates.
 */
#include "ui/dialogs/VornQuitWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornWindowFit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

VornQuitWindow::VornQuitWindow(VornMainWindow* mainWindow, bool trayOffered)
    : VornBaseDialog(mainWindow, 412, 192, QStringLiteral("Exit Brellin")), m_main(mainWindow),
      m_trayOffered(trayOffered) {
    // These flags give a title bar with a system menu and a close button, and no minimise or
    // maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    move(vornCentredPosition(412, 432));
}

void VornQuitWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    auto* image = new QLabel(this);
    image->setPixmap(VornIcons::Program().pixmap(48, 48));
    image->setFixedSize(48, 48);
    top->addWidget(image, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    auto* question = new QLabel(QStringLiteral("Exit Brellin completely?"), this);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    texts->addWidget(question);
    auto* hint = new QLabel(this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setMinimumWidth(300);
    if (m_trayOffered) {
        hint->setText(QStringLiteral("Closing the main window hides Brellin in the notification area; its "
                                     "menu brings it back to the front. Running downloads continue."));
    } else {
        hint->setText(QStringLiteral("Closing the main window minimises Brellin; running downloads continue. "
                                     "Exiting stops them, and they can be resumed later."));
    }
    texts->addWidget(hint);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    layout->addStretch(1);
    m_hideButton = new QPushButton(QStringLiteral("Hide in notification area"), this);
    m_exitButton = new QPushButton(QStringLiteral("Exit completely"), this);
    // Both as wide as the wider caption, at least 142, 36 apart.
    const int width = std::max({142, m_hideButton->sizeHint().width(), m_exitButton->sizeHint().width()});
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(36);
    buttons->addStretch(1);
    // The shared width makes both buttons equally wide: captions 160 and 110 pixels wide give both
    // 160, and two short captions give both 142.
    for (QPushButton* button : {m_hideButton, m_exitButton}) {
        button->setMinimumSize(width, 27);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Without a tray the hide button is still created, so HideButton and the handlers always have
    // a valid pointer, but it is hidden and Exit sits alone between the two stretches.
    if (m_trayOffered) {
        setTabOrder(m_hideButton, m_exitButton);
    } else {
        m_hideButton->hide();
    }
    FitToLayout(QSize(412, 192));
    // The first offered button is the default one from the start, whether or not the window manager
    // activates the dialog.
    (m_trayOffered ? m_hideButton : m_exitButton)->setDefault(true);
    // m_main is copied into a local before the main window is called, so the calls after Finish
    // and QuitClosed read no member of this dialog.
    connect(m_hideButton, &QPushButton::clicked, this, [this] {
        // Disabling both buttons first stops any further clicked signal from finishing the dialog
        // a second time.
        m_hideButton->setEnabled(false);
        m_exitButton->setEnabled(false);
        Finish(QDialog::Accepted);
        VornMainWindow* main = m_main;
        main->QuitClosed();
        main->showMinimized();
        main->Hide();
    });
    connect(m_exitButton, &QPushButton::clicked, this, [this] {
        m_hideButton->setEnabled(false);
        m_exitButton->setEnabled(false);
        Finish(QDialog::Accepted);
        VornMainWindow* main = m_main;
        main->QuitClosed();
        main->ExitCompletely();
    });
}

// Each activation gives focus and the default role back to the first offered button, so Enter
// picks hiding when a tray exists and exiting otherwise.
void VornQuitWindow::OnActivate() {
    QPushButton* first = m_trayOffered ? m_hideButton : m_exitButton;
    first->setFocus(Qt::ActiveWindowFocusReason);
    first->setDefault(true);
}

// The dialog is finished as rejected, but QuitClosed is still called, exactly as after either
// button.
void VornQuitWindow::OnClose() {
    m_hideButton->setEnabled(false);
    m_exitButton->setEnabled(false);
    Finish(QDialog::Rejected);
    m_main->QuitClosed();
}
