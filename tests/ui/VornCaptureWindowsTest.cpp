// The browsers a waiting download's page opens in, and the browsers window: fake browsers on PATH record
// what they were started with.
#include "tests/ui/support/UiTest.h"

#include "ui/dialogs/VornBrowsersWindow.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornBrowserLauncher.h"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <fstream>

using namespace std::chrono_literals;

namespace {

// A folder of fake browsers that is all of PATH while the object lives: each writes its name and
// arguments as one line to started.txt.
class FakeBrowsers {
public:
    explicit FakeBrowsers(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            std::filesystem::path script = m_dir.Path() / name;
            std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << Started().string()
                                  << "'\n";
            // Without the execute bit the script would not be found as a program on PATH, and
            // every case would behave as if no browser were installed.
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        m_env.Set("PATH", m_dir.Path().string());
    }

    std::filesystem::path Started() const { return m_dir.Path() / "started.txt"; }
    // Waits for the first started line; empty when none came.
    std::string FirstStart() const {
        // The result of the wait is ignored. If a line arrives without its newline, find gives
        // npos and substr returns the whole text.
        WaitUntil([this] { return readWholeFile(Started()).find('\n') != std::string::npos; }, 10s);
        std::string all = readWholeFile(Started());
        return all.substr(0, all.find('\n'));
    }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

// Rows show the choice: the page address is used when it is an http or https URL. Otherwise the
// referrer is used, even when the page looks like a command-line option. A file URL, a URL with a
// blank in it, or two empty fields give an empty result.
TEST(VornBrowserLauncher, ThePageIsAWebAddressOfThePageOrTheReferrer) {
    struct Case {
        const char* page;
        const char* referrer;
        const char* opened;
    };
    const Case cases[] = {
        {"https://www.example/watch?v=1", "https://www.example/", "https://www.example/watch?v=1"},
        {"", "http://www.example/list", "http://www.example/list"},
        {"--remote-debugging-port=9222", "https://www.example/", "https://www.example/"},
        {"file:///etc/passwd", "", ""},
        {"https://www.example/a b", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        VornDownloadRecord record;
        record.pageUrl = c.page;
        record.referrer = c.referrer;
        EXPECT_EQ(VornBrowserLauncher::PageOf(record).toStdString(), c.opened)
            << c.page << " | " << c.referrer;
    }
}

// OpenPage returns the name of the program it started. A browser is only a candidate if it is
// installed, and Firefox ESR stands in for Firefox. Traced from the table: a Firefox agent with
// only opera and chromium installed starts chromium. A Chrome agent prefers firefox over opera.
// xdg-open is used when no browser matches.
TEST(VornBrowserLauncher, ThePageOpensInTheNamedBrowserElseInTheNextOneThereIs) {
    const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
    const std::string chrome =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36";
    const QString page = QStringLiteral("https://www.example/watch?v=1");
    struct Case {
        std::initializer_list<const char*> installed;
        std::string agent;
        const char* started;
    };
    const Case cases[] = {
        {{"firefox", "chromium"}, firefox, "firefox"},
        {{"firefox-esr"}, firefox, "firefox-esr"},
        {{"opera", "chromium"}, firefox, "chromium"},
        {{"opera", "firefox"}, chrome, "firefox"},
        {{"opera"}, chrome, "opera"},
        {{"microsoft-edge", "chromium"}, "Mozilla/5.0 Edge/18.0", "microsoft-edge"},
        {{"xdg-open"}, chrome, "xdg-open"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each row replaces PATH, so earlier rows' scripts and started.txt
        // can't leak into this one.
        FakeBrowsers browsers(c.installed);
        EXPECT_EQ(VornBrowserLauncher::OpenPage(c.agent, page).toStdString(), c.started);
        EXPECT_EQ(browsers.FirstStart(), std::string(c.started) + " " + page.toStdString());
    }
    // PATH is an empty folder here, so nothing can be started and the name comes back empty.
    FakeBrowsers none({});
    EXPECT_TRUE(VornBrowserLauncher::OpenPage(chrome, page).isEmpty());
    FakeBrowsers some({"chromium"});
    // An empty page starts nothing even though chromium exists. The 200 ms pause gives a wrongly
    // started script time to write before the file is checked for absence.
    EXPECT_TRUE(VornBrowserLauncher::OpenPage(chrome, QString()).isEmpty());
    QTest::qWait(200);
    EXPECT_FALSE(std::filesystem::exists(some.Started()));
}

TEST(VornBrowsersWindow, EachSectionOpensItsBrowsersExtensionsPageOrSaysItIsMissing) {
    VornMainWindow main(VornMainWindow::Options{0, false});
    main.Create(true);
    // The window is reached the way a user reaches it, by triggering the menu action found by its
    // text.
    for (QAction* action : main.findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Browsers")) {
            ASSERT_TRUE(action->isEnabled());
            action->trigger();
        }
    }
    VornBrowsersWindow* window = main.BrowsersWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SaveScreenshot(window, "browsers-window");

    {
        FakeBrowsers browsers({"chromium"});
        QTest::mouseClick(window->ChromeButton(), Qt::LeftButton);
        EXPECT_EQ(browsers.FirstStart(), "chromium chrome://extensions");
        EXPECT_EQ(window->ChromeMessage().trimmed().toStdString(), "");
        QTest::mouseClick(window->FirefoxButton(), Qt::LeftButton);
        EXPECT_EQ(window->FirefoxMessage().toStdString(), "Mozilla Firefox is not installed.");
    }
    {
        FakeBrowsers browsers({"firefox"});
        QTest::mouseClick(window->FirefoxButton(), Qt::LeftButton);
        EXPECT_EQ(browsers.FirstStart(), "firefox about:debugging#/runtime/this-firefox");
        EXPECT_EQ(window->FirefoxMessage().trimmed().toStdString(), "");
        QTest::mouseClick(window->ChromeButton(), Qt::LeftButton);
        EXPECT_EQ(window->ChromeMessage().toStdString(), "Google Chrome is not installed.");
    }
    SaveScreenshot(window, "browsers-window-not-installed");

    // Tab order runs Chrome, Firefox, Close and then wraps back to Chrome. Each Tab is checked
    // against the widget expected next.
    window->activateWindow();
    window->ChromeButton()->setFocus();
    for (QWidget* next : std::initializer_list<QWidget*>{window->FirefoxButton(), window->CloseButton(),
                                                         window->ChromeButton()}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    // Escape closes the window, and the main window no longer reports it.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(main.BrowsersWindow(), nullptr);
    FlushDeletes();
}

} // namespace
