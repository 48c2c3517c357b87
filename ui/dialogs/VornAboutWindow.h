#pragma once

#include "ui/toolkit/VornBaseDialog.h"

class QLabel;
class QPushButton;
class VornMainWindow;

// "About Brellin": the program's picture, name and version, what it is, and an OK button.
class VornAboutWindow final : public VornBaseDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornAboutWindow)

public:
    explicit VornAboutWindow(VornMainWindow* mainWindow);

    QLabel* TitleLabel() const { return m_title; }
    QPushButton* OkButton() const { return m_okButton; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    VornMainWindow* m_main;
    QLabel* m_title = nullptr;
    QPushButton* m_okButton = nullptr;
};
