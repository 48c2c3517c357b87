#include "tests/support/ServerProcess.h"

#include "tests/support/BuildTree.h"
#include "tests/support/TempDir.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>

// The Windows side: one connection of this test process to the native server helper, whose port CTest's
// fixture left in the build tree. The helper ends what a connection started when it closes, so the
// servers of a test that crashes end with it.

namespace {

class HelperLink {
public:
    // The helper's answer to one request ("ok ..." or "error ..."), or an error of our own.
    std::string Ask(const std::vector<std::string>& fields) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_socket == INVALID_SOCKET && !Connect()) {
            return "error the server helper is not running (CTest starts it for the tests that need it)";
        }
        std::string line;
        for (const std::string& field : fields) {
            if (!line.empty()) {
                line += '\t';
            }
            // A field's own tabs, line feeds and backslashes go escaped (a configuration passed to sh).
            for (const char c : field) {
                line += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
            }
        }
        line += '\n';
        for (size_t sent = 0; sent < line.size();) {
            const int n = ::send(m_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (n <= 0) {
                return Drop("error the server helper went away");
            }
            sent += static_cast<size_t>(n);
        }
        std::string reply;
        char c = 0;
        while (reply.size() < 4096) {
            if (::recv(m_socket, &c, 1, 0) != 1) {
                return Drop("error the server helper went away");
            }
            if (c == '\n') {
                return reply;
            }
            reply += c;
        }
        return Drop("error the server helper's reply is too long");
    }

private:
    bool Connect() {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            return false;
        }
        int port = 0;
        std::ifstream(buildTree() / "server-helper" / "port") >> port;
        if (port <= 0 || port > 65535) {
            return false;
        }
        m_socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket == INVALID_SOCKET ||
            ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Drop("");
            return false;
        }
        return true;
    }

    std::string Drop(const std::string& reply) {
        if (m_socket != INVALID_SOCKET) {
            ::closesocket(m_socket);
        }
        m_socket = INVALID_SOCKET;
        return reply;
    }

    std::mutex m_mutex;
    SOCKET m_socket = INVALID_SOCKET;
};

// One link for the test process, kept open to its end: closing it ends the servers.
HelperLink& helper() {
    static HelperLink* link = new HelperLink;
    return *link;
}

bool answered(const std::string& reply, std::string& value) {
    if (reply.rfind("ok", 0) == 0) {
        value = reply.size() > 3 ? reply.substr(3) : "";
        return true;
    }
    value = reply.rfind("error ", 0) == 0 ? reply.substr(6) : reply;
    return false;
}

} // namespace

pid_t startServerProcess(const std::vector<std::string>& argv, uint16_t port, std::string& error,
                         const std::string& host) {
    std::vector<std::string> fields{"start", host, std::to_string(port)};
    fields.insert(fields.end(), argv.begin(), argv.end());
    std::string value;
    if (!answered(helper().Ask(fields), value)) {
        error = value;
        return -1;
    }
    return static_cast<pid_t>(std::stoi(value));
}

void stopServerProcess(pid_t& pid) {
    if (pid > 0) {
        helper().Ask({"stop", std::to_string(pid)});
        pid = -1;
    }
}

int runServerTool(const std::vector<std::string>& argv) {
    std::vector<std::string> fields{"run"};
    fields.insert(fields.end(), argv.begin(), argv.end());
    std::string value;
    return answered(helper().Ask(fields), value) ? std::stoi(value) : -1;
}

int runServerShell(const std::string& command, std::string& output) {
    // The output goes through a file of the test's: the helper's replies are one line.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("brellin-shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".txt");
    const int status = runServerTool({"/bin/sh", "-c", "(" + command + ") >'" + serverPath(file) + "' 2>&1"});
    output = readWholeFile(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return status;
}

int serverUserId() {
    std::string value;
    return answered(helper().Ask({"uid"}), value) ? std::stoi(value) : -1;
}

std::string serverPath(const std::filesystem::path& path) {
    // wine's own export names the Linux file behind a Windows path; on Windows itself there is none, and
    // the servers could not run there anyway.
    using UnixName = char*(CDECL*)(const wchar_t*);
    static const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    const std::wstring absolute = std::filesystem::absolute(path).wstring();
    if (unixName == nullptr) {
        return path.string();
    }
    char* name = unixName(absolute.c_str());
    if (name == nullptr) {
        return path.string();
    }
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    // Drive C: comes as the prefix's "dosdevices/c:" link; some configuration files take no colon in a
    // path (dante's), so the link's own target is named instead.
    const std::string link = "/dosdevices/c:/";
    if (const size_t at = result.find(link); at != std::string::npos) {
        result.replace(at, link.size(), "/drive_c/");
    }
    return result;
}
