#include "storage/VornDatabase.h"

#include "base/VornException.h"
#include "base/VornFormat.h"
#include "base/VornMime.h"
#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"
#include "storage/VornStatement.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Column order matters: rows are read by position.
const char* const kColumns[] = {"id",        "url",       "method",    "filename",       "ltype",
                                "filesize",  "category",  "status",    "bandwidthlimit", "connections",
                                "lasttry",   "firsttry",  "useragent", "resumable",      "pageurl",
                                "pagetitle", "hittitle",  "mimetype",  "errortext",      "urla",
                                "postdata",  "folderpath"};

const char* const kCreateDownloads =
    "CREATE TABLE downloads (\"id\" INTEGER, \"url\" TEXT, \"method\" TEXT, \"filename\" TEXT, \"ltype\" "
    "TEXT, "
    "\"filesize\" NUMERIC, \"category\" TEXT, \"status\" TEXT, \"bandwidthlimit\" NUMERIC, \"connections\" "
    "NUMERIC, \"lasttry\" NUMERIC, \"firsttry\" NUMERIC, \"useragent\" TEXT, \"resumable\" NUMERIC, "
    "\"pageurl\" "
    "TEXT, \"pagetitle\" TEXT, \"hittitle\" TEXT, \"mimetype\" TEXT, \"errortext\" TEXT, \"urla\" TEXT, "
    "\"postdata\" TEXT, \"folderpath\" TEXT, PRIMARY KEY(\"id\"))";
const char* const kCreateHeaders = "CREATE TABLE headers (id NUMERIC, header TEXT)";
const char* const kCreateAuths = "CREATE TABLE auths (id INTEGER PRIMARY KEY AUTOINCREMENT ,target "
                                 "TEXT,protocol TEXT,user TEXT, pass TEXT )";
// Files made before the folderpath column existed gain it here; on a current file this fails harmlessly.
const char* const kAddFolderPath = "ALTER TABLE downloads  ADD COLUMN  folderpath TEXT DEFAULT ''";

const char* const kInsertDownload =
    "insert into downloads(id,url,method,filename,ltype,filesize,category,status,bandwidthlimit,connections,"
    "lasttry,firsttry,useragent,resumable,pageurl,pagetitle,hittitle,mimetype,errortext,urla,postdata,"
    "folderpath) values(?,?,?,?,?,0,?,' ',0,0,?,?,?,-1,?,?,?,?,'',?,?,'')";

int64_t now() {
    return static_cast<int64_t>(std::time(nullptr));
}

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
    for (const char* word :
         {VornDatabase::kStatusComplete, VornDatabase::kStatusPaused, VornDatabase::kStatusError}) {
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

void VornDatabase::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

VornDatabase::VornDatabase() = default;

VornDatabase::~VornDatabase() = default;

bool VornDatabase::Open(const std::filesystem::path& dataFolder) {
    m_db.reset();
    m_path = dataFolder / kFileName;
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(vornPathText(m_path).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db.reset(db);
    if (result != SQLITE_OK) {
        m_db.reset();
        return false;
    }
    // Site credentials are stored here; an older file made world-readable is narrowed too.
    ::chmod(vornPathText(m_path).c_str(), 0600);
    sqlite3_busy_timeout(m_db.get(), 5000);
    // A file that is not a database fails here; it is left alone rather than replaced.
    if (!VornStatement(m_db.get(), "select name from sqlite_master").Valid()) {
        m_db.reset();
        return false;
    }
    CreateTables();
    Migrate();
    return true;
}

bool VornDatabase::Open(const std::wstring& dataFolder) {
    return Open(std::filesystem::path(vornWideToUtf8(dataFolder)));
}

void VornDatabase::CreateTables() {
    const std::pair<const char*, const char*> tables[] = {
        {"downloads", kCreateDownloads}, {"headers", kCreateHeaders}, {"auths", kCreateAuths}};
    for (const auto& [name, declaration] : tables) {
        VornStatement exists(m_db.get(), "select 1 from sqlite_master where type = 'table' and name = ?");
        if (!exists.Bind(std::string(name)).Next()) {
            Execute(declaration);
        }
    }
}

void VornDatabase::Migrate() {
    Execute(kAddFolderPath);
}

bool VornDatabase::Execute(const std::string& sql) {
    return VornStatement(m_db.get(), sql).Run();
}

bool VornDatabase::Commit() {
    if (Execute("COMMIT")) {
        return true;
    }
    Execute("ROLLBACK");
    return false;
}

bool VornDatabase::IsColumn(const std::string& name) {
    for (const char* column : kColumns) {
        if (name == column) {
            return true;
        }
    }
    return false;
}

std::string VornDatabase::UnwrappedValue(const std::string& value) {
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
    Execute("BEGIN");
    VornStatement insert(m_db.get(), kInsertDownload);
    insert.Bind(record.id).Bind(record.url.GivenText()).Bind(record.method).Bind(storedName);
    insert.Bind(record.linkType).Bind(vornCategory(storedName)).Bind(time).Bind(time).Bind(record.userAgent);
    insert.Bind(record.pageUrl).Bind(record.pageTitle).Bind(record.linkTitle).Bind(record.mimeType);
    insert.Bind(record.secondUrl.GivenText()).Bind(record.postData);
    if (!insert.Run()) {
        Execute("ROLLBACK");
        return false;
    }
    InsertHeaders(record);
    return Commit();
}

void VornDatabase::InsertHeaders(const VornDownloadRecord& record) {
    for (const std::string& header : record.requestHeaders) {
        if (!VornDownloadRecord::IsDefaultHeader(header)) {
            VornStatement(m_db.get(), "insert into headers(id,header) values(?,?)")
                .Bind(record.id)
                .Bind(header)
                .Run();
        }
    }
}

std::vector<VornListRow> VornDatabase::ListDownloads(const std::string& category,
                                                     const std::string& statusFilter,
                                                     const std::string& order) {
    std::string sql = "select * from downloads";
    std::vector<std::string> conditions;
    if (category != "all") {
        conditions.push_back("category = ?");
    }
    if (statusFilter != "all") {
        conditions.push_back(statusFilter == "complete" ? "status = 'Complete'" : "status <> 'Complete'");
    }
    for (size_t i = 0; i < conditions.size(); ++i) {
        sql += (i == 0 ? " where " : " and ") + conditions[i];
    }
    if (validOrder(order)) {
        sql += " order by " + order;
    }
    VornStatement query(m_db.get(), sql);
    if (category != "all") {
        query.Bind(category);
    }
    std::vector<VornListRow> rows;
    while (query.Next()) {
        rows.push_back(ListRow(query));
    }
    return rows;
}

VornListRow VornDatabase::ListRow(const VornStatement& row) {
    VornListRow listed;
    listed.id = static_cast<int32_t>(row.Integer(0));
    listed.fileName = vornPercentDecode(row.Text(3));
    listed.sizeText = vornSizeTextShort(row.Integer(5));
    listed.resumable = static_cast<int32_t>(row.Integer(13));
    listed.lastTryText = vornDateText(row.Integer(10), false);
    listed.category = row.Text(6);
    listed.status = listedStatus(row.Text(7));
    return listed;
}

void VornDatabase::SetColumn(int32_t id, const std::string& column, const std::wstring& value) {
    if (!IsColumn(column)) {
        return;
    }
    VornStatement update(m_db.get(), "update downloads set " + column + " = ? where id = ?");
    update.Bind(UnwrappedValue(vornPercentEncode(value, false))).Bind(id).Run();
}

std::string VornDatabase::Rename(int32_t id, const std::wstring& fileName) {
    const std::string encoded = vornPercentEncode(fileName, false);
    const std::string category = vornCategory(encoded);
    VornStatement(m_db.get(), "update downloads set filename=? , category = ? where id = ?")
        .Bind(encoded)
        .Bind(category)
        .Bind(id)
        .Run();
    return category;
}

std::string VornDatabase::MarkStarted(int32_t id) {
    const int64_t time = now();
    VornStatement(m_db.get(), "update downloads set status=' ' , lasttry=? where id = ?")
        .Bind(time)
        .Bind(id)
        .Run();
    return vornDateText(time, false);
}

void VornDatabase::DeleteDownloads(const std::string& idList) {
    std::vector<int64_t> ids = parseIdList(idList);
    if (ids.empty()) {
        return;
    }
    Execute("BEGIN");
    for (int64_t id : ids) {
        VornStatement(m_db.get(), "delete from downloads where id = ?").Bind(id).Run();
        VornStatement(m_db.get(), "delete from headers where id = ?").Bind(id).Run();
    }
    Commit();
}

VornDownloadRecord VornDatabase::LoadRecord(int32_t id) {
    VornDownloadRecord record(id, "", "", static_cast<uint8_t>(VornSettings::MaxConnections()),
                              VornSettings::BandWidthLimit(), "normal");
    VornStatement row(m_db.get(), "select * from downloads where id = ?");
    if (!row.Bind(id).Next()) {
        return record;
    }
    assignUrl(record.url, row.Text(1));
    assignUrl(record.secondUrl, row.Text(19));
    record.method = row.Text(2);
    record.fileName = vornPercentDecode(row.Text(3));
    record.linkType = row.Text(4);
    if (int32_t limit = static_cast<int32_t>(row.Integer(8)); limit != 0) {
        record.bandwidthLimit = limit;
    }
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
    VornStatement headers(m_db.get(), "select * from headers where id = ? order by rowid");
    headers.Bind(id);
    while (headers.Next()) {
        std::string line = headers.Text(1);
        if (line.starts_with(referer)) {
            record.referrer = line.substr(referer.size());
        }
        record.requestHeaders.push_back(line);
    }
    return record;
}

std::wstring VornDatabase::ColumnText(int32_t id, const std::string& column) {
    if (!IsColumn(column)) {
        return {};
    }
    VornStatement query(m_db.get(), "select " + column + " from downloads where id = ?");
    return query.Bind(id).Next() ? vornPercentDecode(query.Text(0)) : std::wstring();
}

std::wstring VornDatabase::FolderPath(int32_t id) {
    return ColumnText(id, "folderpath");
}

void VornDatabase::UpdateRequest(const VornDownloadRecord& record) {
    const bool withMimeType = !record.mimeType.empty();
    std::string sql = "update downloads set url=?, pageurl=?, postdata=?, pagetitle=?";
    sql += withMimeType ? ", mimetype=? where id=?" : " where id=?";
    Execute("BEGIN");
    VornStatement update(m_db.get(), sql);
    update.Bind(record.url.GivenText()).Bind(record.pageUrl).Bind(record.postData).Bind(record.pageTitle);
    if (withMimeType) {
        update.Bind(record.mimeType);
    }
    update.Bind(record.id).Run();
    VornStatement(m_db.get(), "delete from headers where id=?").Bind(record.id).Run();
    InsertHeaders(record);
    Commit();
}

int32_t VornDatabase::LargestDownloadId() {
    VornStatement query(m_db.get(), "select max(id) from downloads");
    return query.Next() ? static_cast<int32_t>(query.Integer(0)) : 0;
}

int32_t VornDatabase::NextDownloadId() {
    int32_t id = VornSettings::NextDownloadId();
    int32_t largest = LargestDownloadId();
    if (id <= largest) {
        VornSettings::WriteInteger(VornSettings::kLastDownloadId, largest);
        id = VornSettings::NextDownloadId();
    }
    return std::max(id, largest + 1);
}
