#include "ui/settings/VornSettingWindow.h"

#include "storage/VornSettings.h"
#include "ui/main/VornMainWindow.h"
#include "ui/settings/VornCredsTable.h"
#include "ui/toolkit/VornIcons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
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

namespace {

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
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(500, 470);
    move(CentredPosition(500, 550));
    setWindowIcon(VornIcons::Program());
}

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
    for (int count : CONNECTION_CHOICES) {
        m_connections->addItem(QString::number(count), count);
    }
    connectionsLayout->addWidget(m_connections, 0, 1);
    connectionsLayout->addWidget(hintLabel(QStringLiteral("8 is recommended."), connections), 0, 2);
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
    int index = 3;
    for (int i = 0; i < static_cast<int>(std::size(CONNECTION_CHOICES)); ++i) {
        if (CONNECTION_CHOICES[i] == VornSettings::MaxConnections()) {
            index = i;
        }
    }
    m_connections->setCurrentIndex(index);
    (VornSettings::ConnectionsAtOnce() ? m_atOnce : m_oneByOne)->setChecked(true);
    int32_t limit = VornSettings::BandWidthLimit();
    m_speedLimit->setText(limit > 0 ? QString::number(limit) : QString());
    m_categoryFolders->setChecked(VornSettings::CategoryFolders());
    m_completionDialog->setChecked(VornSettings::CompletionDialog());
    m_autoStart->setChecked(VornSettings::AppAutoStart());
}

void VornSettingWindow::RemoveCredential() {
    int32_t id = m_creds->SelectedId();
    if (id > 0) {
        m_creds->Fill(m_main->Database().DeleteCredentials(id));
    }
}

bool VornSettingWindow::Accept() {
    for (const ProxyRow& row : m_rows) {
        for (QLineEdit* box : {row.address, row.port, row.user, row.password}) {
            box->setStyleSheet(QString());
        }
    }
    if (QLineEdit* bad = FirstInvalidBox()) {
        m_message->setText(QStringLiteral("Please correct the highlighted item."));
        bad->setStyleSheet(QStringLiteral("QLineEdit { background: #ffe4e4; border: 1px solid #dc0101; }"));
        m_tabs->setCurrentIndex(PROXY_TAB);
        bad->setFocus(Qt::OtherFocusReason);
        bad->selectAll();
        return false;
    }
    if (!CheckQueue()) {
        m_tabs->setCurrentIndex(QUEUE_TAB);
        return false;
    }
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    SaveProxies();
    SaveGeneral();
    SaveQueue();
    m_main->SettingsClosed();
    return true;
}

void VornSettingWindow::SaveGeneral() {
    VornSettings::SetSocksVersion(m_socks4->isChecked() ? 4 : 5);
    int32_t limit = EffectiveSpeedLimit(m_speedLimit->text());
    VornSettings::SetBandWidthLimit(limit);
    m_speedLimit->setText(limit > 0 ? QString::number(limit) : QString());
    int index = m_connections->currentIndex();
    bool listed = index >= 0 && index < static_cast<int>(std::size(CONNECTION_CHOICES));
    VornSettings::SetMaxConnections(listed ? CONNECTION_CHOICES[index] : 8);
    VornSettings::SetCompletionDialog(m_completionDialog->isChecked());
    VornSettings::SetCategoryFolders(m_categoryFolders->isChecked());
    VornSettings::SetConnectionsAtOnce(m_atOnce->isChecked());
    VornSettings::SetAutoStart(m_autoStart->isChecked());
}

void VornSettingWindow::OnActivate() {
    m_okButton->setDefault(true);
}

void VornSettingWindow::OnClose() {
    m_okButton->setEnabled(false);
    m_cancelButton->setEnabled(false);
    m_main->SettingsClosed();
}
