/*
 * Runs nginx as a single foreground process for tests and reads its access log back. Construction
 * creates the document root and the temp folder. Start picks a port, renders Config into
 * nginx.conf and launches the program, retrying with fresh ports, while Stop and the destructor
 * end it. Each log accessor goes through AccessLogFields, which splits every line of the '|'
 * format into five fields, so the indices used by BytesSent, Requests, Hosts and the others must
 * follow the order of LOG_FORMAT. fileSha256 hex-encodes a file's SHA-256 digest.
 */
#include "tests/support/NginxServer.h"

#include "base/VornHash.h"
#include "base/VornSocketSystem.h"
#include "tests/support/Ipv6Loopback.h"
#include "tests/support/ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {
const char* const NGINX = "/usr/sbin/nginx";
// Fields of the access log line, separated by '|' so that request lines with blanks stay whole.
const char* const LOG_FORMAT = "'$status|$bytes_sent|$http_host|$ssl_session_reused|$request'";
// The request comes last and may itself contain '|', so only the first four bars split the line
// and everything after the fourth belongs to the request.
constexpr int LOG_FIELDS_BEFORE_REQUEST = 4;
} // namespace

NginxServer::NginxServer() : NginxServer(Options()) {}

NginxServer::NginxServer(const Options& options) : m_options(options) {
    std::filesystem::create_directories(Root());
    // Config points nginx's temp paths at subfolders of this folder.
    std::filesystem::create_directories(m_dir.Path() / "temp");
}

NginxServer::~NginxServer() {
    Stop();
}

bool NginxServer::Available() {
    // Under wine the Linux program is one of the Linux files wine shows as drive Z:.
    return std::filesystem::exists(NGINX);
}

uint16_t NginxServer::FreeLoopbackPort() {
    const int fd = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        vornSocketClose(fd);
    }
    return port;
}

std::string NginxServer::Config() const {
    const std::string d = serverPath(m_dir.Path());
    bool tls = !m_options.certificateFile.empty() && !m_options.keyFile.empty();
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n  default_type application/octet-stream;\n"
      << "  types { text/plain txt; application/zip zip; video/mp4 mp4; application/pdf pdf; }\n"
      << "  log_format brellin " << LOG_FORMAT << ";\n"
      << "  access_log " << d << "/access.log brellin;\n"
      << "  client_body_temp_path " << d << "/temp/body;\n  proxy_temp_path " << d << "/temp/proxy;\n"
      << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
      << "  scgi_temp_path " << d << "/temp/scgi;\n"
      << "  sendfile on;\n  keepalive_timeout 30;\n"
      << "  server {\n";
    // With both flags set, the same port is used for both families, which is why Start asks
    // freeIpv6LoopbackPort for a port free on both.
    if (m_options.listenIpv4) {
        c << "    listen 127.0.0.1:" << m_port << (tls ? " ssl" : "") << ";\n";
    }
    if (m_options.listenIpv6) {
        c << "    listen [::1]:" << m_port << (tls ? " ssl" : "") << ";\n";
    }
    c << "    server_name localhost;\n    root " << d << "/www;\n";
    if (tls) {
        c << "    ssl_certificate " << serverPath(m_options.certificateFile) << ";\n"
          << "    ssl_certificate_key " << serverPath(m_options.keyFile) << ";\n";
    }
    // limit_rate applies per connection, so parallel connections each get this rate.
    if (m_options.slowRateBytes > 0) {
        c << "    location /slow/ { limit_rate " << m_options.slowRateBytes << "; }\n";
    }
    // extraServerConfig is inserted verbatim just before the server block closes, so it must be
    // complete nginx syntax.
    c << m_options.extraServerConfig << "\n  }\n}\n";
    return c.str();
}

bool NginxServer::Start() {
    if (!Available()) {
        m_error = "nginx is not installed";
        return false;
    }
    const std::string configPath = serverPath(m_dir.Path() / "nginx.conf");
    // A port found free can be taken by someone else before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        m_port = !m_options.listenIpv6 ? FreeLoopbackPort() : freeIpv6LoopbackPort(m_options.listenIpv4);
        // The configuration is rewritten on every attempt because it embeds the newly chosen port.
        writeWholeFile(m_dir.Path() / "nginx.conf", Config());
        // The error text of each attempt is discarded; after the last failure, error.log gives the
        // reason.
        std::string ignored;
        m_pid = startServerProcess({NGINX, "-c", configPath, "-p", serverPath(m_dir.Path())}, m_port, ignored,
                                   m_options.listenIpv4 ? "127.0.0.1" : "::1");
    }
    if (m_pid < 0) {
        m_error = "nginx did not start: " + readWholeFile(m_dir.Path() / "error.log");
        return false;
    }
    return true;
}

void NginxServer::Stop() {
    stopServerProcess(m_pid);
}

std::string NginxServer::Url(const std::string& path) const {
    if (!m_options.listenIpv4) {
        return Url6(path);
    }
    bool tls = !m_options.certificateFile.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string NginxServer::Url6(const std::string& path) const {
    bool tls = !m_options.certificateFile.empty();
    return std::string(tls ? "https" : "http") + "://[::1]:" + std::to_string(m_port) + path;
}

std::filesystem::path NginxServer::WriteRandomFile(const std::string& relativePath, size_t size,
                                                   uint32_t seed) {
    std::filesystem::path path = Root() / relativePath;
    std::filesystem::create_directories(path.parent_path());
    // A fixed-seed mt19937 produces the same sequence everywhere, so the same seed and size always
    // produce the same file; only the low byte of each output is kept.
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(generator() & 0xFF);
    }
    writeWholeFile(path, data);
    return path;
}

std::vector<std::vector<std::string>> NginxServer::AccessLogFields() const {
    std::vector<std::vector<std::string>> lines;
    std::istringstream log(readWholeFile(m_dir.Path() / "access.log"));
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        size_t begin = 0;
        // For example, "200|512|localhost|.|GET /a|b HTTP/1.1" splits into 200, 512, localhost, .
        // and "GET /a|b HTTP/1.1".
        for (int i = 0; i < LOG_FIELDS_BEFORE_REQUEST; ++i) {
            size_t bar = line.find('|', begin);
            if (bar == std::string::npos) {
                break;
            }
            fields.push_back(line.substr(begin, bar - begin));
            begin = bar + 1;
        }
        fields.push_back(line.substr(begin));
        // Lines with fewer than four bars are dropped, so callers can always index fields 0 to 4.
        if (fields.size() == LOG_FIELDS_BEFORE_REQUEST + 1) {
            lines.push_back(fields);
        }
    }
    return lines;
}

int64_t NginxServer::BytesSent() const {
    int64_t total = 0;
    for (const auto& fields : AccessLogFields()) {
        total += std::stoll(fields[1]);
    }
    return total;
}

int64_t NginxServer::SettledBytesSent() const {
    int64_t last = BytesSent();
    int steady = 0;
    // Reads every 100 ms and stops after five unchanged reads in a row (half a second) or after
    // 100 reads (ten seconds), returning the last figure even if it is still changing.
    for (int i = 0; i < 100 && steady < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t now = BytesSent();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

std::vector<std::string> NginxServer::Requests() const {
    std::vector<std::string> result;
    for (const auto& fields : AccessLogFields()) {
        result.push_back(fields[4]);
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> NginxServer::StatusesAndRequests() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& fields : AccessLogFields()) {
        result.emplace_back(fields[0], fields[4]);
    }
    return result;
}

std::vector<std::string> NginxServer::Hosts() const {
    std::vector<std::string> result;
    for (const auto& fields : AccessLogFields()) {
        result.push_back(fields[2]);
    }
    return result;
}

std::vector<bool> NginxServer::SessionsResumed() const {
    std::vector<bool> result;
    for (const auto& fields : AccessLogFields()) {
        // nginx logs "r" for a resumed session and "." otherwise, so only "r" counts as resumed.
        result.push_back(fields[3] == "r");
    }
    return result;
}

std::string fileSha256(const std::filesystem::path& path) {
    std::string digest;
    // An unreadable file gives an empty string rather than a digest.
    if (!vornHashFile(path.string(), "SHA256", digest)) {
        return {};
    }
    // Each digest byte becomes two lower-case hex digits, high nibble first; for example, byte
    // 0x3A gives "3a".
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (const char byte : digest) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(hex[value >> 4]);
        text.push_back(hex[value & 0xF]);
    }
    return text;
}
