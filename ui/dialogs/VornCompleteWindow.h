#pragma once

#include "storage/VornDownloadRecord.h"
#include "ui/toolkit/VornBaseDialog.h"

class QLabel;
class QPushButton;
class VornLabelEx;
class VornMainWindow;

// "Download complete": the file's icon, name, size and folder, and open folder / open / close.
class VornCompleteWindow final : public VornBaseDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornCompleteWindow)

public:
    VornCompleteWindow(VornMainWindow* mainWindow, const VornDownloadRecord& record);

    // The stored folder joined with the file name.
    QString FilePath() const { return m_path; }
    QPushButton* FolderButton() const { return m_folderButton; }
    QPushButton* OpenButton() const { return m_openButton; }
    QPushButton* CloseButton() const { return m_closeButton; }
    VornLabelEx* NameLabel() const { return m_nameLabel; }
    // Null when the size is not known.
    VornLabelEx* SizeLabel() const { return m_sizeLabel; }
    // "in" and the folder the file is in, shortened in the middle when long.
    QLabel* FolderLabel() const { return m_folderLabel; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnActivate() override;

private:
    VornMainWindow* m_main;
    VornDownloadRecord m_record;
    QString m_path;
    bool m_closing = false;
    VornLabelEx* m_nameLabel = nullptr;
    VornLabelEx* m_sizeLabel = nullptr;
    QLabel* m_folderLabel = nullptr;
    QPushButton* m_folderButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
