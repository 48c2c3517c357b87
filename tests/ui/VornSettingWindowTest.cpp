// The settings window: what it shows of the stored settings, how OK validates the proxy rows, and
// what it stores, read back through the settings store. Ends with a SOCKS proxy saved here carrying
// the next download.
#include "tests/ui/support/UiTest.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornAutoStart.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"
#include "tests/support/MicroSocksServer.h"
#include "tests/support/NginxServer.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornMainWindow.h"
#include "ui/settings/VornCredsTable.h"
#include "ui/settings/VornSettingWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <set>

using namespace std::chrono_literals;

namespace {

// A fixture that gives each test a fresh settings store: no settings file and no autostart entry
// before the main window is built, so every value the window shows comes from defaults or from
// what the test itself saved. Open, PressOk and FillRow drive the window the way a user would, and
// each test reads the results back through VornSettings or VornProxyRecord rather than through the
// window.
class VornSettingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        // The error_code overload keeps a missing file (the first run, or a test that never saved)
        // from throwing. The file must be gone before the main window is created.
        std::filesystem::remove(VornSettings::File().Path(), ignored);
        // Removed so the autostart test sees only the entry written by SetAutoStart and by the
        // settings window during that test.
        std::filesystem::remove(VornAutoStart::EntryPath(), ignored);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(false);
    }

    void TearDown() override {
        // The main window goes first, then FlushDeletes, so anything its teardown deferred is
        // really deleted before the next test's SetUp removes the settings file.
        m_main.reset();
        FlushDeletes();
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from void
    // functions; when no window opened, the caller gets null.
    VornSettingWindow* Open() {
        m_main->ShowSettings();
        VornSettingWindow* window = m_main->SettingWindow();
        EXPECT_NE(window, nullptr);
        return window;
    }

    // OK; true when the window closed (the settings were saved).
    bool PressOk(VornSettingWindow* window) {
        // Success is judged only by whether the main window has dropped its settings window right
        // after the click, so a refused OK, which leaves the window open, returns false. The
        // window object itself stays readable until FlushDeletes, which later checks rely on.
        QTest::mouseClick(window->OkButton(), Qt::LeftButton);
        return m_main->SettingWindow() == nullptr;
    }

    // All four boxes are always written, and the defaults are empty, so a row filled earlier with
    // a user or password loses them unless they are passed again. The row is taken by const
    // reference, but its members are pointers, so setText still reaches the widgets.
    static void FillRow(const VornSettingWindow::ProxyRow& row, const char* address, const char* port,
                        const char* user = "", const char* password = "") {
        row.address->setText(QString::fromUtf8(address));
        row.port->setText(QString::fromUtf8(port));
        row.user->setText(QString::fromUtf8(user));
        row.password->setText(QString::fromUtf8(password));
    }

    // Reads the raw stored file, used to show that a typed password never appears in it as plain
    // text.
    static std::string SettingsText() { return readWholeFile(VornSettings::File().Path()); }

    std::unique_ptr<VornMainWindow> m_main;
};

} // namespace

// Checks the defaults straight after SetUp removed the settings file: 8 connections, the at-once
// radio, an empty speed limit, and the three boxes checked.
TEST_F(VornSettingWindowTest, AFreshInstallationShowsTheDefaultsOnEveryTab) {
    VornSettingWindow* window = Open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brellin Settings"));
    EXPECT_EQ(window->ConnectionsCombo()->currentText(), QStringLiteral("8"));
    EXPECT_TRUE(window->AtOnceRadio()->isChecked());
    EXPECT_TRUE(window->SpeedLimitBox()->text().isEmpty());
    EXPECT_TRUE(window->CategoryFoldersBox()->isChecked());
    EXPECT_TRUE(window->CompletionDialogBox()->isChecked());
    EXPECT_TRUE(window->AutoStartBox()->isChecked());
    SaveScreenshot(window, "settings-general");

    // With no proxy, none of the three rows can be edited, and SOCKS5 is the preselected version.
    window->Tabs()->setCurrentIndex(VornSettingWindow::PROXY_TAB);
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::NO_PROXY);
    EXPECT_TRUE(window->Socks5Radio()->isChecked());
    for (int index = 0; index < 3; ++index) {
        EXPECT_FALSE(window->Row(index).address->isEnabled()) << index;
    }
    SaveScreenshot(window, "settings-proxy-none");

    // HTTP: the first row, the two boxes, and a row only while its box is set.
    window->SetProxyMode(VornSettingWindow::HTTP_PROXY);
    // In HTTP mode row 0 is editable, while row 1 offers only its check box; its address stays
    // disabled until that box is set, after which its password box opens too. Row 2, whose box is
    // unchecked, stays disabled, and the SOCKS4 radio is off because HTTP has no version to
    // choose.
    EXPECT_TRUE(window->Row(0).address->isEnabled());
    EXPECT_TRUE(window->Row(1).uses->isEnabled());
    EXPECT_FALSE(window->Row(1).address->isEnabled());
    window->Row(1).uses->setChecked(true);
    EXPECT_TRUE(window->Row(1).password->isEnabled());
    EXPECT_FALSE(window->Row(2).port->isEnabled());
    EXPECT_FALSE(window->Socks4Radio()->isEnabled());
    FillRow(window->Row(0), "proxy.example", "3128", "alice", "secret");
    SaveScreenshot(window, "settings-proxy-http");
    // SOCKS: the first row serves every protocol, and the version can be chosen.
    window->SetProxyMode(VornSettingWindow::SOCKS_PROXY);
    // After switching to SOCKS, row 1's check box is disabled even though it was checked a moment
    // ago in HTTP mode, so in this mode the rows follow the mode and not the boxes.
    EXPECT_TRUE(window->Row(0).address->isEnabled());
    EXPECT_FALSE(window->Row(1).uses->isEnabled());
    EXPECT_FALSE(window->Row(1).address->isEnabled());
    EXPECT_TRUE(window->Socks4Radio()->isEnabled());
    SaveScreenshot(window, "settings-proxy-socks");

    window->Tabs()->setCurrentIndex(VornSettingWindow::CREDENTIALS_TAB);
    SaveScreenshot(window, "settings-credentials");
}

// Table-driven: each case opens a new window, because a refused OK keeps the window open and
// Cancel is what closes it. From the cases, ports 1 and 65535 pass while 0, 70000 and an empty
// port fail. An address of spaces counts as empty. Row 1 is checked only while its box is set and
// only in HTTP mode, and no proxy checks nothing, not even an empty row 0.
TEST_F(VornSettingWindowTest, OkRefusesAnIncompleteActiveRowOnTheProxyTab) {
    struct Case {
        const char* what;
        VornSettingWindow::Mode mode;
        const char* address;
        const char* port;
        // The HTTPS row: checked, and its address and port.
        bool httpsUsed;
        const char* httpsAddress;
        const char* httpsPort;
        // The box that gets the focus; -1 when OK is accepted.
        int badRow;
        const char* badBox;
    };
    const Case cases[] = {
        {"empty address", VornSettingWindow::HTTP_PROXY, "", "3128", false, "", "", 0, "address"},
        {"blank address", VornSettingWindow::HTTP_PROXY, "   ", "3128", false, "", "", 0, "address"},
        {"port 0", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "0", false, "", "", 0, "port"},
        {"port 70000", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "70000", false, "", "", 0, "port"},
        {"no port", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "", false, "", "", 0, "port"},
        {"port 65535", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "65535", false, "", "", -1, ""},
        {"port 1", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "1", false, "", "", -1, ""},
        {"a used HTTPS row without address", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "3128", true, "",
         "443", 1, "address"},
        {"a used HTTPS row with port 0", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "3128", true, "h", "0",
         1, "port"},
        {"an unused HTTPS row is not checked", VornSettingWindow::HTTP_PROXY, "127.0.0.1", "3128", false, "",
         "", -1, ""},
        {"SOCKS checks only the first row", VornSettingWindow::SOCKS_PROXY, "127.0.0.1", "1080", true, "", "",
         -1, ""},
        {"SOCKS with an empty address", VornSettingWindow::SOCKS_PROXY, "", "1080", false, "", "", 0,
         "address"},
        {"no proxy checks nothing", VornSettingWindow::NO_PROXY, "", "", true, "", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VornSettingWindow* window = Open();
        // Starting on the general tab means the later check that the proxy tab is current shows
        // that OK switched to the tab holding the bad box.
        window->Tabs()->setCurrentIndex(VornSettingWindow::GENERAL_TAB);
        window->SetProxyMode(c.mode);
        FillRow(window->Row(0), c.address, c.port);
        window->Row(1).uses->setChecked(c.httpsUsed);
        FillRow(window->Row(1), c.httpsAddress, c.httpsPort);
        bool closed = PressOk(window);
        // An accepted case closed the window; FlushDeletes deletes it before the next case opens
        // another.
        if (c.badRow < 0) {
            EXPECT_TRUE(closed);
            FlushDeletes();
            continue;
        }
        ASSERT_FALSE(closed);
        const VornSettingWindow::ProxyRow& row = window->Row(c.badRow);
        // The case's badBox text picks which of the row's two line edits should hold the focus.
        QLineEdit* bad = std::string(c.badBox) == "address" ? row.address : row.port;
        EXPECT_EQ(window->Tabs()->currentIndex(), VornSettingWindow::PROXY_TAB);
        EXPECT_EQ(window->focusWidget(), bad);
        // The whole text is selected; for an empty box both sides are empty, so only focus and
        // highlight tell anything there.
        EXPECT_EQ(bad->selectedText(), bad->text());
        // The highlight is checked only as a non-empty style sheet on the box, not as any
        // particular colour.
        EXPECT_FALSE(bad->styleSheet().isEmpty()) << "the bad box is not highlighted";
        EXPECT_EQ(window->MessageLabel()->text(), QStringLiteral("Please correct the highlighted item."));
        if (std::string(c.what) == "empty address") {
            SaveScreenshot(window, "settings-proxy-refused");
        }
        // Cancel closes the refused window without storing, so the next case starts from what the
        // last accepted case saved.
        window->CancelButton()->click();
        FlushDeletes();
    }
    // The accepted cases stored their rows; the last HTTP one had port 3128 on the first row.
    EXPECT_EQ(VornProxyRecord::Read(1).address, "127.0.0.1");
}

// From the two presses, the password limit is 100 characters: 101 is refused with the focus on the
// password box, and 100 is accepted and read back unchanged.
TEST_F(VornSettingWindowTest, APasswordTooLongToStoreIsRefusedInsteadOfLost) {
    VornSettingWindow* window = Open();
    window->SetProxyMode(VornSettingWindow::HTTP_PROXY);
    // The temporary string lives until the end of the full expression, so its c_str stays valid
    // for the whole FillRow call.
    FillRow(window->Row(0), "127.0.0.1", "3128", "alice", std::string(101, 'p').c_str());
    EXPECT_FALSE(PressOk(window));
    EXPECT_EQ(window->focusWidget(), window->Row(0).password);
    window->Row(0).password->setText(QString(100, QLatin1Char('p')));
    EXPECT_TRUE(PressOk(window));
    EXPECT_EQ(VornProxyRecord::Read(1).password, std::string(100, 'p'));
}

// Proxy rows map to records by position: row 0 to record 1 and row 2 to record 3. Record 2 stays
// disabled because row 1's box was never set.
TEST_F(VornSettingWindowTest, ProxiesAreStoredPerModeAndNoProxyKeepsTheAddresses) {
    VornSettingWindow* window = Open();
    window->SetProxyMode(VornSettingWindow::HTTP_PROXY);
    FillRow(window->Row(0), "  10.1.2.3  ", "3128", "alice", "pa ss");
    window->Row(2).uses->setChecked(true);
    FillRow(window->Row(2), "ftp-proxy.example", "2121");
    ASSERT_TRUE(PressOk(window));
    VornProxyRecord http = VornProxyRecord::Read(1);
    EXPECT_EQ(http.enabled, 1);
    EXPECT_EQ(http.proxyType, VornProxyRecord::TYPE_HTTP);
    EXPECT_EQ(http.address, "10.1.2.3");
    EXPECT_EQ(http.port, 3128);
    EXPECT_EQ(http.userName, "alice");
    EXPECT_EQ(http.password, "pa ss");
    EXPECT_EQ(VornProxyRecord::Read(2).enabled, 0);
    EXPECT_EQ(VornProxyRecord::Read(3).enabled, 1);
    EXPECT_EQ(VornProxyRecord::Read(3).port, 2121);
    // The password is stored scrambled.
    EXPECT_EQ(SettingsText().find("pa ss"), std::string::npos);
    FlushDeletes();

    // Reopening rebuilds mode and row boxes from the store: HTTP mode, with row 2 still checked.
    window = Open();
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::HTTP_PROXY);
    EXPECT_TRUE(window->Row(2).uses->isChecked());
    // Choosing no proxy clears only the enabled flags; both addresses stay stored, which is what
    // lets the next opening show them again.
    window->SetProxyMode(VornSettingWindow::NO_PROXY);
    ASSERT_TRUE(PressOk(window));
    EXPECT_EQ(VornProxyRecord::Read(1).enabled, 0);
    EXPECT_EQ(VornProxyRecord::Read(3).enabled, 0);
    EXPECT_EQ(VornProxyRecord::Read(1).address, "10.1.2.3");
    EXPECT_EQ(VornProxyRecord::Read(3).address, "ftp-proxy.example");
    FlushDeletes();

    // Switching back shows the kept rows again.
    window = Open();
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::NO_PROXY);
    window->SetProxyMode(VornSettingWindow::HTTP_PROXY);
    // The password comes back in clear although the file holds it scrambled, so the store reverses
    // its own scrambling when reading.
    EXPECT_EQ(window->Row(0).address->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(window->Row(0).password->text(), QStringLiteral("pa ss"));
    // SOCKS: the first row for all three protocols, with the version chosen.
    window->SetProxyMode(VornSettingWindow::SOCKS_PROXY);
    window->Socks4Radio()->setChecked(true);
    ASSERT_TRUE(PressOk(window));
    for (int protocol = 1; protocol <= 3; ++protocol) {
        VornProxyRecord record = VornProxyRecord::Read(protocol);
        EXPECT_EQ(record.enabled, 1) << protocol;
        EXPECT_EQ(record.proxyType, VornProxyRecord::TYPE_SOCKS) << protocol;
        EXPECT_EQ(record.address, "10.1.2.3") << protocol;
        EXPECT_EQ(record.password, "pa ss") << protocol;
    }
    EXPECT_EQ(VornSettings::SocksVersion(), 4);
    FlushDeletes();
    // A fresh window shows the stored SOCKS mode and version 4 again.
    window = Open();
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::SOCKS_PROXY);
    EXPECT_TRUE(window->Socks4Radio()->isChecked());
}

TEST_F(VornSettingWindowTest, GeneralSettingsAreStoredAsTheStoreEncodesThem) {
    struct Case {
        const char* typed;
        int32_t stored;
        const char* shown;
    };
    // Each case gives the typed value, the stored value and what the box shows after OK. Values
    // from 1 to 15 are raised to the 16 KB/s floor: typing 5 stores 16 and the box then reads 16.
    // Both 0 and an empty box store 0 and show an empty box.
    for (const Case& c : {Case{"5", 16, "16"}, Case{"1", 16, "16"}, Case{"15", 16, "16"},
                          Case{"16", 16, "16"}, Case{"250", 250, "250"}, Case{"", 0, ""}, Case{"0", 0, ""}}) {
        VornSettingWindow* window = Open();
        window->SpeedLimitBox()->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(PressOk(window)) << c.typed;
        EXPECT_EQ(VornSettings::BandWidthLimit(), c.stored) << c.typed;
        // The box is read after the window has closed; it still exists until FlushDeletes, and it
        // shows the value as stored, not as typed.
        EXPECT_EQ(window->SpeedLimitBox()->text().toStdString(), c.shown) << c.typed;
        FlushDeletes();
    }

    VornSettingWindow* window = Open();
    window->ConnectionsCombo()->setCurrentIndex(window->ConnectionsCombo()->findText(QStringLiteral("16")));
    window->OneByOneRadio()->setChecked(true);
    window->CompletionDialogBox()->setChecked(false);
    window->CategoryFoldersBox()->setChecked(false);
    ASSERT_TRUE(PressOk(window));
    EXPECT_EQ(VornSettings::MaxConnections(), 16);
    // Off is stored as 2, not 0 (which reads as on).
    EXPECT_EQ(VornSettings::ReadInteger(VornSettings::CONNECTIONS_AT_ONCE, 0), 2);
    // The completion dialog and category folders boxes use the same encoding as connections, so
    // unchecked is stored as 2 here as well.
    EXPECT_EQ(VornSettings::ReadInteger(VornSettings::COMPLETION_DIALOG, 0), 2);
    EXPECT_EQ(VornSettings::ReadInteger(VornSettings::CATEGORY_FOLDERS, 0), 2);
    // Autostart was left untouched and is stored as 1 (on) by this save.
    EXPECT_EQ(VornSettings::ReadInteger(VornSettings::APP_AUTO_START, 0), 1);
    FlushDeletes();

    window = Open();
    EXPECT_EQ(window->ConnectionsCombo()->currentText(), QStringLiteral("16"));
    EXPECT_TRUE(window->OneByOneRadio()->isChecked());
    EXPECT_FALSE(window->CompletionDialogBox()->isChecked());
    EXPECT_FALSE(window->CategoryFoldersBox()->isChecked());
    // Cancel stores nothing.
    window->SpeedLimitBox()->setText(QStringLiteral("777"));
    window->CompletionDialogBox()->setChecked(true);
    window->CancelButton()->click();
    EXPECT_EQ(m_main->SettingWindow(), nullptr);
    // Still 0 from the last loop case and still off from the save above, so neither change made
    // before Cancel reached the store.
    EXPECT_EQ(VornSettings::BandWidthLimit(), 0);
    EXPECT_FALSE(VornSettings::CompletionDialog());
}

// Enter presses OK (the default button) from a text box and from the window, as in any dialog.
TEST_F(VornSettingWindowTest, EnterPressesOk) {
    // Return and keypad Enter are both tried; keypad Enter needs KeypadModifier to be sent as the
    // keypad key.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        VornSettingWindow* window = Open();
        window->SpeedLimitBox()->setText(QStringLiteral("250"));
        window->SpeedLimitBox()->setFocus();
        QTest::keyClick(window->SpeedLimitBox(), key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(m_main->SettingWindow(), nullptr) << key;
        EXPECT_EQ(VornSettings::BandWidthLimit(), 250);
        FlushDeletes();
        // Reset to 0 so that the second key's iteration proves its own keypress stored 250, rather
        // than passing on the first one's value.
        VornSettings::SetBandWidthLimit(0);
    }
}

TEST_F(VornSettingWindowTest, TheAutostartBoxWritesAndRemovesTheEntry) {
    // Sets the entry up directly through the store, so the box is tested against an entry that
    // already exists.
    VornSettings::SetAutoStart(true);
    ASSERT_TRUE(std::filesystem::exists(VornAutoStart::EntryPath()));
    VornSettingWindow* window = Open();
    EXPECT_TRUE(window->AutoStartBox()->isChecked());
    window->AutoStartBox()->setChecked(false);
    ASSERT_TRUE(PressOk(window));
    EXPECT_FALSE(VornSettings::AppAutoStart());
    EXPECT_FALSE(std::filesystem::exists(VornAutoStart::EntryPath()));
    FlushDeletes();

    window = Open();
    EXPECT_FALSE(window->AutoStartBox()->isChecked());
    window->AutoStartBox()->setChecked(true);
    ASSERT_TRUE(PressOk(window));
    EXPECT_TRUE(VornSettings::AppAutoStart());
    // The written entry runs the program with the -autostart argument.
    EXPECT_NE(readWholeFile(VornAutoStart::EntryPath()).find(" -autostart"), std::string::npos);
}

// Two credentials are saved straight into the database, then listed and removed through the
// window.
TEST_F(VornSettingWindowTest, StoredCredentialsAreListedWithoutPasswordsAndRemoved) {
    VornDatabase& database = m_main->Database();
    VornDownloadRecord site(1, "http://files.example/a.zip", "", 8, 0, "normal");
    VornDownloadRecord ftp(2, "ftp://Mirror.Example/b.iso", "", 8, 0, "normal");
    ASSERT_TRUE(database.SaveCredentials(site, "alice", "secret-one"));
    ASSERT_TRUE(database.SaveCredentials(ftp, "bob", "secret-two"));

    VornSettingWindow* window = Open();
    window->Tabs()->setCurrentIndex(VornSettingWindow::CREDENTIALS_TAB);
    VornCredsTable* table = window->CredsTable();
    ASSERT_EQ(table->topLevelItemCount(), 2);
    std::set<std::string> shown;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = table->topLevelItem(row);
        shown.insert((item->text(0) + QLatin1Char(' ') + item->text(1) + QLatin1Char(' ') + item->text(2))
                         .toStdString());
        for (int column = 0; column < table->columnCount(); ++column) {
            EXPECT_FALSE(item->text(column).contains(QStringLiteral("secret")));
        }
    }
    // Each row shows scheme, host and user, and the host is lowercased: Mirror.Example is listed
    // as mirror.example. No column holds any part of either password.
    EXPECT_EQ(shown, (std::set<std::string>{"http files.example alice", "ftp mirror.example bob"}));
    SaveScreenshot(window, "settings-credentials-listed");

    // The entry is chosen by its user column, since the order of rows is not fixed.
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        if (table->topLevelItem(row)->text(2) == QStringLiteral("bob")) {
            table->setCurrentItem(table->topLevelItem(row));
        }
    }
    window->RemoveButton()->click();
    ASSERT_EQ(table->topLevelItemCount(), 1);
    EXPECT_EQ(table->topLevelItem(0)->text(2), QStringLiteral("alice"));
    // Reading the database again shows that Remove deleted the stored entry, not only its row in
    // the table.
    std::vector<VornCredentialEntry> stored = database.ListCredentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].user, "alice");
}

// A full run through a local SOCKS5 proxy whose credentials come only from this save, followed by
// an nginx download.
TEST_F(VornSettingWindowTest, ASavedSocksProxyCarriesTheNextDownload) {
    if (!NginxServer::Available() || !MicroSocksServer::Available()) {
        GTEST_SKIP() << "nginx or microsocks is not installed";
    }
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    std::filesystem::path source = server.WriteRandomFile("socks.bin", 700 * 1024, 7);
    MicroSocksServer proxy;
    // Only the saved user name and password get through, so the download proves the proxy was used.
    proxy.RequireCredentials("carol", "s0cks pass");
    ASSERT_TRUE(proxy.Start()) << proxy.Error();

    VornSettingWindow* window = Open();
    window->SetProxyMode(VornSettingWindow::SOCKS_PROXY);
    window->Socks5Radio()->setChecked(true);
    // The proxy listens on a port of its own choosing, so row 0 gets it from Port() instead of a
    // fixed number.
    FillRow(window->Row(0), "127.0.0.1", std::to_string(proxy.Port()).c_str(), "carol", "s0cks pass");
    ASSERT_TRUE(PressOk(window));

    VornDownloadRecord record(VornSettings::NextDownloadId(), server.Url("/socks.bin"), "", 2, 0, "normal");
    VornDownloadWindow* download = m_main->StartDownload(record, false);
    ASSERT_NE(download, nullptr);
    const int32_t id = record.id;
    // The download window closes once the download ends, so waiting for it to go is waiting for
    // the end.
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, 120s));
    EXPECT_EQ(vornWideToUtf8(m_main->Database().ColumnText(id, "status")), "Complete");
    std::filesystem::path saved = std::filesystem::path(vornWideToUtf8(m_main->StoredFilePath(id)));
    EXPECT_EQ(fileSha256(saved), fileSha256(source)) << saved;
    // The engine's log in the download's data folder must record the SOCKS handshake, which ties
    // the bytes received to the proxy path.
    std::string log = readWholeFile(VornKnownFolders::DataFolder() / std::to_string(id) / "LogFile.txt");
    // Only the first 2000 characters of the log are printed on failure.
    EXPECT_NE(log.find("Socks HandShake OK"), std::string::npos) << log.substr(0, 2000);
    proxy.Stop();
}

// The download folder: a folder that cannot hold downloads is refused under the box and the window stays;
// a new one is created; empty goes back to the system's folder; the next download lands in the chosen one.
TEST_F(VornSettingWindowTest, TheDownloadFolderIsCheckedStoredAndTakenByTheNextDownload) {
    // The base folder holds a regular file so that two refused cases can name a file and a folder
    // below a file.
    const std::filesystem::path base = UiTestEnvironment::Home() / "chosen";
    std::filesystem::create_directories(base);
    { std::ofstream(base / "a-file") << "x"; }
    struct Refused {
        std::string typed;
        const char* says;
    };
    // Four refusals: a relative path, an existing file, a folder that would sit under a file and
    // so cannot be created, and a path with a tab in it. The stored folder stays the system's
    // Downloads folder after each one.
    for (const Refused& c :
         {Refused{"relative/folder", "whole path"}, Refused{(base / "a-file").string(), "is a file"},
          Refused{(base / "a-file" / "below").string(), "cannot be created"},
          Refused{(base / "tab\there").string(), "control character"}}) {
        VornSettingWindow* window = Open();
        window->DownloadFolderBox()->setText(QString::fromStdString(c.typed));
        EXPECT_FALSE(PressOk(window)) << c.typed;
        EXPECT_EQ(window->Tabs()->currentIndex(), VornSettingWindow::GENERAL_TAB) << c.typed;
        // isVisibleTo the window checks that the message is shown within the window, whether or
        // not the window itself is mapped on screen.
        EXPECT_TRUE(window->FolderMessage()->isVisibleTo(window)) << c.typed;
        EXPECT_TRUE(window->FolderMessage()->text().contains(QString::fromLatin1(c.says)))
            << c.typed << ": " << window->FolderMessage()->text().toStdString();
        EXPECT_EQ(VornSettings::DownloadFolder(), VornKnownFolders::DownloadsFolder()) << c.typed;
        window->CancelButton()->click();
        FlushDeletes();
    }

    VornSettingWindow* window = Open();
    // An empty box stands for the system's folder.
    EXPECT_TRUE(window->DownloadFolderBox()->text().isEmpty());
    const std::filesystem::path chosen = base / "new" / "Downloads here";
    // The typed trailing slash is dropped: the stored and shown folder compare equal to the path
    // without it, and both missing levels, new and the one below, are created on OK.
    window->DownloadFolderBox()->setText(QString::fromStdString(chosen.string() + "/"));
    ASSERT_TRUE(PressOk(window));
    EXPECT_TRUE(std::filesystem::is_directory(chosen));
    EXPECT_EQ(VornSettings::DownloadFolder(), chosen);
    window = Open();
    EXPECT_EQ(window->DownloadFolderBox()->text().toStdString(), chosen.string());
    SaveScreenshot(window, "settings-download-folder");
    window->CancelButton()->click();
    FlushDeletes();

    // This part runs only when nginx is installed; without it the test goes on to the reset below.
    if (NginxServer::Available()) {
        NginxServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        std::filesystem::path source = server.WriteRandomFile("chosen.bin", 300 * 1024, 9);
        // With category folders off, the file is expected straight in the chosen folder rather
        // than in a subfolder of it.
        VornSettings::SetCategoryFolders(false);
        // The database's next id: the settings' counter starts again with each test's fresh settings file.
        VornDownloadRecord record(m_main->Database().NextDownloadId(), server.Url("/chosen.bin"), "", 2, 0,
                                  "normal");
        ASSERT_NE(m_main->StartDownload(record, false), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(record.id) == nullptr; }, 120s));
        EXPECT_EQ(vornWideToUtf8(m_main->Database().ColumnText(record.id, "status")), "Complete");
        EXPECT_EQ(fileSha256(chosen / "chosen.bin"), fileSha256(source))
            << vornWideToUtf8(m_main->StoredFilePath(record.id));
    }

    window = Open();
    // Clearing the box and pressing OK puts the system's Downloads folder back as the stored
    // folder.
    window->DownloadFolderBox()->clear();
    ASSERT_TRUE(PressOk(window));
    EXPECT_EQ(VornSettings::DownloadFolder(), VornKnownFolders::DownloadsFolder());
}
