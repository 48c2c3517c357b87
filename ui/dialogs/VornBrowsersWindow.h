#pragma once

#include "ui/toolkit/VornBaseDialog.h"

#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class VornMainWindow;

// "Browser extensions": how to add the extension that ships with Brellin to a Chromium-based browser
// and to Firefox. Each section's button opens that browser's extensions page, where the packaged
// extension is loaded; a browser that cannot be started is reported in red in its section.
class VornBrowsersWindow final : public VornBaseDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornBrowsersWindow)

public:
    static constexpr const char* CHROMIUM_PAGE = "chrome://extensions";
    static constexpr const char* FIREFOX_PAGE = "about:debugging#/runtime/this-firefox";

    explicit VornBrowsersWindow(VornMainWindow* mainWindow);

    // The folder holding the packaged extension ("chromium/" and "firefox/" inside), looked for beside the
    // program (installed, or in the build tree); empty when it is not there.
    static QString ExtensionFolder();

    QPushButton* ChromeButton() const { return m_chromeButton; }
    QPushButton* FirefoxButton() const { return m_firefoxButton; }
    QPushButton* CloseButton() const { return m_closeButton; }
    QScrollArea* SectionsArea() const { return m_sectionsArea; }
    QString ChromeMessage() const;
    QString FirefoxMessage() const;

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;
    void OnSize() override;

private:
    void FitSections();
    QWidget* BuildSection(const QString& heading, const QString& description, const QString& folder,
                          QLabel*& message, QPushButton*& button, const QColor& colour);
    void AddChromium();
    void AddFirefox();

    VornMainWindow* m_main;
    QLabel* m_chromeMessage = nullptr;
    QLabel* m_firefoxMessage = nullptr;
    QPushButton* m_chromeButton = nullptr;
    QPushButton* m_firefoxButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QScrollArea* m_sectionsArea = nullptr;
};
