// brellin: the desktop download manager.
#include "ui/main/VornApplication.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        given.append(QString::fromLocal8Bit(argv[i]));
    }
    // Answered before any window system is needed: "brellin --help" works over ssh.
    if (int status = VornApplication::AnswerCommandLine(given); status >= 0) {
        return status;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brellin"));
    QApplication::setApplicationVersion(VornApplication::Version());
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    VornApplication brellin(arguments);
    int status = brellin.Start();
    if (status >= 0) {
        return status;
    }
    return QApplication::exec();
}
