/*
 * Shows the stored details of one download, read only. The constructor loads the record and its
 * status, error text and try times from the database once, so the window shows them as they were
 * when it opened. OnCreate lays them out in a panel with the name and size, a form with status,
 * folder, URLs, page title, browser and dates, and buttons that open the log, the folder or the
 * page in the browser named by the user agent. The static SizeText and SizeLine format a size for
 * the panel. OnClose only hides the window and reports to the main window.
 */
#include "ui/dialogs/VornPropertiesWindow.h"

#include "base/VornFormat.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"
#include "storage/VornDatabase.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornBrowser.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornShell.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// Empty text and text that cannot be parsed give 0. Since stoll reads a leading number, "12abc"
// gives 12, and out-of-range values are caught as well.
int64_t toNumber(const std::wstring& text) {
    try {
        return text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

QString wide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

QString narrow(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

VornPropertiesWindow::VornPropertiesWindow(VornMainWindow* mainWindow, int32_t id)
    : VornBaseWindow(nullptr, 0, 0, 500, 432, QStringLiteral("Download properties")), m_main(mainWindow) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedWidth(500);
    setMinimumHeight(432);
    move(CentredPosition(500, 512));
    setWindowIcon(VornIcons::Program());
    VornDatabase& database = mainWindow->Database();
    m_record = database.LoadRecord(id);
    // A record saved without a file name shows the name derived from it instead.
    if (m_record.fileName.empty()) {
        m_record.fileName = m_record.DerivedFileName();
    }
    m_status = database.ColumnText(id, "status");
    m_errorText = database.ColumnText(id, "errortext");
    m_firstTry = toNumber(database.ColumnText(id, "firsttry"));
    m_lastTry = toNumber(database.ColumnText(id, "lasttry"));
    m_filePath = mainWindow->StoredFilePath(id);
}

std::string VornPropertiesWindow::SizeText(int64_t size) {
    // Zero and the unknown-size marker share one text.
    if (size == 0 || size == static_cast<int64_t>(UNKNOWN_FILE_SIZE)) {
        return "Unkown";
    }
    // A negative size counts segments, so -5 gives "5 Segments".
    if (size < 0) {
        return std::to_string(-size) + " Segments";
    }
    std::string digits = std::to_string(size);
    std::string grouped;
    // A comma goes before each digit with a multiple of three digits after it: "1234567" has 7
    // digits, so commas go before i = 1 and i = 4, giving "1,234,567".
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string VornPropertiesWindow::SizeLine(int64_t size) {
    std::string line = SizeText(size);
    // Only a real positive size gets the short form in parentheses after the grouped digits.
    if (size > 0 && size != static_cast<int64_t>(UNKNOWN_FILE_SIZE)) {
        line += " ( " + vornSizeText(size) + " )";
    }
    return line;
}

std::filesystem::path VornPropertiesWindow::LogFile() const {
    std::filesystem::path work = VornKnownFolders::WorkFolder(m_record.id);
    // The log path is chosen from the status, with no check on disk: an unfinished record with a
    // second URL uses V/LogFile.txt, and any other record uses the work folder's LogFile.txt.
    bool completed = vornWideToUtf8(m_status) == VornDatabase::STATUS_COMPLETE;
    if (m_record.HasSecondUrl() && !completed) {
        return work / "V" / "LogFile.txt";
    }
    return work / "LogFile.txt";
}

QString VornPropertiesWindow::FolderText() const {
    return QFileInfo(wide(m_filePath)).absolutePath();
}

QString VornPropertiesWindow::StatusText() const {
    std::string status = vornWideToUtf8(m_status);
    // rfind at position 0 is a prefix test, so any status starting with the error word shows the
    // stored error text.
    if (status.rfind(VornDatabase::STATUS_ERROR, 0) == 0) {
        return narrow(VornDatabase::STATUS_ERROR) + QStringLiteral(" - ") + wide(m_errorText);
    }
    // A status that is empty or only blanks counts as not ended; whether a download window is open
    // for the id decides between the two texts.
    if (vornTrim(status).empty()) {
        // Added or started, and not ended: a running download, or one the program lost while it ran.
        return m_main->DownloadWindow(m_record.id) != nullptr ? QStringLiteral("Downloading")
                                                              : QStringLiteral("Not finished");
    }
    return narrow(status);
}

// An empty user agent also counts as no browser.
bool VornPropertiesWindow::FromBrowser() const {
    // A download typed by hand (or fetched by brellin-get) carries the built-in user agent, which names
    // Chrome: no browser handed it over.
    return !m_record.userAgent.empty() && m_record.userAgent != VornDownloadRecord::DEFAULT_USER_AGENT;
}

QString VornPropertiesWindow::BrowserName() const {
    return m_browserLabel->text();
}

QString VornPropertiesWindow::SizeLabelText() const {
    return m_sizeLabel == nullptr ? QString() : m_sizeLabel->text();
}

QLineEdit* VornPropertiesWindow::ReadOnlyBox(const QString& text) {
    auto* box = new QLineEdit(text, this);
    box->setReadOnly(true);
    // The cursor is set to the start, so a long URL shows its beginning.
    box->setCursorPosition(0);
    return box;
}

void VornPropertiesWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    auto* panelLayout = new QHBoxLayout(panel);
    auto* icon = new QLabel(panel);
    // The icon is picked from the file name alone, so it does not need the file on disk.
    icon->setPixmap(QFileIconProvider().icon(QFileInfo(wide(m_record.fileName))).pixmap(32, 32));
    panelLayout->addWidget(icon);
    auto* nameColumn = new QVBoxLayout();
    auto* name = new QLabel(wide(m_record.fileName), panel);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    m_sizeLabel = new QLabel(narrow(SizeLine(m_record.fileSize)), panel);
    nameColumn->addWidget(name);
    nameColumn->addWidget(m_sizeLabel);
    panelLayout->addLayout(nameColumn, 1);
    m_logButton = new QPushButton(QStringLiteral("Log file"), panel);
    panelLayout->addWidget(m_logButton, 0, Qt::AlignTop);
    layout->addWidget(panel);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight);
    m_statusLabel = new QLabel(StatusText(), this);
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    form->addRow(QStringLiteral("Status :"), m_statusLabel);

    auto* folderRow = new QHBoxLayout();
    m_folderLabel = new QLabel(FolderText(), this);
    m_folderLabel->setTextFormat(Qt::PlainText);
    m_folderLabel->setWordWrap(true);
    m_folderButton = new QPushButton(QStringLiteral("Open folder"), this);
    folderRow->addWidget(m_folderLabel, 1);
    folderRow->addWidget(m_folderButton);
    form->addRow(QStringLiteral("Save to :"), folderRow);

    form->addRow(QStringLiteral("URL :"), ReadOnlyBox(narrow(m_record.url.GivenText())));
    auto* pageRow = new QHBoxLayout();
    pageRow->addWidget(ReadOnlyBox(narrow(m_record.pageUrl)), 1);
    m_pageButton = new QPushButton(QStringLiteral("Show page"), this);
    m_pageButton->setEnabled(!m_record.pageUrl.empty());
    pageRow->addWidget(m_pageButton);
    form->addRow(QStringLiteral("Page :"), pageRow);
    auto* title = new QLabel(narrow(m_record.pageTitle), this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    form->addRow(QStringLiteral("Page title :"), title);

    auto* browserRow = new QHBoxLayout();
    VornBrowser::Kind browser = VornBrowser::FromUserAgent(m_record.userAgent);
    // The icon row appears only for downloads a browser handed over; the rest show "None" with no
    // icon.
    if (FromBrowser()) {
        auto* browserIcon = new QLabel(this);
        browserIcon->setPixmap(VornBrowser::Icon(browser).pixmap(20, 20));
        browserRow->addWidget(browserIcon);
    }
    m_browserLabel = new QLabel(FromBrowser() ? VornBrowser::Name(browser) : QStringLiteral("None"), this);
    browserRow->addWidget(m_browserLabel, 1);
    form->addRow(QStringLiteral("Browser :"), browserRow);
    form->addRow(QStringLiteral("Date added :"), new QLabel(narrow(vornDateText(m_firstTry, true)), this));
    form->addRow(QStringLiteral("Last try :"), new QLabel(narrow(vornDateText(m_lastTry, true)), this));
    layout->addLayout(form);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setFixedSize(90, 28);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);

    connect(m_okButton, &QPushButton::clicked, this, &VornPropertiesWindow::OnClose);
    connect(m_logButton, &QPushButton::clicked, this,
            [this] { VornShell::OpenFile(QString::fromStdString(LogFile().string())); });
    connect(m_folderButton, &QPushButton::clicked, this,
            [this] { VornShell::OpenFolderSelecting(wide(m_filePath)); });
    // The page opens in the browser kind read from the record's user agent, not in the system
    // default.
    connect(m_pageButton, &QPushButton::clicked, this, [this] {
        VornBrowser::OpenPage(VornBrowser::FromUserAgent(m_record.userAgent), narrow(m_record.pageUrl));
    });
}

void VornPropertiesWindow::OnActivate() {
    m_okButton->setFocus(Qt::ActiveWindowFocusReason);
    m_okButton->setDefault(true);
}

// The window is only hidden here; the main window is told through PropertiesClosed.
void VornPropertiesWindow::OnClose() {
    hide();
    m_main->PropertiesClosed(this);
}
