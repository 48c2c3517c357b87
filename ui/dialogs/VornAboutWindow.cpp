#include "ui/dialogs/VornAboutWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"

#include <QLabel>
#include <QPushButton>

namespace {

QLabel* line(const QString& text, QWidget* parent, const QRect& place, const QColor& colour) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(place);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

VornAboutWindow::VornAboutWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(mainWindow, 0, 0, 400, 242, QStringLiteral("About Brellin")), m_main(mainWindow) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(400, 242);
    move(CentredPosition(400, 442));
}

void VornAboutWindow::OnCreate() {
    auto* image = new QLabel(this);
    image->setGeometry(12, 12, 50, 50);
    image->setPixmap(VornIcons::Program().pixmap(48, 48));
    m_title = new QLabel(QStringLiteral("Brellin 1.1.10"), this);
    QFont bold = m_title->font();
    bold.setWeight(QFont::Bold);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_title->setFont(bold);
    m_title->setGeometry(70, 12, 300, 22);
    const QColor black(0, 0, 0);
    const QColor darkBlue(0, 0, 143);
    line(QStringLiteral("Parallel downloads over HTTP, HTTPS and FTP."), this, QRect(70, 35, 300, 18), black);
    line(QStringLiteral("Browser extensions for Chromium and Firefox."), this, QRect(70, 80, 300, 18),
         darkBlue);
    line(QStringLiteral("Proxies: HTTP, SOCKS 4 and 5."), this, QRect(70, 98, 300, 18), darkBlue);
    line(QStringLiteral("Built with Qt %1.").arg(QString::fromLatin1(qVersion())), this,
         QRect(20, 140, 380, 18), QColor(160, 160, 160));
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setGeometry(155, 162, 90, 28);
    connect(m_okButton, &QPushButton::clicked, this, &VornAboutWindow::OnClose);
}

void VornAboutWindow::OnActivate() {
    m_okButton->setFocus(Qt::ActiveWindowFocusReason);
    m_okButton->setDefault(true);
}

void VornAboutWindow::OnClose() {
    m_okButton->setEnabled(false);
    m_main->AboutClosed();
}
