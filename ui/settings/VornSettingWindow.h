#pragma once

#include "storage/VornProxyRecord.h"
#include "ui/toolkit/VornBaseWindow.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class VornCredsTable;
class VornMainWindow;

// The settings window: General (connections, speed limit, folders, dialogs, autostart), Proxy (none,
// HTTP or SOCKS, one row per protocol), Credentials (the stored site credentials) and Queue (downloads at
// once, the limit all of them share, the schedule). Nothing is stored before OK, and OK refuses to close
// while an active proxy row is incomplete or a queue value is refused (with a message next to it).
class VornSettingWindow final : public VornBaseWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornSettingWindow)

public:
    enum Tab { GENERAL_TAB, PROXY_TAB, CREDENTIALS_TAB, QUEUE_TAB };
    // The Queue page's boxes, each with the label that tells why its value is refused.
    enum QueueField { MAX_RUNNING, GLOBAL_LIMIT, START_AT, STOP_AT, DAYS, QUEUE_FIELD_COUNT };
    enum Mode { NO_PROXY, HTTP_PROXY, SOCKS_PROXY };
    // Rows in protocol order: HTTP (1), HTTPS (2), FTP (3).
    struct ProxyRow {
        // The "uses the proxy" box; none on the HTTP row.
        QCheckBox* uses = nullptr;
        QLineEdit* address = nullptr;
        QLineEdit* port = nullptr;
        QLineEdit* user = nullptr;
        QLineEdit* password = nullptr;
    };
    static constexpr int CONNECTION_CHOICES[] = {1, 2, 4, 8, 12, 16, 24, 32};

    explicit VornSettingWindow(VornMainWindow* mainWindow);

    // OK: validates, saves and closes; false (the window stays open) when a proxy row is incomplete.
    bool Accept();
    // The stored speed limit for the typed one: empty is 0, 1 to 15 become 16.
    static int32_t EffectiveSpeedLimit(const QString& typed);
    // A port box's value, 0 when it is not a number from 1 to 65535.
    static uint16_t PortOf(const QString& typed);

    Mode ProxyMode() const;
    void SetProxyMode(Mode mode);
    QTabWidget* Tabs() const { return m_tabs; }
    QComboBox* ConnectionsCombo() const { return m_connections; }
    QRadioButton* AtOnceRadio() const { return m_atOnce; }
    QRadioButton* OneByOneRadio() const { return m_oneByOne; }
    QLineEdit* SpeedLimitBox() const { return m_speedLimit; }
    QCheckBox* CategoryFoldersBox() const { return m_categoryFolders; }
    // The download folder as typed; empty means the system's Downloads folder.
    QLineEdit* DownloadFolderBox() const { return m_downloadFolder; }
    // Under the folder: why the folder typed cannot be used; empty while it can.
    QLabel* FolderMessage() const { return m_folderMessage; }
    QCheckBox* CompletionDialogBox() const { return m_completionDialog; }
    QCheckBox* AutoStartBox() const { return m_autoStart; }
    QRadioButton* ModeRadio(Mode mode) const { return m_modes[mode]; }
    QRadioButton* Socks5Radio() const { return m_socks5; }
    QRadioButton* Socks4Radio() const { return m_socks4; }
    const ProxyRow& Row(int index) const { return m_rows[index]; }
    QLabel* MessageLabel() const { return m_message; }
    VornCredsTable* CredsTable() const { return m_creds; }
    QPushButton* RemoveButton() const { return m_removeButton; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QLineEdit* QueueBox(QueueField field) const { return m_queueBoxes[field]; }
    QLabel* QueueMessage(QueueField field) const { return m_queueMessages[field]; }
    QCheckBox* ResumeAtStartBox() const { return m_resumeAtStart; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    QWidget* BuildGeneralTab();
    QWidget* BuildProxyTab();
    QWidget* BuildCredentialsTab();
    // --- the Queue page (VornSettingWindowQueue.cpp) ---
    QWidget* BuildQueueTab();
    void LoadQueue();
    // Checks every box, shows why one is refused next to it; false when any is.
    bool CheckQueue();
    // The typed download folder made ready (created when missing); false, with the reason shown under
    // the box, when it cannot hold downloads.
    bool CheckDownloadFolder();
    void SaveQueue();
    void LoadGeneral();
    void LoadProxies();
    void UpdateRows();
    // The first box of an active row that fails, or nullptr when every active row is complete.
    QLineEdit* FirstInvalidBox() const;
    VornProxyRecord RecordOf(const ProxyRow& row, bool enabled, int32_t type) const;
    void SaveProxies();
    void SaveGeneral();
    void RemoveCredential();

    VornMainWindow* m_main;
    QTabWidget* m_tabs = nullptr;
    QComboBox* m_connections = nullptr;
    QRadioButton* m_atOnce = nullptr;
    QRadioButton* m_oneByOne = nullptr;
    QLineEdit* m_speedLimit = nullptr;
    QCheckBox* m_categoryFolders = nullptr;
    QLineEdit* m_downloadFolder = nullptr;
    QLabel* m_folderMessage = nullptr;
    QCheckBox* m_completionDialog = nullptr;
    QCheckBox* m_autoStart = nullptr;
    std::array<QRadioButton*, 3> m_modes{};
    QRadioButton* m_socks5 = nullptr;
    QRadioButton* m_socks4 = nullptr;
    std::array<ProxyRow, 3> m_rows{};
    QLabel* m_message = nullptr;
    VornCredsTable* m_creds = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::array<QLineEdit*, QUEUE_FIELD_COUNT> m_queueBoxes{};
    std::array<QLabel*, QUEUE_FIELD_COUNT> m_queueMessages{};
    QCheckBox* m_resumeAtStart = nullptr;
};
