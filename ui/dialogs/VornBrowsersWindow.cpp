#include "ui/dialogs/VornBrowsersWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornBrowserLauncher.h"
#include "ui/toolkit/VornIcons.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int WIDTH = 510;
constexpr int HEIGHT = 505;
constexpr int PANEL_HEIGHT = 180;
const QColor PANEL(230, 230, 230);

} // namespace

VornBrowsersWindow::VornBrowsersWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(mainWindow, 0, 0, WIDTH, HEIGHT, QStringLiteral("Browser extensions")),
      m_main(mainWindow) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(WIDTH, HEIGHT);
    move(CentredPosition(WIDTH, HEIGHT + 90));
}

QString VornBrowsersWindow::ExtensionFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& relative : {QStringLiteral("/../share/brellin/extension"),
                                    QStringLiteral("/../extension"), QStringLiteral("/../../extension")}) {
        QString folder = QDir::cleanPath(program + relative);
        if (QFileInfo::exists(folder + QStringLiteral("/chromium/manifest.json")) &&
            QFileInfo::exists(folder + QStringLiteral("/firefox/manifest.json"))) {
            return folder;
        }
    }
    return QString();
}

void VornBrowsersWindow::BuildSection(int top, int panelHeight, const QString& heading,
                                      const QString& description, const QString& folder, QLabel*& message,
                                      QPushButton*& button, const QColor& colour) {
    const int cw = width();
    auto* title = new QLabel(heading, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setGeometry(15, top, 200, 20);
    message = new QLabel(QStringLiteral(" "), this);
    message->setGeometry(220, top, 270, 20);
    message->setStyleSheet(QStringLiteral("color: rgb(250, 1, 1);"));
    auto* panel = new QLabel(this);
    panel->setGeometry(14, top + 21, cw - 28, panelHeight);
    panel->setAutoFillBackground(true);
    QPalette colours = panel->palette();
    colours.setColor(QPalette::Window, PANEL);
    panel->setPalette(colours);
    auto* icon = new QLabel(panel);
    icon->setGeometry(10, 32, 32, 32);
    icon->setPixmap(VornIcons::Browser(32, colour));
    auto* text = new QLabel(description + QStringLiteral("\n\n") + folder, panel);
    text->setGeometry(56, 6, cw - 100, panelHeight - 40);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button = new QPushButton(QStringLiteral("Open extensions page"), panel);
    button->setGeometry((cw - 28 - 160) / 2, panelHeight - 32, 160, 25);
    auto* media = new QCheckBox(QStringLiteral("Offers the media found on a page for download"), this);
    media->setGeometry(70, top + 21 + panelHeight + 4, 330, 20);
    media->setChecked(true);
    media->setEnabled(false);
    QPalette grey = media->palette();
    grey.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    media->setPalette(grey);
}

void VornBrowsersWindow::OnCreate() {
    const QString folder = ExtensionFolder();
    const QString missing =
        QStringLiteral("The extension's files were not found beside Brellin (they are "
                       "installed in /usr/share/brellin/extension): install Brellin again.");
    const QString allow =
        QStringLiteral("Brellin then asks once whether to allow the extension: choose Allow.");
    QString chromium = folder.isEmpty()
                           ? missing
                           : QStringLiteral("1. Open the extensions page and turn on \"Developer mode\".\n"
                                            "2. Choose \"Load unpacked\" and pick the folder ") +
                                 QDir::toNativeSeparators(folder + QStringLiteral("/chromium")) +
                                 QStringLiteral(".\n3. ") + allow;
    QString firefox =
        folder.isEmpty() ? missing
                         : QStringLiteral("1. Open the debugging page and choose \"Load Temporary Add-on\".\n"
                                          "2. Pick the file ") +
                               QDir::toNativeSeparators(folder + QStringLiteral("/firefox/manifest.json")) +
                               QStringLiteral(" (Firefox keeps it until it closes).\n3. ") + allow;
    BuildSection(
        9, PANEL_HEIGHT, QStringLiteral("Google Chrome ( Opera )"),
        QStringLiteral("Hands the downloads you start in Chromium, Google Chrome, Edge, Opera or Brave to "
                       "Brellin, and the video and audio of web pages."),
        chromium, m_chromeMessage, m_chromeButton, QColor(66, 133, 244));
    BuildSection(
        9 + PANEL_HEIGHT + 51, PANEL_HEIGHT, QStringLiteral("Mozilla Firefox"),
        QStringLiteral("Hands the downloads you start in Firefox to Brellin, and the video and audio of "
                       "web pages."),
        firefox, m_firefoxMessage, m_firefoxButton, QColor(230, 96, 0));
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setGeometry(width() - 90, HEIGHT - 38, 70, 25);
    setTabOrder(m_chromeButton, m_firefoxButton);
    setTabOrder(m_firefoxButton, m_closeButton);
    connect(m_chromeButton, &QPushButton::clicked, this, &VornBrowsersWindow::AddChromium);
    connect(m_firefoxButton, &QPushButton::clicked, this, &VornBrowsersWindow::AddFirefox);
    connect(m_closeButton, &QPushButton::clicked, this, &VornBrowsersWindow::OnClose);
}

QString VornBrowsersWindow::ChromeMessage() const {
    return m_chromeMessage == nullptr ? QString() : m_chromeMessage->text();
}

QString VornBrowsersWindow::FirefoxMessage() const {
    return m_firefoxMessage == nullptr ? QString() : m_firefoxMessage->text();
}

void VornBrowsersWindow::AddChromium() {
    const QStringList page{QString::fromLatin1(CHROMIUM_PAGE)};
    for (auto browser : {VornBrowser::CHROME, VornBrowser::OPERA, VornBrowser::EDGE}) {
        if (!VornBrowserLauncher::Launch(browser, page).isEmpty()) {
            m_chromeMessage->setText(QStringLiteral(" "));
            return;
        }
    }
    m_chromeMessage->setText(QStringLiteral("Google Chrome is not installed."));
}

void VornBrowsersWindow::AddFirefox() {
    if (!VornBrowserLauncher::Launch(VornBrowser::FIREFOX, {QString::fromLatin1(FIREFOX_PAGE)}).isEmpty()) {
        m_firefoxMessage->setText(QStringLiteral(" "));
        return;
    }
    m_firefoxMessage->setText(QStringLiteral("Mozilla Firefox is not installed."));
}

void VornBrowsersWindow::OnActivate() {
    m_chromeButton->setFocus(Qt::ActiveWindowFocusReason);
    m_chromeButton->setDefault(true);
}

void VornBrowsersWindow::OnClose() {
    m_chromeButton->setEnabled(false);
    m_firefoxButton->setEnabled(false);
    m_closeButton->setEnabled(false);
    m_main->BrowsersClosed();
}
