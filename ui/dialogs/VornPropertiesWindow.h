#pragma once

#include "storage/VornDownloadRecord.h"
#include "ui/toolkit/VornBaseWindow.h"

#include <filesystem>

class QLabel;
class QLineEdit;
class QPushButton;
class VornMainWindow;

// Everything stored about one download: file, size, status, folder, URL, page, browser and dates, with
// buttons for its log file, its folder and its page. One window per download, owned by the main window.
class VornPropertiesWindow final : public VornBaseWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornPropertiesWindow)

public:
    VornPropertiesWindow(VornMainWindow* mainWindow, int32_t id);

    // "Unkown" for 0 or the placeholder size, "120 Segments" for a playlist's piece count, else the byte
    // count with "," between groups of three digits ("1,500").
    static std::string SizeText(int64_t size);
    // The properties size followed by " ( " + the long size form + " )" for a known size.
    static std::string SizeLine(int64_t size);

    int32_t Id() const { return m_record.id; }
    const VornDownloadRecord& Record() const { return m_record; }
    // The log the log-file button opens: a pair's video log until the pair has completed.
    std::filesystem::path LogFile() const;
    QString FolderText() const;
    QString StatusText() const;
    // The browser that handed the download over, "None" for one typed by hand.
    QString BrowserName() const;
    QString SizeLabelText() const;
    QPushButton* LogButton() const { return m_logButton; }
    QPushButton* FolderButton() const { return m_folderButton; }
    QPushButton* PageButton() const { return m_pageButton; }
    QPushButton* OkButton() const { return m_okButton; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    bool FromBrowser() const;
    QLineEdit* ReadOnlyBox(const QString& text);

    VornMainWindow* m_main;
    VornDownloadRecord m_record;
    std::wstring m_status;
    std::wstring m_errorText;
    int64_t m_firstTry = 0;
    int64_t m_lastTry = 0;
    std::wstring m_filePath;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_folderLabel = nullptr;
    QLabel* m_browserLabel = nullptr;
    QPushButton* m_logButton = nullptr;
    QPushButton* m_folderButton = nullptr;
    QPushButton* m_pageButton = nullptr;
    QPushButton* m_okButton = nullptr;
};
