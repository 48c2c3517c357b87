/*
 * Builds the browser-extensions dialog. It has two sections, each with a bold heading, a red
 * message label, a grey panel with a coloured browser icon, setup steps or an install hint, an
 * "Open extensions page" button and a locked, checked media box. ExtensionFolder finds the
 * extension by trying three paths relative to the executable. The sections scroll in an area whose
 * start size OnCreate measures once; on every resize, FitSections picks the scroll bar and sets
 * the sections' height for the width they get. The buttons start a browser on its extensions page
 * and report a failure in their section's label. OnClose disables every button, finishes the
 * dialog and tells the main window.
 */
#include "ui/dialogs/VornBrowsersWindow.h"

#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornBrowserLauncher.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornWindowFit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The dialog's fixed width; OnCreate uses it both as the minimum width and for measuring the
// sections.
constexpr int WIDTH = 510;
// OnCreate opens the dialog at least this tall and never sets a minimum height above it.
constexpr int HEIGHT = 480;
// Fill colour of each section's panel, behind its icon, text and button.
const QColor PANEL(230, 230, 230);

} // namespace

VornBrowsersWindow::VornBrowsersWindow(VornMainWindow* mainWindow)
    : VornBaseDialog(mainWindow, WIDTH, HEIGHT, QStringLiteral("Browser extensions")), m_main(mainWindow) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    move(vornCentredPosition(WIDTH, HEIGHT + 90));
}

// Tries an installed share path first, then beside and above the program's folder. A program in
// /opt/app/bin tries /opt/app/share/…/extension, then /opt/app/extension, then /opt/extension. It
// returns an empty string when no folder fits.
QString VornBrowsersWindow::ExtensionFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& relative : {QStringLiteral("/../share/brellin/extension"),
                                    QStringLiteral("/../extension"), QStringLiteral("/../../extension")}) {
        QString folder = QDir::cleanPath(program + relative);
        // Both manifests must exist, so a folder holding only one of the two extension builds is
        // skipped.
        if (QFileInfo::exists(folder + QStringLiteral("/chromium/manifest.json")) &&
            QFileInfo::exists(folder + QStringLiteral("/firefox/manifest.json"))) {
            return folder;
        }
    }
    return QString();
}

QWidget* VornBrowsersWindow::BuildSection(const QString& heading, const QString& description,
                                          const QString& folder, QLabel*& message, QPushButton*& button,
                                          const QColor& colour) {
    // Made without a parent; the scroll area's content widget takes it over once it is added to
    // that widget's layout.
    auto* section = new QWidget();
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* headingRow = new QHBoxLayout();
    auto* title = new QLabel(heading, section);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headingRow->addWidget(title);
    headingRow->addSpacing(12);
    // Starts as a single space, the same text a successful launch writes back; only a failed
    // launch puts words here.
    message = new QLabel(QStringLiteral(" "), section);
    message->setStyleSheet(QStringLiteral("color: rgb(250, 1, 1);"));
    headingRow->addWidget(message, 1);
    layout->addLayout(headingRow);
    auto* panel = new QFrame(section);
    // Without auto-fill, the frame would not paint the PANEL colour set in its palette.
    panel->setAutoFillBackground(true);
    QPalette colours = panel->palette();
    colours.setColor(QPalette::Window, PANEL);
    panel->setPalette(colours);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(10, 6, 14, 7);
    panelLayout->setSpacing(14);
    auto* icon = new QLabel(panel);
    icon->setPixmap(VornIcons::Browser(32, colour));
    icon->setFixedSize(32, 32);
    panelLayout->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    // The description, a blank line, then the steps or the install hint passed in as folder.
    auto* text = new QLabel(description + QStringLiteral("\n\n") + folder, panel);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Selectable so the folder path in the steps can be copied.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its height follows its width; a wrapped label's own minimum (its height at a narrow width) would
    // make the scroll area scroll when the text fits.
    text->setMinimumHeight(text->fontMetrics().lineSpacing());
    column->addWidget(text, 1);
    button = new QPushButton(QStringLiteral("Open extensions page"), panel);
    button->setMinimumSize(160, 25);
    column->addWidget(button, 0, Qt::AlignHCenter);
    panelLayout->addLayout(column, 1);
    layout->addWidget(panel);
    auto* media = new QCheckBox(QStringLiteral("Offers the media found on a page for download"), section);
    media->setChecked(true);
    // Shown checked and disabled, so it cannot be changed here; the Disabled palette entry below
    // keeps its text a readable grey.
    media->setEnabled(false);
    QPalette grey = media->palette();
    grey.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    media->setPalette(grey);
    auto* mediaRow = new QHBoxLayout();
    // Indented by 56 pixels to line up with the panel's text, past the 32-pixel icon.
    mediaRow->setContentsMargins(56, 2, 0, 0);
    mediaRow->addWidget(media);
    layout->addLayout(mediaRow);
    return section;
}

void VornBrowsersWindow::OnCreate() {
    const QString folder = ExtensionFolder();
    const QString missing =
        QStringLiteral("The extension's files were not found beside Brellin (they are "
                       "installed in /usr/share/brellin/extension): install Brellin again.");
    const QString allow =
        QStringLiteral("Brellin then asks once whether to allow the extension: choose Allow.");
    // With no extension folder, both sections show the same install hint instead of steps.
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
    // The sections scroll when the screen is too low for them (a large scale factor on a small screen);
    // Close stays below them.
    auto* sections = new QWidget();
    auto* sectionsLayout = new QVBoxLayout(sections);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    sectionsLayout->setSpacing(14);
    // The message and button arguments are references, so this call fills m_chromeMessage and
    // m_chromeButton.
    sectionsLayout->addWidget(BuildSection(
        QStringLiteral("Google Chrome ( Opera )"),
        QStringLiteral("Hands the downloads you start in Chromium, Google Chrome, Edge, Opera or Brave to "
                       "Brellin, and the video and audio of web pages."),
        chromium, m_chromeMessage, m_chromeButton, QColor(66, 133, 244)));
    sectionsLayout->addWidget(BuildSection(
        QStringLiteral("Mozilla Firefox"),
        QStringLiteral("Hands the downloads you start in Firefox to Brellin, and the video and audio of "
                       "web pages."),
        firefox, m_firefoxMessage, m_firefoxButton, QColor(230, 96, 0)));
    // Keeps the sections at the top when the area is taller than they need.
    sectionsLayout->addStretch(1);
    m_sectionsArea = new QScrollArea(this);
    m_sectionsArea->setFrameShape(QFrame::NoFrame);
    m_sectionsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizable, so the sections always take the viewport's width and their texts wrap to it.
    m_sectionsArea->setWidgetResizable(true);
    // Tab goes from button to button (the area scrolls to the focused one), never to the area itself.
    m_sectionsArea->setFocusPolicy(Qt::NoFocus);
    // The viewport paints with the dialog's Window colour instead of the base colour used for text
    // fields.
    m_sectionsArea->viewport()->setBackgroundRole(QPalette::Window);
    m_sectionsArea->setWidget(sections);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 12);
    layout->addWidget(m_sectionsArea, 1);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setMinimumSize(70, 25);
    layout->addWidget(m_closeButton, 0, Qt::AlignRight);
    // As high as the sections need at the window's least width, scrolling only on a screen too low for that.
    // (Measured once the style has set the controls' fonts and margins.)
    ensurePolished();
    // Drops the heights the layout had cached before polishing.
    sectionsLayout->invalidate();
    const QMargins margins = layout->contentsMargins();
    // With margins of 14 on each side, this is 510 − 28 = 482 pixels.
    const int inner = WIDTH - margins.left() - margins.right();
    const int needed = margins.top() + sectionsLayout->totalHeightForWidth(inner) + layout->spacing() +
                       m_closeButton->sizeHint().height() + margins.bottom();
    // For example, if needed is 430, the minimum height is 430 and the dialog opens at 480; if
    // needed is 560, the minimum is 480 and it opens at 560.
    setMinimumSize(WIDTH, std::min(HEIGHT, needed));
    resize(WIDTH, std::max(HEIGHT, needed));
    // Tab goes from the first section's button to the second section's button, then to Close.
    setTabOrder(m_chromeButton, m_firefoxButton);
    setTabOrder(m_firefoxButton, m_closeButton);
    connect(m_chromeButton, &QPushButton::clicked, this, &VornBrowsersWindow::AddChromium);
    connect(m_firefoxButton, &QPushButton::clicked, this, &VornBrowsersWindow::AddFirefox);
    connect(m_closeButton, &QPushButton::clicked, this, &VornBrowsersWindow::OnClose);
}

void VornBrowsersWindow::OnSize() {
    FitSections();
}

// The sections are as high as their texts need at the width they get: with no scroll bar when that fits
// the area, else at the width left beside the bar.
void VornBrowsersWindow::FitSections() {
    // Null until OnCreate has built the area, so a resize before that does nothing.
    if (m_sectionsArea == nullptr) {
        return;
    }
    QWidget* sections = m_sectionsArea->widget();
    int height = sections->heightForWidth(m_sectionsArea->width());
    // Measured first at the area's full width. Only a taller result turns the bar on and is
    // measured again at the narrower width left beside the bar, where the texts wrap into more
    // lines.
    const bool scrolls = height > m_sectionsArea->height();
    if (scrolls) {
        height = sections->heightForWidth(m_sectionsArea->width() -
                                          m_sectionsArea->verticalScrollBar()->sizeHint().width());
    }
    // Decided here: the area's own guess flips the bar on for texts that fit.
    m_sectionsArea->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // As a minimum height it keeps the texts from being squashed: the area scrolls instead of
    // cutting off lines.
    sections->setMinimumHeight(height);
}

QString VornBrowsersWindow::ChromeMessage() const {
    // Empty before OnCreate has made the label.
    return m_chromeMessage == nullptr ? QString() : m_chromeMessage->text();
}

QString VornBrowsersWindow::FirefoxMessage() const {
    return m_firefoxMessage == nullptr ? QString() : m_firefoxMessage->text();
}

void VornBrowsersWindow::AddChromium() {
    const QStringList page{QString::fromLatin1(CHROMIUM_PAGE)};
    // Tries three browser kinds in order and stops at the first launch that returns a non-empty
    // result, clearing any earlier failure text.
    for (auto browser : {VornBrowser::CHROME, VornBrowser::OPERA, VornBrowser::EDGE}) {
        if (!VornBrowserLauncher::Launch(browser, page).isEmpty()) {
            m_chromeMessage->setText(QStringLiteral(" "));
            return;
        }
    }
    // Reached only when none of the three kinds launched.
    m_chromeMessage->setText(QStringLiteral("Google Chrome is not installed."));
}

void VornBrowsersWindow::AddFirefox() {
    // Only one browser kind is tried here; success clears the message.
    if (!VornBrowserLauncher::Launch(VornBrowser::FIREFOX, {QString::fromLatin1(FIREFOX_PAGE)}).isEmpty()) {
        m_firefoxMessage->setText(QStringLiteral(" "));
        return;
    }
    m_firefoxMessage->setText(QStringLiteral("Mozilla Firefox is not installed."));
}

void VornBrowsersWindow::OnActivate() {
    m_chromeButton->setFocus(Qt::ActiveWindowFocusReason);
    // Default as well as focused, so Enter opens the first section's extensions page.
    m_chromeButton->setDefault(true);
}

void VornBrowsersWindow::OnClose() {
    // All three buttons are disabled first, so nothing can start a browser or close the dialog
    // again while it closes.
    m_chromeButton->setEnabled(false);
    m_firefoxButton->setEnabled(false);
    m_closeButton->setEnabled(false);
    Finish(QDialog::Rejected);
    m_main->BrowsersClosed();
}
