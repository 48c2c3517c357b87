// The settings window's proxy tab: the mode, the SOCKS version, one row per protocol, their validation
// and how they are stored.
#include "ui/settings/VornSettingWindow.h"

#include "base/VornHashScramble.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

// Indexed by row: row 0 is HTTP, row 1 HTTPS, row 2 FTP, while the stored records number the same
// protocols 1 to 3.
constexpr const char* PROTOCOL_NAMES[] = {"HTTP", "HTTPS", "FTP"};

} // namespace

uint16_t VornSettingWindow::PortOf(const QString& typed) {
    bool number = false;
    qlonglong port = typed.trimmed().toLongLong(&number);
    // The text is trimmed, and anything that is not a whole number from 1 to 65535 gives 0, which
    // callers take as no port: " 8080 " gives 8080, while "70000", "0" and "" each give 0.
    return number && port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

QWidget* VornSettingWindow::BuildProxyTab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);

    auto* modeBox = new QGroupBox(QStringLiteral("Proxy"), page);
    auto* modeLayout = new QHBoxLayout(modeBox);
    auto* modeGroup = new QButtonGroup(page);
    const QString modeNames[] = {QStringLiteral("No proxy"), QStringLiteral("HTTP proxy"),
                                 QStringLiteral("SOCKS proxy")};
    // Assumes the modes are the consecutive values NO_PROXY to SOCKS_PROXY in the order of
    // modeNames; each button's id in the group is its mode, and m_modes is indexed by it.
    for (int mode = NO_PROXY; mode <= SOCKS_PROXY; ++mode) {
        m_modes[mode] = new QRadioButton(modeNames[mode], modeBox);
        modeGroup->addButton(m_modes[mode], mode);
        modeLayout->addWidget(m_modes[mode]);
    }
    layout->addWidget(modeBox);

    auto* versionBox = new QGroupBox(QStringLiteral("SOCKS version"), page);
    auto* versionLayout = new QHBoxLayout(versionBox);
    // The two version buttons share versionBox as their parent, so Qt's auto-exclusivity keeps
    // just one of them checked.
    m_socks5 = new QRadioButton(QStringLiteral("SOCKS 5"), versionBox);
    m_socks4 = new QRadioButton(QStringLiteral("SOCKS 4"), versionBox);
    versionLayout->addWidget(m_socks5);
    versionLayout->addWidget(m_socks4);
    versionLayout->addStretch(1);
    layout->addWidget(versionBox);

    auto* rowsBox = new QGroupBox(QStringLiteral("Servers"), page);
    auto* grid = new QGridLayout(rowsBox);
    const QString headings[] = {QString(), QStringLiteral("Address"), QStringLiteral("Port"),
                                QStringLiteral("User"), QStringLiteral("Password")};
    for (int column = 0; column < 5; ++column) {
        grid->addWidget(new QLabel(headings[column], rowsBox), 0, column);
    }
    // Allows only up to five digits while typing, so "99999" can be entered; the range itself is
    // checked later by PortOf. One validator, owned by the page, serves all three port boxes.
    auto* portDigits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), page);
    for (int index = 0; index < 3; ++index) {
        ProxyRow& row = m_rows[index];
        QString name = QString::fromLatin1(PROTOCOL_NAMES[index]);
        // The HTTP row has a plain label instead of a check box. It is always used once a proxy is
        // chosen, so the code elsewhere tests index 0 or a null uses before touching the check
        // box.
        if (index == 0) {
            grid->addWidget(new QLabel(name, rowsBox), index + 1, 0);
        } else {
            row.uses = new QCheckBox(name, rowsBox);
            row.uses->setToolTip(QStringLiteral("%1 downloads use the proxy").arg(name));
            grid->addWidget(row.uses, index + 1, 0);
            connect(row.uses, &QCheckBox::toggled, this, &VornSettingWindow::UpdateRows);
        }
        row.address = new QLineEdit(rowsBox);
        row.address->setMaxLength(255);
        row.port = new QLineEdit(rowsBox);
        row.port->setValidator(portDigits);
        row.port->setFixedWidth(56);
        row.user = new QLineEdit(rowsBox);
        row.user->setMaxLength(255);
        row.password = new QLineEdit(rowsBox);
        row.password->setMaxLength(255);
        row.password->setEchoMode(QLineEdit::Password);
        grid->addWidget(row.address, index + 1, 1);
        grid->addWidget(row.port, index + 1, 2);
        grid->addWidget(row.user, index + 1, 3);
        grid->addWidget(row.password, index + 1, 4);
    }
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    grid->setColumnStretch(4, 2);
    layout->addWidget(rowsBox);
    m_message = new QLabel(page);
    QPalette red = m_message->palette();
    red.setColor(QPalette::WindowText, QColor(220, 1, 1));
    m_message->setPalette(red);
    layout->addWidget(m_message);
    layout->addStretch(1);
    // idToggled fires for the button that goes off as well as for the one that comes on; reacting
    // only to the one that comes on runs UpdateRows once per change.
    connect(modeGroup, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) {
            UpdateRows();
        }
    });
    return page;
}

void VornSettingWindow::LoadProxies() {
    VornProxyRecord records[3];
    for (int index = 0; index < 3; ++index) {
        // Records are numbered by protocol (1 HTTP, 2 HTTPS, 3 FTP), one more than the row index.
        records[index] = VornProxyRecord::Read(index + 1);
        ProxyRow& row = m_rows[index];
        row.address->setText(QString::fromStdString(records[index].address));
        // A stored port of 0 means none, so its box is left empty instead of showing "0".
        row.port->setText(records[index].port > 0 ? QString::number(records[index].port) : QString());
        row.user->setText(QString::fromStdString(records[index].userName));
        row.password->setText(QString::fromStdString(records[index].password));
        if (row.uses != nullptr) {
            row.uses->setChecked(records[index].enabled != 0);
        }
    }
    (VornSettings::SocksVersion() == 4 ? m_socks4 : m_socks5)->setChecked(true);
    // The mode comes from the HTTP record alone. Not enabled means no proxy, a SOCKS type means
    // SOCKS, and anything else means HTTP.
    Mode mode = HTTP_PROXY;
    if (records[0].enabled == 0) {
        mode = NO_PROXY;
    } else if (records[0].proxyType == VornProxyRecord::TYPE_SOCKS) {
        mode = SOCKS_PROXY;
    }
    SetProxyMode(mode);
}

VornSettingWindow::Mode VornSettingWindow::ProxyMode() const {
    for (int mode = NO_PROXY; mode <= SOCKS_PROXY; ++mode) {
        if (m_modes[mode]->isChecked()) {
            return static_cast<Mode>(mode);
        }
    }
    // Reached only when no mode button is checked, as before the settings are loaded.
    return NO_PROXY;
}

void VornSettingWindow::SetProxyMode(Mode mode) {
    m_modes[mode]->setChecked(true);
    // Called directly because setChecked on a button that is already checked emits no toggled
    // signal, and the rows must still match the mode.
    UpdateRows();
}

void VornSettingWindow::UpdateRows() {
    Mode mode = ProxyMode();
    for (int index = 0; index < 3; ++index) {
        const ProxyRow& row = m_rows[index];
        bool boxEnabled = mode == HTTP_PROXY;
        // In SOCKS mode only the HTTP row's boxes are enabled, and the check boxes are disabled.
        // In HTTP mode the HTTPS and FTP rows follow their check boxes. In no-proxy mode every box
        // is disabled.
        bool rowEnabled = index == 0 ? mode != NO_PROXY : boxEnabled && row.uses->isChecked();
        if (row.uses != nullptr) {
            row.uses->setEnabled(boxEnabled);
        }
        for (QLineEdit* box : {row.address, row.port, row.user, row.password}) {
            box->setEnabled(rowEnabled);
        }
    }
    m_socks5->setEnabled(mode == SOCKS_PROXY);
    m_socks4->setEnabled(mode == SOCKS_PROXY);
}

// Returns the first box to fix, in row order and then in the order address, port, user, password;
// it returns nullptr when no proxy is chosen or everything is acceptable.
QLineEdit* VornSettingWindow::FirstInvalidBox() const {
    Mode mode = ProxyMode();
    if (mode == NO_PROXY) {
        return nullptr;
    }
    for (int index = 0; index < 3; ++index) {
        const ProxyRow& row = m_rows[index];
        // The same rows that UpdateRows enables: the HTTP row, and in HTTP mode each row whose box
        // is checked.
        bool active = index == 0 || (mode == HTTP_PROXY && row.uses->isChecked());
        if (!active) {
            continue;
        }
        if (row.address->text().trimmed().isEmpty()) {
            return row.address;
        }
        if (PortOf(row.port->text()) == 0) {
            return row.port;
        }
        // Longer ones could not be stored (the scrambled password) or sent (a SOCKS user name).
        if (row.user->text().toUtf8().size() > 255) {
            return row.user;
        }
        if (static_cast<size_t>(row.password->text().toUtf8().size()) > VORN_SCRAMBLE_MAX_PASSWORD) {
            return row.password;
        }
    }
    return nullptr;
}

VornProxyRecord VornSettingWindow::RecordOf(const ProxyRow& row, bool enabled, int32_t type) const {
    VornProxyRecord record;
    record.proxyType = type;
    record.enabled = enabled ? 1 : 0;
    // Only the address is trimmed. The user name and password are stored exactly as typed, and an
    // unusable port becomes 0.
    record.address = vornTrim(row.address->text().toStdString());
    record.port = PortOf(row.port->text());
    record.userName = row.user->text().toStdString();
    record.password = row.password->text().toStdString();
    return record;
}

void VornSettingWindow::SaveProxies() {
    switch (ProxyMode()) {
    case NO_PROXY:
        // The addresses stay stored, so choosing a proxy again later shows them.
        for (int protocol = 1; protocol <= 3; ++protocol) {
            VornSettings::WriteFlag01(VornProxyRecord::Prefix(protocol) + "_IsActive", false);
        }
        break;
    case HTTP_PROXY:
        for (int index = 0; index < 3; ++index) {
            const ProxyRow& row = m_rows[index];
            // Each row is written with its own values and HTTP type; the HTTP row is always
            // enabled, and the other rows are enabled by their check boxes.
            bool enabled = index == 0 || row.uses->isChecked();
            VornProxyRecord::Write(index + 1, RecordOf(row, enabled, VornProxyRecord::TYPE_HTTP));
        }
        break;
    case SOCKS_PROXY: {
        // In SOCKS mode the HTTP row's server is used for every protocol, so the same enabled
        // SOCKS record is written to all three.
        VornProxyRecord record = RecordOf(m_rows[0], true, VornProxyRecord::TYPE_SOCKS);
        for (int protocol = 1; protocol <= 3; ++protocol) {
            VornProxyRecord::Write(protocol, record);
        }
        break;
    }
    }
}
