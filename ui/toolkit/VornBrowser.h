#pragma once

#include <QIcon>
#include <QString>

#include <string>

// The browser a download came from, as its user agent tells, and opening a page in that browser.
class VornBrowser {
public:
    enum Kind { FIREFOX, OPERA, CHROME, EDGE };

    // Firefox when the agent names it; Opera for "opr" or "opera"; Chrome for "chrome" unless Edge's
    // mark ("edge", or "edg/" in Chromium-based Edge, whose agent also names Chrome); otherwise Edge.
    static Kind FromUserAgent(const std::string& userAgent);
    // "Firefox", "Opera", "Google Chrome", "Microsoft Edge".
    static QString Name(Kind kind);
    static QIcon Icon(Kind kind);
    // Opens an http or https page in that browser when it is installed, else the way the launcher falls
    // back. Any other kind of address is refused (false): it came from a web page.
    static bool OpenPage(Kind kind, const QString& page);
};
