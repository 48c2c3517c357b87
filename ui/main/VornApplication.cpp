/*
 * Turns the command line into a run of the program. AnswerCommandLine handles the options that end
 * it at once. The constructor keeps the first URL and the autostart flag. Start either hands the
 * URL to an instance already running or becomes the running instance itself. Start needs a
 * QApplication and comes before the event loop. The destructor drops the main window first and
 * then flushes deferred deletions, so windows released late are destroyed while Qt is still up.
 */
#include "ui/main/VornApplication.h"

#include "storage/VornSettings.h"
#include "ui/main/VornSingleInstance.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

namespace {

const char* const USAGE =
    "Usage: brellin [URL] [-autostart]\n"
    "       brellin --help | --version\n"
    "\n"
    "The Brellin download manager. With a URL, the new-download window opens with it (in the\n"
    "running instance when there is one).\n"
    "\n"
    "  -autostart  start hidden in the notification area\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n";

} // namespace

VornApplication::VornApplication(const QStringList& arguments, const VornMainWindow::Options& options)
    : m_options(options) {
    // Each argument is trimmed first, and only the first non-empty one that is not -autostart
    // becomes the URL: with "x y -autostart" the URL is "x", "y" is dropped and m_autoStart is
    // set.
    for (const QString& argument : arguments) {
        QString trimmed = argument.trimmed();
        if (trimmed == QStringLiteral("-autostart")) {
            m_autoStart = true;
        } else if (!trimmed.isEmpty() && m_url.isEmpty()) {
            m_url = trimmed;
        }
    }
}

// The first recognised option wins, in argument order: "--foo --help" reports foo as unknown and
// gives 2 before --help is reached. Single-dash words other than -h, such as -autostart or a URL,
// fall through to -1.
int VornApplication::AnswerCommandLine(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        const QString trimmed = argument.trimmed();
        if (trimmed == QStringLiteral("--help") || trimmed == QStringLiteral("-h")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (trimmed == QStringLiteral("--version")) {
            std::printf("Brellin %s\n", Version().toUtf8().constData());
            return 0;
        }
        if (trimmed.startsWith(QStringLiteral("--"))) {
            std::fprintf(stderr, "brellin: unknown option %s\n%s", trimmed.toLocal8Bit().constData(), USAGE);
            return 2;
        }
    }
    return -1;
}

VornApplication::~VornApplication() {
    // Destroying the window before the flush means anything it hands to deleteLater while closing
    // is deleted by the flush as well.
    m_main.reset();
    // Windows handed to deleteLater after the loop ended go now, not with the process.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int VornApplication::Start() {
    // This check comes before any server is created: when another instance answers, that instance
    // takes the URL, and this process ends with 0 and creates no window.
    if (VornSingleInstance::NotifyRunning(m_url)) {
        return 0;
    }
    m_instance = std::make_unique<VornSingleInstance>();
    if (!m_instance->Listen()) {
        // Another start won the race between the two checks: it is the running instance now.
        return VornSingleInstance::NotifyRunning(m_url) ? 0 : 1;
    }
    m_library.Initialise();
    // The window can hide to the tray, so closing the last window must not end the loop; the loop
    // ends through ExitReady below instead.
    QApplication::setQuitOnLastWindowClosed(false);
    m_main = std::make_unique<VornMainWindow>(m_options);
    // A second start's requests reach the window through these connections: a bare start brings it
    // forward, and a URL opens the new-download window.
    QObject::connect(m_instance.get(), &VornSingleInstance::ShowRequested, m_main.get(),
                     &VornBaseWindow::Show);
    QObject::connect(m_instance.get(), &VornSingleInstance::UrlReceived, m_main.get(),
                     [main = m_main.get()](const QString& url) { main->ShowNewDownload(url); });
    QObject::connect(m_main.get(), &VornMainWindow::ExitReady, qApp, [] { QCoreApplication::exit(0); });
    // Under -autostart the window is created with Create(false); otherwise it is created with
    // Create(true), and only that path calls SetAutoStart.
    if (m_autoStart) {
        m_main->Create(false);
    } else {
        VornSettings::SetAutoStart(VornSettings::AppAutoStart());
        m_main->Create(true);
    }
    if (!m_url.isEmpty()) {
        m_main->ShowNewDownload(m_url);
    }
    // -1 tells the caller to enter the event loop; the window and the instance server stay owned
    // here until destruction.
    return -1;
}
