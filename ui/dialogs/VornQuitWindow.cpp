#include "ui/dialogs/VornQuitWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

VornQuitWindow::VornQuitWindow(VornMainWindow* mainWindow, bool trayOffered)
    : VornBaseWindow(mainWindow, 0, 0, 412, 192, QStringLiteral("Exit Brellin")), m_main(mainWindow),
      m_trayOffered(trayOffered) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(412, 192);
    move(CentredPosition(412, 432));
}

void VornQuitWindow::OnCreate() {
    auto* image = new QLabel(this);
    image->setGeometry(12, 12, 48, 48);
    image->setPixmap(VornIcons::Program().pixmap(48, 48));
    auto* question = new QLabel(QStringLiteral("Exit Brellin completely?"), this);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    question->setGeometry(70, 12, 300, 28);
    auto* hint = new QLabel(this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setGeometry(70, 41, 300, 64);
    if (m_trayOffered) {
        hint->setText(QStringLiteral("Closing the main window hides Brellin in the notification area; its "
                                     "menu brings it back to the front. Running downloads continue."));
    } else {
        hint->setText(QStringLiteral("Closing the main window minimises Brellin; running downloads continue. "
                                     "Exiting stops them, and they can be resumed later."));
    }
    m_hideButton = new QPushButton(QStringLiteral("Hide in notification area"), this);
    m_exitButton = new QPushButton(QStringLiteral("Exit completely"), this);
    // 142 wide, 36 apart, unless a caption needs more in this font.
    const int width =
        std::min(std::max({142, m_hideButton->sizeHint().width(), m_exitButton->sizeHint().width()}),
                 (412 - 36 - 16) / 2);
    if (m_trayOffered) {
        const int left = (412 - 2 * width - 36) / 2;
        m_hideButton->setGeometry(left, 106, width, 27);
        m_exitButton->setGeometry(left + width + 36, 106, width, 27);
        setTabOrder(m_hideButton, m_exitButton);
    } else {
        m_hideButton->hide();
        m_exitButton->setGeometry((412 - width) / 2, 106, width, 27);
    }
    // The first offered button is the default one from the start, whether or not the window manager
    // activates the dialog.
    (m_trayOffered ? m_hideButton : m_exitButton)->setDefault(true);
    connect(m_hideButton, &QPushButton::clicked, this, [this] {
        m_hideButton->setEnabled(false);
        m_exitButton->setEnabled(false);
        VornMainWindow* main = m_main;
        main->QuitClosed();
        main->showMinimized();
        main->Hide();
    });
    connect(m_exitButton, &QPushButton::clicked, this, [this] {
        m_hideButton->setEnabled(false);
        m_exitButton->setEnabled(false);
        VornMainWindow* main = m_main;
        main->QuitClosed();
        main->ExitCompletely();
    });
}

void VornQuitWindow::OnActivate() {
    QPushButton* first = m_trayOffered ? m_hideButton : m_exitButton;
    first->setFocus(Qt::ActiveWindowFocusReason);
    first->setDefault(true);
}

void VornQuitWindow::OnClose() {
    m_hideButton->setEnabled(false);
    m_exitButton->setEnabled(false);
    m_main->QuitClosed();
}
