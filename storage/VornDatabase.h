#pragma once

#include "storage/VornDownloadRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class VornStatement;

// One row of the download table.
struct VornListRow {
    int32_t id = 0;
    std::wstring fileName;
    // ListSizeText of the stored size: "1.5 KB", "5 Segments" or a blank.
    std::string sizeText;
    // The stored size and last start, which the list sorts by.
    int64_t fileSize = 0;
    int64_t lastTry = 0;
    int32_t resumable = -1;
    // The last start, without the year in the current year; a single blank for none.
    std::string lastTryText;
    std::string category;
    // The stored status when it holds one of the three status words, else empty.
    std::string status;
    // Filled by the user interface while the download runs.
    std::string speedText;
    std::string timeLeftText;
};

// A stored site credential as the credentials list shows it; the password is never shown.
struct VornCredentialEntry {
    int32_t id = 0;
    std::string protocol;
    std::string target;
    std::string user;
    std::string password;
};

// The download database "VornDB.db" in the data folder: downloads, their extra request headers and the
// stored site credentials. Used on the user-interface thread only. Failures are silent, as the callers
// expect: a statement that cannot run changes nothing, and a query that cannot run yields no rows.
//
// Every value is bound as a statement parameter; the stored texts are the ones a statement built from
// the quoted values would have stored, so values that would have broken such a statement (quotes,
// semicolons) are stored unchanged instead of failing or shifting between columns.
//
// The file is kept in write-ahead-log mode with synchronous=NORMAL: a commit appends to the log without
// waiting for the disk, and only a checkpoint (about every thousand pages written) syncs, so a download's
// few transactions cost no disk flush of their own. A power loss may take back the last commits but never
// corrupts the file; callers commit a fact only after what it claims is on the disk (a "Complete" after
// the file's rename was synced), so what survives never claims more than the disk holds. Statements are
// prepared once and kept for the life of the connection.
class VornDatabase {
public:
    // A transaction, or inside one a savepoint, rolled back unless committed. Immediate takes the write
    // lock at once (waiting for another writer), so what is read inside it cannot change before it
    // commits; two processes that find-or-create in one are served one after the other.
    class Transaction {
    public:
        // durable: the commit waits until it is on the disk (a fact told to someone outside, who acts on
        // it); otherwise a power loss may take it back. Only an outermost transaction chooses.
        explicit Transaction(VornDatabase& database, bool immediate = false, bool durable = false);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // False (and rolled back) when it could not begin or commit.
        bool Commit();
        bool Began() const { return m_began; }

    private:
        void RestoreSynchronous();

        VornDatabase& m_database;
        bool m_outermost = false;
        bool m_began = false;
        bool m_done = false;
        bool m_durable = false;
    };

    // The transactions begun while it is open, of any number of callers, become one: the first of them
    // begins the batch's own immediate transaction and is a savepoint inside it, as are the rest, and
    // Commit commits them all at once. A batch in which nothing began costs nothing. A caller that must
    // know whether what it wrote was kept asks WhenSettled. A durable transaction begun before the batch's
    // own runs on its own, as it would without the batch.
    class Batch {
    public:
        explicit Batch(VornDatabase& database);
        // Rolls back what was begun and not committed.
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // True when it committed, or nothing was begun in it; false (and rolled back) otherwise.
        bool Commit();
        bool Began() const { return m_database.m_batchBegun; }

    private:
        bool End(bool commit);

        VornDatabase& m_database;
        bool m_ended = false;
    };

    // Calls done(true) once the outermost transaction open now has committed, done(false) once it was
    // rolled back; done(true) at once when none is open. What a savepoint released inside a batch wrote is
    // kept only if the batch commits.
    void WhenSettled(std::function<void(bool committed)> done);

    // The status words. The list shows a status only when it contains one of them; a stopped or failed
    // download stores its word followed by " (" + percentage + "% )".
    static constexpr const char* STATUS_COMPLETE = "Complete";
    static constexpr const char* STATUS_PAUSED = "Paused";
    static constexpr const char* STATUS_ERROR = "Error";
    // A download that waits in the queue for its turn.
    static constexpr const char* STATUS_QUEUED = "Queued";
    static constexpr const char* FILE_NAME = "VornDB.db";

    VornDatabase();
    ~VornDatabase();
    VornDatabase(const VornDatabase&) = delete;
    VornDatabase& operator=(const VornDatabase&) = delete;

    // Opens (creating when missing, with the three tables) "VornDB.db" in the folder and brings an older
    // file up to the current layout. False leaves the object unopened.
    bool Open(const std::filesystem::path& dataFolder);
    // The same for a folder held as wide text (converted as UTF-8, whatever the process locale).
    bool Open(const std::wstring& dataFolder);
    bool IsOpen() const { return m_db != nullptr; }
    const std::filesystem::path& Path() const { return m_path; }

    // Stores a new download and its non-default request headers. False when the row could not be
    // stored (an id already in use among them); its headers are then not stored either, so they never
    // attach to another download.
    bool AddDownload(const VornDownloadRecord& record);
    // category "all" or a category; filter "all", "complete", "incomplete" or "queued"; order a column name,
    // optionally followed by " desc" (an order that is not one is left out).
    std::vector<VornListRow> ListDownloads(const std::string& category, const std::string& statusFilter,
                                           const std::string& order);
    // The ids ListDownloads would list, in the list's order: file names compare without case, and equal
    // keys go by id in the same direction. What a long list reads at once; its rows come with ListRows.
    std::vector<int32_t> ListDownloadIds(const std::string& category, const std::string& statusFilter,
                                         const std::string& order);
    // The rows of these downloads in one query, in the order given; ids not stored are left out.
    std::vector<VornListRow> ListRows(const std::vector<int32_t>& ids);
    // Text values arrive wrapped in single quotes, numbers bare; the value is stored percent-encoded
    // (blanks kept) without its wrapping quotes. An unknown column changes nothing.
    void SetColumn(int32_t id, const std::string& column, const std::wstring& value);
    // Several columns of one download in one statement, each value as SetColumn takes it; a column given
    // twice keeps its last value, an unknown one is left out. False when the statement failed.
    bool SetColumns(int32_t id, const std::vector<std::pair<std::string, std::wstring>>& columns);
    // Stores the new file name and returns its category.
    std::string Rename(int32_t id, const std::wstring& fileName);
    // Marks the download running from now and returns that time as display text.
    std::string MarkStarted(int32_t id);
    // ids as comma-separated decimal text, "3,7,12"; parts that are not ids are skipped.
    void DeleteDownloads(const std::string& idList);
    // The stored record, or one with the given id, empty URLs and the settings' connection count and
    // speed limit when there is none.
    VornDownloadRecord LoadRecord(int32_t id);
    // One column of one download, percent-decoded; empty when there is no such row or column.
    std::wstring ColumnText(int32_t id, const std::string& column);
    std::wstring FolderPath(int32_t id);
    // Stores the record's fresh URL, page, post data, page title, MIME type (when known) and headers.
    void UpdateRequest(const VornDownloadRecord& record);
    // The highest stored download id, 0 for none; lets a caller keep new ids clear of stored ones.
    int32_t LargestDownloadId();
    // The next id of the settings' counter, moved past the largest stored id and every id handed out
    // before: a counter that fell behind (a settings file older than the database, or one that cannot be
    // written) never hands out an id in use, whichever program (the desktop program or brellin-get) took
    // it. The database keeps its own count of handed-out ids as well (see ClaimNextId).
    int32_t NextDownloadId();
    // The next id from the database alone (no settings file is touched): above every stored id, every id
    // NextDownloadId handed out and every deleted one, so no id is used twice. Called inside the immediate
    // transaction that stores the download's row: the row takes it.
    int32_t ClaimNextId();
    // Unfinished stored downloads (status not "Complete") of exactly these URL texts and link type, newest
    // first. Looked up through the index on the URL, not by reading every row.
    std::vector<int32_t> FindUnfinished(const std::string& url, const std::string& secondUrl,
                                        const std::string& linkType);
    bool HasDownload(int32_t id);

    // The queue of downloads that wait their turn (lower places go first). Enqueue puts (or moves) a
    // download at a place and marks it "Queued" in one transaction; Dequeue takes it out and, when status
    // is given, replaces a "Queued" mark with it. QueuedDownloads lists ids and places in queue order.
    bool Enqueue(int32_t id, int64_t place);
    void SetQueuePlace(int32_t id, int64_t place);
    void Dequeue(int32_t id, const char* status = nullptr);
    std::vector<std::pair<int32_t, int64_t>> QueuedDownloads();

    // Leaves user and password unchanged when nothing is stored for the record's host and protocol.
    bool FindCredentials(const VornDownloadRecord& record, std::string& user, std::string& password);
    // The credentials stored for a URL's host and protocol, read through a connection of its own, so any
    // thread may ask (an engine following a redirect to another host). False when none are stored.
    static bool FindStoredCredentials(const std::filesystem::path& dataFolder, const VornUrl& url,
                                      std::string& user, std::string& password);
    // False, storing nothing, for a password too long to scramble (it would be stored as empty).
    bool SaveCredentials(const VornDownloadRecord& record, const std::string& user,
                         const std::string& password);
    std::vector<VornCredentialEntry> ListCredentials();
    std::vector<VornCredentialEntry> DeleteCredentials(int32_t id);

    // The category a file name is listed under (what Rename stores).
    static std::string CategoryOf(const std::wstring& fileName);
    // The size as the download table shows it: a single blank for 0 (not known yet, or a failed
    // start) and for the engine's placeholder size; an HLS download's piece count (stored negative)
    // followed by " Segments"; otherwise the short form, "1.5 KB".
    static std::string ListSizeText(int64_t size);
    // "http", "https", "ftp", or "unkown" for any other kind.
    static std::string ProtocolName(int32_t kind);
    // A value as Set column stores it: without one trailing and one leading single quote.
    static std::string UnwrappedValue(const std::string& value);
    static bool IsColumn(const std::string& name);

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    void CreateTables();
    void Migrate();
    void Close();
    bool Execute(const std::string& sql);
    // The statement for the text, prepared on first use and kept; a fresh one while the kept one is in use.
    VornStatement Prepare(const std::string& sql);
    int64_t Counter(const std::string& name);
    void SetCounter(const std::string& name, int64_t value);
    void InsertHeaders(const VornDownloadRecord& record);
    static VornListRow ListRow(const VornStatement& row);
    // "select WHAT from downloads" with the list's category and status conditions (the category bound
    // first, as "?").
    static std::string ListQuery(const std::string& what, const std::string& category,
                                 const std::string& statusFilter);

    // The outermost transaction has ended: its waiting callers learn how.
    void Settle(bool committed);

    std::unique_ptr<sqlite3, Closer> m_db;
    std::vector<std::function<void(bool committed)>> m_settled;
    // A batch is open; its transaction began (or could not, and is not tried again while it is open).
    bool m_batchOpen = false;
    bool m_batchBegun = false;
    bool m_batchTried = false;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
    std::filesystem::path m_path;
};
