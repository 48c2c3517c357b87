/*
 * Tells which browser sent a download from its user agent, names it and gives it an icon. Opening
 * a page checks the address before handing it to the launcher. Icon's arrays are indexed by Kind,
 * so their order must follow the enum: Firefox, Opera, Chrome, Edge.
 */
#include "ui/toolkit/VornBrowser.h"

#include "ui/toolkit/VornBrowserLauncher.h"

#include <QPainter>
#include <QPixmap>
#include <QUrl>

#include <algorithm>
#include <cctype>

VornBrowser::Kind VornBrowser::FromUserAgent(const std::string& userAgent) {
    std::string agent = userAgent;
    std::transform(agent.begin(), agent.end(), agent.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&agent](const char* word) { return agent.find(word) != std::string::npos; };
    // Order matters: Opera's agent also names Chrome, and Chromium Edge's agent ("... Chrome/...
    // Edg/...") names Chrome too, so both are ruled out before Chrome is chosen.
    if (has("firefox")) {
        return FIREFOX;
    }
    if (has("opr") || has("opera")) {
        return OPERA;
    }
    if (has("chrome") && !has("edge") && !has("edg/")) {
        return CHROME;
    }
    // Any agent matching none of the words, the empty one included, counts as Edge.
    return EDGE;
}

QString VornBrowser::Name(Kind kind) {
    switch (kind) {
    case FIREFOX:
        return QStringLiteral("Firefox");
    case OPERA:
        return QStringLiteral("Opera");
    case CHROME:
        return QStringLiteral("Google Chrome");
    case EDGE:
        break;
    }
    return QStringLiteral("Microsoft Edge");
}

QIcon VornBrowser::Icon(Kind kind) {
    // The desktop's icon for the browser when its theme has one; a disc of the browser's colour else.
    static const char* const themeNames[] = {"firefox-esr", "opera", "google-chrome", "microsoft-edge"};
    static const QColor colours[] = {QColor(230, 96, 0), QColor(204, 15, 22), QColor(66, 133, 244),
                                     QColor(0, 120, 212)};
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(themeNames[kind]));
    if (!themed.isNull()) {
        return themed;
    }
    // The fallback is a 32×32 transparent picture with a disc inset by one pixel and the browser's
    // initial drawn in white.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours[kind]);
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(16);
    painter.setFont(font);
    static const char* const letters[] = {"F", "O", "C", "E"};
    painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QString::fromLatin1(letters[kind]));
    painter.end();
    return QIcon(picture);
}

bool VornBrowser::OpenPage(Kind kind, const QString& page) {
    QUrl url(page, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return false;
    }
    // True when the launcher reports the name of a command it started.
    return !VornBrowserLauncher::OpenPage(kind, url.toString(QUrl::FullyEncoded)).isEmpty();
}
