/*
 * Holds the SQLite connection to the data folder's database file and everything the program stores
 * there: downloads, their extra headers, site credentials, the queue and an id counter. Prepare
 * caches statements by their SQL text. Transaction turns into a savepoint when another transaction
 * is already open. Batch lets the first plain transaction inside it begin a single enclosing
 * transaction. Code that needs to know whether its writes finally committed registers with
 * WhenSettled, and Settle calls it when the outermost transaction or the batch ends. Rows are read
 * by column position, so the table definition and COLUMNS must stay in the same order.
 */
#include "storage/VornDatabase.h"

#include "base/VornException.h"
#include "base/VornFormat.h"
#include "base/VornMime.h"
#include "base/VornNativePath.h"
#include "base/VornStoredValues.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"
#include "storage/VornStatement.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Column order matters: rows are read by position.
const char* const COLUMNS[] = {"id",        "url",       "method",    "filename",       "ltype",
                               "filesize",  "category",  "status",    "bandwidthlimit", "connections",
                               "lasttry",   "firsttry",  "useragent", "resumable",      "pageurl",
                               "pagetitle", "hittitle",  "mimetype",  "errortext",      "urla",
                               "postdata",  "folderpath"};

// Has no IF NOT EXISTS, so CreateTables runs it only when sqlite_master lacks the table.
const char* const CREATE_DOWNLOADS =
    "CREATE TABLE downloads (\"id\" INTEGER, \"url\" TEXT, \"method\" TEXT, \"filename\" TEXT, \"ltype\" "
    "TEXT, "
    "\"filesize\" NUMERIC, \"category\" TEXT, \"status\" TEXT, \"bandwidthlimit\" NUMERIC, \"connections\" "
    "NUMERIC, \"lasttry\" NUMERIC, \"firsttry\" NUMERIC, \"useragent\" TEXT, \"resumable\" NUMERIC, "
    "\"pageurl\" "
    "TEXT, \"pagetitle\" TEXT, \"hittitle\" TEXT, \"mimetype\" TEXT, \"errortext\" TEXT, \"urla\" TEXT, "
    "\"postdata\" TEXT, \"folderpath\" TEXT, PRIMARY KEY(\"id\"))";
const char* const CREATE_HEADERS = "CREATE TABLE headers (id NUMERIC, header TEXT)";
const char* const CREATE_AUTHS = "CREATE TABLE auths (id INTEGER PRIMARY KEY AUTOINCREMENT ,target "
                                 "TEXT,protocol TEXT,user TEXT, pass TEXT )";
// Files made before the folderpath column existed gain it here; on a current file this fails harmlessly.
const char* const ADD_FOLDER_PATH = "ALTER TABLE downloads  ADD COLUMN  folderpath TEXT DEFAULT ''";
// A download is found again by its URL (brellin-get resumes what it is given again) without reading
// every row; ids and credentials are looked up by their primary keys and the small auths table.
const char* const INDEX_URL = "CREATE INDEX IF NOT EXISTS downloads_url ON downloads(url)";
// Counts of the database's own: the last download id handed out ("lastid").
const char* const CREATE_COUNTERS =
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER)";
const char* const LAST_ID = "lastid";
// The downloads that wait their turn, each with its place in the queue (lower goes first). A table of its
// own: the downloads table is read by column position, and a file without it simply has no queue.
const char* const CREATE_QUEUE =
    "CREATE TABLE IF NOT EXISTS queue (id INTEGER PRIMARY KEY, place INTEGER NOT NULL)";
const char* const INDEX_QUEUE = "CREATE INDEX IF NOT EXISTS queue_place ON queue(place)";

// Fifteen placeholders, bound in order by AddDownload. A new row starts with size 0, status blank,
// no limit or connection count, resumable -1 and empty error text and folder.
const char* const INSERT_DOWNLOAD =
    "insert into downloads(id,url,method,filename,ltype,filesize,category,status,bandwidthlimit,connections,"
    "lasttry,firsttry,useragent,resumable,pageurl,pagetitle,hittitle,mimetype,errortext,urla,postdata,"
    "folderpath) values(?,?,?,?,?,0,?,' ',0,0,?,?,?,-1,?,?,?,?,'',?,?,'')";

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// For example, "filename desc" and "lasttry asc" pass. "filename DESC" keeps its suffix, is not a
// column name, and is refused, so the list stays unordered. Only an exact column name, with an
// optional suffix, reaches the ORDER BY text.
bool validOrder(const std::string& order) {
    std::string column = order;
    if (column.ends_with(" desc")) {
        column.resize(column.size() - 5);
    } else if (column.ends_with(" asc")) {
        column.resize(column.size() - 4);
    }
    return VornDatabase::IsColumn(column);
}

std::string listedStatus(const std::string& status) {
    // A status holding none of the four words is listed as empty.
    for (const char* word : {VornDatabase::STATUS_COMPLETE, VornDatabase::STATUS_PAUSED,
                             VornDatabase::STATUS_ERROR, VornDatabase::STATUS_QUEUED}) {
        if (status.find(word) != std::string::npos) {
            return status;
        }
    }
    return {};
}

// Decimal ids separated by commas, with blanks allowed around them.
std::vector<int64_t> parseIdList(const std::string& list) {
    std::vector<int64_t> ids;
    size_t start = 0;
    // The <= also visits a trailing empty token, and an empty list ends after one empty token. For
    // example, "3, 5,x,,7" gives 3, 5 and 7; a token that overflows int64 is skipped.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string token = vornTrim(list.substr(start, end - start));
        int64_t id = 0;
        auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), id);
        if (!token.empty() && error == std::errc() && rest == token.data() + token.size()) {
            ids.push_back(id);
        }
        start = end + 1;
    }
    return ids;
}

void assignUrl(VornUrl& url, const std::string& text) {
    try {
        url = text;
    } catch (const VornException&) {
        // A host that cannot be converted leaves the URL empty, as for a missing row.
        url = VornUrl();
    }
}

} // namespace

// Close finalizes the cached statements first, so the connection can close at once.
void VornDatabase::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

VornDatabase::Transaction::Transaction(VornDatabase& database, bool immediate, bool durable)
    : m_database(database) {
    sqlite3* db = database.m_db.get();
    if (db == nullptr) {
        return;
    }
    // The first transaction of an open batch begins the batch's own; a durable one before it runs alone.
    if (database.m_batchOpen && !database.m_batchTried && !durable && sqlite3_get_autocommit(db) != 0) {
        database.m_batchTried = true;
        database.m_batchBegun = database.Execute("BEGIN IMMEDIATE");
    }
    // Inside a begun batch or an open transaction, autocommit is off, so this transaction becomes
    // a savepoint.
    m_outermost = sqlite3_get_autocommit(db) != 0;
    // The level is the connection's and cannot change inside a transaction: set before, restored after.
    m_durable = m_outermost && durable && database.Execute("PRAGMA synchronous=FULL");
    // Savepoints that share the name "vorn" nest, and RELEASE vorn ends the innermost one.
    m_began = database.Execute(m_outermost ? (immediate ? "BEGIN IMMEDIATE" : "BEGIN") : "SAVEPOINT vorn");
    if (!m_began) {
        RestoreSynchronous();
    }
}

VornDatabase::Transaction::~Transaction() {
    if (!m_began || m_done) {
        return;
    }
    if (m_outermost) {
        m_database.Execute("ROLLBACK");
    } else {
        // ROLLBACK TO keeps the savepoint open, so it must also be released.
        m_database.Execute("ROLLBACK TO vorn");
        m_database.Execute("RELEASE vorn");
    }
    RestoreSynchronous();
    // Only the outermost transaction tells the waiters; a rolled-back savepoint inside a batch
    // leaves that to the batch's end.
    if (m_outermost) {
        m_database.Settle(false);
    }
}

bool VornDatabase::Transaction::Commit() {
    if (!m_began || m_done) {
        return false;
    }
    // If the COMMIT fails, m_done stays false, so the destructor rolls back and the waiters hear
    // false.
    if (m_database.Execute(m_outermost ? "COMMIT" : "RELEASE vorn")) {
        m_done = true;
        RestoreSynchronous();
        if (m_outermost) {
            m_database.Settle(true);
        }
        return true;
    }
    return false;
}

VornDatabase::Batch::Batch(VornDatabase& database) : m_database(database) {
    // Batches do not nest: an inner one leaves the outer one's as it stands.
    if (m_database.m_batchOpen) {
        m_ended = true;
        return;
    }
    m_database.m_batchOpen = true;
    m_database.m_batchBegun = false;
    m_database.m_batchTried = false;
}

VornDatabase::Batch::~Batch() {
    End(false);
}

bool VornDatabase::Batch::Commit() {
    return End(true);
}

bool VornDatabase::Batch::End(bool commit) {
    if (m_ended) {
        return true;
    }
    m_ended = true;
    m_database.m_batchOpen = false;
    // If no transaction ran during the batch, nothing was begun, so there is nothing to commit or
    // roll back.
    if (!std::exchange(m_database.m_batchBegun, false)) {
        return true;
    }
    if (commit && m_database.Execute("COMMIT")) {
        m_database.Settle(true);
        return true;
    }
    m_database.Execute("ROLLBACK");
    m_database.Settle(false);
    return false;
}

void VornDatabase::WhenSettled(std::function<void(bool committed)> done) {
    // With no transaction open, whatever was written has already committed, so the caller hears
    // true at once.
    if (!m_db || sqlite3_get_autocommit(m_db.get()) != 0) {
        done(true);
        return;
    }
    m_settled.push_back(std::move(done));
}

void VornDatabase::Settle(bool committed) {
    std::vector<std::function<void(bool)>> waiting;
    // The list is swapped out before any call, so a callback that registers again does not change
    // the list being walked.
    waiting.swap(m_settled);
    for (auto& done : waiting) {
        done(committed);
    }
}

void VornDatabase::Transaction::RestoreSynchronous() {
    if (m_durable) {
        m_durable = false;
        m_database.Execute("PRAGMA synchronous=NORMAL");
    }
}

VornDatabase::VornDatabase() = default;

VornDatabase::~VornDatabase() {
    Close();
}

void VornDatabase::Close() {
    for (auto& [sql, statement] : m_statements) {
        sqlite3_finalize(statement);
    }
    m_statements.clear();
    m_db.reset();
}

bool VornDatabase::Open(const std::filesystem::path& dataFolder) {
    Close();
    m_path = dataFolder / FILE_NAME;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can give a handle even when it fails, so the handle is taken over first and
    // then released on error.
    int result = sqlite3_open_v2(vornPathText(m_path).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db.reset(db);
    if (result != SQLITE_OK) {
        m_db.reset();
        return false;
    }
    // Site credentials are stored here; an older file made world-readable is narrowed too (the log and
    // its index take the file's permissions).
    ::chmod(vornPathText(m_path).c_str(), 0600);
    // A lock held by another connection is waited on for up to 5000 ms before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db.get(), 5000);
    // A file that is not a database fails here; it is left alone rather than replaced.
    if (!VornStatement(m_db.get(), "select name from sqlite_master").Valid()) {
        m_db.reset();
        return false;
    }
    // WAL with synchronous NORMAL is the connection's usual level; a durable transaction raises it
    // to FULL for itself only.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    CreateTables();
    Migrate();
    return true;
}

VornStatement VornDatabase::Prepare(const std::string& sql) {
    if (!m_db) {
        return VornStatement(nullptr, sql);
    }
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        sqlite3_stmt* statement = nullptr;
        // A persistent statement stays in the cache until Close; a text that fails to prepare is
        // not cached, so it is prepared again on every call.
        if (sqlite3_prepare_v3(m_db.get(), sql.c_str(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return VornStatement(nullptr, sql);
        }
        found = m_statements.emplace(sql, statement).first;
    }
    // A statement still stepping (a caller reads its rows while running the same text again) is left to it.
    if (sqlite3_stmt_busy(found->second)) {
        return VornStatement(m_db.get(), sql);
    }
    return VornStatement(found->second);
}

bool VornDatabase::Open(const std::wstring& dataFolder) {
    return Open(std::filesystem::path(vornWideToUtf8(dataFolder)));
}

void VornDatabase::CreateTables() {
    const std::pair<const char*, const char*> tables[] = {
        {"downloads", CREATE_DOWNLOADS}, {"headers", CREATE_HEADERS}, {"auths", CREATE_AUTHS}};
    for (const auto& [name, declaration] : tables) {
        // Only the tables missing from sqlite_master are created.
        VornStatement exists(m_db.get(), "select 1 from sqlite_master where type = 'table' and name = ?");
        if (!exists.Bind(std::string(name)).Next()) {
            Execute(declaration);
        }
    }
}

void VornDatabase::Migrate() {
    // Each of these runs on every open; ADD_FOLDER_PATH fails where the column already exists, and
    // the other three use IF NOT EXISTS.
    Execute(ADD_FOLDER_PATH);
    Execute(INDEX_URL);
    Execute(CREATE_QUEUE);
    Execute(INDEX_QUEUE);
    const char* const countersExist =
        "select 1 from sqlite_master where type = 'table' and name = 'counters'";
    // The check before the transaction avoids taking a write lock on every open. The check inside
    // the immediate transaction covers another process creating the table in the meantime.
    if (VornStatement(m_db.get(), countersExist).Next()) {
        return;
    }
    // The count starts where the settings' counter and the stored ids stand, so ids handed out before are
    // not handed out again.
    Transaction transaction(*this, true);
    if (!VornStatement(m_db.get(), countersExist).Next()) {
        Execute(CREATE_COUNTERS);
        // For example, with the settings' counter at 40 and stored ids up to 52, the count starts
        // at 52.
        SetCounter(LAST_ID, std::max<int64_t>(VornSettings::ReadInteger(VornSettings::LAST_DOWNLOAD_ID, 0),
                                              LargestDownloadId()));
    }
    transaction.Commit();
}

bool VornDatabase::Execute(const std::string& sql) {
    return Prepare(sql).Run();
}

int64_t VornDatabase::Counter(const std::string& name) {
    VornStatement query = Prepare("select value from counters where name = ?");
    // A missing counter reads as 0.
    return query.Bind(name).Next() ? query.Integer(0) : 0;
}

void VornDatabase::SetCounter(const std::string& name, int64_t value) {
    Prepare("insert or replace into counters(name, value) values(?, ?)").Bind(name).Bind(value).Run();
}

bool VornDatabase::IsColumn(const std::string& name) {
    for (const char* column : COLUMNS) {
        if (name == column) {
            return true;
        }
    }
    return false;
}

std::string VornDatabase::UnwrappedValue(const std::string& value) {
    // One trailing quote and then one leading quote are removed: "'abc'" gives "abc", "abc" is
    // unchanged and "'" gives an empty string.
    std::string inner = value;
    if (inner.ends_with("'")) {
        inner.pop_back();
    }
    if (inner.starts_with("'")) {
        inner.erase(0, 1);
    }
    return inner;
}

bool VornDatabase::AddDownload(const VornDownloadRecord& record) {
    const std::string storedName = record.StoredFileName();
    const int64_t time = now();
    // The row and its headers are committed together; a failed insert returns false, and the
    // destructor rolls back.
    Transaction transaction(*this);
    VornStatement insert = Prepare(INSERT_DOWNLOAD);
    insert.Bind(record.id).Bind(record.url.GivenText()).Bind(record.method).Bind(storedName);
    insert.Bind(record.linkType).Bind(vornCategory(storedName)).Bind(time).Bind(time).Bind(record.userAgent);
    insert.Bind(record.pageUrl).Bind(record.pageTitle).Bind(record.linkTitle).Bind(record.mimeType);
    insert.Bind(record.secondUrl.GivenText()).Bind(record.postData);
    if (!insert.Run()) {
        return false;
    }
    InsertHeaders(record);
    return transaction.Commit();
}

void VornDatabase::InsertHeaders(const VornDownloadRecord& record) {
    for (const std::string& header : record.requestHeaders) {
        // Default headers are not stored.
        if (!VornDownloadRecord::IsDefaultHeader(header)) {
            Prepare("insert into headers(id,header) values(?,?)").Bind(record.id).Bind(header).Run();
        }
    }
}

std::string VornDatabase::ListQuery(const std::string& what, const std::string& category,
                                    const std::string& statusFilter) {
    std::string sql = "select " + what + " from downloads";
    std::vector<std::string> conditions;
    // When category is not "all", the caller must bind it to the single placeholder. A
    // statusFilter other than "all", "queued" or "complete" selects every row that is not
    // complete.
    if (category != "all") {
        conditions.push_back("category = ?");
    }
    if (statusFilter != "all") {
        if (statusFilter == "queued") {
            conditions.push_back("status = 'Queued'");
        } else {
            conditions.push_back(statusFilter == "complete" ? "status = 'Complete'" : "status <> 'Complete'");
        }
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        sql += (i == 0 ? " where " : " and ") + conditions[i];
    }
    return sql;
}

std::vector<VornListRow> VornDatabase::ListDownloads(const std::string& category,
                                                     const std::string& statusFilter,
                                                     const std::string& order) {
    std::string sql = ListQuery("*", category, statusFilter);
    // An order that fails validOrder leaves the list in the table's own order.
    if (validOrder(order)) {
        sql += " order by " + order;
    }
    VornStatement query = Prepare(sql);
    if (category != "all") {
        query.Bind(category);
    }
    std::vector<VornListRow> rows;
    while (query.Next()) {
        rows.push_back(ListRow(query));
    }
    return rows;
}

std::vector<int32_t> VornDatabase::ListDownloadIds(const std::string& category,
                                                   const std::string& statusFilter,
                                                   const std::string& order) {
    std::string sql = ListQuery("id", category, statusFilter);
    if (validOrder(order)) {
        // Names compare without case; equal keys keep one order (by id, the same way), so two reads of
        // the same table list it alike.
        const bool descending = order.ends_with(" desc");
        // For example, "filename desc" gives "order by filename collate nocase desc, id desc", and
        // "lasttry" gives "order by lasttry, id".
        std::string column = order.substr(0, order.find(' '));
        sql += " order by " + column + (column == "filename" ? " collate nocase" : "") +
               (descending ? " desc, id desc" : ", id");
    }
    VornStatement query = Prepare(sql);
    if (category != "all") {
        query.Bind(category);
    }
    std::vector<int32_t> ids;
    while (query.Next()) {
        ids.push_back(static_cast<int32_t>(query.Integer(0)));
    }
    return ids;
}

std::vector<VornListRow> VornDatabase::ListRows(const std::vector<int32_t>& ids) {
    std::vector<VornListRow> rows;
    if (ids.empty()) {
        return rows;
    }
    // One statement for any number of ids: they arrive as one JSON array.
    std::string array = "[";
    for (int32_t id : ids) {
        array += std::to_string(id) + ",";
    }
    array.back() = ']';
    VornStatement query = Prepare("select * from downloads where id in (select value from json_each(?))");
    query.Bind(array);
    std::unordered_map<int32_t, VornListRow> found;
    found.reserve(ids.size());
    while (query.Next()) {
        VornListRow row = ListRow(query);
        found.emplace(row.id, std::move(row));
    }
    rows.reserve(found.size());
    // The rows follow the order of ids. An id with no row is skipped, and a repeated id appears
    // once, because its entry is erased after first use.
    for (int32_t id : ids) {
        auto row = found.find(id);
        if (row != found.end()) {
            rows.push_back(std::move(row->second));
            found.erase(row);
        }
    }
    return rows;
}

VornListRow VornDatabase::ListRow(const VornStatement& row) {
    VornListRow listed;
    // The positions are those of COLUMNS: 0 id, 3 filename, 5 filesize, 6 category, 7 status, 10
    // lasttry, 13 resumable.
    listed.id = static_cast<int32_t>(row.Integer(0));
    listed.fileName = vornPercentDecode(row.Text(3));
    listed.sizeText = ListSizeText(row.Integer(5));
    listed.resumable = static_cast<int32_t>(row.Integer(13));
    listed.fileSize = row.Integer(5);
    listed.lastTry = row.Integer(10);
    listed.lastTryText = vornDateText(listed.lastTry, false);
    listed.category = row.Text(6);
    listed.status = listedStatus(row.Text(7));
    return listed;
}

void VornDatabase::SetColumn(int32_t id, const std::string& column, const std::wstring& value) {
    // The column name is placed into the SQL text, so only names found in COLUMNS are used; any
    // other name is silently ignored.
    if (!IsColumn(column)) {
        return;
    }
    VornStatement update = Prepare("update downloads set " + column + " = ? where id = ?");
    update.Bind(UnwrappedValue(vornPercentEncode(value, false))).Bind(id).Run();
}

bool VornDatabase::SetColumns(int32_t id, const std::vector<std::pair<std::string, std::wstring>>& columns) {
    std::vector<std::pair<std::string, const std::wstring*>> last;
    // The last value of a repeated column wins, and each column keeps the position where it first
    // appeared. For example, status=a, filesize=b, status=c gives "set status = ?, filesize = ?"
    // bound to c and b.
    for (const auto& entry : columns) {
        const std::string& column = entry.first;
        if (!IsColumn(column)) {
            continue;
        }
        auto same =
            std::find_if(last.begin(), last.end(), [&](const auto& kept) { return kept.first == column; });
        if (same == last.end()) {
            last.emplace_back(column, &entry.second);
        } else {
            same->second = &entry.second;
        }
    }
    if (last.empty()) {
        // If nothing is left to write, the call succeeds without running a statement.
        return true;
    }
    // The same columns make the same text, so a download's usual updates reuse one prepared statement.
    std::string sql = "update downloads set ";
    for (size_t i = 0; i < last.size(); ++i) {
        sql += (i == 0 ? "" : ", ") + last[i].first + " = ?";
    }
    VornStatement update = Prepare(sql + " where id = ?");
    for (const auto& [column, value] : last) {
        update.Bind(UnwrappedValue(vornPercentEncode(*value, false)));
    }
    return update.Bind(id).Run();
}

std::string VornDatabase::ListSizeText(int64_t size) {
    // Zero and the unknown size both show as a blank; a negative size is a segment count, so -4
    // shows as "4 Segments".
    if (size == 0 || size == UNKNOWN_FILE_SIZE) {
        return " ";
    }
    if (size < 0) {
        return std::to_string(-size) + " Segments";
    }
    return vornSizeTextShort(size);
}

std::string VornDatabase::CategoryOf(const std::wstring& fileName) {
    // The category is derived from the encoded name, as Rename does, so a caller can predict the
    // category Rename will store.
    return vornCategory(vornPercentEncode(fileName, false));
}

std::string VornDatabase::Rename(int32_t id, const std::wstring& fileName) {
    const std::string encoded = vornPercentEncode(fileName, false);
    const std::string category = vornCategory(encoded);
    Prepare("update downloads set filename=? , category = ? where id = ?")
        .Bind(encoded)
        .Bind(category)
        .Bind(id)
        .Run();
    return category;
}

std::string VornDatabase::MarkStarted(int32_t id) {
    const int64_t time = now();
    Prepare("update downloads set status=' ' , lasttry=? where id = ?").Bind(time).Bind(id).Run();
    // Returns the same time written into lasttry, as display text.
    return vornDateText(time, false);
}

void VornDatabase::DeleteDownloads(const std::string& idList) {
    std::vector<int64_t> ids = parseIdList(idList);
    if (ids.empty()) {
        return;
    }
    Transaction transaction(*this);
    // The ids of deleted downloads are never handed out again.
    const int64_t largest = LargestDownloadId();
    if (largest > Counter(LAST_ID)) {
        SetCounter(LAST_ID, largest);
    }
    for (int64_t id : ids) {
        Prepare("delete from downloads where id = ?").Bind(id).Run();
        Prepare("delete from headers where id = ?").Bind(id).Run();
        Prepare("delete from queue where id = ?").Bind(id).Run();
    }
    transaction.Commit();
}

bool VornDatabase::Enqueue(int32_t id, int64_t place) {
    Transaction transaction(*this);
    // Insert or replace, so enqueueing a download that is already queued moves it to the new
    // place.
    if (!Prepare("insert or replace into queue(id, place) values(?, ?)").Bind(id).Bind(place).Run() ||
        !Prepare("update downloads set status = ? where id = ?")
             .Bind(std::string(STATUS_QUEUED))
             .Bind(id)
             .Run()) {
        return false;
    }
    return transaction.Commit();
}

void VornDatabase::SetQueuePlace(int32_t id, int64_t place) {
    // Changes nothing if the download is not in the queue.
    Prepare("update queue set place = ? where id = ?").Bind(place).Bind(id).Run();
}

void VornDatabase::Dequeue(int32_t id, const char* status) {
    Transaction transaction(*this);
    Prepare("delete from queue where id = ?").Bind(id).Run();
    // A null status removes the download from the queue and leaves its status alone.
    if (status != nullptr) {
        // Only a download still marked as waiting: one that started meanwhile keeps its own word.
        Prepare("update downloads set status = ? where id = ? and status = ?")
            .Bind(std::string(status))
            .Bind(id)
            .Bind(std::string(STATUS_QUEUED))
            .Run();
    }
    transaction.Commit();
}

std::vector<std::pair<int32_t, int64_t>> VornDatabase::QueuedDownloads() {
    std::vector<std::pair<int32_t, int64_t>> queued;
    // Rows of downloads deleted by an older program that knew no queue are left out.
    VornStatement query = Prepare("select queue.id, queue.place from queue join downloads on downloads.id = "
                                  "queue.id order by queue.place, queue.id");
    while (query.Next()) {
        queued.emplace_back(static_cast<int32_t>(query.Integer(0)), query.Integer(1));
    }
    return queued;
}

VornDownloadRecord VornDatabase::LoadRecord(int32_t id) {
    // These defaults come from the settings; a missing row returns them with an empty URL and
    // name.
    VornDownloadRecord record(id, "", "", static_cast<uint8_t>(VornSettings::MaxConnections()),
                              VornSettings::BandWidthLimit(), "normal");
    VornStatement row = Prepare("select * from downloads where id = ?");
    if (!row.Bind(id).Next()) {
        return record;
    }
    assignUrl(record.url, row.Text(1));
    assignUrl(record.secondUrl, row.Text(19));
    record.method = row.Text(2);
    record.fileName = vornPercentDecode(row.Text(3));
    record.linkType = row.Text(4);
    // A stored limit of 0 keeps the limit from the settings.
    if (int32_t limit = static_cast<int32_t>(row.Integer(8)); limit != 0) {
        record.bandwidthLimit = limit;
    }
    // Only the low byte is used, so 260 gives 4; a byte of 0 keeps the connection count from the
    // settings.
    if (uint8_t connections = static_cast<uint8_t>(row.Integer(9) & 0xFF); connections != 0) {
        record.connections = connections;
    }
    record.userAgent = row.Text(12);
    record.pageUrl = row.Text(14);
    record.pageTitle = row.Text(15);
    record.linkTitle = row.Text(16);
    record.mimeType = row.Text(17);
    record.fileSize = row.Integer(5);
    record.postData = row.Text(20);

    static const std::string referer = "Referer: ";
    VornStatement headers = Prepare("select * from headers where id = ? order by rowid");
    headers.Bind(id);
    while (headers.Next()) {
        std::string line = headers.Text(1);
        // With several Referer lines, the last one in rowid order becomes the referrer; every
        // line, including those, is kept in requestHeaders.
        if (line.starts_with(referer)) {
            record.referrer = line.substr(referer.size());
        }
        record.requestHeaders.push_back(line);
    }
    return record;
}

std::wstring VornDatabase::ColumnText(int32_t id, const std::string& column) {
    if (!IsColumn(column)) {
        // An unknown column or a missing row gives empty text.
        return {};
    }
    VornStatement query = Prepare("select " + column + " from downloads where id = ?");
    return query.Bind(id).Next() ? vornPercentDecode(query.Text(0)) : std::wstring();
}

std::wstring VornDatabase::FolderPath(int32_t id) {
    return ColumnText(id, "folderpath");
}

void VornDatabase::UpdateRequest(const VornDownloadRecord& record) {
    // An empty MIME type does not overwrite the stored one.
    const bool withMimeType = !record.mimeType.empty();
    std::string sql = "update downloads set url=?, pageurl=?, postdata=?, pagetitle=?";
    sql += withMimeType ? ", mimetype=? where id=?" : " where id=?";
    Transaction transaction(*this);
    VornStatement update = Prepare(sql);
    update.Bind(record.url.GivenText()).Bind(record.pageUrl).Bind(record.postData).Bind(record.pageTitle);
    if (withMimeType) {
        update.Bind(record.mimeType);
    }
    update.Bind(record.id).Run();
    // The headers are replaced as a whole, in the same transaction as the update.
    Prepare("delete from headers where id=?").Bind(record.id).Run();
    InsertHeaders(record);
    transaction.Commit();
}

int32_t VornDatabase::LargestDownloadId() {
    VornStatement query = Prepare("select max(id) from downloads");
    return query.Next() ? static_cast<int32_t>(query.Integer(0)) : 0;
}

bool VornDatabase::HasDownload(int32_t id) {
    return Prepare("select 1 from downloads where id = ?").Bind(id).Next();
}

int32_t VornDatabase::NextDownloadId() {
    // The immediate transaction takes the write lock before reading, so two processes cannot read
    // the same largest id.
    Transaction transaction(*this, true);
    const int32_t largest = static_cast<int32_t>(std::max<int64_t>(LargestDownloadId(), Counter(LAST_ID)));
    int32_t id = VornSettings::NextDownloadId();
    // For example, if the largest is 15 and the settings answer 8, the settings' counter is moved
    // to 15 and asked again. Whatever it answers then, the id is at least 16, and it is stored as
    // the counter.
    if (id <= largest) {
        VornSettings::WriteInteger(VornSettings::LAST_DOWNLOAD_ID, largest);
        id = VornSettings::NextDownloadId();
    }
    id = std::max(id, largest + 1);
    SetCounter(LAST_ID, id);
    transaction.Commit();
    return id;
}

// The stored row of the id keeps it taken; the count only remembers ids above every stored one (handed
// out for a row yet to come, or deleted), so a download's creation writes no page for it.
int32_t VornDatabase::ClaimNextId() {
    // Nothing is written, so repeated calls give the same id until a row with that id is stored.
    // For example, with stored ids up to 12 and the counter at 15, the answer is 16.
    return static_cast<int32_t>(std::max<int64_t>(LargestDownloadId(), Counter(LAST_ID)) + 1);
}

std::vector<int32_t> VornDatabase::FindUnfinished(const std::string& url, const std::string& secondUrl,
                                                  const std::string& linkType) {
    // The match is exact on all three columns, and the newest id comes first.
    VornStatement query = Prepare("select id from downloads where url = ? and urla = ? and ltype = ? and "
                                  "status <> 'Complete' order by id desc");
    query.Bind(url).Bind(secondUrl).Bind(linkType);
    std::vector<int32_t> ids;
    while (query.Next()) {
        ids.push_back(static_cast<int32_t>(query.Integer(0)));
    }
    return ids;
}
