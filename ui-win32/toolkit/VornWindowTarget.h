#pragma once

#include "ui-win32/VornWin32.h"

#include <atomic>
#include <string>

// Where a window's engines post: each text goes on the heap and its pointer in wParam of a posted
// message (the window procedure takes it back). Once the window is gone (Detach) posts are dropped, so
// an engine that outlives its window never posts to a handle that names something else.
class VornWindowTarget final : public VornMessageTarget {
public:
    explicit VornWindowTarget(HWND window) : m_window(window) {}
    void Post(uint32_t messageId, std::string text) override;
    void Detach() { m_window.store(nullptr); }

private:
    std::atomic<HWND> m_window;
};
