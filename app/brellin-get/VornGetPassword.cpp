#include "app/brellin-get/VornGetPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t LONGEST_PASSWORD = 1024;

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool VornGetPassword::Ask(const std::string& prompt, std::string& password, std::string& error) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "there is no terminal to ask for the password on: give it as --user USER:PASSWORD";
        return false;
    }
    termios saved{};
    const bool terminal = ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool ok = writeAll(fd, prompt);
    password.clear();
    while (ok) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1 && c != '\n') {
            if (password.size() >= LONGEST_PASSWORD) {
                error = "the password is longer than " + std::to_string(LONGEST_PASSWORD) + " bytes";
                ok = false;
                break;
            }
            password += c;
            continue;
        }
        if (n == 1 || (n == 0 && !password.empty())) {
            break;
        }
        error = n == 0 ? "no password was given" : "the password could not be read";
        ok = false;
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    ::close(fd);
    return ok;
}
