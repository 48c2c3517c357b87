/*
 * Gives the text for an error number on Windows. A fixed table of network errno values is checked
 * first and returns the same words the program prints elsewhere. Any other number falls through to
 * the C runtime's strerror_s, and its text is capped at 8191 characters.
 */
#include "base/VornError.h"

#include <cerrno>
#include <cstring>

namespace {

// Maps one errno value to the text printed for it.
struct ErrorText {
    int error;
    const char* text;
};

// The runtime knows texts for the classic numbers only; the network ones (which the socket layer maps
// Winsock's errors to) get the words the program prints on every platform.
const ErrorText NETWORK_TEXTS[] = {
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EALREADY, "Operation already in progress"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {EDESTADDRREQ, "Destination address required"},
    {EHOSTUNREACH, "No route to host"},
    {EINPROGRESS, "Operation now in progress"},
    {EISCONN, "Transport endpoint is already connected"},
    {ELOOP, "Too many levels of symbolic links"},
    {EMSGSIZE, "Message too long"},
    {ENETDOWN, "Network is down"},
    {ENETRESET, "Network dropped connection on reset"},
    {ENETUNREACH, "Network is unreachable"},
    {ENOBUFS, "No buffer space available"},
    {ENOPROTOOPT, "Protocol not available"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EOPNOTSUPP, "Operation not supported"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {EPROTOTYPE, "Protocol wrong type for socket"},
    {ETIMEDOUT, "Connection timed out"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
};

} // namespace

std::string vornSystemErrorText(int32_t systemCode) {
    // A linear search that returns the first row matching the number; the table is small enough
    // that order does not matter for speed.
    for (const ErrorText& row : NETWORK_TEXTS) {
        if (row.error == systemCode)
            return row.text;
    }
    // The buffer starts zeroed, so the string built from it is terminated even if the runtime
    // writes nothing.
    char buffer[8192] = {};
    // A non-zero return means the runtime could not produce a text, and a fixed fallback is
    // returned instead.
    if (strerror_s(buffer, sizeof buffer, systemCode) != 0)
        return "Unknown error";
    return std::string(buffer).substr(0, 8191);
}
