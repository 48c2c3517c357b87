/*
 * Skips an HTTP response body that nobody reads, so the connection can carry the next request.
 * NoteHeader records the length, chunking and close signals from each header line; Start then
 * fixes the byte count or the chunk state. Feed consumes bytes until it reports that the body has
 * ended. m_closes marks a connection that cannot be reused after a malformed header or chunk line.
 */
#include "protocols/VornHttpBodyDrain.h"

#include "base/VornText.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A size line or trailer line longer than this is not HTTP.
constexpr size_t MAX_LINE = 4096;

bool headerValue(const std::string& line, const char* name, std::string& value) {
    size_t position = 0;
    if (!vornFindHeaderField(line, name, position, true)) {
        return false;
    }
    value = vornHeaderValue(line, position);
    return true;
}

} // namespace

void VornHttpBodyDrain::Clear() {
    *this = VornHttpBodyDrain();
}

void VornHttpBodyDrain::NoteHeader(const std::string& line) {
    std::string value;
    if (headerValue(line, "Content-Length", value)) {
        errno = 0;
        char* end = nullptr;
        const long long length = std::strtoll(value.c_str(), &end, 10);
        // An unreadable or negative length leaves the body's end unknown, so the connection is
        // marked for closing rather than reused.
        if (errno != 0 || end == value.c_str() || *end != '\0' || length < 0) {
            m_closes = true;
        } else {
            m_length = length;
        }
    } else if (headerValue(line, "Transfer-Encoding", value)) {
        m_chunked = vornContains(vornToUpper(value), "CHUNKED");
    } else if (headerValue(line, "Connection", value) || headerValue(line, "Proxy-Connection", value)) {
        if (vornContains(vornToUpper(value), "CLOSE")) {
            m_closes = true;
        }
    }
}

void VornHttpBodyDrain::Start() {
    m_active = true;
    m_stage = CHUNK_SIZE;
    m_line.clear();
    // Without a length or chunked coding the reply carries no body this connection could wait for.
    m_left = !m_chunked && m_length > 0 ? static_cast<uint64_t>(m_length) : 0;
    if (!m_chunked && m_left == 0) {
        m_active = false;
    }
}

bool VornHttpBodyDrain::Feed(const char* data, size_t length) {
    if (!m_active) {
        return true;
    }
    if (m_chunked) {
        m_active = !FeedChunked(data, length);
    } else {
        // Bytes past the declared length are ignored; min keeps m_left from wrapping below zero.
        m_left -= std::min<uint64_t>(m_left, length);
        m_active = m_left > 0;
    }
    // True once the body has been fully skipped, on a closing error, or when nothing was active.
    return !m_active;
}

bool VornHttpBodyDrain::FeedChunked(const char* data, size_t length) {
    for (size_t at = 0; at < length; ++at) {
        const char c = data[at];
        if (m_stage == CHUNK_DATA) {
            const uint64_t take = std::min<uint64_t>(m_left, length - at);
            m_left -= take;
            // The loop's own ++at adds the last byte. take is at least 1 because CHUNK_DATA is
            // entered only with a nonzero size and at < length.
            at += take - 1;
            if (m_left == 0) {
                m_stage = CHUNK_DATA_END;
            }
            continue;
        }
        if (c != '\n') {
            if (m_line.size() >= MAX_LINE) {
                m_closes = true;
                return true;
            }
            m_line += c;
            continue;
        }
        if (!m_line.empty() && m_line.back() == '\r') {
            m_line.pop_back();
        }
        const std::string line = m_line;
        m_line.clear();
        // This is the line end that follows a chunk's data; its contents are not checked.
        if (m_stage == CHUNK_DATA_END) {
            m_stage = CHUNK_SIZE;
        } else if (m_stage == CHUNK_SIZE) {
            errno = 0;
            char* end = nullptr;
            // strtoull stops at a ';', so chunk extensions pass. For example, with
            // "5\r\nhello\r\n0\r\n\r\n", size 5 skips "hello", the next CRLF ends the data, "0"
            // moves the state to the trailer, and the empty line returns true.
            const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
            if (end == line.c_str() || errno != 0) {
                m_closes = true;
                return true;
            }
            m_left = size;
            m_stage = size == 0 ? CHUNK_TRAILER : CHUNK_DATA;
        } else if (line.empty()) {
            return true;
        }
    }
    return false;
}
