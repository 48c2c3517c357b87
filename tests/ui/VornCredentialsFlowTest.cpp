// The credentials dialog through the main window: a server or proxy that asks (401, 407) opens it in the
// download window; OK with "Remember" stores the credentials where the next start finds them, an empty
// user name only restarts, and Cancel ends the download as failed.
#include "tests/ui/support/CaptureClient.h"
#include "tests/ui/support/UiTest.h"

#include "base/VornText.h"
#include "browserlink/VornWebSocketServer.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"
#include "tests/support/AuthServer.h"
#include "ui/dialogs/VornAuthWindow.h"
#include "ui/dialogs/VornErrorWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornMainWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <random>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = 120s;

std::string randomContent(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& byte : content) {
        byte = static_cast<char>(random());
    }
    return content;
}

class CredentialsFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AuthServer::Available()) {
            GTEST_SKIP() << "python3-ntlm-auth is not installed";
        }
        VornSettings::SetMaxConnections(2);
        VornSettings::SetCompletionDialog(false);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
        // Each test starts without stored credentials.
        for (const VornCredentialEntry& entry : m_main->Database().ListCredentials()) {
            m_main->Database().DeleteCredentials(entry.id);
        }
        uint16_t port = m_main->BrowserLink()->WaitForListener(10s);
        ASSERT_NE(port, 0);
        m_client = std::make_unique<CaptureClient>(port);
        ASSERT_TRUE(m_client->Ready()) << m_client->Output();
    }

    void TearDown() override {
        m_client.reset();
        m_main.reset();
        FlushDeletes();
        VornProxyRecord::Write(1, VornProxyRecord{});
    }

    // Sends a capture and waits for its window.
    VornDownloadWindow* Capture(const std::string& url) {
        size_t before = m_main->DownloadWindowCount();
        m_client->Send("2:" + url + "|");
        EXPECT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() > before; }, 30s));
        std::vector<VornDownloadWindow*> windows = m_main->DownloadWindows();
        return windows.empty() ? nullptr : windows.back();
    }

    VornAuthWindow* WaitForPrompt(VornDownloadWindow* window) {
        EXPECT_TRUE(WaitUntil(
            [&] { return window->AuthWindow() != nullptr && window->AuthWindow()->isVisible(); }, LONG_WAIT));
        return window->AuthWindow();
    }

    void Answer(VornAuthWindow* prompt, const std::string& user, const std::string& password) {
        prompt->UserBox()->setText(QString::fromStdString(user));
        prompt->PasswordBox()->setText(QString::fromStdString(password));
        QTest::mouseClick(prompt->OkButton(), Qt::LeftButton);
    }

    std::string Saved(int32_t id) {
        std::wstring folder = m_main->Database().FolderPath(id);
        std::wstring name = m_main->Database().ColumnText(id, "filename");
        return readWholeFile(std::filesystem::path(vornWideToUtf8(folder)) / vornWideToUtf8(name));
    }

    std::string Status(int32_t id) { return vornWideToUtf8(m_main->Database().ColumnText(id, "status")); }

    std::unique_ptr<VornMainWindow> m_main;
    std::unique_ptr<CaptureClient> m_client;
};

TEST_F(CredentialsFlow, RememberedCredentialsAreUsedByTheNextStart) {
    AuthServer server(AuthServer::Options{});
    const std::string content = randomContent(300 * 1024, 31);
    ASSERT_TRUE(server.Start(content)) << server.Error();

    VornDownloadWindow* window = Capture(server.Url("/report.bin"));
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    VornAuthWindow* prompt = WaitForPrompt(window);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->Kind(), "HTTP");
    EXPECT_EQ(prompt->Target(), "127.0.0.1");
    EXPECT_TRUE(prompt->RememberBox()->isChecked());
    EXPECT_TRUE(prompt->UserBox()->text().isEmpty());
    EXPECT_FALSE(window->PauseButton()->isEnabled());
    EXPECT_TRUE(window->ShowsPrompt());
    // Pause and resume wait for the dialog's answer.
    window->PauseOrResume();
    EXPECT_FALSE(window->IsRunning());
    SaveScreenshot(window, "auth-dialog-server");

    // Tab order: user name, password, remember, OK, Cancel, and round again.
    EXPECT_EQ(QApplication::focusWidget(), prompt->UserBox());
    for (QWidget* next :
         std::initializer_list<QWidget*>{prompt->PasswordBox(), prompt->RememberBox(), prompt->OkButton(),
                                         prompt->CancelButton(), prompt->UserBox()}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }

    // The first question blames nobody.
    EXPECT_EQ(prompt->RefusedLabel(), nullptr);

    // An empty user name only restarts the download: nothing is stored and the server asks again.
    Answer(prompt, "", "");
    prompt = WaitForPrompt(window);
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(m_main->Database().ListCredentials().empty());
    EXPECT_EQ(prompt->RefusedLabel(), nullptr);

    // A wrong password: the next question says that it was not accepted.
    Answer(prompt, "alice", "wrong");
    prompt = WaitForPrompt(window);
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(prompt->RefusedLabel(), nullptr);
    EXPECT_TRUE(prompt->RefusedLabel()->isVisible());
    EXPECT_TRUE(prompt->RefusedLabel()->text().contains(QStringLiteral("not accepted")));
    for (const std::string& cut : ClippedTexts(prompt)) {
        ADD_FAILURE() << cut;
    }
    SaveScreenshot(window, "auth-dialog-refused");

    Answer(prompt, "alice", "s3cret");
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
    EXPECT_EQ(Status(id), "Complete");
    EXPECT_EQ(Saved(id), content);
    std::vector<VornCredentialEntry> stored = m_main->Database().ListCredentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].target, "127.0.0.1");
    EXPECT_EQ(stored[0].protocol, "http");
    EXPECT_EQ(stored[0].user, "alice");

    // Another file of the same site: the stored credentials answer, no dialog opens.
    VornDownloadWindow* next = Capture(server.Url("/other.bin"));
    ASSERT_NE(next, nullptr);
    const int32_t nextId = next->Id();
    bool prompted = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            VornDownloadWindow* open = m_main->DownloadWindow(nextId);
            prompted = prompted || (open != nullptr && open->AuthWindow() != nullptr);
            return open == nullptr;
        },
        LONG_WAIT));
    EXPECT_FALSE(prompted);
    EXPECT_EQ(Status(nextId), "Complete");
    EXPECT_EQ(Saved(nextId), content);
}

TEST_F(CredentialsFlow, CancelEndsTheDownloadAsFailed) {
    AuthServer server(AuthServer::Options{});
    ASSERT_TRUE(server.Start(randomContent(64 * 1024, 32))) << server.Error();
    VornDownloadWindow* window = Capture(server.Url("/secret.bin"));
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    VornAuthWindow* prompt = WaitForPrompt(window);
    ASSERT_NE(prompt, nullptr);
    QTest::keyClick(prompt->UserBox(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, 30s));
    EXPECT_EQ(Status(id).rfind("Error (", 0), 0u) << Status(id);
    std::string error = vornWideToUtf8(m_main->Database().ColumnText(id, "errortext"));
    EXPECT_EQ(error, "HTTP authentication failed for 127.0.0.1");
    auto* dialog = dynamic_cast<VornErrorWindow*>(m_main->Dialog(id));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Message().contains(QStringLiteral("authentication failed")));
    EXPECT_TRUE(m_main->Database().ListCredentials().empty());
}

TEST_F(CredentialsFlow, RememberedProxyCredentialsGoIntoTheProxyRecord) {
    AuthServer::Options options;
    options.proxy = true;
    AuthServer proxy(options);
    const std::string content = randomContent(200 * 1024, 33);
    ASSERT_TRUE(proxy.Start(content)) << proxy.Error();
    VornProxyRecord record;
    record.enabled = 1;
    record.proxyType = VornProxyRecord::TYPE_HTTP;
    record.address = "127.0.0.1";
    record.port = proxy.Port();
    ASSERT_TRUE(VornProxyRecord::Write(1, record));

    // The proxy serves its own file for any absolute URL; the origin is never contacted.
    VornDownloadWindow* window = Capture("http://127.0.0.1:9/through-proxy.bin");
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    VornAuthWindow* prompt = WaitForPrompt(window);
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->IsProxy());
    EXPECT_EQ(prompt->Target(), "127.0.0.1");
    SaveScreenshot(window, "auth-dialog-proxy");
    Answer(prompt, "alice", "s3cret");
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
    EXPECT_EQ(Status(id), "Complete");
    EXPECT_EQ(Saved(id), content);
    VornProxyRecord stored = VornProxyRecord::Read(1);
    EXPECT_EQ(stored.userName, "alice");
    EXPECT_EQ(stored.password, "s3cret");
    EXPECT_EQ(stored.port, proxy.Port());
    EXPECT_EQ(stored.enabled, 1);
    // The password is kept scrambled, never as it was typed.
    EXPECT_EQ(VornSettings::ReadText("HTTP_PassWord", "").find("s3cret"), std::string::npos);
    // Site credentials are not touched by a proxy's.
    EXPECT_TRUE(m_main->Database().ListCredentials().empty());
}

} // namespace
