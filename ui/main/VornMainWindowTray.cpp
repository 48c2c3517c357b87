// The main window's tray icon and menu, and the download windows parked in that menu.
#include "ui/main/VornMainWindow.h"

#include "ui/toolkit/VornIcons.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>

void VornMainWindow::BuildTray() {
    // The menu exists without a tray too: parked windows are kept in it, and the tests read it.
    m_trayMenu = new QMenu(this);
    m_showMainAction = m_trayMenu->addAction(VornIcons::Program(), QStringLiteral("Show Brellin"));
    connect(m_showMainAction, &QAction::triggered, this, &VornBaseWindow::Show);
    m_trayNewAction = m_trayMenu->addAction(QStringLiteral("New download..."));
    connect(m_trayNewAction, &QAction::triggered, this, [this] { ShowNewDownload(QString()); });
    m_trayMenu->addSeparator();
    m_pauseAllAction = m_trayMenu->addAction(QStringLiteral("Pause all"));
    m_resumeAllAction = m_trayMenu->addAction(QStringLiteral("Resume all"));
    m_resumeAllAction->setEnabled(false);
    connect(m_pauseAllAction, &QAction::triggered, this, &VornMainWindow::PauseAll);
    connect(m_resumeAllAction, &QAction::triggered, this, &VornMainWindow::ResumeAll);
    m_trayMenu->addSeparator();
    // Chosen in the tray, Exit means it: no question whether to hide instead.
    m_trayExitAction = m_trayMenu->addAction(QStringLiteral("Exit"));
    connect(m_trayExitAction, &QAction::triggered, this, &VornMainWindow::ExitCompletely);
    if (!m_options.useTray || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    m_tray = new QSystemTrayIcon(VornIcons::Program(), this);
    m_tray->setToolTip(QStringLiteral("Brellin"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &VornMainWindow::TrayActivated);
    m_tray->show();
}

void VornMainWindow::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // The fixed entries are always there: the parked windows' items decide.
        if (LeftClickOpensTrayMenu(static_cast<int>(m_trayMenu->actions().size()) - TRAY_FIXED_ENTRIES + 1)) {
            m_trayMenu->popup(QCursor::pos());
            return;
        }
        Show();
        break;
    case QSystemTrayIcon::DoubleClick:
        Show();
        break;
    default:
        // The right button opens the context menu through Qt itself.
        return;
    }
}

void VornMainWindow::ParkInTray(VornBaseWindow* window, const QString& title, const QIcon& icon) {
    if (m_parked.count(window) != 0) {
        UpdateTrayItem(window, title);
        return;
    }
    QAction* first = m_trayMenu->actions().isEmpty() ? nullptr : m_trayMenu->actions().front();
    auto* item = new QAction(icon, title, m_trayMenu);
    auto* separator = new QAction(m_trayMenu);
    separator->setSeparator(true);
    m_trayMenu->insertAction(first, item);
    m_trayMenu->insertAction(first, separator);
    m_parked[window] = Parked{item, separator};
    connect(item, &QAction::triggered, window, [this, window] {
        UnparkFromTray(window);
        window->Show();
    });
    window->showMinimized();
    window->hide();
}

void VornMainWindow::UnparkFromTray(VornBaseWindow* window) {
    auto found = m_parked.find(window);
    if (found == m_parked.end()) {
        return;
    }
    Parked entries = found->second;
    m_parked.erase(found);
    m_trayMenu->removeAction(entries.item);
    m_trayMenu->removeAction(entries.separator);
    // The item may be the one whose trigger is running.
    entries.item->deleteLater();
    entries.separator->deleteLater();
}

void VornMainWindow::UpdateTrayItem(VornBaseWindow* window, const QString& title) {
    auto found = m_parked.find(window);
    if (found != m_parked.end()) {
        found->second.item->setText(title);
    }
}
