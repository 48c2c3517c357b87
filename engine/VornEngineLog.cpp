/*
 * Appends formatted log lines to a file descriptor, and one mutex guards every member so engine
 * threads can log at the same time. Log builds a line outside the lock with FormatLine (padded
 * level, local time, epoch seconds, decoded and control-quoted message, CR LF), then adds it to
 * m_pending. WriteLocked drains that pending text and opens a deferred path on the first non-empty
 * write. OpenAtFirstWrite stores a path and an opening line instead of opening, so whichever
 * thread writes first opens the file. Write failures drop text silently.
 */
#include "engine/VornEngineLog.h"

#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Pending text of 16384 bytes or more is written even while buffered, so the buffer stays bounded.
constexpr size_t MAX_PENDING = 16 * 1024;

} // namespace

VornEngineLog::~VornEngineLog() {
    Close();
}

bool VornEngineLog::Open(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    // Dropping the deferred path stops WriteLocked from opening the earlier file if this open
    // fails. Text already pending is kept and goes to the new file.
    m_openLater.clear();
    m_fd = ::open(vornPathText(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

void VornEngineLog::OpenAtFirstWrite(const std::filesystem::path& path, int32_t level,
                                     const std::string& openingLine) {
    // Formatting happens before the lock is taken, as in Log. The opening line then replaces
    // whatever was pending rather than joining it.
    const std::string line = FormatLine(level, openingLine, std::time(nullptr));
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_openLater = vornPathText(path);
    m_pending = line;
}

void VornEngineLog::Close() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only a log that is open or waiting to open writes here. For a deferred log this write opens
    // the file, so the opening line lands even when nothing else was logged.
    if (m_fd >= 0 || !m_openLater.empty()) {
        WriteLocked(std::exchange(m_pending, std::string()));
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_openLater.clear();
    m_pending.clear();
}

void VornEngineLog::SetBuffered(bool buffered, bool writeNow) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_buffered = buffered;
    // With writeNow false the text stays pending. The next Log then writes it together with the
    // new line, because an unbuffered Log writes at once.
    if (!buffered && writeNow) {
        WriteLocked(std::exchange(m_pending, std::string()));
    }
}

void VornEngineLog::Flush() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pending.empty()) {
        WriteLocked(std::exchange(m_pending, std::string()));
    }
}

bool VornEngineLog::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd >= 0 || !m_openLater.empty();
}

void VornEngineLog::Log(int32_t level, const std::string& message) {
    // This first check is made before formatting, so a closed log costs nothing. The check is
    // repeated under the lock because Close may run in between.
    if (!IsOpen()) {
        return;
    }
    const std::string line = FormatLine(level, message, std::time(nullptr));
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0 && m_openLater.empty()) {
        return;
    }
    m_pending += line;
    // An error goes out at once, and a buffer never grows large.
    if (!m_buffered || level == LOG_LEVEL_ERROR || m_pending.size() >= MAX_PENDING) {
        WriteLocked(std::exchange(m_pending, std::string()));
    }
}

void VornEngineLog::WriteRaw(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0 && m_openLater.empty()) {
        return;
    }
    // Pending lines go first, so the raw text follows them in the file. Buffering is ignored and
    // the text is written at once.
    WriteLocked(std::exchange(m_pending, std::string()) + text);
}

void VornEngineLog::WriteLocked(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // The deferred open is tried once, because the path is cleared even when open fails. Later
    // writes then find neither a descriptor nor a path and are dropped, and IsOpen turns false.
    if (m_fd < 0 && !m_openLater.empty()) {
        m_fd = ::open(m_openLater.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        m_openLater.clear();
    }
    if (m_fd < 0) {
        return;
    }
    size_t done = 0;
    while (done < text.size()) {
        // A short write continues from where it stopped. A result of zero or below ends the loop,
        // and the rest of the text is abandoned.
        ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return; // a full disk loses log lines, never the download
        }
        done += static_cast<size_t>(n);
    }
}

std::string VornEngineLog::LevelName(int32_t level) {
    switch (level) {
    case LOG_LEVEL_DEBUG:
        return "DEBUG  ";
    case LOG_LEVEL_INFO:
        return "INFO   ";
    case LOG_LEVEL_ERROR:
        return "ERROR  ";
    default:
        // Unknown levels get seven blanks, the same width as the names, so the timestamp column
        // stays aligned.
        return "       ";
    }
}

std::string VornEngineLog::DecodeForLine(const std::string& message) {
    // Most lines hold no escape: such a line is written as it stands either way. One whose escapes stand
    // for ASCII only is its decoded bytes; only the rest need the full decoding (a line a download logs
    // a dozen times would otherwise cost it more than its request).
    if (message.find('%') == std::string::npos) {
        return message;
    }
    std::string bytes = vornPercentDecodeBytes(message);
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 126; })) {
        return bytes;
    }
    // This step is reached when the byte form holds a byte above 126. The wide decoding then
    // decides: any character above 126 keeps the encoded message, otherwise each character is
    // narrowed to one byte.
    std::wstring decoded = vornPercentDecode(message);
    for (wchar_t c : decoded) {
        if (static_cast<uint32_t>(c) > 126) {
            return message;
        }
    }
    std::string plain;
    plain.reserve(decoded.size());
    for (wchar_t c : decoded) {
        plain.push_back(static_cast<char>(c));
    }
    return plain;
}

std::string VornEngineLog::FormatLine(int32_t level, const std::string& message, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // strftime returns 0 when the text does not fit, so the append below adds nothing. %X is the
    // locale's time form.
    size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
    std::string line = LevelName(level);
    line.append(stamp, length);
    // For now = 1000 the line reads "INFO   <stamp> ( 1000 )   message\r\n".
    line += " ( " + std::to_string(static_cast<long long>(now)) + " ) ";
    // Quoting runs after decoding, so a %0A in a message becomes a real LF and is then written as
    // \x0A.
    line += "  " + QuoteControls(DecodeForLine(message)) + "\r\n";
    return line;
}

std::string VornEngineLog::QuoteControls(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged, so UTF-8 stays readable. A tab (0x09) is
        // written as \x09.
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}
