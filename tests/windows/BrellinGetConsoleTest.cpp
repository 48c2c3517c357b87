// brellin-get.exe on its console: Ctrl+C stops a download so that the same command resumes it, and a
// second process refuses a download the first one runs.

#include "base/VornKnownFolders.h"
#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t FILE_SIZE = 3 * 1024 * 1024;

// brellin-get.exe started on a console of its own, as from a terminal window; its output goes to files.
class GetProcess {
public:
    GetProcess(const std::vector<std::string>& arguments, const std::filesystem::path& logs, const char* name)
        : m_out(logs / (std::string(name) + ".out")), m_err(logs / (std::string(name) + ".err")) {
        std::wstring command =
            L"\"" + std::filesystem::path(builtProgram("brellin-get.exe")).wstring() + L"\"";
        for (const std::string& argument : arguments) {
            command += L" \"" + std::filesystem::path(argument).wstring() + L"\"";
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(m_out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(m_err.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr,
                           nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
            m_id = process.dwProcessId;
        }
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(in);
    }
    ~GetProcess() {
        if (m_process != nullptr) {
            if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process, 1);
                WaitForSingleObject(m_process, 10000);
            }
            CloseHandle(m_process);
        }
    }
    GetProcess(const GetProcess&) = delete;
    GetProcess& operator=(const GetProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    // Ctrl+C on the program's console: the test joins that console for the moment, ignoring the event itself.
    bool Interrupt() const {
        FreeConsole();
        if (!AttachConsole(m_id)) {
            return false;
        }
        SetConsoleCtrlHandler(nullptr, TRUE);
        const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        // The event reaches the handlers on threads of their own: leave the console once it is out.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
        return sent;
    }
    // The exit status, or -1 when it ran longer than two minutes.
    int Wait() const {
        DWORD status = 0;
        if (WaitForSingleObject(m_process, 120000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(m_process, &status)) {
            return -1;
        }
        return static_cast<int>(status);
    }
    std::string Out() const { return readWholeFile(m_out); }
    std::string Err() const { return readWholeFile(m_err); }

private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// The largest "downloaded" figure of the --json progress lines so far.
int64_t downloaded(const std::string& json) {
    int64_t most = 0;
    const std::string field = "\"downloaded\":";
    for (size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1)) {
        most = std::max<int64_t>(most, std::atoll(json.c_str() + at + field.size()));
    }
    return most;
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// brellin-get.exe runs in the wine user's own registry and data folder: a registry override (TempHome's)
// is the test process's alone and no child inherits it. So the user's "Software\Ostrel" key and data folder
// are set aside while the test runs, and what the program made in their place is replaced by them after
// it. The set-aside copies lie next to the originals, so a run that was killed midway is mended by the next.
class UserStateAside {
public:
    UserStateAside()
        : m_data(VornKnownFolders::DataHome() / "Ostrel"), m_dataAside(m_data.string() + "-aside") {
        if (KeyExists(ASIDE_KEY) || std::filesystem::exists(m_dataAside)) {
            PutBack();
        }
        if (KeyExists(KEY)) {
            HKEY aside = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, ASIDE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &aside,
                                nullptr) == ERROR_SUCCESS) {
                m_ok = RegCopyTreeW(HKEY_CURRENT_USER, KEY, aside) == ERROR_SUCCESS &&
                       RegDeleteTreeW(HKEY_CURRENT_USER, KEY) == ERROR_SUCCESS;
                RegCloseKey(aside);
            } else {
                m_ok = false;
            }
        }
        std::error_code error;
        if (std::filesystem::exists(m_data)) {
            std::filesystem::rename(m_data, m_dataAside, error);
            m_ok = m_ok && !error;
        }
    }
    ~UserStateAside() { PutBack(); }
    UserStateAside(const UserStateAside&) = delete;
    UserStateAside& operator=(const UserStateAside&) = delete;

    bool Ok() const { return m_ok; }

private:
    static constexpr const wchar_t* KEY = L"Software\\Ostrel";
    static constexpr const wchar_t* ASIDE_KEY = L"Software\\BrellinTests\\Ostrel-aside";

    static bool KeyExists(const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // What the program made goes; what was set aside comes back.
    void PutBack() {
        RegDeleteTreeW(HKEY_CURRENT_USER, KEY);
        if (KeyExists(ASIDE_KEY)) {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) == ERROR_SUCCESS) {
                if (RegCopyTreeW(HKEY_CURRENT_USER, ASIDE_KEY, key) == ERROR_SUCCESS) {
                    RegDeleteTreeW(HKEY_CURRENT_USER, ASIDE_KEY);
                }
                RegCloseKey(key);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_data, ignored);
        if (std::filesystem::exists(m_dataAside)) {
            std::filesystem::rename(m_dataAside, m_data, ignored);
        }
    }

    std::filesystem::path m_data;
    std::filesystem::path m_dataAside;
    bool m_ok = true;
};

class BrellinGetConsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_userState.Ok()) << "the wine user's settings and data folder could not be set aside";
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 256 * 1024;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        m_served = m_server->WriteRandomFile("slow/console.bin", FILE_SIZE, 38);
    }

    // The command a user would type, with the output in a folder of the test's.
    std::vector<std::string> Command(const char* connections, bool json = true) const {
        std::vector<std::string> command{"-c", connections, "-o", (m_dir.Path() / "out").string(),
                                         m_server->Url("/slow/console.bin")};
        if (json) {
            command.insert(command.begin(), "--json");
        }
        return command;
    }

    UserStateAside m_userState;
    TempDir m_dir;
    TempDir m_logs;
    std::unique_ptr<NginxServer> m_server;
    std::filesystem::path m_served;
};

TEST_F(BrellinGetConsole, CtrlCStopsTheDownloadAndTheSameCommandResumesIt) {
    GetProcess first(Command("2"), m_logs.Path(), "first");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(waitUntil([&] { return downloaded(first.Out()) >= 256 * 1024; }))
        << first.Out() << first.Err();
    ASSERT_TRUE(first.Interrupt()) << GetLastError();
    ASSERT_EQ(first.Wait(), 130) << first.Err();
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "out" / "console.bin"));
    const int64_t before = m_server->SettledBytesSent();

    GetProcess again(Command("2"), m_logs.Path(), "again");
    ASSERT_EQ(again.Wait(), 0) << again.Err();
    EXPECT_EQ(fileSha256(m_dir.Path() / "out" / "console.bin"), fileSha256(m_served));
    // Resumed, not fetched again from the start: what the first run stored is not asked for again.
    EXPECT_LT(m_server->SettledBytesSent() - before, static_cast<int64_t>(FILE_SIZE));
}

TEST_F(BrellinGetConsole, ASecondProcessOnTheSameDownloadRefuses) {
    GetProcess first(Command("2"), m_logs.Path(), "first");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(waitUntil([&] { return downloaded(first.Out()) > 0; })) << first.Out() << first.Err();
    GetProcess second(Command("8", false), m_logs.Path(), "second");
    EXPECT_NE(second.Wait(), 0);
    EXPECT_NE(second.Err().find("is running in another process"), std::string::npos) << second.Err();
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_EQ(fileSha256(m_dir.Path() / "out" / "console.bin"), fileSha256(m_served));
}

} // namespace
