// An extension origin never allowed asks the user in the desktop program: "Don't allow" closes it at the
// handshake for the session, "Allow" lets it in and remembers it in AllowedExtensions.
#include "tests/ui/support/UiTest.h"

#include "browserlink/VornWebSocketServer.h"
#include "storage/VornSettings.h"
#include "tests/support/WebSocketClient.h"
#include "ui/dialogs/VornOriginWindow.h"
#include "ui/main/VornMainWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Path to the client script that each WebSocketClient runs against the server's port.
const std::string SCRIPT = std::string(BRELLIN_SOURCE_DIR) + "/tests/support/WebSocketClient.py";

class OriginQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        // Empties the allowed list so any origin a test sends is unknown and gets asked about; the
        // allowing test overwrites it after SetUp.
        VornSettings::WriteText(VornSettings::ALLOWED_EXTENSIONS, "");
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
        // Waits up to 10 s for the browser link to listen; a port of 0 means no listener, and
        // ASSERT_NE ends the test before any client is started.
        m_port = m_main->BrowserLink()->WaitForListener(10s);
        ASSERT_NE(m_port, 0);
    }

    void TearDown() override {
        m_main.reset();
        FlushDeletes();
    }

    // The client's verdict line ("accepted", "refused ..."), read while the event loop runs.
    static std::string Verdict(WebSocketClient& client) {
        std::string line;
        // Polls with a 5 ms read per pass for up to 120 s; an empty read means nothing arrived
        // yet. If time runs out, the last empty read is returned, so a caller's rfind gives npos
        // and the check fails.
        WaitUntil(
            [&] {
                line = client.ReadLine(5ms);
                return !line.empty();
            },
            120s);
        return line;
    }

    std::unique_ptr<VornMainWindow> m_main;
    uint16_t m_port = 0;
};

TEST_F(OriginQuestion, TheUserIsAskedAndRefusingClosesTheExtensionForTheSession) {
    const std::string origin = "moz-extension://6d1b0c8e-0000-4a4a-9b9b-123412341234";
    WebSocketClient client(SCRIPT, m_port, {"origin", origin});
    // Waits up to 60 s for the main window to expose a question for this connection.
    ASSERT_TRUE(WaitUntil([&] { return m_main->OriginWindow() != nullptr; }, 60s));
    VornOriginWindow* question = m_main->OriginWindow();
    EXPECT_EQ(question->Origin(), origin);
    EXPECT_TRUE(question->isVisible());
    // Refuse is the default button, so pressing Enter answers no.
    EXPECT_TRUE(question->RefuseButton()->isDefault());
    // The question, the browser and the origin are all on show.
    bool asks = false;
    bool showsOrigin = false;
    // Each flag becomes true once any label's text equals the question or the origin exactly.
    for (QLabel* label : question->findChildren<QLabel*>()) {
        asks = asks || label->text() == QString::fromLatin1(VornOriginWindow::QUESTION);
        showsOrigin = showsOrigin || label->text() == QString::fromStdString(origin);
    }
    EXPECT_TRUE(asks);
    EXPECT_TRUE(showsOrigin);
    EXPECT_EQ(question->BrowserText(), QStringLiteral("BrellinTest/1.0 (X11; Linux x86_64)"));
    SaveScreenshot(question, "origin-question");

    QTest::mouseClick(question->RefuseButton(), Qt::LeftButton);
    // rfind at position 0 only tests that the line starts with "refused", so text after it still
    // passes.
    EXPECT_EQ(Verdict(client).rfind("refused", 0), 0u) << client.Output();
    EXPECT_TRUE(client.Succeeded()) << client.Output();
    EXPECT_EQ(m_main->OriginWindow(), nullptr);
    // Refusing stores nothing, so the list stays as empty as SetUp left it.
    EXPECT_TRUE(VornSettings::AllowedExtensions().empty());

    // Asked once: the same extension is closed at once from now on, without a question.
    WebSocketClient again(SCRIPT, m_port, {"origin", origin});
    EXPECT_EQ(Verdict(again).rfind("refused", 0), 0u) << again.Output();
    EXPECT_EQ(m_main->OriginWindow(), nullptr);
}

TEST_F(OriginQuestion, AllowingLetsTheExtensionInAndRemembersItsOrigin) {
    // One entry exists before the question, so the expected list shows the new origin added after
    // it, in that order.
    VornSettings::WriteText(VornSettings::ALLOWED_EXTENSIONS, "chrome-extension://kept");
    const std::string origin = "chrome-extension://mhondkgioghnjmobimhljnpapkgniihh";
    WebSocketClient client(SCRIPT, m_port, {"origin", origin});
    ASSERT_TRUE(WaitUntil([&] { return m_main->OriginWindow() != nullptr; }, 60s));
    QTest::mouseClick(m_main->OriginWindow()->AllowButton(), Qt::LeftButton);
    EXPECT_EQ(Verdict(client), "accepted") << client.Output();
    EXPECT_TRUE(client.Succeeded()) << client.Output();
    EXPECT_EQ(VornSettings::AllowedExtensions(),
              (std::vector<std::string>{"chrome-extension://kept", origin}));
}

TEST_F(OriginQuestion, ClosingTheQuestionAnswersNo) {
    const std::string origin = "chrome-extension://oooooooooooooooooooooooooooooooo";
    WebSocketClient client(SCRIPT, m_port, {"origin", origin});
    ASSERT_TRUE(WaitUntil([&] { return m_main->OriginWindow() != nullptr; }, 60s));
    // Closing the window without pressing either button counts as a refusal and stores nothing.
    m_main->OriginWindow()->close();
    EXPECT_EQ(Verdict(client).rfind("refused", 0), 0u) << client.Output();
    EXPECT_TRUE(VornSettings::AllowedExtensions().empty());
}

} // namespace
