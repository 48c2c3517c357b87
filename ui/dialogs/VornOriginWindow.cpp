/*
 * Asks whether an extension origin may hand downloads over, showing the question, the browser
 * named from its user agent, the origin and a warning. "Don't allow" is the default button. The
 * caller's answer goes through the overridden done, which runs the callback at most once with the
 * origin and whether the dialog was accepted. Closing the window rejects it, so that path answers
 * "not allowed".
 */
#include "ui/dialogs/VornOriginWindow.h"

#include "ui/toolkit/VornBrowser.h"
#include "ui/toolkit/VornIcons.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace {

// The browser's name from its user agent; the agent itself when it names none of the known ones.
QString browserName(const std::string& userAgent) {
    // Lowercased only for matching; the original agent is what VornBrowser receives.
    const QString agent = QString::fromStdString(userAgent).toLower();
    // VornBrowser names the browser only when one of these marks appears, for example "firefox" in
    // a Firefox agent. Any other agent is shown as it is, or as "Unknown" when it is empty.
    for (const char* mark : {"firefox", "opr/", "opera", "edg/", "edge", "chrome", "chromium"}) {
        if (agent.contains(QLatin1String(mark))) {
            return VornBrowser::Name(VornBrowser::FromUserAgent(userAgent));
        }
    }
    return userAgent.empty() ? QStringLiteral("Unknown") : QString::fromStdString(userAgent);
}

} // namespace

VornOriginWindow::VornOriginWindow(QWidget* parent, std::string origin, const std::string& userAgent,
                                   std::function<void(const std::string&, bool)> answered)
    : QDialog(parent), m_origin(std::move(origin)), m_answered(std::move(answered)) {
    setWindowTitle(QStringLiteral("Browser extension"));
    setWindowIcon(VornIcons::Program());

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* question = new QLabel(QString::fromLatin1(QUESTION), this);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    question->setWordWrap(true);

    m_browser = new QLabel(browserName(userAgent), this);
    // The tooltip keeps the full agent, because the label may show only a short name.
    m_browser->setToolTip(QString::fromStdString(userAgent));
    auto* originText = new QLabel(QString::fromStdString(m_origin), this);
    // Selectable, so the origin can be copied and compared with the extension's own.
    originText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* details = new QFormLayout();
    details->addRow(QStringLiteral("Browser:"), m_browser);
    details->addRow(QStringLiteral("Extension:"), originText);

    auto* hint =
        new QLabel(QStringLiteral("An allowed extension can have Brellin download any address, with "
                                  "any cookies and headers it sends. Allow only the Brellin extension "
                                  "you installed in this browser yourself."),
                   this);
    hint->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    m_allowButton = buttons->addButton(QStringLiteral("Allow"), QDialogButtonBox::AcceptRole);
    m_refuseButton = buttons->addButton(QStringLiteral("Don't allow"), QDialogButtonBox::RejectRole);
    // Enter presses "Don't allow" unless the user moves to Allow.
    m_refuseButton->setDefault(true);
    m_refuseButton->setFocus();
    // Both roles end in accept or reject and so reach the overridden done.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout();
    text->addWidget(question);
    text->addLayout(details);
    text->addWidget(hint);
    auto* top = new QHBoxLayout();
    top->addWidget(icon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setMinimumWidth(460);
}

QString VornOriginWindow::BrowserText() const {
    return m_browser->text();
}

void VornOriginWindow::done(int result) {
    QDialog::done(result);
    // The callback is moved out and cleared before it runs, so a later or nested done finds it
    // empty and the answer is given only once.
    if (std::function<void(const std::string&, bool)> answered = std::exchange(m_answered, nullptr)) {
        answered(m_origin, result == QDialog::Accepted);
    }
}
