#pragma once

#include "ui/toolkit/VornOverlayWindow.h"

#include <string>

class QLabel;
class QPushButton;
class VornDownloadWindow;

// "Waiting": the server no longer serves the download under its URL. OK starts waiting for the browser
// extension to send a fresh URL (the dialog stays, saying so, until one arrives); Cancel gives up and
// the download window ends as a closed download.
class VornWaitWindow final : public VornOverlayWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornWaitWindow)

public:
    // mediaTitle: the download's media title, shown when not empty.
    VornWaitWindow(VornDownloadWindow* owner, const std::wstring& mediaTitle);

    QString Text() const;
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    bool Waiting() const { return m_waiting; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    QString TitleLines(const QString& before) const;
    void Accept();

    VornDownloadWindow* m_owner;
    std::wstring m_mediaTitle;
    QLabel* m_text = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_waiting = false;
    bool m_cancelled = false;
};
