#include "app/brellin-get/VornGetLogTail.h"
#include "base/VornNativePath.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// Read at most this much a call, so a burst of lines never stalls the loop.
constexpr size_t MOST_BYTES = 1 << 20;
} // namespace

VornGetLogTail::VornGetLogTail(std::filesystem::path path) : m_path(std::move(path)) {
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(m_path, ignored);
    m_offset = ignored ? 0 : size;
}

std::vector<std::string> VornGetLogTail::NewLines() {
    std::vector<std::string> lines;
    const int fd = ::open(vornPathText(m_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lines;
    }
    std::string chunk(MOST_BYTES, '\0');
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(m_offset));
    ::close(fd);
    if (n <= 0) {
        return lines;
    }
    m_offset += static_cast<uint64_t>(n);
    m_partial.append(chunk, 0, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n', start)) {
        std::string line = m_partial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    m_partial.erase(0, start);
    // A line longer than a whole read is shown in pieces rather than held back for ever.
    if (m_partial.size() >= MOST_BYTES) {
        lines.push_back(std::move(m_partial));
        m_partial.clear();
    }
    return lines;
}
