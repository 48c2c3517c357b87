#pragma once

#include "browserlink/VornCaptureDispatcher.h"

#include <QString>

#include <string>

class VornMainWindow;

// The main window's side of download capture: it hands each browser message to the dispatcher and
// gives the dispatcher what it asks of the program (windows, ids, the database, the link, a browser).
class VornCaptureLink final : public VornCaptureHost {
public:
    explicit VornCaptureLink(VornMainWindow* mainWindow);
    VornCaptureLink(const VornCaptureLink&) = delete;
    VornCaptureLink& operator=(const VornCaptureLink&) = delete;

    VornCaptureDispatcher::Outcome Receive(const std::string& text);
    VornCaptureDispatcher& Dispatcher() { return m_dispatcher; }
    // The command that opened the page of the last download that started waiting (empty: none could).
    const QString& LastBrowser() const { return m_lastBrowser; }

    std::vector<VornCaptureWindow*> OpenWindows() override;
    int32_t NextDownloadId() override;
    VornCaptureWindow* StartCaptured(const VornDownloadRecord& record) override;
    bool QueueCaptured(const VornDownloadRecord& record) override;
    bool IsQueued(const VornDownloadRecord& record) override;
    void StoreFreshRequest(const VornDownloadRecord& record) override;
    void SetWaiting(bool waiting) override;
    void OpenPage(const VornDownloadRecord& record) override;
    void ReportHandOver(uint64_t ticket, bool good) override;

private:
    VornMainWindow* m_main;
    VornCaptureDispatcher m_dispatcher;
    QString m_lastBrowser;
};
