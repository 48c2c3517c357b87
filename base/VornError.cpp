/*
 * Keeps the program's error codes and their texts, and builds the exception-ready error value that
 * pairs one of those codes with an operating-system error number. The constant rows are copied
 * into a process-wide map by vornLoadErrorStrings, vornErrorMessage reads that map, and
 * vornUnloadErrorStrings destroys it. Lookups made before the load or after the unload get a fixed
 * placeholder text, not an error. A VornError fetches the system text once, in its constructor.
 * Describe later combines that stored text with the table message for the code.
 */
#include "base/VornError.h"

#include <cerrno>
#include <map>
#include <memory>
#include <sstream>

namespace {

// One row of the table; a row whose message is null ends it. A row with code 0 but a real message
// is an ordinary entry.
struct ErrorRow {
    int32_t code;
    const char* message;
};

// Codes 10, 54 and 103 have no row; 3 and 34 share one message.
const ErrorRow ERROR_ROWS[] = {
    {0, "No error."},
    {1, "System error."},
    {2, "Invalid argumnet."},
    {3, "The object already exist."},
    {4, "The object is not initialized."},
    {5, "The object is already initialized."},
    {6, "Invalid reply."},
    {7, "Not found."},
    {8, "Access denied."},
    {9, "Closed."},
    {11, "Uvornpected End of Line."},
    {12, "Buffer overrun/overflow."},
    {13, "End of File."},
    {14, "Parse error."},
    {15, "Invalid header."},
    {16, "Date span exceeded."},
    {17, "Invalid email."},
    {18, "Invalid date."},
    {19, "No message body."},
    {20, "Invalid case value."},
    {21, "Timeout."},
    {22, "Shutting down."},
    {23, "Not implemented."},
    {24, "Unexpected reply-code."},
    {25, "Missing a required file."},
    {26, "Lexical error."},
    {27, "DNS lookup failed."},
    {28, "System call failed."},
    {29, "Command failed."},
    {30, "Out of memory."},
    {31, "The name already exist."},
    {32, "The name dont exist."},
    {33, "No such object."},
    {34, "The object already exist."},
    {35, "Timed out."},
    {36, "Bad system status."},
    {37, "Feature not supported."},
    {38, "Object too long."},
    {39, "Could not open file."},
    {40, "Invalid path."},
    {41, "Invalid URL."},
    {42, "Not an URL."},
    {43, "Not open."},
    {44, "Already open."},
    {45, "Not open for read."},
    {46, "Not open for write."},
    {47, "Out of range."},
    {48, "Security violation."},
    {49, "Shutdown."},
    {50, "Disabled."},
    {51, "the IP is denied."},
    {52, "Failed to lock object."},
    {53, "Invalid protocol."},
    {55, "VornERR_VERSION"},
    {56, "VornERR_USAGE"},
    {57, "The password is too weak."},
    {58, "Unknown error."},
    {59, "Unknown exception."},
    {60, "Windows COM Error."},
    {61, "Incompatible values."},
    {62, "Incompatible types."},
    {63, "Object is not locked."},
    {64, "Missing object creator."},
    {65, "NULL function pointer."},
    {66, "Out og synchronization."},
    {67, "Bad cast (incompatible types)."},
    {68, "The object have no value (NULL?)."},
    {69, "The value was too large."},
    {100, "Failed to create thread."},
    {101, "Failed to initialize thread."},
    {102, "Failed to initialize Thread Local Storage."},
    {104, "Mutex lock failed."},
    {105, "Mutex unlock failed."},
    {106, "Failed to initaialize event."},
    {107, "Failed to wait for an event."},
    {108, "Failed to signal an ecent."},
    {109, "No Thread Local Storage."},
    {110, "The current thread must be aborted."},
    {300, "The chacacter sequence was not UTF8."},
    {301, "Character conversion failed."},
    {400, "Invalid host-address."},
    {401, "Invalid port or service-name."},
    {402, "Unsupported protocol-family."},
    {403, "No available ports in the specified range."},
    {404, "The network-connection was shut down \"hard\"."},
    {500, "An SSL function failed."},
    {600, "No current database-row."},
    {601, "The database-query failed."},
    {602, "No current insert-id in the database-table."},
    {603, "Data truncated/buffer too small."},
    {630, "SQLite error"},
    {631, "MySQL error"},
    {700, "The path is a directory"},
    {701, "End of file"},
    {702, "Failed to write to file"},
    {703, "Failed to read from file"},
    {704, "Not a device"},
    {705, "Callback failed"},
    {706, "Not opened with callback"},
    {707, "No such path"},
    {708, "File not open for read"},
    {709, "Not a directory"},
    {710, "Not a file"},
    {711, "Recursive listings is forbidden"},
    {712, "Not the same path"},
    {713, "Seek failed"},
    {801, "Failed to parse Webm file"},
    {802, "Failed to write MKV output file"},
    {900, "Regex failed with an exception."},
    {0, nullptr},
};

// Written only by the library object on the main thread, before workers start and after they end.
std::unique_ptr<std::map<int32_t, std::string>> g_errorStrings;

} // namespace

// The system text is fetched here, so Describe never calls into the runtime again. Because of
// that, a copy of the error keeps the text even after errno has changed.
VornError::VornError(int32_t code, int32_t systemCode) : m_code(code), m_systemCode(systemCode) {
    DescribeSystemError(systemCode, m_systemText);
}

// Appends rather than assigns, so out must start empty if it is to hold only this code's text.
void VornError::DescribeSystemError(int32_t systemCode, std::string& out) const {
    out += vornSystemErrorText(systemCode);
}

std::string VornError::Describe() const {
    std::ostringstream text;
    // The message comes from the map, so an unloaded table shows the placeholder in place of the
    // real text. For example, code 7 gives "Error 7 [Not found.]."
    text << "Error " << m_code << " [" << vornErrorMessage(m_code) << "].";
    // The test is on the text, not on the number. A system code of 0 is still printed whenever the
    // runtime gives it a non-empty text.
    if (!m_systemText.empty())
        text << " System error " << m_systemCode << " [" << m_systemText << "].";
    return text.str();
}

// errno is read while the base constructor's arguments are evaluated. Construct this directly
// after the failing call, before anything else can change errno.
VornSystemError::VornSystemError(int32_t code) : VornError(code, errno) {}

std::string vornErrorMessage(int32_t code) {
    // A map that exists but is empty counts as unloaded.
    if (!g_errorStrings || g_errorStrings->empty())
        return "*** The Error Strings are not loaded ***";
    auto row = g_errorStrings->find(code);
    if (row == g_errorStrings->end())
        return "*** Missing error description ***";
    return row->second;
}

// The clear makes a second load rebuild the map instead of adding to it. The loop stops at the
// terminating row with the null message.
void vornLoadErrorStrings() {
    if (!g_errorStrings)
        g_errorStrings = std::make_unique<std::map<int32_t, std::string>>();
    g_errorStrings->clear();
    for (const ErrorRow* row = ERROR_ROWS; row->message; ++row)
        g_errorStrings->emplace(row->code, row->message); // an existing key keeps its first message
}

// After this, every lookup returns the not-loaded placeholder until the next load.
void vornUnloadErrorStrings() {
    g_errorStrings.reset();
}
