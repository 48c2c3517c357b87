#pragma once

#include <QIcon>

// The program's own pictures, drawn rather than shipped as files.
class VornIcons {
public:
    // A blue disc with a white arrow pointing down.
    static QIcon Program();
    // A padlock: the credentials prompt.
    static QPixmap Lock(int size);
    // A clock face: waiting for a fresh link.
    static QPixmap Clock(int size);
    // A browser window with the program's arrow: the browser extension.
    static QPixmap Browser(int size, const QColor& colour);
};
