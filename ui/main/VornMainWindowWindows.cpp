// The single-instance windows the main window opens on request: settings, about, and one properties
// window per download.
#include "ui/main/VornMainWindow.h"

#include "ui/dialogs/VornAboutWindow.h"
#include "ui/dialogs/VornPropertiesWindow.h"
#include "ui/settings/VornSettingWindow.h"

namespace {

// Closed windows go once the handler that closed them has returned.
template <typename Window> void Retire(Window*& window) {
    // Hiding takes the window off screen at once while deletion waits for the event loop; the
    // pointer is set to null so the next Show call builds a fresh window.
    if (window != nullptr) {
        window->hide();
        window->deleteLater();
        window = nullptr;
    }
}

} // namespace

// The first call creates and sets up the window; later calls bring the same one forward until
// SettingsClosed retires it.
void VornMainWindow::ShowSettings() {
    if (m_settingWindow == nullptr) {
        m_settingWindow = new VornSettingWindow(this);
        m_settingWindow->Create(false);
    }
    m_settingWindow->Show();
}

void VornMainWindow::SettingsClosed() {
    Retire(m_settingWindow);
}

void VornMainWindow::ShowAbout() {
    if (m_aboutWindow == nullptr) {
        m_aboutWindow = new VornAboutWindow(this);
        m_aboutWindow->Create(false);
    }
    m_aboutWindow->Show();
}

void VornMainWindow::AboutClosed() {
    Retire(m_aboutWindow);
}

VornPropertiesWindow* VornMainWindow::PropertiesWindow(int32_t id) const {
    auto found = m_properties.find(id);
    return found == m_properties.end() ? nullptr : found->second;
}

VornPropertiesWindow* VornMainWindow::ShowProperties(int32_t id) {
    // operator[] inserts a null entry for an unseen id, so the reference is filled in place and
    // each id keeps at most one window.
    VornPropertiesWindow*& window = m_properties[id];
    if (window == nullptr) {
        window = new VornPropertiesWindow(this, id);
        window->Create(false);
    }
    window->Show();
    return window;
}

void VornMainWindow::PropertiesClosed(VornPropertiesWindow* window) {
    // The entry is erased only while it still maps to this very window; Retire here nulls only the
    // local parameter.
    auto found = m_properties.find(window->Id());
    if (found != m_properties.end() && found->second == window) {
        m_properties.erase(found);
    }
    Retire(window);
}
