#pragma once

#include "storage/VornDownloadRecord.h"
#include "ui/toolkit/VornBaseDialog.h"

#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class VornLabelEx;
class VornMainWindow;

// "Download error": the error text in red and the URL as it was given, broken anywhere so that a long
// URL fits; the window's height follows the URL's number of lines up to MAX_SHOWN_BREAKS, beyond which
// the URL scrolls and the buttons stay on the screen. Close and Log file.
class VornErrorWindow final : public VornBaseDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornErrorWindow)

public:
    // dialogId: the download's id, or -1 / -2 for URLs that cannot be downloaded. The caption goes before
    // the text.
    VornErrorWindow(VornMainWindow* mainWindow, const VornDownloadRecord& record, const std::string& text,
                    int32_t dialogId, const std::string& caption = FAILED_CAPTION);

    static constexpr const char* FAILED_CAPTION = "Download failed: ";
    static constexpr int MAX_SHOWN_BREAKS = 10;

    QString Message() const;
    // A second line under the message: why, in the system's or the server's words (the host that
    // could not be found, ...). Set before the window is created.
    void SetReason(const std::string& reason) { m_reason = reason; }
    // The reason as shown (control characters replaced); empty when there is none.
    QString Reason() const;
    VornLabelEx* UrlLabel() const { return m_urlLabel; }
    QScrollArea* UrlArea() const { return m_urlArea; }
    QPushButton* CloseButton() const { return m_closeButton; }
    QPushButton* LogButton() const { return m_logButton; }
    // Fits the URL label, the window and the buttons to n breaks of the URL (the window to at most
    // MAX_SHOWN_BREAKS).
    void Fit(int breaks);

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    VornMainWindow* m_main;
    VornDownloadRecord m_record;
    // The caption and the error text.
    std::string m_message;
    std::string m_reason;
    QLabel* m_reasonLabel = nullptr;
    int32_t m_dialogId;
    bool m_closing = false;
    VornLabelEx* m_messageLabel = nullptr;
    VornLabelEx* m_urlLabel = nullptr;
    QScrollArea* m_urlArea = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_logButton = nullptr;
};
