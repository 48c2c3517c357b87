// The settings window's proxy page: the mode, the SOCKS version, one row per protocol, their check and
// how they are stored.
#include "ui-win32/settings/VornSettingWindow.h"

#include "base/VornHashScramble.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"

#include <algorithm>

namespace {

// Row 0's name is a plain label, since that row is always used; the other two names are captions
// of their check boxes.
constexpr const wchar_t* PROTOCOL_NAMES[VornSettingWindow::PROXY_ROWS] = {L"HTTP", L"HTTPS", L"FTP"};
// Longer ones could not be sent (a SOCKS user name, a host name) or stored (the scrambled password).
constexpr size_t MAX_PROXY_TEXT = 255;

std::string utf8Of(HWND box) {
    return vornWideToUtf8(VornSettingWindow::TextOf(box));
}

bool isChecked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND button, bool on) {
    SendMessageW(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

} // namespace

uint16_t VornSettingWindow::PortOf(const std::wstring& typed) {
    const std::string text = vornTrim(vornWideToUtf8(typed));
    // At most five digits keeps std::stoi in range, and the digit check rules out signs and spaces
    // inside: " 8080 " gives 8080, "70000" and "0" give 0, "80a" gives 0.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

void VornSettingWindow::BuildProxyPage() {
    const Page page = PROXY_PAGE;
    AddPageControl(page, L"BUTTON", L"Proxy", BS_GROUPBOX, 22, 38, 450, 52);
    const wchar_t* modeNames[MODE_COUNT] = {L"No proxy", L"HTTP proxy", L"SOCKS proxy"};
    for (int mode = 0; mode < MODE_COUNT; ++mode) {
        // Only the first radio carries WS_GROUP and WS_TABSTOP, so the three form one group that
        // Tab enters once and the arrow keys move through.
        m_modes[mode] = AddPageControl(page, L"BUTTON", modeNames[mode],
                                       BS_AUTORADIOBUTTON | (mode == 0 ? WS_TABSTOP | WS_GROUP : 0),
                                       34 + 130 * mode, 60, 120, 20);
    }
    AddPageControl(page, L"BUTTON", L"SOCKS version", BS_GROUPBOX, 22, 98, 450, 52);
    m_socks5 = AddPageControl(page, L"BUTTON", L"SOCKS 5", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 34,
                              120, 120, 20);
    m_socks4 = AddPageControl(page, L"BUTTON", L"SOCKS 4", BS_AUTORADIOBUTTON, 164, 120, 120, 20);

    AddPageControl(page, L"BUTTON", L"Servers", BS_GROUPBOX, 22, 158, 450, 158);
    struct Heading {
        const wchar_t* text;
        int x;
        int width;
    };
    for (const Heading& heading : {Heading{L"Address", 100, 146}, Heading{L"Port", 252, 50},
                                   Heading{L"User", 308, 74}, Heading{L"Password", 388, 76}}) {
        AddPageControl(page, L"STATIC", heading.text, SS_LEFT, heading.x, 178, heading.width, 18);
    }
    for (int index = 0; index < PROXY_ROWS; ++index) {
        ProxyRow& row = m_rows[static_cast<size_t>(index)];
        // Rows stand at y 198, 228 and 258; the message line at 288 sits just below the last one.
        const int y = 198 + 30 * index;
        // The HTTP row has no check box and row.uses stays null, which later code tests before
        // using it.
        if (index == 0) {
            AddPageControl(page, L"STATIC", PROTOCOL_NAMES[index], SS_LEFT, 34, y + 3, 60, 18);
        } else {
            row.uses = AddPageControl(page, L"BUTTON", PROTOCOL_NAMES[index],
                                      BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 34, y + 1, 62, 20);
        }
        // The first box after the radio buttons ends their group.
        row.address =
            AddPageControl(page, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | (index == 0 ? WS_GROUP : 0), 100,
                           y, 146, 22, WS_EX_CLIENTEDGE);
        row.port = AddPageControl(page, L"EDIT", L"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, 252, y, 50, 22,
                                  WS_EX_CLIENTEDGE);
        row.user =
            AddPageControl(page, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, 308, y, 74, 22, WS_EX_CLIENTEDGE);
        row.password = AddPageControl(page, L"EDIT", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, 388, y,
                                      76, 22, WS_EX_CLIENTEDGE);
        // These limits count UTF-16 characters while FirstInvalidBox counts UTF-8 bytes, so text
        // within a limit here can still be refused by OK.
        SendMessageW(row.address, EM_SETLIMITTEXT, MAX_PROXY_TEXT, 0);
        SendMessageW(row.port, EM_SETLIMITTEXT, 5, 0);
        SendMessageW(row.user, EM_SETLIMITTEXT, MAX_PROXY_TEXT, 0);
        SendMessageW(row.password, EM_SETLIMITTEXT, VORN_SCRAMBLE_MAX_PASSWORD, 0);
    }
    m_proxyMessage = AddPageControl(page, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 34, 288, 430, 18);
}

void VornSettingWindow::LoadProxies() {
    VornProxyRecord records[PROXY_ROWS];
    for (int index = 0; index < PROXY_ROWS; ++index) {
        // Row index 0 to 2 reads protocol 1 to 3, the numbering VornProxyRecord uses.
        records[index] = VornProxyRecord::Read(index + 1);
        const ProxyRow& row = m_rows[static_cast<size_t>(index)];
        SetWindowTextW(row.address, vornUtf8ToWide(records[index].address).c_str());
        SetWindowTextW(row.port,
                       records[index].port > 0 ? std::to_wstring(records[index].port).c_str() : L"");
        SetWindowTextW(row.user, vornUtf8ToWide(records[index].userName).c_str());
        SetWindowTextW(row.password, vornUtf8ToWide(records[index].password).c_str());
        if (row.uses != nullptr) {
            setChecked(row.uses, records[index].enabled != 0);
        }
    }
    // Any stored version other than 4 shows SOCKS 5.
    const bool socks4 = VornSettings::SocksVersion() == 4;
    setChecked(m_socks4, socks4);
    setChecked(m_socks5, !socks4);
    // The mode comes from the HTTP record alone: disabled gives No proxy, a SOCKS type gives
    // SOCKS, anything else HTTP.
    Mode mode = HTTP_PROXY;
    if (records[0].enabled == 0) {
        mode = NO_PROXY;
    } else if (records[0].proxyType == VornProxyRecord::TYPE_SOCKS) {
        mode = SOCKS_PROXY;
    }
    SetProxyMode(mode);
}

VornSettingWindow::Mode VornSettingWindow::ProxyMode() const {
    for (int mode = 0; mode < MODE_COUNT; ++mode) {
        if (isChecked(m_modes[mode])) {
            return static_cast<Mode>(mode);
        }
    }
    // When no radio is checked the page counts as having no proxy.
    return NO_PROXY;
}

void VornSettingWindow::SetProxyMode(Mode mode) {
    for (int other = 0; other < MODE_COUNT; ++other) {
        setChecked(m_modes[other], other == mode);
    }
    // UpdateRows reads the mode back from the radios, so they must be set before it runs.
    UpdateRows();
}

void VornSettingWindow::UpdateRows() {
    const Mode mode = ProxyMode();
    for (int index = 0; index < PROXY_ROWS; ++index) {
        const ProxyRow& row = m_rows[static_cast<size_t>(index)];
        // A SOCKS proxy serves every protocol through the first row.
        const bool boxEnabled = mode == HTTP_PROXY;
        // Row 0 is enabled under HTTP or SOCKS; the HTTPS and FTP rows only under HTTP with their
        // box checked, so under SOCKS only row 0 can be edited.
        const bool rowEnabled = index == 0 ? mode != NO_PROXY : boxEnabled && isChecked(row.uses);
        if (row.uses != nullptr) {
            EnableWindow(row.uses, boxEnabled);
        }
        for (HWND box : {row.address, row.port, row.user, row.password}) {
            EnableWindow(box, rowEnabled);
        }
    }
    EnableWindow(m_socks5, mode == SOCKS_PROXY);
    EnableWindow(m_socks4, mode == SOCKS_PROXY);
}

HWND VornSettingWindow::FirstInvalidBox() const {
    const Mode mode = ProxyMode();
    if (mode == NO_PROXY) {
        return nullptr;
    }
    for (int index = 0; index < PROXY_ROWS; ++index) {
        const ProxyRow& row = m_rows[static_cast<size_t>(index)];
        // Matches the enabling in UpdateRows, so only boxes the user can edit are checked. Rows
        // and then each row's address, port, user and password are tried in order, and the first
        // failure wins.
        const bool active = index == 0 || (mode == HTTP_PROXY && isChecked(row.uses));
        if (!active) {
            continue;
        }
        const std::string address = vornTrim(utf8Of(row.address));
        if (address.empty() || address.size() > MAX_PROXY_TEXT) {
            return row.address;
        }
        if (PortOf(TextOf(row.port)) == 0) {
            return row.port;
        }
        // User and password are measured as typed, untrimmed, unlike the address.
        if (utf8Of(row.user).size() > MAX_PROXY_TEXT) {
            return row.user;
        }
        if (utf8Of(row.password).size() > VORN_SCRAMBLE_MAX_PASSWORD) {
            return row.password;
        }
    }
    return nullptr;
}

// The port goes through PortOf, so the record holds 0 when the box holds no valid port.
VornProxyRecord VornSettingWindow::RecordOf(const ProxyRow& row, bool enabled, int32_t type) const {
    VornProxyRecord record;
    record.proxyType = type;
    record.enabled = enabled ? 1 : 0;
    record.address = vornTrim(utf8Of(row.address));
    record.port = PortOf(TextOf(row.port));
    record.userName = utf8Of(row.user);
    record.password = utf8Of(row.password);
    return record;
}

void VornSettingWindow::SaveProxies() {
    switch (ProxyMode()) {
    // Only the IsActive flags are written, so LoadProxies finds the HTTP record disabled and shows
    // No proxy.
    case NO_PROXY:
        // The addresses stay stored, so choosing a proxy again later shows them.
        for (int protocol = 1; protocol <= PROXY_ROWS; ++protocol) {
            VornSettings::WriteFlag01(VornProxyRecord::Prefix(protocol) + "_IsActive", false);
        }
        break;
    case HTTP_PROXY:
        for (int index = 0; index < PROXY_ROWS; ++index) {
            const ProxyRow& row = m_rows[static_cast<size_t>(index)];
            // The HTTP row is always written enabled; HTTPS and FTP follow their check boxes, and
            // every row's text is stored either way.
            const bool enabled = index == 0 || isChecked(row.uses);
            VornProxyRecord::Write(index + 1, RecordOf(row, enabled, VornProxyRecord::TYPE_HTTP));
        }
        break;
    default: {
        // Row 0's record goes to all three protocols, so every protocol uses the one SOCKS server.
        const VornProxyRecord record = RecordOf(m_rows[0], true, VornProxyRecord::TYPE_SOCKS);
        for (int protocol = 1; protocol <= PROXY_ROWS; ++protocol) {
            VornProxyRecord::Write(protocol, record);
        }
        break;
    }
    }
    // The version is stored in every mode, 4 only when SOCKS 4 is checked and 5 otherwise.
    VornSettings::SetSocksVersion(isChecked(m_socks4) ? 4 : 5);
}
