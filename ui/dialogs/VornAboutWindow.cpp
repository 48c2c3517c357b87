/*
 * Builds the about dialog on OnCreate: a 48-pixel program picture beside a bold, enlarged title
 * and lines saying what the program does, then a grey line naming the Qt version found at run
 * time, then a centred OK button. The OK button records Accepted and then runs OnClose. OnClose
 * disables OK, records Rejected and tells the main window the dialog has closed. OnActivate gives
 * OK focus and makes it the default button, so Enter presses it.
 */
#include "ui/dialogs/VornAboutWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornWindowFit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A label whose text colour is set through its palette's WindowText role.
QLabel* line(const QString& text, QWidget* parent, const QColor& colour) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

VornAboutWindow::VornAboutWindow(VornMainWindow* mainWindow)
    : VornBaseDialog(mainWindow, 400, 242, QStringLiteral("About Brellin")), m_main(mainWindow) {
    // Title, system menu and close button only, so the dialog has no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    move(vornCentredPosition(400, 442));
}

void VornAboutWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* image = new QLabel(this);
    image->setPixmap(VornIcons::Program().pixmap(48, 48));
    // Two pixels wider and higher than the 48-pixel picture, with the picture centred inside.
    image->setFixedSize(50, 50);
    image->setAlignment(Qt::AlignCenter);
    top->addWidget(image, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    m_title = new QLabel(QStringLiteral("Brellin 1.1.10"), this);
    QFont bold = m_title->font();
    bold.setWeight(QFont::Bold);
    // The title grows by a fifth: a 9-point font becomes 10.8 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_title->setFont(bold);
    lines->addWidget(m_title);
    lines->addWidget(line(QStringLiteral("Parallel downloads over HTTP, HTTPS and FTP."), this,
                          palette().color(QPalette::WindowText)));
    // Sets the feature lines apart from the description.
    lines->addSpacing(24);
    const QColor darkBlue(0, 0, 143);
    lines->addWidget(line(QStringLiteral("Browser extensions for Chromium and Firefox."), this, darkBlue));
    lines->addWidget(line(QStringLiteral("Proxies: HTTP, SOCKS 4 and 5."), this, darkBlue));
    top->addLayout(lines, 1);
    layout->addLayout(top);
    // Pushes the version line and the OK button to the bottom when the dialog is taller than its
    // content.
    layout->addStretch(1);
    // qVersion reports the Qt library loaded at run time, not the one the program was built
    // against.
    layout->addWidget(line(QStringLiteral("Built with Qt %1.").arg(QString::fromLatin1(qVersion())), this,
                           QColor(160, 160, 160)),
                      0, Qt::AlignLeft);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setMinimumSize(90, 28);
    layout->addWidget(m_okButton, 0, Qt::AlignHCenter);
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        Finish(QDialog::Accepted);
        OnClose();
    });
    FitToLayout(QSize(400, 242));
}
void VornAboutWindow::OnActivate() {
    m_okButton->setFocus(Qt::ActiveWindowFocusReason);
    m_okButton->setDefault(true);
}

void VornAboutWindow::OnClose() {
    // Disabled first, so a click that is still queued cannot run the OK handler again during
    // closing.
    m_okButton->setEnabled(false);
    Finish(QDialog::Rejected);
    m_main->AboutClosed();
}
