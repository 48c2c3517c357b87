#include "base/VornFile.h"

#include <unistd.h>
#include <utility>

VornFile::VornFile(std::wstring path) : m_path(std::move(path)) {}

// The handle is closed here, not through the virtual close: a derived part is already gone.
VornFile::~VornFile() {
    VornFile::Close();
}

void VornFile::Close() {
    if (m_handle == INVALID_HANDLE)
        return;
    ::close(m_handle);
    m_handle = INVALID_HANDLE;
}
