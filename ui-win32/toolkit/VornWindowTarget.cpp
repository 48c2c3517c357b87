/*
 * Moves an engine's text onto the heap and posts its pointer to the attached window; the receiver
 * deletes it.
 */
#include "ui-win32/toolkit/VornWindowTarget.h"

void VornWindowTarget::Post(uint32_t messageId, std::string text) {
    HWND window = m_window.load();
    if (window == nullptr) {
        return;
    }
    auto* heap = new std::string(std::move(text));
    // If the post fails, no window will take the string back, so it is freed here.
    if (!PostMessageW(window, messageId, reinterpret_cast<WPARAM>(heap), 0)) {
        delete heap;
    }
}
