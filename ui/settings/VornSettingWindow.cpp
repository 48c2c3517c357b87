/*
 * Builds the four-page settings window and moves values between its boxes and VornSettings.
 * OnCreate builds each page, wires OK to Accept and Cancel to OnClose, then loads every page and
 * fills the credentials list from the main window's database. Accept clears old highlights, then
 * checks the proxy rows, the queue page and the download folder in that order, stopping at the
 * first failure and switching to its page. Only when all pass does it save the proxy, general and
 * queue settings and ask the main window to retire the window. Removing a credential acts on the
 * database at once, without waiting for OK.
 */
#include "ui/settings/VornSettingWindow.h"

#include "base/VornKnownFolders.h"
#include "storage/VornSettings.h"
#include "ui/main/VornMainWindow.h"
#include "ui/settings/VornCredsTable.h"
#include "ui/toolkit/VornIcons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace {

// Makes a word-wrapped grey label; the grey is set through the palette's WindowText colour rather
// than a style sheet.
QLabel* hintLabel(const QString& text, QWidget* parent) {
    auto* hint = new QLabel(text, parent);
    hint->setWordWrap(true);
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor(110, 110, 110));
    hint->setPalette(grey);
    return hint;
}

} // namespace

VornSettingWindow::VornSettingWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(nullptr, 0, 0, 500, 470, QStringLiteral("Brellin Settings")), m_main(mainWindow) {
    // No minimize or maximize hint is given, and setFixedSize keeps the layout at 500 by 470.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(500, 470);
    move(CentredPosition(500, 550));
    setWindowIcon(VornIcons::Program());
}

// Maps the typed text to the stored KB/s value. Text that is not a number, or is 0, gives 0 (no
// limit). For example, 5 becomes 16, 200 stays 200, and anything above INT32_MAX is clamped to it.
int32_t VornSettingWindow::EffectiveSpeedLimit(const QString& typed) {
    bool number = false;
    qlonglong value = typed.trimmed().toLongLong(&number);
    if (!number || value <= 0) {
        return 0;
    }
    if (value < 16) {
        return 16;
    }
    return static_cast<int32_t>(std::min<qlonglong>(value, INT32_MAX));
}

// Pages are added in the order of the Tab enum, so the GENERAL_TAB, PROXY_TAB and QUEUE_TAB values
// used by Accept select the right page.
void VornSettingWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(BuildGeneralTab(), QStringLiteral("General"));
    m_tabs->addTab(BuildProxyTab(), QStringLiteral("Proxy"));
    m_tabs->addTab(BuildCredentialsTab(), QStringLiteral("Credentials"));
    m_tabs->addTab(BuildQueueTab(), QStringLiteral("Queue"));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* button : {m_okButton, m_cancelButton}) {
        button->setFixedSize(90, 28);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    // Enter presses OK from any box, activated or not.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &VornSettingWindow::Accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &VornSettingWindow::OnClose);
    // Loading comes after every page is built, since the loaders write into the boxes the builders
    // created.
    LoadGeneral();
    LoadQueue();
    LoadProxies();
    m_creds->Fill(m_main->Database().ListCredentials());
}

QWidget* VornSettingWindow::BuildGeneralTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);

    auto* connections = new QGroupBox(QStringLiteral("Connections"), page);
    auto* connectionsLayout = new QGridLayout(connections);
    connectionsLayout->addWidget(
        new QLabel(QStringLiteral("Maximum connections per download :"), connections), 0, 0);
    m_connections = new QComboBox(connections);
    // Each item carries its count as data, but the load and save paths work by index into
    // CONNECTION_CHOICES.
    for (int count : CONNECTION_CHOICES) {
        m_connections->addItem(QString::number(count), count);
    }
    connectionsLayout->addWidget(m_connections, 0, 1);
    connectionsLayout->addWidget(hintLabel(QStringLiteral("8 is recommended."), connections), 0, 2);
    // Both radio buttons have the group box as parent, so Qt's auto-exclusivity makes them one
    // exclusive pair.
    m_atOnce = new QRadioButton(QStringLiteral("Open the further connections all at once"), connections);
    m_oneByOne = new QRadioButton(QStringLiteral("Open the further connections one by one"), connections);
    connectionsLayout->addWidget(m_atOnce, 1, 0, 1, 3);
    connectionsLayout->addWidget(m_oneByOne, 2, 0, 1, 3);
    layout->addWidget(connections);

    auto* speed = new QGroupBox(QStringLiteral("Speed limit"), page);
    auto* speedLayout = new QGridLayout(speed);
    speedLayout->addWidget(new QLabel(QStringLiteral("Speed limit per download (KB/s) :"), speed), 0, 0);
    m_speedLimit = new QLineEdit(speed);
    // Whole kilobytes per second; nine digits stay within the stored 32-bit value.
    m_speedLimit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_speedLimit));
    m_speedLimit->setFixedWidth(90);
    speedLayout->addWidget(m_speedLimit, 0, 1);
    speedLayout->addWidget(
        hintLabel(QStringLiteral("0 or empty means no limit. The smallest limit is 16 KB/s."), speed), 1, 0,
        1, 2);
    layout->addWidget(speed);

    auto* other = new QGroupBox(QStringLiteral("Files and start"), page);
    auto* otherLayout = new QVBoxLayout(other);
    m_categoryFolders = new QCheckBox(
        QStringLiteral("Save files into category folders (Video, Audio, Document, ...)"), other);
    m_completionDialog = new QCheckBox(QStringLiteral("Show a dialog when a download completes"), other);
    m_autoStart = new QCheckBox(QStringLiteral("Start Brellin when I log in (recommended)"), other);
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(new QLabel(QStringLiteral("Download folder :"), other));
    m_downloadFolder = new QLineEdit(other);
    // The placeholder shows the system Downloads folder that an empty box stands for; Browse also
    // starts from it.
    m_downloadFolder->setPlaceholderText(
        QString::fromStdString(VornKnownFolders::DownloadsFolder().string()));
    m_downloadFolder->setMaxLength(1024);
    folderRow->addWidget(m_downloadFolder, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), other);
    folderRow->addWidget(browse);
    otherLayout->addLayout(folderRow);
    m_folderMessage = new QLabel(other);
    // Plain text, so a system error message is never interpreted as rich text.
    m_folderMessage->setTextFormat(Qt::PlainText);
    m_folderMessage->setWordWrap(true);
    m_folderMessage->setStyleSheet(QStringLiteral("color: rgb(220, 1, 1);"));
    m_folderMessage->hide();
    otherLayout->addWidget(m_folderMessage);
    connect(browse, &QPushButton::clicked, this, [this] {
        // Starts from the typed folder, or from the placeholder when the box is empty. A cancelled
        // dialog returns an empty string and changes nothing.
        const QString start = m_downloadFolder->text().isEmpty() ? m_downloadFolder->placeholderText()
                                                                 : m_downloadFolder->text();
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Download folder"), start);
        if (!chosen.isEmpty()) {
            m_downloadFolder->setText(QDir::toNativeSeparators(chosen));
        }
    });
    for (QCheckBox* box : {m_categoryFolders, m_completionDialog, m_autoStart}) {
        otherLayout->addWidget(box);
    }
    layout->addWidget(other);
    layout->addStretch(1);
    return page;
}

QWidget* VornSettingWindow::BuildCredentialsTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("User names and passwords stored for sites :"), page));
    m_creds = new VornCredsTable(page);
    layout->addWidget(m_creds, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_removeButton = new QPushButton(QStringLiteral("Remove"), page);
    m_removeButton->setFixedSize(90, 28);
    row->addWidget(m_removeButton);
    layout->addLayout(row);
    connect(m_removeButton, &QPushButton::clicked, this, &VornSettingWindow::RemoveCredential);
    return page;
}

void VornSettingWindow::LoadGeneral() {
    // 3 is the position of 8 in CONNECTION_CHOICES. It is kept when the stored count is not one of
    // the choices, for example 6.
    int index = 3;
    for (int i = 0; i < static_cast<int>(std::size(CONNECTION_CHOICES)); ++i) {
        if (CONNECTION_CHOICES[i] == VornSettings::MaxConnections()) {
            index = i;
        }
    }
    m_connections->setCurrentIndex(index);
    (VornSettings::ConnectionsAtOnce() ? m_atOnce : m_oneByOne)->setChecked(true);
    int32_t limit = VornSettings::BandWidthLimit();
    // A stored 0 shows as an empty box, matching the hint that empty means no limit.
    m_speedLimit->setText(limit > 0 ? QString::number(limit) : QString());
    m_categoryFolders->setChecked(VornSettings::CategoryFolders());
    // Shown only when chosen: the placeholder names the system's folder that an empty box means.
    const std::string folder = VornSettings::ReadText(VornSettings::DOWNLOAD_FOLDER, "");
    m_downloadFolder->setText(std::filesystem::path(folder).is_absolute() ? QString::fromStdString(folder)
                                                                          : QString());
    m_completionDialog->setChecked(VornSettings::CompletionDialog());
    m_autoStart->setChecked(VornSettings::AppAutoStart());
}

void VornSettingWindow::RemoveCredential() {
    int32_t id = m_creds->SelectedId();
    // SelectedId gives 0 when nothing is selected, so ids below 1 do nothing; the entries
    // DeleteCredentials returns refill the table.
    if (id > 0) {
        m_creds->Fill(m_main->Database().DeleteCredentials(id));
    }
}

bool VornSettingWindow::Accept() {
    // Highlights left by an earlier refused OK are cleared first, so only the box failing now is
    // marked.
    for (const ProxyRow& row : m_rows) {
        for (QLineEdit* box : {row.address, row.port, row.user, row.password}) {
            box->setStyleSheet(QString());
        }
    }
    // The failing box is marked red, its page is shown and its text is selected, so typing
    // replaces it.
    if (QLineEdit* bad = FirstInvalidBox()) {
        m_message->setText(QStringLiteral("Please correct the highlighted item."));
        bad->setStyleSheet(QStringLiteral("QLineEdit { background: #ffe4e4; border: 1px solid #dc0101; }"));
        m_tabs->setCurrentIndex(PROXY_TAB);
        bad->setFocus(Qt::OtherFocusReason);
        bad->selectAll();
        return false;
    }
    // CheckQueue shows its own reason next to the refused box; only the page is switched here.
    if (!CheckQueue()) {
        m_tabs->setCurrentIndex(QUEUE_TAB);
        return false;
    }
    if (!CheckDownloadFolder()) {
        m_tabs->setCurrentIndex(GENERAL_TAB);
        m_downloadFolder->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Both buttons are disabled before saving. SettingsClosed then hides this window and schedules
    // its deletion, so it comes last.
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    SaveProxies();
    SaveGeneral();
    SaveQueue();
    m_main->SettingsClosed();
    return true;
}

void VornSettingWindow::SaveGeneral() {
    // The SOCKS version is saved together with the general values: 4 when the SOCKS 4 radio is
    // checked, otherwise 5.
    VornSettings::SetSocksVersion(m_socks4->isChecked() ? 4 : 5);
    int32_t limit = EffectiveSpeedLimit(m_speedLimit->text());
    VornSettings::SetBandWidthLimit(limit);
    // The box is rewritten with the value actually stored, so 7 shows as 16 and 0 as an empty box.
    m_speedLimit->setText(limit > 0 ? QString::number(limit) : QString());
    int index = m_connections->currentIndex();
    // An index outside the list, such as -1 for an empty combo, falls back to 8 connections.
    bool listed = index >= 0 && index < static_cast<int>(std::size(CONNECTION_CHOICES));
    VornSettings::SetMaxConnections(listed ? CONNECTION_CHOICES[index] : 8);
    VornSettings::SetCompletionDialog(m_completionDialog->isChecked());
    VornSettings::SetCategoryFolders(m_categoryFolders->isChecked());
    // Empty text stays empty, meaning the system folder. Otherwise cleanPath removes doubled
    // separators, dot segments and a trailing slash, so "/home/u//dl/" becomes "/home/u/dl".
    VornSettings::SetDownloadFolder(QDir::cleanPath(m_downloadFolder->text().trimmed()).toStdString());
    VornSettings::SetConnectionsAtOnce(m_atOnce->isChecked());
    VornSettings::SetAutoStart(m_autoStart->isChecked());
}

bool VornSettingWindow::CheckDownloadFolder() {
    const QString typed = m_downloadFolder->text().trimmed();
    QString problem;
    if (!typed.isEmpty()) {
        std::error_code failure;
        const std::filesystem::path folder(QDir::cleanPath(typed).toStdString());
        // The absolute-path test uses the typed text, while the filesystem calls use its cleaned
        // form; an empty box skips every check.
        if (!QDir::isAbsolutePath(typed)) {
            problem = QStringLiteral("Give the whole path of the download folder, from the top (/).");
        } else if (std::any_of(typed.begin(), typed.end(),
                               [](QChar c) { return c.category() == QChar::Other_Control; })) {
            problem = QStringLiteral("The download folder's name holds a control character.");
        } else if (std::filesystem::exists(folder, failure) &&
                   !std::filesystem::is_directory(folder, failure)) {
            problem = QStringLiteral("The download folder is a file, not a folder.");
        } else if (!std::filesystem::create_directories(folder, failure) && failure) {
            // Reached only when create_directories set an error code. It also returns false when
            // the folder already exists, which is not a problem.
            problem = QStringLiteral("The download folder cannot be created: ") +
                      QString::fromStdString(failure.message()) + QLatin1Char('.');
        }
    }
    // The label is always updated, so an earlier message disappears once the folder is accepted.
    m_folderMessage->setText(problem);
    m_folderMessage->setVisible(!problem.isEmpty());
    return problem.isEmpty();
}

void VornSettingWindow::OnActivate() {
    // Each activation makes OK the default button again, so Enter keeps pressing OK.
    m_okButton->setDefault(true);
}

void VornSettingWindow::OnClose() {
    // Disables both buttons and retires the window without saving anything, so the values in its
    // boxes are dropped with it.
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_main->SettingsClosed();
}
