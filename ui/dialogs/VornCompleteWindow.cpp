#include "ui/dialogs/VornCompleteWindow.h"

#include "base/VornFormat.h"
#include "base/VornKnownFolders.h"
#include "engine/VornEngineTypes.h"
#include "storage/VornSettings.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornLabelEx.h"
#include "ui/toolkit/VornShell.h"
#include "ui/toolkit/VornWindowFit.h"

namespace {

// The least width the name gets beside the icon column in a window of the least width.
constexpr int NAME_WIDTH = 320;

} // namespace

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

VornCompleteWindow::VornCompleteWindow(VornMainWindow* mainWindow, const VornDownloadRecord& record)
    : VornBaseDialog(nullptr, 400, 175, QStringLiteral("Download complete")), m_main(mainWindow),
      m_record(record) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    move(vornCentredPosition(400, 250 + 175));
    setWindowIcon(VornIcons::Program());
    QString folder = QString::fromStdWString(mainWindow->Database().FolderPath(record.id));
    if (folder.isEmpty()) {
        folder = QString::fromStdString(VornSettings::DownloadFolder().string());
    }
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    m_path = folder + QString::fromStdWString(record.fileName);
}

void VornCompleteWindow::OnCreate() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 12);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    // The icon with the size centred under it, as wide as the size needs ("1099.3 GB" is wider than
    // the icon); beside it the name, as many lines as it needs up to four, and the folder it went to.
    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    auto* icon = new QLabel(this);
    // The desktop's icon for the file's type, or a plain file's where the desktop has none.
    QPixmap picture = QFileIconProvider().icon(QFileInfo(m_path)).pixmap(32, 32);
    if (picture.isNull()) {
        picture = style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32);
    }
    icon->setPixmap(picture);
    icon->setFixedSize(32, 32);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    if (m_record.fileSize > 0 && m_record.fileSize != UNKNOWN_FILE_SIZE) {
        m_sizeLabel = new VornLabelEx(this, VornLabelEx::CENTRED);
        m_sizeLabel->SetText(QString::fromStdString(vornSizeTextShort(m_record.fileSize)));
        m_sizeLabel->setMinimumWidth(48);
        column->addWidget(m_sizeLabel, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    top->addLayout(column);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    const QString name = QString::fromStdWString(m_record.fileName);
    m_nameLabel = new VornLabelEx(this, VornLabelEx::MULTI_LINE | VornLabelEx::BREAK_ANYWHERE);
    // The height of the name's lines at the narrowest width it gets, from one line to four (75).
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, NAME_WIDTH - 4, 10000),
                                                   Qt::TextWrapAnywhere | Qt::TextWordWrap, name);
    m_nameLabel->setMinimumSize(200, std::clamp(lines.height() + 4, fontMetrics().lineSpacing() + 4, 75));
    m_nameLabel->SetText(name);
    texts->addWidget(m_nameLabel);
    const QString folder = QFileInfo(m_path).absolutePath();
    m_folderLabel = new QLabel(this);
    m_folderLabel->setTextFormat(Qt::PlainText);
    m_folderLabel->setText(
        fontMetrics().elidedText(QStringLiteral("in ") + folder, Qt::ElideMiddle, NAME_WIDTH - 4));
    m_folderLabel->setToolTip(folder);
    m_folderLabel->setContentsMargins(2, 0, 2, 0);
    m_folderLabel->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_folderLabel);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    // The window keeps its height; what the texts leave goes evenly above and below them, not into one
    // band over the buttons.
    layout->addStretch(1);
    layout->addLayout(top);
    layout->addStretch(1);
    m_folderButton = new QPushButton(QStringLiteral("Open folder"), this);
    m_openButton = new QPushButton(QStringLiteral("Open"), this);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(30);
    buttons->addStretch(1);
    for (QPushButton* button : {m_folderButton, m_openButton, m_closeButton}) {
        button->setMinimumSize(90, 28);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setTabOrder(m_folderButton, m_openButton);
    setTabOrder(m_openButton, m_closeButton);
    connect(m_folderButton, &QPushButton::clicked, this, [this] {
        hide();
        VornShell::OpenFolderSelecting(m_path);
        OnClose();
    });
    connect(m_openButton, &QPushButton::clicked, this, [this] {
        hide();
        VornShell::OpenFile(m_path);
        OnClose();
    });
    connect(m_closeButton, &QPushButton::clicked, this, &VornCompleteWindow::OnClose);
    FitToLayout(QSize(400, 175));
}

void VornCompleteWindow::OnActivate() {
    m_folderButton->setFocus(Qt::ActiveWindowFocusReason);
    m_folderButton->setDefault(true);
}

void VornCompleteWindow::OnClose() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    for (QPushButton* button : {m_folderButton, m_openButton, m_closeButton}) {
        button->setEnabled(false);
    }
    Finish(QDialog::Rejected);
    m_main->RemoveDialog(m_record.id, this);
}
