// The Win32 desktop program driven through its window messages, in-process under wine on a virtual
// display: the main window and its list, a second start, downloads from nginx on loopback through the New
// window (to completion with the same bytes, paused and resumed, cancelled), the category tree and the
// list's sort, deleting. Each window shown is captured into screenshots/.
#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/ui-win32/WindowCapture.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornDatabase.h"
#include "storage/VornDownloadRecord.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"
#include "ui-win32/dialogs/VornUrlWindow.h"
#include "ui-win32/download/VornDownloadWindow.h"
#include "ui-win32/main/VornApplication.h"
#include "ui-win32/main/VornMainWindow.h"
#include "ui-win32/settings/VornSettingWindow.h"
#include "ui-win32/toolkit/VornToolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

// 3 * 1024 * 1024 + 77 = 3145805 bytes, an odd count, so the file is no whole multiple of any
// power-of-two chunk.
constexpr size_t FILE_SIZE = 3 * 1024 * 1024 + 77;

// Handles the thread's messages until the condition holds (false after the time is up).
bool pumpUntil(const std::function<bool()>& condition, int seconds = 60) {
    // The condition is checked before each round, so one that already holds returns true without
    // handling any message; the deadline is checked only after the condition fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Handles what is queued, then waits at most 20 ms or until new input arrives, so the loop
        // neither spins nor falls far behind a posted message.
        VornApplication::PumpMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

void pumpFor(int milliseconds) {
    // Only the clock can make this condition true; a wait above 60 seconds would stop early at
    // pumpUntil's default deadline.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pumpUntil([until] { return std::chrono::steady_clock::now() >= until; });
}

std::wstring listCell(HWND list, int row, int column) {
    wchar_t text[512] = {};
    // The text is cut to fit the 512-character buffer.
    ListView_GetItemText(list, row, column, text, 512);
    return text;
}

// Asks for the header text only; the sort suffixes such as "(a-z)" are part of that text, which is
// what the sort tests compare.
std::wstring headerText(HWND list, int column) {
    wchar_t text[128] = {};
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT;
    item.pszText = text;
    item.cchTextMax = 128;
    ListView_GetColumn(list, column, &item);
    return text;
}

// The file a download delivered, wherever its category folder put it below the Downloads folder.
std::filesystem::path delivered(const std::string& name) {
    // The error_code form of the iterator does not throw when the folder cannot be opened, and the
    // walk then finds nothing; the first file with the name is returned, so each test uses a name
    // no other test uses.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(VornKnownFolders::DownloadsFolder(), error)) {
        if (entry.is_regular_file() && entry.path().filename() == name) {
            return entry.path();
        }
    }
    return {};
}

void screenshot(HWND window, const std::string& name) {
    // The PNG goes to screenshots/ below the build tree; an ASSERT inside this void helper returns
    // only from the helper, so the calling test goes on after a failed capture.
    const std::filesystem::path file = buildTree() / "screenshots" / (name + ".png");
    ASSERT_TRUE(windowcapture::capture(window, file)) << name;
    std::cout << "screenshot: " << file.string() << std::endl;
}

class VornWin32Windows : public ::testing::Test {
protected:
    // Registers the common control classes once for the whole suite, before any list view, tree
    // view, toolbar or progress bar is created.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(controls),
                                      ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
    }

    // Each test gets a new main window; the short pump lets it handle the messages that creating
    // and showing it queued.
    void SetUp() override {
        m_main = std::make_unique<VornMainWindow>(false);
        ASSERT_TRUE(m_main->Create(SW_SHOWNORMAL));
        ASSERT_NE(m_main->ListView(), nullptr);
        m_main->Show();
        pumpFor(100);
    }

    // The main window goes first and its queued messages are handled before the next test;
    // m_server and then m_home are destroyed after this, in reverse order of declaration.
    void TearDown() override {
        m_main.reset();
        pumpFor(50);
    }

    // slowRate goes to nginx as slowRateBytes; 0, the default, leaves the server unpaced, while
    // the tests that must catch a download half-way pass a rate.
    void StartServer(int64_t slowRate = 0) {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = slowRate;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    void Command(VornMainWindow::Command command) {
        // Sends the command as the menu or toolbar would, with the id the main window maps it to;
        // SendMessageW returns only after the handler has run.
        SendMessageW(m_main->Handle(), WM_COMMAND, MAKEWPARAM(m_main->CommandId(command), 0), 0);
    }

    // Types the address into the New window and presses Download, as a user would.
    // The new download's id, -1 when none was stored. A fast download may have ended and closed its
    // window by the time this returns.
    int32_t NewDownload(const std::string& url, const char* screenshotName = nullptr) {
        Command(VornMainWindow::NEW_DOWNLOAD);
        VornUrlWindow* urlWindow = m_main->UrlWindow();
        EXPECT_NE(urlWindow, nullptr);
        // -1 lets the caller's ASSERT on the id stop the test after the EXPECT above has recorded
        // why.
        if (urlWindow == nullptr) {
            return -1;
        }
        // Sets the box's text at once, without keystrokes.
        SetWindowTextW(urlWindow->UrlBox(), vornUtf8ToWide(url).c_str());
        if (screenshotName != nullptr) {
            pumpFor(100);
            screenshot(urlWindow->Handle(), screenshotName);
        }
        // The same message a click on Download sends to the window.
        SendMessageW(urlWindow->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // The first row stands for the new download only because every caller starts from an empty
        // list.
        return OnlyId();
    }

    int32_t OnlyId() const { return m_main->Rows().empty() ? -1 : m_main->Rows().front().id; }

    // Its Home() gives the paths the settings tests use; declared first, it is destroyed last.
    TempHome m_home;
    std::unique_ptr<NginxServer> m_server;
    std::unique_ptr<VornMainWindow> m_main;
};

TEST_F(VornWin32Windows, MainWindowShowsTheTreeTheListAndTheToolbar) {
    HWND list = m_main->ListView();
    // The six headers in column order; "Last try" carries "(z-a)" because the list starts sorted
    // by last try, descending.
    const wchar_t* headers[] = {L"File name", L"Size", L"Status", L"Speed", L"Time left", L"Last try (z-a)"};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(headerText(list, column), headers[column]) << column;
    }
    // Four roots of seven items each; the first is expanded and chosen.
    HTREEITEM root = TreeView_GetRoot(m_main->CategoryTree());
    EXPECT_EQ(TreeView_GetSelection(m_main->CategoryTree()), root);
    // TreeView_GetCount counts every item, collapsed ones too, so 4 roots x 7 items = 28 whether
    // or not a root is expanded.
    EXPECT_EQ(TreeView_GetCount(m_main->CategoryTree()), 28u);
    // Nothing listed, nothing selected: the selection's commands are off.
    EXPECT_EQ(ListView_GetItemCount(list), 0);
    EXPECT_FALSE(m_main->CommandStates().resume);
    EXPECT_FALSE(m_main->CommandStates().remove);
    // Closing keeps the program running in the notification area; a click on its icon (as the shell
    // reports it) or a show message brings the window back.
    ASSERT_TRUE(m_main->HasTrayIcon());
    // WM_CLOSE hides the window rather than destroying it, so Handle() stays usable for the rest
    // of the test.
    SendMessageW(m_main->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(m_main->Handle()));
    // A mouse move over the icon must not bring the window back; only the button's release does.
    SendMessageW(m_main->Handle(), WM_TRAY_NOTIFY, 1, WM_MOUSEMOVE);
    EXPECT_FALSE(IsWindowVisible(m_main->Handle()));
    SendMessageW(m_main->Handle(), WM_TRAY_NOTIFY, 1, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(m_main->Handle()));
    // Brought back also means restored, not minimized.
    EXPECT_FALSE(IsIconic(m_main->Handle()));
    SendMessageW(m_main->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(m_main->Handle()));
    // The program's own show message works while the window is hidden, without the tray.
    SendMessageW(m_main->Handle(), WM_SHOW_MAIN, 0, 0);
    EXPECT_TRUE(IsWindowVisible(m_main->Handle()));
    pumpFor(100);
    screenshot(m_main->Handle(), "win32-main-empty");
}

// Runs brellin.exe with the arguments while this thread handles what it sends; its exit code.
DWORD runSecondInstance(const std::wstring& arguments) {
    // The program's path is quoted so a build tree with spaces still splits correctly; the
    // arguments follow exactly as given.
    std::wstring command =
        L"\"" + std::filesystem::path(builtProgram("brellin.exe")).wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // No handles are inherited and no flags are set; a start that fails returns 98, which the
    // callers' checks for 0 report as a failure.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return 98;
    }
    // The second start sends its message to this thread: handled while it waits.
    EXPECT_TRUE(pumpUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }));
    // 99 stays only if the exit code cannot be read.
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    // Both handles CreateProcessW returned are closed; the thread handle is never used.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST_F(VornWin32Windows, ASecondStartShowsTheFirstAndEnds) {
    // Hidden first, so the visible window afterwards shows that the second start brought it back.
    SendMessageW(m_main->Handle(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(m_main->Handle()));
    ASSERT_EQ(VornApplication::RunningInstance(), m_main->Handle());
    EXPECT_EQ(runSecondInstance(L""), 0u);
    EXPECT_TRUE(IsWindowVisible(m_main->Handle()));
    // A start without an address opens no New window.
    EXPECT_EQ(m_main->UrlWindow(), nullptr);
    // With an address (quoted or not) the first opens its New window with it, for the user to confirm.
    SendMessageW(m_main->Handle(), WM_CLOSE, 0, 0);
    // The quoted argument holds a space; the box must get the address whole, without the quotes.
    EXPECT_EQ(runSecondInstance(L"\"http://127.0.0.1:9/a b.zip\""), 0u);
    EXPECT_TRUE(IsWindowVisible(m_main->Handle()));
    ASSERT_NE(m_main->UrlWindow(), nullptr);
    EXPECT_EQ(VornBaseWindow::TextOf(m_main->UrlWindow()->UrlBox()), L"http://127.0.0.1:9/a b.zip");
    // Putting the address in the New window stores nothing until Download is pressed.
    EXPECT_TRUE(m_main->Rows().empty());
    // "-autostart" only shows the running one.
    EXPECT_EQ(runSecondInstance(L"  -autostart "), 0u);
    // Still the only main window.
    EXPECT_EQ(VornApplication::RunningInstance(), m_main->Handle());
}

TEST_F(VornWin32Windows, ADownloadThroughTheNewWindowCompletesWithTheSameBytes) {
    StartServer();
    const std::filesystem::path served = m_server->WriteRandomFile("film.mkv", FILE_SIZE, 39);
    // A screenshot name makes NewDownload capture the New window with the address typed in.
    const int32_t id = NewDownload(m_server->Url("/film.mkv"), "win32-new-download");
    ASSERT_NE(id, -1) << vornWideToUtf8(m_main->LastError());
    // The window leaving the main window's map marks the end; a fast download may already be gone
    // when NewDownload returns, so no window is asserted first.
    ASSERT_TRUE(pumpUntil([&] { return m_main->WindowOf(id) == nullptr; }));
    ASSERT_EQ(m_main->Rows().size(), 1u);
    EXPECT_EQ(m_main->Rows().front().status, "Complete");
    EXPECT_EQ(listCell(m_main->ListView(), 0, 0), L"film.mkv");
    EXPECT_EQ(listCell(m_main->ListView(), 0, 2), L"Complete");
    EXPECT_EQ(m_main->Database().ColumnText(id, "status"), L"Complete");
    const std::filesystem::path file = delivered("film.mkv");
    ASSERT_FALSE(file.empty());
    // A .mkv file lands in the Video category folder below Downloads.
    EXPECT_EQ(file.parent_path().filename(), "Video");
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print two 3 MB strings.
    EXPECT_TRUE(readWholeFile(file) == readWholeFile(served));
    // A complete download offers to open it, not to resume it.
    m_main->Select({id});
    EXPECT_FALSE(m_main->CommandStates().resume);
    EXPECT_TRUE(m_main->CommandStates().openFile);
    pumpFor(100);
    screenshot(m_main->Handle(), "win32-main-complete");
}

TEST_F(VornWin32Windows, PauseKeepsTheWindowAndResumeFinishesTheFile) {
    // 96 KiB per second: 3145805 / 98304 is about 32 seconds for the whole file, so it is still
    // running when Stop arrives.
    StartServer(96 * 1024);
    const std::filesystem::path served = m_server->WriteRandomFile("slow/paused.zip", FILE_SIZE, 40);
    const int32_t id = NewDownload(m_server->Url("/slow/paused.zip"));
    ASSERT_NE(id, -1) << vornWideToUtf8(m_main->LastError());
    VornDownloadWindow* window = m_main->WindowOf(id);
    ASSERT_NE(window, nullptr);
    // Waits for the first progress, so there are received bytes to keep when it is paused.
    ASSERT_TRUE(pumpUntil([&] { return window->ProgressPosition() > 0; }));
    // Gives the row time to show a percentage and a speed before they are checked.
    pumpFor(300);
    screenshot(window->Handle(), "win32-download-running");
    // Its row follows: the whole percentage and the speed.
    EXPECT_EQ(m_main->Rows().front().status.back(), '%') << m_main->Rows().front().status;
    EXPECT_FALSE(m_main->Rows().front().speedText.empty());
    // The toolbar's Stop acts on the selected running download: its window stays, paused.
    m_main->Select({id});
    ASSERT_TRUE(m_main->CommandStates().stop);
    Command(VornMainWindow::STOP);
    // Stop takes effect only after some pumping: the window leaves running and shows Paused later.
    ASSERT_TRUE(pumpUntil([&] { return !window->IsRunning() && window->StateText() == L"Paused"; }));
    EXPECT_EQ(m_main->WindowOf(id), window);
    // rfind at 0 checks that the status begins with "Paused ("; what follows varies with the
    // progress.
    EXPECT_EQ(m_main->Rows().front().status.rfind("Paused (", 0), 0u) << m_main->Rows().front().status;
    EXPECT_TRUE(m_main->CommandStates().resume);
    // A paused download has delivered no file into Downloads yet.
    EXPECT_TRUE(delivered("paused.zip").empty());
    screenshot(window->Handle(), "win32-download-paused");
    // The window's own button resumes it, from where it stood.
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(window->PauseButtonId(), BN_CLICKED), 0);
    EXPECT_TRUE(window->IsRunning());
    // 120 seconds rather than the default 60, for the remaining bytes at the paced rate.
    ASSERT_TRUE(pumpUntil([&] { return m_main->WindowOf(id) == nullptr; }, 120));
    EXPECT_EQ(m_main->Rows().front().status, "Complete");
    const std::filesystem::path file = delivered("paused.zip");
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(readWholeFile(file) == readWholeFile(served));
}

TEST_F(VornWin32Windows, CancelStopsTheDownloadAndClosesItsWindow) {
    // 32 KiB per second: 3145805 / 32768 is about 96 seconds for the whole file, so Cancel lands
    // well before the end.
    StartServer(32 * 1024);
    m_server->WriteRandomFile("slow/cancelled.bin", FILE_SIZE, 41);
    const int32_t id = NewDownload(m_server->Url("/slow/cancelled.bin"));
    ASSERT_NE(id, -1) << vornWideToUtf8(m_main->LastError());
    VornDownloadWindow* window = m_main->WindowOf(id);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->ProgressPosition() > 0; }));
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(window->CancelButtonId(), BN_CLICKED), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_main->WindowOf(id) == nullptr; }));
    // A cancelled download is stored as paused with its progress, in the list and in the database
    // alike.
    EXPECT_EQ(m_main->Rows().front().status.rfind("Paused (", 0), 0u) << m_main->Rows().front().status;
    EXPECT_EQ(m_main->Database().ColumnText(id, "status").rfind(L"Paused (", 0), 0u);
    EXPECT_TRUE(delivered("cancelled.bin").empty());
    // Resume from the list starts a new window that goes on from the stored segments.
    m_main->Select({id});
    ASSERT_TRUE(m_main->CommandStates().resume);
    Command(VornMainWindow::RESUME);
    // Resume opens a new window for the same id, replacing the cancelled one that was removed.
    VornDownloadWindow* again = m_main->WindowOf(id);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Session().Resumes());
    // Closing the resumed window ends its download before TearDown destroys the main window.
    SendMessageW(again->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return m_main->WindowOf(id) == nullptr; }));
}

TEST_F(VornWin32Windows, TheNewWindowSaysWhatIsWrongWithAnAddress) {
    struct Case {
        const char* text;
        const wchar_t* problem;
    };
    for (const Case& c :
         {Case{"", L"Enter the address of the file to download."},
          Case{"   ", L"Enter the address of the file to download."},
          Case{"javascript:alert(1)",
               L"Only http, https and ftp addresses with a host name can be downloaded."},
          Case{"mailto:a@b", L"Only http, https and ftp addresses with a host name can be downloaded."},
          Case{"gopher://host/file",
               L"Only http, https and ftp addresses with a host name can be downloaded."},
          Case{"ftp://127.0.0.1/folder/", L"The FTP address names no file."}}) {
        // After the first round the New window from the round before is still open; the test needs
        // only that one is there.
        Command(VornMainWindow::NEW_DOWNLOAD);
        VornUrlWindow* urlWindow = m_main->UrlWindow();
        ASSERT_NE(urlWindow, nullptr) << c.text;
        SetWindowTextW(urlWindow->UrlBox(), vornUtf8ToWide(c.text).c_str());
        SendMessageW(urlWindow->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // The window stays with the reason; nothing is stored.
        EXPECT_EQ(m_main->UrlWindow(), urlWindow) << c.text;
        // Each refused address shows its own reason: empty or blank text, a scheme other than
        // http, https or ftp, and an FTP address ending in a folder.
        EXPECT_EQ(urlWindow->ProblemText(), c.problem) << c.text;
        EXPECT_TRUE(m_main->Rows().empty()) << c.text;
    }
    pumpFor(100);
    screenshot(m_main->UrlWindow()->Handle(), "win32-new-download-problem");
    // Cancel closes the window only after some pumping, so the pointer is waited for rather than
    // checked at once.
    SendMessageW(m_main->UrlWindow()->Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_main->UrlWindow() == nullptr; }));
}

TEST_F(VornWin32Windows, TheTreeFiltersTheHeadersSortAndDeleteRemovesTheSelection) {
    // Three stored downloads: a complete video, an unfinished document, an unfinished archive.
    struct Stored {
        const char* url;
        const char* name;
        const char* status;
        int64_t lastTry;
    };
    // Last try values 300, 200, 100 make the default order (last try, descending) film, paper,
    // pack, while the names' first letters give pack, film, paper, so a name sort visibly changes
    // the list.
    const Stored stored[] = {{"http://127.0.0.1:9/b-film.mp4", "b-film.mp4", "Complete", 300},
                             {"http://127.0.0.1:9/c-paper.pdf", "c-paper.pdf", " ", 200},
                             {"http://127.0.0.1:9/a-pack.zip", "a-pack.zip", " ", 100}};
    std::vector<int32_t> ids;
    for (const Stored& s : stored) {
        // Records are added straight to the database; none is downloaded here.
        VornDownloadRecord record(m_main->Database().NextDownloadId(), s.url, "", 8, 0, "normal");
        ASSERT_TRUE(m_main->Database().AddDownload(record));
        m_main->Database().Rename(record.id, vornUtf8ToWide(s.name));
        // The values go in as literal text: the status inside single quotes, the number bare.
        m_main->Database().SetColumns(record.id,
                                      {{"status", vornUtf8ToWide(std::string("'") + s.status + "'")},
                                       {"lasttry", std::to_wstring(s.lastTry)}});
        ids.push_back(record.id);
    }
    // Reload makes the list show the rows added directly to the database.
    m_main->Reload();
    HWND list = m_main->ListView();
    auto names = [&] {
        std::wstring all;
        for (int row = 0; row < ListView_GetItemCount(list); ++row) {
            all += (row ? L"," : L"") + listCell(list, row, 0);
        }
        return all;
    };
    EXPECT_EQ(names(), L"b-film.mp4,c-paper.pdf,a-pack.zip");
    // The tree, as a click chooses its items: the completed root, the unfinished root's documents.
    HWND tree = m_main->CategoryTree();
    // The second root is the completed filter and the third the unfinished one;
    // TreeView_SelectItem sends the same selection change a click does.
    HTREEITEM completed = TreeView_GetNextSibling(tree, TreeView_GetRoot(tree));
    TreeView_SelectItem(tree, completed);
    EXPECT_EQ(names(), L"b-film.mp4");
    HTREEITEM unfinished = TreeView_GetNextSibling(tree, completed);
    HTREEITEM documents = TreeView_GetChild(tree, unfinished);
    // Three steps past the first child reach the fourth item of the unfinished root, its
    // documents.
    for (int i = 0; i < 3; ++i) {
        documents = TreeView_GetNextSibling(tree, documents);
    }
    TreeView_SelectItem(tree, documents);
    EXPECT_EQ(names(), L"c-paper.pdf");
    // Back to the first root, so the sort steps below see all three rows.
    TreeView_SelectItem(tree, TreeView_GetRoot(tree));
    // A header click as the list reports it: by name ascending, then descending; speed sorts nothing.
    auto click = [&](int column) {
        // A hand-made LVN_COLUMNCLICK sent to the main window, which as the list's parent receives
        // the notification a real header click makes.
        NMLISTVIEW note{};
        note.hdr.hwndFrom = list;
        note.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
        note.hdr.code = LVN_COLUMNCLICK;
        // iItem -1 and iSubItem the clicked column, as the list fills them for a header click.
        note.iItem = -1;
        note.iSubItem = column;
        SendMessageW(m_main->Handle(), WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<LPARAM>(&note));
    };
    click(0);
    EXPECT_EQ(names(), L"a-pack.zip,b-film.mp4,c-paper.pdf");
    EXPECT_EQ(headerText(list, 0), L"File name (a-z)");
    EXPECT_EQ(headerText(list, 5), L"Last try");
    click(0);
    EXPECT_EQ(names(), L"c-paper.pdf,b-film.mp4,a-pack.zip");
    EXPECT_EQ(headerText(list, 0), L"File name (z-a)");
    // Column 3 is speed, which has no sort key: neither the order nor the header changes.
    click(3);
    EXPECT_EQ(names(), L"c-paper.pdf,b-film.mp4,a-pack.zip");
    EXPECT_EQ(headerText(list, 3), L"Speed");
    pumpFor(100);
    screenshot(m_main->Handle(), "win32-main-list");
    // Delete takes the selected ones from the database and the list, and their work folders.
    std::filesystem::create_directories(VornKnownFolders::WorkFolder(ids[1]));
    // The complete film and the unfinished paper are selected; pack stays.
    m_main->Select({ids[0], ids[1]});
    ASSERT_TRUE(m_main->CommandStates().remove);
    Command(VornMainWindow::DELETE_DOWNLOAD);
    EXPECT_EQ(names(), L"a-pack.zip");
    EXPECT_FALSE(m_main->Database().HasDownload(ids[0]));
    EXPECT_FALSE(m_main->Database().HasDownload(ids[1]));
    EXPECT_TRUE(m_main->Database().HasDownload(ids[2]));
    EXPECT_FALSE(std::filesystem::exists(VornKnownFolders::WorkFolder(ids[1])));
}

} // namespace

namespace {

std::wstring comboText(HWND combo) {
    // No choice (CB_ERR, -1) or an item text of 32 characters or more leaves the buffer empty,
    // since it holds 31 characters and the terminator.
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    wchar_t text[32] = {};
    if (index >= 0 && SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0) < 32) {
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    }
    return text;
}

void chooseConnections(HWND combo, const wchar_t* count) {
    // -1 searches the whole list for the first item whose text begins with count; the selection is
    // made without CBN_SELCHANGE reaching the parent.
    SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(count));
}

bool checked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// A click on a check box or radio button, as the mouse makes it.
void click(HWND button) {
    // BM_CLICK makes the button send BN_CLICKED to its parent as a mouse click would, with an auto
    // check box or radio button changing its check first.
    SendMessageW(button, BM_CLICK, 0, 0);
}

void setText(HWND box, const std::wstring& text) {
    // SetWindowTextW puts the text in without keystrokes, so a box that filters typed characters
    // can still be given any text.
    SetWindowTextW(box, text.c_str());
}

// A key pressed in a control, through the message loop as the keyboard delivers it.
void pressKey(HWND control, WPARAM key) {
    // Posted rather than sent, so the keys travel through the message loop where Enter and Escape
    // are handled; lParam 1 is a repeat count of one, and 0xC0000001 adds the previous-state and
    // transition bits of a release.
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
    pumpFor(50);
}

// What the registry itself holds under the program's key (a DWORD or the text of a REG_SZ).
std::optional<DWORD> registryNumber(const wchar_t* key, const wchar_t* name) {
    // RRF_RT_REG_DWORD accepts only a DWORD value; a missing value or one of another type reads as
    // nullopt.
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::wstring> registryText(const wchar_t* key, const wchar_t* name) {
    // 2048 wide characters; RRF_RT_REG_SZ accepts only a string value, and a longer one fails and
    // reads as nullopt.
    wchar_t text[2048] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(text);
}

// A click on a page's tab, as the tab control reports it.
void choosePage(VornSettingWindow* window, VornSettingWindow::Page page) {
    // TabCtrl_SetCurSel changes the tab without notifying anyone, so TCN_SELCHANGE is sent by hand
    // to make the window switch its page.
    TabCtrl_SetCurSel(window->Tabs(), page);
    NMHDR note{};
    note.hwndFrom = window->Tabs();
    note.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window->Tabs()));
    note.code = TCN_SELCHANGE;
    SendMessageW(window->Handle(), WM_NOTIFY, note.idFrom, reinterpret_cast<LPARAM>(&note));
}

// Paths below HKEY_CURRENT_USER: the program's stored settings, and the Run key holding its
// start-with-Windows entry as a named value.
constexpr const wchar_t* SETTINGS_KEY = L"Software\\Ostrel";
constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace

// Reuses the main window fixture; OpenSettings sends the Settings command and returns the window
// the main window then holds, and Closed waits up to 10 seconds for the main window to drop it.
class VornWin32Settings : public VornWin32Windows {
protected:
    VornSettingWindow* OpenSettings() {
        Command(VornMainWindow::SETTINGS);
        VornSettingWindow* window = m_main->SettingWindow();
        EXPECT_NE(window, nullptr);
        // EXPECT rather than ASSERT, so the caller gets nullptr and stops the test with its own
        // ASSERT and label.
        if (window != nullptr) {
            EXPECT_TRUE(IsWindowVisible(window->Handle()));
        }
        return window;
    }

    bool Closed() {
        return pumpUntil([&] { return m_main->SettingWindow() == nullptr; }, 10);
    }
};

TEST_F(VornWin32Settings, OkStoresTheBoxesInTheRegistryAndTheNextDownloadTakesThem) {
    // Paced, so that the download's window is still there to be asked.
    StartServer(1024 * 1024);
    const std::filesystem::path served = m_server->WriteRandomFile("slow/film.mkv", FILE_SIZE, 42);
    // The Run entry the start wrote; turning the box off takes it away.
    VornSettings::SetAutoStart(true);
    ASSERT_TRUE(registryText(RUN_KEY, L"Ostrel").has_value());

    VornSettingWindow* window = OpenSettings();
    ASSERT_NE(window, nullptr);
    // A fresh user's settings: what the readers give without a stored value.
    EXPECT_EQ(comboText(window->ConnectionsCombo()), L"8");
    EXPECT_TRUE(checked(window->AtOnceRadio()));
    EXPECT_FALSE(checked(window->OneByOneRadio()));
    EXPECT_EQ(VornBaseWindow::TextOf(window->SpeedLimitBox()), L"");
    EXPECT_EQ(VornBaseWindow::TextOf(window->DownloadFolderBox()),
              VornKnownFolders::DownloadsFolder().wstring());
    EXPECT_TRUE(checked(window->CategoryFoldersBox()));
    EXPECT_TRUE(checked(window->CompletionDialogBox()));
    EXPECT_TRUE(checked(window->AutoStartBox()));
    pumpFor(100);
    screenshot(window->Handle(), "win32-settings");
    // Settings again brings the open window forward rather than a second one.
    EXPECT_EQ(OpenSettings(), window);

    // A folder that does not exist yet, with a non-ASCII letter in its name; OK must create it.
    const std::filesystem::path chosen =
        (m_home.Home() / L"Chosen downloads" / L"n\u00e9w").lexically_normal();
    chooseConnections(window->ConnectionsCombo(), L"4");
    click(window->OneByOneRadio());
    EXPECT_FALSE(checked(window->AtOnceRadio()));
    // Given with a trailing backslash, which the stored value drops, as the check against chosen
    // below expects.
    setText(window->DownloadFolderBox(), chosen.wstring() + L"\\");
    click(window->CategoryFoldersBox());
    click(window->CompletionDialogBox());
    click(window->AutoStartBox());
    // Enter in a box presses OK.
    pressKey(window->DownloadFolderBox(), VK_RETURN);
    ASSERT_TRUE(Closed());

    // Four connections, an empty speed box stored as 0, and each choice turned off (one-by-one
    // included) stored as 2.
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"MaxConnections"), 4u);
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"BandWidthLimit"), 0u);
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"ConnectionsAtOnce"), 2u);
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"CategoryFolders"), 2u);
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"CompletionDialog"), 2u);
    EXPECT_EQ(registryNumber(SETTINGS_KEY, L"AppAutoStart"), 2u);
    EXPECT_EQ(registryText(SETTINGS_KEY, L"DownloadFolder"), chosen.wstring());
    // Turning auto start off removed the Run entry written above.
    EXPECT_FALSE(registryText(RUN_KEY, L"Ostrel").has_value());
    // OK created the chosen folder.
    EXPECT_TRUE(std::filesystem::is_directory(chosen));

    // A second opening shows what was stored.
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(comboText(window->ConnectionsCombo()), L"4");
    EXPECT_FALSE(checked(window->AtOnceRadio()));
    EXPECT_TRUE(checked(window->OneByOneRadio()));
    EXPECT_EQ(VornBaseWindow::TextOf(window->DownloadFolderBox()), chosen.wstring());
    EXPECT_FALSE(checked(window->CategoryFoldersBox()));
    EXPECT_FALSE(checked(window->CompletionDialogBox()));
    EXPECT_FALSE(checked(window->AutoStartBox()));
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(Closed());

    // A new download takes the connections and goes into the chosen folder, without a category folder.
    const int32_t id = NewDownload(m_server->Url("/slow/film.mkv"));
    ASSERT_NE(id, -1) << vornWideToUtf8(m_main->LastError());
    ASSERT_NE(m_main->WindowOf(id), nullptr);
    // The session's record takes the 4 connections stored above.
    EXPECT_EQ(m_main->WindowOf(id)->Session().Record().connections, 4);
    ASSERT_TRUE(pumpUntil([&] { return m_main->WindowOf(id) == nullptr; }));
    EXPECT_EQ(m_main->Database().ColumnText(id, "status"), L"Complete");
    // Straight in the chosen folder, with no Video folder below it, since category folders are
    // off.
    const std::filesystem::path file = chosen / "film.mkv";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(readWholeFile(file) == readWholeFile(served));

    // Choosing the system's Downloads folder again stores no choice, so the system's folder is followed.
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    // The same path as the system's folder: stored as no choice, so ReadText falls back to its
    // default "none".
    setText(window->DownloadFolderBox(), VornKnownFolders::DownloadsFolder().wstring());
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(VornSettings::ReadText(VornSettings::DOWNLOAD_FOLDER, "none"), "none");
    EXPECT_EQ(VornSettings::DownloadFolder(), VornKnownFolders::DownloadsFolder());
}

TEST_F(VornWin32Settings, CancelEscapeAndTheCloseBoxStoreNothing) {
    const std::filesystem::path kept = m_home.Home() / "kept";
    // Values other than the defaults, so every box shows something a change can be checked
    // against.
    VornSettings::SetMaxConnections(12);
    VornSettings::SetBandWidthLimit(300);
    VornSettings::SetConnectionsAtOnce(false);
    VornSettings::SetCategoryFolders(false);
    VornSettings::SetDownloadFolder(kept);
    struct Way {
        const char* name;
        std::function<void(VornSettingWindow*)> close;
    };
    const Way ways[] = {
        {"Cancel",
         [](VornSettingWindow* w) {
             SendMessageW(w->Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
         }},
        {"Escape", [](VornSettingWindow* w) { pressKey(w->SpeedLimitBox(), VK_ESCAPE); }},
        {"close box", [](VornSettingWindow* w) { SendMessageW(w->Handle(), WM_CLOSE, 0, 0); }},
    };
    for (const Way& way : ways) {
        VornSettingWindow* window = OpenSettings();
        ASSERT_NE(window, nullptr) << way.name;
        // Each round opens a new window that shows the stored values again, which also shows the
        // round before stored nothing.
        EXPECT_EQ(comboText(window->ConnectionsCombo()), L"12") << way.name;
        EXPECT_EQ(VornBaseWindow::TextOf(window->SpeedLimitBox()), L"300") << way.name;
        EXPECT_TRUE(checked(window->OneByOneRadio())) << way.name;
        EXPECT_FALSE(checked(window->CategoryFoldersBox())) << way.name;
        EXPECT_EQ(VornBaseWindow::TextOf(window->DownloadFolderBox()), kept.wstring()) << way.name;
        chooseConnections(window->ConnectionsCombo(), L"2");
        click(window->AtOnceRadio());
        setText(window->SpeedLimitBox(), L"50");
        setText(window->DownloadFolderBox(), (m_home.Home() / "other").wstring());
        click(window->CategoryFoldersBox());
        // Auto start was never set here and reads as on; clicked off and not stored, it must still
        // read true afterwards.
        click(window->AutoStartBox());
        way.close(window);
        ASSERT_TRUE(Closed()) << way.name;
        EXPECT_EQ(VornSettings::MaxConnections(), 12) << way.name;
        EXPECT_EQ(VornSettings::BandWidthLimit(), 300) << way.name;
        EXPECT_FALSE(VornSettings::ConnectionsAtOnce()) << way.name;
        EXPECT_FALSE(VornSettings::CategoryFolders()) << way.name;
        EXPECT_TRUE(VornSettings::AppAutoStart()) << way.name;
        EXPECT_EQ(VornSettings::DownloadFolder(), kept) << way.name;
        // Closing without OK creates no folder either.
        EXPECT_FALSE(std::filesystem::exists(m_home.Home() / "other")) << way.name;
    }
}

TEST_F(VornWin32Settings, AValueThatCannotBeUsedIsRefusedBesideItsBox) {
    const std::filesystem::path aFile = m_home.Home() / "a file";
    // A regular file where a folder is asked for, and later as the parent of one.
    writeWholeFile(aFile, "x");
    const std::wstring good = (m_home.Home() / "good").wstring();
    struct Case {
        const wchar_t* speed;
        std::wstring folder;
        bool speedRefused;
        const wchar_t* message;
    };
    const Case cases[] = {
        // The box takes only digits from the keyboard; pasted or set text can hold others.
        {L"12a", good, true, L"Enter the speed limit in whole kilobytes per second, or leave it empty."},
        {L"-5", good, true, L"Enter the speed limit in whole kilobytes per second, or leave it empty."},
        {L"1234567890", good, true, L"The speed limit can be at most 999999999 KB/s."},
        {L"", L"", false, L"Enter the download folder."},
        {L"", L"   ", false, L"Enter the download folder."},
        {L"", L"relative\\folder", false,
         L"Give the whole path of the download folder, with its drive (C:\\)."},
        {L"", L"\\no drive", false, L"Give the whole path of the download folder, with its drive (C:\\)."},
        {L"", aFile.wstring(), false, L"The download folder is a file, not a folder."},
        {L"",
         good + L"\\a\x01"
                L"b",
         false, L"The download folder's name holds a control character."},
        {L"", aFile.wstring() + L"\\below", false, nullptr},
    };
    VornSettingWindow* window = OpenSettings();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        const std::string label = vornWideToUtf8(std::wstring(c.speed) + L" | " + c.folder);
        // 32 connections chosen each round; reading 8 afterwards shows that the refusal stored
        // nothing.
        chooseConnections(window->ConnectionsCombo(), L"32");
        setText(window->SpeedLimitBox(), c.speed);
        setText(window->DownloadFolderBox(), c.folder);
        // Accept returns whether the values were taken; false means the window refused them.
        EXPECT_FALSE(window->Accept()) << label;
        pumpFor(20);
        // The window stays, with the reason beside the refused box, which has the focus; nothing is stored.
        EXPECT_EQ(m_main->SettingWindow(), window) << label;
        EXPECT_TRUE(IsWindowVisible(window->Handle())) << label;
        const std::wstring speedMessage = window->SpeedLimitMessage();
        const std::wstring folderMessage = window->FolderMessage();
        // The refused box's message must match and the other box's must be empty.
        const std::wstring& shown = c.speedRefused ? speedMessage : folderMessage;
        if (c.message != nullptr) {
            EXPECT_EQ(shown, c.message) << label;
        } else {
            // The system's own reason follows this beginning.
            EXPECT_EQ(shown.rfind(L"The download folder cannot be created: ", 0), 0u) << label;
        }
        EXPECT_TRUE((c.speedRefused ? folderMessage : speedMessage).empty()) << label;
        EXPECT_EQ(GetFocus(), c.speedRefused ? window->SpeedLimitBox() : window->DownloadFolderBox())
            << label;
        EXPECT_EQ(VornSettings::MaxConnections(), 8) << label;
        // The default "none" coming back shows that no folder value was written.
        EXPECT_EQ(VornSettings::ReadText(VornSettings::DOWNLOAD_FOLDER, "none"), "none") << label;
    }
    pumpFor(100);
    screenshot(window->Handle(), "win32-settings-problem");
    // Put right, the same window stores and closes, and the reason goes.
    setText(window->DownloadFolderBox(), good);
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(Closed());
    // The 32 chosen in the last round is stored now.
    EXPECT_EQ(VornSettings::MaxConnections(), 32);
    EXPECT_EQ(VornSettings::DownloadFolder(), std::filesystem::path(good));
}

TEST_F(VornWin32Settings, ASpeedLimitIsStoredAsTheEngineCanKeepIt) {
    struct Case {
        const wchar_t* typed;
        int32_t stored;
        const wchar_t* shownAgain;
    };
    // A limit from 1 to 15 KB/s is raised to 16, leading zeros go, and empty or zero both mean no
    // limit, shown again as an empty box: typed 5 is stored as 16 and shown as 16; typed
    // 0000000000017 is stored as 17.
    for (const Case& c : {Case{L"", 0, L""}, Case{L"0", 0, L""}, Case{L"000", 0, L""}, Case{L"1", 16, L"16"},
                          Case{L"5", 16, L"16"}, Case{L"15", 16, L"16"}, Case{L"16", 16, L"16"},
                          Case{L"0000000000017", 17, L"17"}, Case{L"999999999", 999999999, L"999999999"}}) {
        const std::string label = vornWideToUtf8(c.typed);
        // -1 first, so a stored 0 can only come from this round's OK.
        VornSettings::SetBandWidthLimit(-1);
        VornSettingWindow* window = OpenSettings();
        ASSERT_NE(window, nullptr) << label;
        setText(window->SpeedLimitBox(), c.typed);
        SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ASSERT_TRUE(Closed()) << label;
        EXPECT_EQ(VornSettings::BandWidthLimit(), c.stored) << label;
        window = OpenSettings();
        ASSERT_NE(window, nullptr) << label;
        EXPECT_EQ(VornBaseWindow::TextOf(window->SpeedLimitBox()), c.shownAgain) << label;
        SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(Closed()) << label;
    }
}

TEST_F(VornWin32Settings, TheProxyModesStoreTheirRowsAndNoProxyKeepsTheAddresses) {
    using Mode = VornSettingWindow::Mode;
    VornSettingWindow* window = OpenSettings();
    ASSERT_NE(window, nullptr);
    // Nothing stored: no proxy, every row off, SOCKS 5.
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::NO_PROXY);
    EXPECT_TRUE(checked(window->Socks5Radio()));
    for (int index = 0; index < VornSettingWindow::PROXY_ROWS; ++index) {
        EXPECT_FALSE(IsWindowEnabled(window->Row(index).address)) << index;
    }
    // The HTTP proxy with the HTTPS row in use and the FTP row filled but not used.
    choosePage(window, VornSettingWindow::PROXY_PAGE);
    // On the proxy page the mode radios show and the General page's boxes are hidden.
    EXPECT_TRUE(IsWindowVisible(window->ModeRadio(VornSettingWindow::HTTP_PROXY)));
    EXPECT_FALSE(IsWindowVisible(window->SpeedLimitBox()));
    click(window->ModeRadio(VornSettingWindow::HTTP_PROXY));
    // Rows 0, 1 and 2 are the HTTP, HTTPS and FTP rows, read back below as
    // VornProxyRecord::Read(1), Read(2) and Read(3).
    const VornSettingWindow::ProxyRow& http = window->Row(0);
    const VornSettingWindow::ProxyRow& https = window->Row(1);
    const VornSettingWindow::ProxyRow& ftp = window->Row(2);
    EXPECT_TRUE(IsWindowEnabled(http.address));
    // With an HTTP proxy only the first row starts enabled; the HTTPS row waits for its uses box,
    // and the SOCKS version radios are off.
    EXPECT_FALSE(IsWindowEnabled(https.address));
    EXPECT_FALSE(IsWindowEnabled(window->Socks4Radio()));
    // The spaces around the address are trimmed when stored.
    setText(http.address, L"  proxy.example  ");
    setText(http.port, L"3128");
    setText(http.user, L"j\u00fcrgen");
    setText(http.password, L"p\u00e4ss w\u00f6rd");
    click(https.uses);
    EXPECT_TRUE(IsWindowEnabled(https.address));
    setText(https.address, L"127.0.0.1");
    setText(https.port, L"65535");
    // The FTP row is filled but not used: its address is stored and it stays off.
    setText(ftp.address, L"ftp-proxy");
    setText(ftp.port, L"21");
    pumpFor(100);
    screenshot(window->Handle(), "win32-settings-proxy");
    ASSERT_TRUE(window->Accept());
    ASSERT_TRUE(Closed());
    const VornProxyRecord storedHttp = VornProxyRecord::Read(1);
    EXPECT_EQ(storedHttp.enabled, 1);
    EXPECT_EQ(storedHttp.proxyType, VornProxyRecord::TYPE_HTTP);
    EXPECT_EQ(storedHttp.address, "proxy.example");
    EXPECT_EQ(storedHttp.port, 3128);
    EXPECT_EQ(storedHttp.userName, "j\u00fcrgen");
    EXPECT_EQ(storedHttp.password, "p\u00e4ss w\u00f6rd");
    // The password is stored scrambled.
    EXPECT_NE(registryText(SETTINGS_KEY, L"HTTP_PassWord"),
              std::optional<std::wstring>(L"p\u00e4ss w\u00f6rd"));
    EXPECT_EQ(VornProxyRecord::Read(2).enabled, 1);
    EXPECT_EQ(VornProxyRecord::Read(2).port, 65535);
    EXPECT_EQ(VornProxyRecord::Read(3).enabled, 0);
    EXPECT_EQ(VornProxyRecord::Read(3).address, "ftp-proxy");

    // Shown again as stored; then a SOCKS 4 proxy serves all three through the first row.
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::HTTP_PROXY);
    EXPECT_EQ(VornBaseWindow::TextOf(window->Row(0).address), L"proxy.example");
    EXPECT_EQ(VornBaseWindow::TextOf(window->Row(0).password), L"p\u00e4ss w\u00f6rd");
    EXPECT_TRUE(checked(window->Row(1).uses));
    EXPECT_FALSE(checked(window->Row(2).uses));
    EXPECT_FALSE(IsWindowEnabled(window->Row(2).address));
    choosePage(window, VornSettingWindow::PROXY_PAGE);
    // In SOCKS mode the other rows are disabled: the first row serves every protocol.
    click(window->ModeRadio(VornSettingWindow::SOCKS_PROXY));
    EXPECT_FALSE(IsWindowEnabled(window->Row(1).uses));
    EXPECT_FALSE(IsWindowEnabled(window->Row(1).address));
    // Socks4Radio makes the stored SOCKS version 4.
    click(window->Socks4Radio());
    ASSERT_TRUE(window->Accept());
    ASSERT_TRUE(Closed());
    for (int protocol = 1; protocol <= 3; ++protocol) {
        const VornProxyRecord record = VornProxyRecord::Read(protocol);
        EXPECT_EQ(record.enabled, 1) << protocol;
        EXPECT_EQ(record.proxyType, VornProxyRecord::TYPE_SOCKS) << protocol;
        EXPECT_EQ(record.address, "proxy.example") << protocol;
        EXPECT_EQ(record.port, 3128) << protocol;
    }
    EXPECT_EQ(VornSettings::SocksVersion(), 4);

    // No proxy turns every protocol off and keeps the addresses, which choosing a proxy shows again.
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::SOCKS_PROXY);
    EXPECT_TRUE(checked(window->Socks4Radio()));
    choosePage(window, VornSettingWindow::PROXY_PAGE);
    // No proxy keeps each row's address while turning every protocol off.
    click(window->ModeRadio(VornSettingWindow::NO_PROXY));
    ASSERT_TRUE(window->Accept());
    ASSERT_TRUE(Closed());
    for (int protocol = 1; protocol <= 3; ++protocol) {
        EXPECT_EQ(VornProxyRecord::Read(protocol).enabled, 0) << protocol;
        EXPECT_EQ(VornProxyRecord::Read(protocol).address, "proxy.example") << protocol;
    }
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ProxyMode(), VornSettingWindow::NO_PROXY);
    choosePage(window, VornSettingWindow::PROXY_PAGE);
    // Choosing a proxy mode again shows the kept address.
    click(window->ModeRadio(Mode::HTTP_PROXY));
    EXPECT_EQ(VornBaseWindow::TextOf(window->Row(0).address), L"proxy.example");
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Closed());
}

TEST_F(VornWin32Settings, AnIncompleteProxyRowIsHighlightedOnTheProxyPage) {
    struct Case {
        const char* name;
        VornSettingWindow::Mode mode;
        bool httpsUsed;
        int row;
        std::wstring address;
        std::wstring port;
        std::wstring password;
        // The box that must be corrected: 0 address, 1 port, 2 password.
        int field;
    };
    // 101 characters, which the window refuses as too long to store.
    const std::wstring longPassword(101, L'p');
    const Case cases[] = {
        {"empty address", VornSettingWindow::HTTP_PROXY, false, 0, L"   ", L"8080", L"", 0},
        {"port 0", VornSettingWindow::HTTP_PROXY, false, 0, L"proxy", L"0", L"", 1},
        {"port 70000", VornSettingWindow::HTTP_PROXY, false, 0, L"proxy", L"70000", L"", 1},
        {"no port", VornSettingWindow::SOCKS_PROXY, false, 0, L"proxy", L"", L"", 1},
        {"port not a number", VornSettingWindow::SOCKS_PROXY, false, 0, L"proxy", L"8o", L"", 1},
        {"used HTTPS row without an address", VornSettingWindow::HTTP_PROXY, true, 1, L"", L"443", L"", 0},
        {"password too long to store", VornSettingWindow::HTTP_PROXY, false, 0, L"proxy", L"1", longPassword,
         2},
    };
    for (const Case& c : cases) {
        VornSettingWindow* window = OpenSettings();
        ASSERT_NE(window, nullptr) << c.name;
        choosePage(window, VornSettingWindow::PROXY_PAGE);
        click(window->ModeRadio(c.mode));
        // Every other row complete; the FTP row, not used, may stay empty.
        for (int index = 0; index < 2; ++index) {
            setText(window->Row(index).address, L"other");
            setText(window->Row(index).port, L"1");
        }
        if (c.httpsUsed) {
            click(window->Row(1).uses);
        }
        const VornSettingWindow::ProxyRow& row = window->Row(c.row);
        setText(row.address, c.address);
        setText(row.port, c.port);
        setText(row.password, c.password);
        // OK pressed while the General page is in front brings the proxy page forward.
        choosePage(window, VornSettingWindow::GENERAL_PAGE);
        ASSERT_FALSE(IsWindowVisible(row.address)) << c.name;
        EXPECT_FALSE(window->Accept()) << c.name;
        pumpFor(20);
        // field 0, 1 or 2 picks the row's address, port or password box.
        const HWND bad = c.field == 0 ? row.address : c.field == 1 ? row.port : row.password;
        EXPECT_EQ(m_main->SettingWindow(), window) << c.name;
        EXPECT_EQ(window->ProxyMessage(), L"Please correct the highlighted item.") << c.name;
        EXPECT_EQ(window->CurrentPage(), VornSettingWindow::PROXY_PAGE) << c.name;
        EXPECT_TRUE(IsWindowVisible(bad)) << c.name;
        EXPECT_EQ(window->HighlightedBox(), bad) << c.name;
        EXPECT_EQ(GetFocus(), bad) << c.name;
        // Nothing is stored: the HTTP row stays off with no address after every refusal.
        EXPECT_EQ(VornProxyRecord::Read(1).enabled, 0) << c.name;
        EXPECT_EQ(VornProxyRecord::Read(1).address, "") << c.name;
        // Only the port 0 case is captured.
        if (&c == &cases[1]) {
            screenshot(window->Handle(), "win32-settings-proxy-problem");
        }
        SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        ASSERT_TRUE(Closed()) << c.name;
    }
}

TEST_F(VornWin32Settings, TheCredentialsPageListsTheStoredOnesAndRemovesTheChosenOne) {
    VornDatabase& database = m_main->Database();
    // Two sites' stored credentials; the FTP host is written with capitals and listed in lower
    // case.
    VornDownloadRecord site(1, "http://files.example/a.zip", "", 8, 0, "normal");
    VornDownloadRecord ftp(2, "ftp://Mirror.Example/b.iso", "", 8, 0, "normal");
    ASSERT_TRUE(database.SaveCredentials(site, "alice", "secret-one"));
    ASSERT_TRUE(database.SaveCredentials(ftp, "bob", "secret-two"));

    VornSettingWindow* window = OpenSettings();
    ASSERT_NE(window, nullptr);
    choosePage(window, VornSettingWindow::CREDENTIALS_PAGE);
    HWND list = window->CredentialsList();
    ASSERT_TRUE(IsWindowVisible(list));
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    std::set<std::wstring> shown;
    for (int row = 0; row < 2; ++row) {
        shown.insert(listCell(list, row, 0) + L" " + listCell(list, row, 1) + L" " + listCell(list, row, 2));
    }
    // Never the password.
    EXPECT_EQ(shown, (std::set<std::wstring>{L"http files.example alice", L"ftp mirror.example bob"}));
    pumpFor(100);
    screenshot(window->Handle(), "win32-settings-credentials");

    // The chosen one goes at once, without OK; the other stays listed and stored.
    for (int row = 0; row < 2; ++row) {
        if (listCell(list, row, 2) == L"bob") {
            ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        } else {
            ListView_SetItemState(list, row, 0, LVIS_SELECTED);
        }
    }
    // Remove acts at once: the Cancel below does not bring the entry back.
    click(window->RemoveButton());
    ASSERT_EQ(ListView_GetItemCount(list), 1);
    EXPECT_EQ(listCell(list, 0, 2), L"alice");
    SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(Closed());
    std::vector<VornCredentialEntry> stored = database.ListCredentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].user, "alice");

    // The last one removed leaves nothing to remove.
    window = OpenSettings();
    ASSERT_NE(window, nullptr);
    choosePage(window, VornSettingWindow::CREDENTIALS_PAGE);
    // No row was selected here; Remove still takes the only entry left.
    click(window->RemoveButton());
    EXPECT_EQ(ListView_GetItemCount(window->CredentialsList()), 0);
    // The emptied list disables Remove.
    EXPECT_FALSE(IsWindowEnabled(window->RemoveButton()));
    EXPECT_TRUE(database.ListCredentials().empty());
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Closed());
}

TEST_F(VornWin32Settings, TabMovesThroughTheShownPageOnly) {
    VornSettingWindow* window = OpenSettings();
    ASSERT_NE(window, nullptr);
    // The dialog manager's own next tab stop, the one Tab takes in the program's message loop; asked
    // directly, so that another window taking the keyboard focus meanwhile cannot change the answer.
    auto visit = [&](HWND start) {
        std::vector<HWND> visited;
        HWND control = start;
        // Sixteen steps from the start; GetNextDlgTabItem wraps round, so a page with fewer stops
        // repeats them.
        for (int step = 0; step < 16; ++step) {
            control = GetNextDlgTabItem(window->Handle(), control, FALSE);
            visited.push_back(control);
        }
        return visited;
    };
    auto contains = [](const std::vector<HWND>& visited, HWND control) {
        return std::find(visited.begin(), visited.end(), control) != visited.end();
    };
    std::vector<HWND> visited = visit(window->ConnectionsCombo());
    for (HWND control : visited) {
        EXPECT_TRUE(IsWindowVisible(control) && IsWindowEnabled(control));
    }
    for (HWND control : {window->SpeedLimitBox(), window->DownloadFolderBox(), window->AutoStartBox()}) {
        EXPECT_TRUE(contains(visited, control));
    }
    // The proxy rows' boxes sit on the hidden page and are never reached from the General page.
    EXPECT_FALSE(contains(visited, window->Row(0).address));
    // On the proxy page with an HTTP proxy: its boxes, not the General page's nor the disabled rows.
    choosePage(window, VornSettingWindow::PROXY_PAGE);
    click(window->ModeRadio(VornSettingWindow::HTTP_PROXY));
    visited = visit(window->Row(0).address);
    for (HWND control : visited) {
        EXPECT_TRUE(IsWindowVisible(control) && IsWindowEnabled(control));
    }
    EXPECT_TRUE(contains(visited, window->Row(0).port));
    EXPECT_TRUE(contains(visited, window->Row(0).password));
    EXPECT_FALSE(contains(visited, window->SpeedLimitBox()));
    // With an HTTP proxy the unused FTP row stays disabled and out of the tab order.
    EXPECT_FALSE(contains(visited, window->Row(2).address));
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Closed());
}
