#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

// The engine's "LogFile.txt": one line per message, appended; never raises.
class VornEngineLog {
public:
    VornEngineLog() = default;
    ~VornEngineLog();
    VornEngineLog(const VornEngineLog&) = delete;
    VornEngineLog& operator=(const VornEngineLog&) = delete;

    // Opens for appending, creating the file when missing. False when it cannot be opened.
    bool Open(const std::filesystem::path& path);
    // Keeps the opening line and opens the file at the first write after it (the next line while
    // unbuffered, else a flush, an error line or the closing), on the thread that writes: the thread that
    // makes one engine after another neither opens nor writes. A file that cannot be opened then loses
    // the lines, as a closed log does.
    void OpenAtFirstWrite(const std::filesystem::path& path, int32_t level, const std::string& openingLine);
    void Close();
    bool IsOpen() const;

    // Writes one line; nothing happens while the file is not open.
    void Log(int32_t level, const std::string& message);
    // Writes raw text as it is (the closing blank lines).
    void WriteRaw(const std::string& text);
    // Buffered, lines wait for the next Flush (or an error line, or a closing) and go in one write: a
    // download that logs thirty lines in its few passes costs a few writes, not thirty.
    // Turned off with writeNow false, what waits goes out with the next line (or flush, or closing).
    void SetBuffered(bool buffered, bool writeNow = true);
    void Flush();

    // The line as written: padded level name, local time, seconds since 1970, the message, CR LF.
    // Server and user texts reach the log: a control character (a CR or LF above all, which would
    // start a forged line) is written as \xNN.
    static std::string QuoteControls(const std::string& text);
    static std::string FormatLine(int32_t level, const std::string& message, std::time_t now);
    // "DEBUG  ", "INFO   ", "ERROR  ".
    static std::string LevelName(int32_t level);
    // A percent-encoded message whose decoding is plain ASCII is written decoded, else unchanged.
    static std::string DecodeForLine(const std::string& message);

private:
    void WriteLocked(const std::string& text);

    mutable std::mutex m_lock;
    int m_fd = -1;
    // Where OpenAtFirstWrite opens, until it has.
    std::string m_openLater;
    bool m_buffered = false;
    std::string m_pending;
};
