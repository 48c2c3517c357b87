#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class VornDatabase;

// What a download's run changes in its database row, written in batches: whatever changed since the last
// write goes in one transaction, at most once a second while the download runs and at once when the run
// ends (or when the front end asks). A change of a column replaces the one still waiting. Written inside
// a front end's batch, a change waits on until the batch has committed: one that is rolled back is
// written again.
class VornSessionStore {
public:
    static constexpr std::chrono::milliseconds INTERVAL{1000};

    explicit VornSessionStore(VornDatabase& database) : m_database(database) {}
    VornSessionStore(const VornSessionStore&) = delete;
    VornSessionStore& operator=(const VornSessionStore&) = delete;

    void SetId(int32_t id) { m_id = id; }
    // A text column, stored percent-encoded as VornDatabase::SetColumn stores it.
    void SetText(const std::string& column, const std::wstring& text);
    void SetNumber(const std::string& column, int64_t value);
    // The file name with its category.
    void Rename(const std::wstring& name);
    // Status blank and last try now: a run starts.
    void MarkStarted();
    // Something waits to be written, or was written and not yet committed.
    bool Pending() const { return !m_columns.empty() || m_name || m_started; }
    // Writes what waits when the interval since the last write is over.
    void WriteIfDue();
    // Writes what waits now; false (and it keeps waiting) when the database refused.
    bool Write();
    // Writes again what waits after a batch took it back; nothing while a write awaits its batch's commit.
    void Retry();

private:
    struct Written {
        bool started = false;
        std::optional<std::wstring> name;
        std::vector<std::pair<std::string, std::wstring>> columns;
    };

    void Set(const std::string& column, std::wstring value);
    // What was written is kept: it waits no more, unless it changed meanwhile.
    void Kept(const Written& written);

    VornDatabase& m_database;
    int32_t m_id = -1;
    std::vector<std::pair<std::string, std::wstring>> m_columns;
    std::optional<std::wstring> m_name;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_lastWrite = std::chrono::steady_clock::now();
    // Writes inside a batch that has not ended yet.
    int m_awaiting = 0;
    // Lets a commit that comes after the store has gone pass it by.
    std::shared_ptr<VornSessionStore*> m_self = std::make_shared<VornSessionStore*>(this);
};
