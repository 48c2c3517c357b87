/*
 * Starts a browser by trying the command names known for it, each found on the PATH and started
 * detached. Opening a page falls back from the named browser to Chrome, Firefox and Opera, and
 * then to xdg-open. Each result is the name of the command that started, or an empty string when
 * none did.
 */
#include "ui/toolkit/VornBrowserLauncher.h"

#include "base/VornText.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

bool isWebAddress(const std::string& text) {
    std::string lower = vornToLower(text);
    if (!vornStartsWith(lower, "http://") && !vornStartsWith(lower, "https://")) {
        return false;
    }
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

QStringList VornBrowserLauncher::Commands(Browser browser) {
    switch (browser) {
    case VornBrowser::FIREFOX:
        return {QStringLiteral("firefox"), QStringLiteral("firefox-esr")};
    case VornBrowser::OPERA:
        return {QStringLiteral("opera")};
    case VornBrowser::CHROME:
        return {QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"),
                QStringLiteral("chromium"), QStringLiteral("chromium-browser")};
    case VornBrowser::EDGE:
        return {QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable")};
    }
    return {};
}

QString VornBrowserLauncher::PageOf(const VornDownloadRecord& record) {
    // The page address is preferred; the referrer is used only when the page address is not a
    // usable web address.
    for (const std::string* page : {&record.pageUrl, &record.referrer}) {
        if (isWebAddress(*page)) {
            return QString::fromStdString(*page);
        }
    }
    return QString();
}

bool VornBrowserLauncher::Start(const QString& command, const QStringList& arguments) {
    QString program = QStandardPaths::findExecutable(command);
    // Empty when the command is not on the PATH; true only when the detached process started.
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

QString VornBrowserLauncher::Launch(Browser browser, const QStringList& arguments) {
    for (const QString& command : Commands(browser)) {
        if (Start(command, arguments)) {
            return command;
        }
    }
    return QString();
}

QString VornBrowserLauncher::OpenPage(const std::string& userAgent, const QString& page) {
    return OpenPage(VornBrowser::FromUserAgent(userAgent), page);
}

QString VornBrowserLauncher::OpenPage(Browser named, const QString& page) {
    if (page.isEmpty()) {
        return QString();
    }
    // The named browser is tried first, and Edge only when it is the named one. A named Chrome,
    // Firefox or Opera is tried a second time in the fallback order.
    for (Browser browser : {named, VornBrowser::CHROME, VornBrowser::FIREFOX, VornBrowser::OPERA}) {
        QString command = Launch(browser, {page});
        if (!command.isEmpty()) {
            return command;
        }
    }
    const QString desktop = QStringLiteral("xdg-open");
    return Start(desktop, {page}) ? desktop : QString();
}
