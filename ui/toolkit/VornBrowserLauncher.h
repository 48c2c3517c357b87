#pragma once

#include "storage/VornDownloadRecord.h"
#include "ui/toolkit/VornBrowser.h"

#include <QString>
#include <QStringList>

#include <string>

// Starts a web browser, in place of the shell's "Open" of a browser program. A browser is named by the
// user agent it sent; each maps to the commands that start it here, looked up on PATH.
class VornBrowserLauncher {
public:
    using Browser = VornBrowser::Kind;

    // The commands that start the browser, in the order they are tried.
    static QStringList Commands(Browser browser);
    // The page a download is fetched from again: its page URL, else its referrer. Only a plain http or
    // https address counts, so that a text from the browser never becomes an option of the program it is
    // handed to; empty when neither is one.
    static QString PageOf(const VornDownloadRecord& record);
    // Opens the page in the browser the user agent names; when that cannot be started, in Chrome,
    // Firefox or Opera, and at last with xdg-open (the desktop's choice). Answers the command that
    // started, empty when none did.
    static QString OpenPage(const std::string& userAgent, const QString& page);
    static QString OpenPage(Browser named, const QString& page);
    // Starts the first of the browser's commands found on PATH with the arguments; the command, or empty.
    static QString Launch(Browser browser, const QStringList& arguments);
    // The same for one command.
    static bool Start(const QString& command, const QStringList& arguments);
};
