/*
 * Builds the what() text once, when the exception is made, as the error's Describe output followed
 * by a space and the context, for example "Error 107 [...]. WAIT_FAILED".
 */
#include "base/VornException.h"

VornException::VornException(const VornError& error, const char* context, int32_t line,
                             const char* sourceFile)
    : m_error(error), m_sourceFile(sourceFile ? sourceFile : ""), m_context(context ? context : ""),
      m_line(line) {
    // The text is stored in a member, so the pointer that what() returns stays valid for the
    // exception's whole life.
    m_what = m_error.Describe();
    if (!m_context.empty())
        m_what += " " + m_context;
}
