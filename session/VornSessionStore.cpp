#include "session/VornSessionStore.h"

#include "storage/VornDatabase.h"

void VornSessionStore::Set(const std::string& column, std::wstring value) {
    for (auto& [name, waiting] : m_columns) {
        if (name == column) {
            waiting = std::move(value);
            return;
        }
    }
    m_columns.emplace_back(column, std::move(value));
}

void VornSessionStore::SetText(const std::string& column, const std::wstring& text) {
    Set(column, L"'" + text + L"'");
}

void VornSessionStore::SetNumber(const std::string& column, int64_t value) {
    Set(column, std::to_wstring(value));
}

void VornSessionStore::Rename(const std::wstring& name) {
    m_name = name;
}

void VornSessionStore::MarkStarted() {
    m_started = true;
}

void VornSessionStore::WriteIfDue() {
    if (Pending() && std::chrono::steady_clock::now() - m_lastWrite >= INTERVAL) {
        Write();
    }
}

bool VornSessionStore::Write() {
    m_lastWrite = std::chrono::steady_clock::now();
    if (!Pending()) {
        return true;
    }
    VornDatabase::Transaction transaction(m_database);
    if (m_started) {
        m_database.MarkStarted(m_id);
    }
    if (m_name) {
        m_database.Rename(m_id, *m_name);
    }
    for (const auto& [column, value] : m_columns) {
        m_database.SetColumn(m_id, column, value);
    }
    if (!transaction.Commit()) {
        return false;
    }
    m_started = false;
    m_name.reset();
    m_columns.clear();
    return true;
}
