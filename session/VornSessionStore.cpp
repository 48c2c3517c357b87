/*
 * Collects a download row's changed columns, its new name and a run's start, and writes them to
 * the database together as one update. Write snapshots what it sent and asks the database to
 * report when the enclosing transaction settles. Kept then drops only the entries that are still
 * unchanged, so anything rolled back or changed since stays pending for Retry or the next write.
 * m_awaiting counts the snapshots still waiting to settle.
 */
#include "session/VornSessionStore.h"

#include "base/VornText.h"
#include "storage/VornDatabase.h"

#include <algorithm>
#include <ctime>

// Replacing in place keeps a column at the position of its first change, so the column order, and
// with it the update statement's text, stays the same.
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
    // Wrapped in single quotes, the form the database's column setters take off again.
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
    // The interval runs from the last attempt, because Write sets m_lastWrite whether or not
    // anything was written.
    if (Pending() && std::chrono::steady_clock::now() - m_lastWrite >= INTERVAL) {
        Write();
    }
}

bool VornSessionStore::Write() {
    // Set before the early return and before the database is asked, so a refused write also waits
    // a full interval before WriteIfDue tries again.
    m_lastWrite = std::chrono::steady_clock::now();
    if (!Pending()) {
        return true;
    }
    // One statement for the row: the start's status and time, the name with its category, then the
    // columns that changed (a later value of a column wins, as it would written one after another).
    std::vector<std::pair<std::string, std::wstring>> columns;
    // These go first because SetColumns keeps the last value of a column; an explicit status or
    // lasttry set afterwards overrides them.
    if (m_started) {
        columns.emplace_back("status", L"' '");
        columns.emplace_back("lasttry", std::to_wstring(static_cast<int64_t>(std::time(nullptr))));
    }
    if (m_name) {
        columns.emplace_back("filename", L"'" + *m_name + L"'");
        // The category is derived the way VornDatabase::Rename derives it, so the row matches a
        // direct rename.
        columns.emplace_back("category", L"'" + vornUtf8ToWide(VornDatabase::CategoryOf(*m_name)) + L"'");
    }
    columns.insert(columns.end(), m_columns.begin(), m_columns.end());
    // Inside a front end's batch this is a savepoint; if it fails, the destructor rolls it back
    // and everything stays pending.
    VornDatabase::Transaction transaction(m_database);
    if (!m_database.SetColumns(m_id, columns) || !transaction.Commit()) {
        return false;
    }
    // A snapshot of what was sent, so that Kept can compare it with whatever has changed by the
    // time of the commit.
    Written written{m_started, m_name, m_columns};
    std::weak_ptr<VornSessionStore*> self = m_self;
    ++m_awaiting;
    // Outside a transaction, WhenSettled calls back at once, so Kept runs now. Inside a batch, it
    // calls back when the batch ends; a rollback only lowers m_awaiting and leaves everything
    // pending for Retry.
    m_database.WhenSettled([self, written = std::move(written)](bool committed) {
        if (const auto store = self.lock()) {
            --(*store)->m_awaiting;
            if (committed) {
                (*store)->Kept(written);
            }
        }
    });
    return true;
}

void VornSessionStore::Retry() {
    // While a snapshot is still waiting on its batch, writing again would send the same values a
    // second time.
    if (m_awaiting == 0 && Pending()) {
        Write();
    }
}

void VornSessionStore::Kept(const Written& written) {
    if (written.started) {
        m_started = false;
    }
    // If the file was renamed again after this write, the newer name stays pending.
    if (written.name && m_name == written.name) {
        m_name.reset();
    }
    // Only an identical column and value pair is dropped. For example, if status was written as
    // 'Paused' and then set to 'Error' before the commit, the 'Error' entry stays pending.
    std::erase_if(m_columns, [&written](const std::pair<std::string, std::wstring>& waiting) {
        return std::find(written.columns.begin(), written.columns.end(), waiting) != written.columns.end();
    });
}
