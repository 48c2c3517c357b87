/*
 * Sets up the environment every window test runs in: a throwaway home with a private runtime
 * directory, the offscreen Qt platform and one QApplication kept for the whole run, which is torn
 * down only after pending deletions are flushed. The helpers all work against that application.
 * WaitUntil pumps events until a condition holds or the time runs out, and SaveScreenshot writes a
 * widget's image under the build tree. FlushDeletes runs deferred deletions, and ClippedTexts
 * estimates for each visible button and label whether its text fits the space it has.
 */
#include "tests/ui/support/UiTest.h"

#include "tests/support/BuildTree.h"
#include "ui/toolkit/VornLabelEx.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <iostream>

namespace {

// QApplication keeps references to argc and argv for its whole life, so they live at namespace
// scope rather than on SetUp's stack.
int g_argc = 1;
char g_name[] = "brellin-ui-test";
char* g_argv[] = {g_name, nullptr};
// A copy of the home path, so the static Home and RuntimeDir can answer without an environment
// instance.
std::filesystem::path g_home;

} // namespace

void UiTestEnvironment::SetUp() {
    m_home = std::make_unique<TempHome>();
    g_home = m_home->Home();
    std::filesystem::create_directories(RuntimeDir());
    // Owner-only access, which Qt expects of the directory named by XDG_RUNTIME_DIR.
    std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
    // Offscreen, with the options a test run names (a screen of a given size: "offscreen:configfile=...").
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // rfind from position 0 is a prefix test: "offscreen:configfile=..." is kept, while any other
    // platform, or none, becomes plain "offscreen".
    if (platform == nullptr || std::string(platform).rfind("offscreen", 0) != 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // No desktop session: the shell calls must not reach a real file manager.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Created after the environment is set, because QApplication reads QT_QPA_PLATFORM when it is
    // constructed.
    m_application = std::make_unique<QApplication>(g_argc, g_argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

void UiTestEnvironment::TearDown() {
    // Deferred deletions run while the application still exists.
    FlushDeletes();
    m_application.reset();
    m_home.reset();
}

std::filesystem::path UiTestEnvironment::Home() {
    return g_home;
}

std::filesystem::path UiTestEnvironment::RuntimeDir() {
    return g_home / "run";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) {
            // One last check, so a condition that became true during the final wait still counts.
            return condition();
        }
        // qWait handles events while it waits, so queued posts and window updates keep moving.
        QTest::qWait(10);
    }
    return true;
}

std::filesystem::path SaveScreenshot(QWidget* window, const std::string& name) {
    std::filesystem::path folder = buildTree() / "screenshots";
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / (name + ".png");
    // Pending events such as layout requests are handled first, so the image shows the settled
    // window.
    QCoreApplication::processEvents();
    window->grab().save(QString::fromStdString(file.string()), "PNG");
    std::cout << "screenshot: " << file.string() << std::endl;
    return file;
}

void FlushDeletes() {
    QCoreApplication::processEvents();
    // processEvents alone does not run deleteLater deletions outside an event loop, so they are
    // sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<std::string> ClippedTexts(QWidget* window) {
    std::vector<std::string> clipped;
    auto note = [&clipped](const QWidget* control, const QString& text, QSize needed) {
        clipped.push_back(text.toStdString() + " needs " + std::to_string(needed.width()) + "x" +
                          std::to_string(needed.height()) + ", has " + std::to_string(control->width()) +
                          "x" + std::to_string(control->height()));
    };
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // Hidden controls and those in another top-level window are skipped.
        if (!control->isVisibleTo(window) || control->window() != window) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(control);
            button != nullptr && !button->text().isEmpty()) {
            // The caption, the icon and the style's frame (a button's size hint adds a minimum width of
            // its own, which cuts nothing).
            QString caption = button->text();
            caption.remove(QLatin1Char('&'));
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            // For example, a push button with a 60-pixel caption and no icon needs 68; a check box
            // with the same caption needs 82 for its indicator.
            const int indicator = qobject_cast<QPushButton*>(button) != nullptr ? 8 : 22;
            QSize needed(button->fontMetrics().horizontalAdvance(caption) + icon + indicator,
                         button->fontMetrics().height());
            if (qobject_cast<QToolButton*>(button) != nullptr) {
                needed = button->sizeHint(); // a tool button's hint is what it draws
            }
            if (needed.width() > button->width() || needed.height() > button->height()) {
                note(button, button->text(), needed);
            }
        } else if (auto* label = qobject_cast<QLabel*>(control);
                   label != nullptr && !label->text().isEmpty()) {
            // A wrapping label is judged by the height it needs at its current width.
            const QSize needed = label->wordWrap()
                                     ? QSize(label->width(), label->heightForWidth(label->width()))
                                     : label->sizeHint();
            if (needed.width() > label->width() || needed.height() > label->height()) {
                note(label, label->text(), needed);
            }
        } else if (auto* ours = qobject_cast<VornLabelEx*>(control);
                   ours != nullptr && !ours->Text().isEmpty()) {
            // A one-line label of ours draws from x = 1 (or centred) without a margin of its own.
            if (!(ours->Options() & VornLabelEx::MULTI_LINE)) {
                const QSize needed(ours->fontMetrics().horizontalAdvance(ours->Text()) + 2,
                                   ours->fontMetrics().height());
                if (needed.width() > ours->width() || needed.height() > ours->height() + 2) {
                    note(ours, ours->Text(), needed);
                }
            }
        }
    }
    return clipped;
}
