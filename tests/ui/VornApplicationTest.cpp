// Starting the program: one instance per user, "-autostart" hidden, later starts handing over to the first.
#include "tests/support/BuildTree.h"
#include "tests/ui/support/UiTest.h"

#include "ui/dialogs/VornUrlWindow.h"
#include "ui/main/VornApplication.h"
#include "ui/main/VornSingleInstance.h"

#include <QProcess>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A later start of the real program, run to its end while this instance keeps serving its events.
int runSecondStart(const QStringList& arguments) {
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QString::fromStdString(builtProgram("brellin")), arguments);
    EXPECT_TRUE(second.waitForStarted(10000));
    bool ended = WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 60s);
    EXPECT_TRUE(ended);
    if (!ended) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    return second.exitCode();
}

// What a crashed instance leaves behind: the socket file, with nobody listening.
void leaveStaleSocket() {
    std::string path = VornSingleInstance::SocketPath().toStdString();
    int handle = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(handle);
    ASSERT_TRUE(std::filesystem::exists(path));
}

} // namespace

TEST(VornApplication, AutostartStaysHiddenUntilASecondStartRaisesIt) {
    leaveStaleSocket();
    // The argument is recognised with blanks around it.
    VornApplication first({QStringLiteral("  -autostart ")}, VornMainWindow::Options{0, false});
    ASSERT_EQ(first.Start(), -1);
    ASSERT_TRUE(first.AutoStart());
    QCoreApplication::processEvents();
    EXPECT_FALSE(first.MainWindow()->isVisible());

    EXPECT_EQ(runSecondStart({}), 0);
    EXPECT_TRUE(WaitUntil([&] { return first.MainWindow()->isVisible(); }, 10s));
    SaveScreenshot(first.MainWindow(), "main-window-empty");

    // A URL given to a later start opens the first instance's new-download window with it.
    const QString url = QStringLiteral("http://127.0.0.1:9/files/report.pdf");
    EXPECT_EQ(runSecondStart({url}), 0);
    ASSERT_TRUE(WaitUntil([&] { return first.MainWindow()->UrlWindow() != nullptr; }, 10s));
    EXPECT_EQ(first.MainWindow()->UrlWindow()->Url(), url);
    EXPECT_TRUE(first.MainWindow()->UrlWindow()->isVisible());
    SaveScreenshot(first.MainWindow()->UrlWindow(), "new-download-window-from-command-line");
}

TEST(VornApplication, ASecondInstanceInTheSameProcessStepsAside) {
    VornApplication first({}, VornMainWindow::Options{0, false});
    ASSERT_EQ(first.Start(), -1);
    EXPECT_TRUE(first.MainWindow()->isVisible());
    first.MainWindow()->hide();
    // The notification is answered by the event loop, which the second start does not block.
    VornApplication second({}, VornMainWindow::Options{0, false});
    EXPECT_EQ(second.Start(), 0);
    EXPECT_EQ(second.MainWindow(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return first.MainWindow()->isVisible(); }, 10s));
}

// Asking for help or the version prints it and ends; no window opens with the option as a URL.
TEST(VornApplication, HelpAndVersionPrintAndExit) {
    struct Case {
        QStringList arguments;
        int status;
        const char* stdoutHolds;
        const char* stderrHolds;
    };
    for (const Case& c : {Case{{QStringLiteral("--help")}, 0, "Usage: brellin [URL] [-autostart]", ""},
                          Case{{QStringLiteral("-h")}, 0, "--version", ""},
                          Case{{QStringLiteral("--version")}, 0, "Brellin 1.1.10", ""},
                          Case{{QStringLiteral("--frobnicate")}, 2, "", "unknown option --frobnicate"}}) {
        QProcess program;
        // No display at all: the answer must not need one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(environment);
        program.start(QString::fromStdString(builtProgram("brellin")), c.arguments);
        const std::string given = c.arguments.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(program.waitForFinished(30000)) << given;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << given;
        EXPECT_TRUE(program.readAllStandardOutput().contains(c.stdoutHolds)) << given;
        EXPECT_TRUE(program.readAllStandardError().contains(c.stderrHolds)) << given;
    }
}
