/*
 * Tests VornDatabase against real SQLite files in temporary folders, checking what each call
 * stores by reading the same file through a second, independent connection. The Database fixture
 * opens a fresh database in SetUp, so each TEST_F starts from an empty file with its tables
 * already created. The DatabaseFile tests instead build older or broken files by hand before the
 * first Open, to check migration and refusal. Rows are usually added through Add or AddDownload
 * and then changed with SetColumn, whose quoted-text value form the tests follow, before listings,
 * loads or raw queries check the result. Counters and limits kept in settings are set through
 * VornSettings where a test depends on them.
 */
#include "storage/VornDatabase.h"
#include "base/VornFormat.h"
#include "base/VornNativePath.h"
#include "base/VornStoredValues.h"
#include "storage/VornSettings.h"
#include "storage/VornStatement.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sqlite3.h>

namespace fs = std::filesystem;

namespace {

// A second, independent connection to the file, to see exactly what was stored.
class RawDatabase {
public:
    // sqlite3_open uses SQLite's default flags, which create the file if it is missing; the
    // older-file tests rely on this to build a file before VornDatabase ever sees it.
    explicit RawDatabase(const fs::path& path) { sqlite3_open(vornPathText(path).c_str(), &m_db); }
    // Closing here ends this connection; Raw() hands back a temporary, so most checks open and
    // close a connection of their own.
    ~RawDatabase() { sqlite3_close(m_db); }
    bool Run(const std::string& sql) { return VornStatement(m_db, sql).Run(); }
    // Returns the first column of the first row as text, or the marker "<no row>" when the query
    // yields nothing, so an absent row can't pass for an empty string.
    std::string Text(const std::string& sql) {
        VornStatement query(m_db, sql);
        return query.Next() ? query.Text(0) : "<no row>";
    }
    // Same as Text for integers, with -999 as the marker for no row; no value stored in these
    // tests is -999.
    int64_t Integer(const std::string& sql) {
        VornStatement query(m_db, sql);
        return query.Next() ? query.Integer(0) : -999;
    }
    // Collects the first column of every row in query order; used for column-name lists and header
    // lines.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        VornStatement query(m_db, sql);
        while (query.Next()) {
            values.push_back(query.Text(0));
        }
        return values;
    }

private:
    sqlite3* m_db = nullptr;
};

// Each test gets its own temp folder with a database opened there in SetUp; ASSERT_TRUE in SetUp
// keeps the test body from running when Open fails.
class Database : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_db.Open(m_folder.Path())); }
    // Open is expected to place the file under this name inside the given folder; the first test
    // compares Path() against it.
    fs::path DbPath() const { return m_folder / "VornDB.db"; }
    // A new raw connection on each call, so a check sees only what VornDatabase has committed.
    RawDatabase Raw() const { return RawDatabase(DbPath()); }

    // Minimal record for a given id and URL; every test that uses it passes the same remaining
    // constructor arguments.
    VornDownloadRecord Record(int32_t id, const std::string& url) {
        return VornDownloadRecord(id, url, "", 8, 0, "normal");
    }
    // An ASSERT_TRUE inside a helper only returns from the helper, so a failed add is reported but
    // the calling test carries on.
    void Add(int32_t id, const std::string& url) { ASSERT_TRUE(m_db.AddDownload(Record(id, url))); }

    // Members are built in declaration order and destroyed in reverse, so m_db is destroyed before
    // m_folder and m_home.
    TempHome m_home;
    TempDir m_folder;
    VornDatabase m_db;
};

// The 22 column names of downloads in cid order. The first test compares the created table against
// this list, and the migration tests build older tables from it, one of them leaving out the last
// entry, folderpath.
const char* const DOWNLOAD_COLUMNS[] = {
    "id",        "url",       "method",         "filename",    "ltype",    "filesize",
    "category",  "status",    "bandwidthlimit", "connections", "lasttry",  "firsttry",
    "useragent", "resumable", "pageurl",        "pagetitle",   "hittitle", "mimetype",
    "errortext", "urla",      "postdata",       "folderpath"};

// Pins down the exact schema that a first Open writes: column names and their order, two declared
// types, id as the primary key, and the literal CREATE statements of headers and auths.
TEST_F(Database, FirstOpenCreatesTheFileWithTheThreeTables) {
    EXPECT_TRUE(fs::exists(DbPath()));
    EXPECT_EQ(m_db.Path(), DbPath());
    RawDatabase db = Raw();
    std::vector<std::string> names =
        db.Column("select name from pragma_table_info('downloads') order by cid");
    // Comparing whole vectors checks the column count and the column order in one assertion.
    EXPECT_EQ(names, std::vector<std::string>(std::begin(DOWNLOAD_COLUMNS), std::end(DOWNLOAD_COLUMNS)));
    EXPECT_EQ(db.Text("select type from pragma_table_info('downloads') where name='filesize'"), "NUMERIC");
    EXPECT_EQ(db.Text("select type from pragma_table_info('downloads') where name='pagetitle'"), "TEXT");
    EXPECT_EQ(db.Integer("select pk from pragma_table_info('downloads') where name='id'"), 1);
    EXPECT_EQ(db.Text("select sql from sqlite_master where name='headers'"),
              "CREATE TABLE headers (id NUMERIC, header TEXT)");
    EXPECT_EQ(
        db.Text("select sql from sqlite_master where name='auths'"),
        "CREATE TABLE auths (id INTEGER PRIMARY KEY AUTOINCREMENT ,target TEXT,protocol TEXT,user TEXT, "
        "pass TEXT )");
    // SQLite creates sqlite_sequence as soon as a table uses AUTOINCREMENT, so its presence
    // confirms that auths was made with it.
    EXPECT_EQ(db.Integer("select count(*) from sqlite_master where name='sqlite_sequence'"), 1);
    // The declared layout has folderpath without a default.
    EXPECT_EQ(db.Text("select ifnull(dflt_value, 'none') from pragma_table_info('downloads') "
                      "where name='folderpath'"),
              "none");
}

TEST_F(Database, TheFileIsTheOwnersOnlyEvenWhenAnOlderOneWasOpen) {
#ifdef _WIN32
    GTEST_SKIP()
        << "Windows files carry access lists, not POSIX modes: the file has its profile folder's access";
#endif
    // Read and write for the owner only, mode 0600; masking with perms::all drops the set-id and
    // sticky bits before the comparison.
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(DbPath()).permissions() & fs::perms::all, ownerOnly);
    // Widens the mode to 0644, so the second Open has to narrow it again rather than find it
    // already narrow.
    fs::permissions(DbPath(), ownerOnly | fs::perms::group_read | fs::perms::others_read);
    VornDatabase again;
    ASSERT_TRUE(again.Open(m_folder.Path()));
    EXPECT_EQ(fs::status(DbPath()).permissions() & fs::perms::all, ownerOnly);
}

// A second VornDatabase on the same folder sees the row, and opening a file that is already
// current leaves its column count at 22.
TEST_F(Database, ReopeningKeepsTheRows) {
    Add(5, "http://h/a.zip");
    VornDatabase again;
    ASSERT_TRUE(again.Open(m_folder.Path()));
    EXPECT_EQ(again.ListDownloads("all", "all", "id").size(), 1u);
    EXPECT_EQ(Raw().Integer("select count(*) from pragma_table_info('downloads')"), 22);
}

// Transactions of several callers inside a batch are one commit: nothing of them is seen by another
// connection before it, and those waiting to know hear how it went, whichever way.
TEST_F(Database, ABatchCommitsItsCallersTransactionsAsOne) {
    // Records each settled callback's argument in call order: true for a commit, false otherwise.
    std::vector<bool> settled;
    const auto note = [&settled](bool committed) { settled.push_back(committed); };
    {
        // While batch is alive, Add and SetColumn join one open transaction instead of each
        // committing on its own.
        VornDatabase::Batch batch(m_db);
        Add(1, "http://h/1.bin");
        m_db.WhenSettled(note);
        Add(2, "http://h/2.bin");
        m_db.WhenSettled(note);
        // Began turns true only once something inside the batch has started a transaction; here
        // the first Add did.
        EXPECT_TRUE(batch.Began());
        EXPECT_TRUE(settled.empty());
        // The raw connection still counts zero rows because both adds are uncommitted.
        EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 0);
        // The check after the block expects Commit to have run both queued callbacks with true.
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(settled, (std::vector<bool>{true, true}));
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 2);

    // A batch that ends without its commit (as one whose commit failed) takes back all of it.
    settled.clear();
    // Saved before the rolled-back batch, so the later check proves that the SetColumn inside it
    // was undone.
    const std::string status = Raw().Text("select status from downloads where id = 1");
    {
        VornDatabase::Batch batch(m_db);
        Add(3, "http://h/3.bin");
        m_db.SetColumn(1, "status", L"'Complete'");
        m_db.WhenSettled(note);
    }
    // Leaving the scope without Commit rolls back and tells the waiting callback false; row 3 and
    // the status change are both gone.
    EXPECT_EQ(settled, std::vector<bool>{false});
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 2);
    EXPECT_EQ(Raw().Text("select status from downloads where id = 1"), status);

    // Outside a batch a transaction commits on its own, and the caller hears at once.
    Add(3, "http://h/3.bin");
    settled.clear();
    // Outside a batch the callback runs during WhenSettled itself, so settled already holds true
    // on the next line.
    m_db.WhenSettled(note);
    EXPECT_EQ(settled, std::vector<bool>{true});
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 3);
}

// A read such as LargestDownloadId does not start the batch's transaction, so Began stays false,
// and Commit with nothing to do still returns true.
TEST_F(Database, ABatchInWhichNothingBeganCommitsNothing) {
    VornDatabase::Batch batch(m_db);
    EXPECT_EQ(m_db.LargestDownloadId(), 0);
    EXPECT_FALSE(batch.Began());
    EXPECT_TRUE(batch.Commit());
    // Later transactions are their own again.
    Add(1, "http://h/1.bin");
    // The batch object is still in scope, yet after its Commit this add commits on its own and the
    // raw connection sees it.
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 1);
}

// Builds a downloads table with every column except folderpath, plus headers but no auths table,
// then lets Open migrate it.
TEST(DatabaseFile, OlderFileGainsTheFolderPathColumn) {
    TempHome home;
    TempDir folder;
    {
        RawDatabase old(folder / "VornDB.db");
        std::string declaration = "CREATE TABLE downloads (";
        // The condition i + 1 < size leaves out the last entry, folderpath; each name is
        // double-quoted as an SQLite identifier.
        for (size_t i = 0; i + 1 < std::size(DOWNLOAD_COLUMNS); ++i) {
            declaration += std::string(i ? ", " : "") + "\"" + DOWNLOAD_COLUMNS[i] + "\"";
        }
        // With no declared types, the hand-made columns differ from a current file; this test
        // checks only the added column and the added table.
        ASSERT_TRUE(old.Run(declaration + ", PRIMARY KEY(\"id\"))"));
        ASSERT_TRUE(old.Run("CREATE TABLE headers (id NUMERIC, header TEXT)"));
        ASSERT_TRUE(old.Run("insert into downloads(id, url, filename) values(3, 'http://h/x', 'x')"));
    }
    VornDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    RawDatabase check(folder / "VornDB.db");
    // cid 21 is the 22nd position, so the added column ends up last, where a current file has it.
    EXPECT_EQ(check.Text("select name from pragma_table_info('downloads') where cid = 21"), "folderpath");
    // The added column's default is the empty SQL string literal, so the old row reads back as
    // empty text rather than NULL.
    EXPECT_EQ(check.Text("select dflt_value from pragma_table_info('downloads') where name='folderpath'"),
              "''");
    EXPECT_EQ(db.FolderPath(3), L"");
    EXPECT_EQ(check.Text("select folderpath from downloads where id = 3"), "");
    // The missing credentials table is added too.
    db.SaveCredentials(VornDownloadRecord(1, "http://h/", "", 8, 0, "normal"), "u", "p");
    EXPECT_EQ(db.ListCredentials().size(), 1u);
}

// 4096 bytes that are not an SQLite file: Open must fail without rewriting it, and each later call
// returns empty or false.
TEST(DatabaseFile, FileThatIsNotADatabaseIsLeftAloneAndEveryCallIsANoOp) {
    TempHome home;
    TempDir folder;
    const std::string garbage(4096, 'x');
    writeWholeFile(folder / "VornDB.db", garbage);
    VornDatabase db;
    // After a failed Open, IsOpen is false, and every call below works on a database that isn't
    // open.
    EXPECT_FALSE(db.Open(folder.Path()));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.AddDownload(VornDownloadRecord(1, "http://h/a", "", 8, 0, "normal")));
    EXPECT_TRUE(db.ListDownloads("all", "all", "id").empty());
    EXPECT_EQ(db.LoadRecord(1).url.GivenText(), "");
    EXPECT_EQ(db.ColumnText(1, "url"), L"");
    EXPECT_EQ(db.MarkStarted(1).empty(), false);
    db.DeleteDownloads("1");
    // A byte-for-byte comparison proves that no call, the delete included, touched the file.
    EXPECT_EQ(readWholeFile(folder / "VornDB.db"), garbage);
}

// The folder is made from a narrow byte string and then opened through wide text naming the same
// folder with a trailing slash, so Open must convert the wide path and accept the extra separator.
TEST(DatabaseFile, OpensInAFolderGivenAsWideText) {
    TempHome home;
    TempDir folder;
    const fs::path named = folder / "Daten \xC3\xA9t\xC3\xA9";
    fs::create_directories(named);
    VornDatabase db;
    ASSERT_TRUE(db.Open(folder.Path().wstring() + L"/Daten \u00e9t\u00e9/"));
    EXPECT_TRUE(fs::exists(named / "VornDB.db"));
}

// Open does not create a missing folder: it fails, and the folder still does not exist afterwards.
TEST(DatabaseFile, MissingFolderFailsToOpen) {
    TempDir folder;
    VornDatabase db;
    EXPECT_FALSE(db.Open(folder / "missing"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// Fills in the text fields of a new record, then reads each column raw to pin down the exact form
// in which it is stored.
TEST_F(Database, AddDownloadStoresTheTextsOfANewDownload) {
    VornDownloadRecord r(12, "http://Example.com/files/my report.pdf", "http://example.com/audio.webm", 16,
                         500, "media");
    r.method = "POST";
    r.fileName = L"my report.pdf";
    r.pageUrl = "http://example.com/page";
    r.pageTitle = "Report page";
    r.linkTitle = "Quarterly";
    r.mimeType = "application/pdf";
    r.postData = "a=1&b=2";
    r.requestHeaders.push_back("Cookie: session=abc");
    r.requestHeaders.push_back("Accept: text/html");
    r.requestHeaders.push_back("Referer: http://example.com/page");
    // before and after bracket the call, so the stamped lasttry must fall between them.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(m_db.AddDownload(r));
    const int64_t after = std::time(nullptr);

    RawDatabase db = Raw();
    const std::string where = " from downloads where id = 12";
    struct Expect {
        const char* column;
        const char* text;
    } texts[] = {
        {"url", "http://Example.com/files/my report.pdf"},
        {"method", "POST"},
        {"filename", "my%20report.pdf"},
        {"ltype", "media"},
        {"filesize", "0"},
        {"category", "Document"},
        {"status", " "},
        {"bandwidthlimit", "0"},
        {"connections", "0"},
        {"useragent", VornDownloadRecord::DEFAULT_USER_AGENT},
        {"resumable", "-1"},
        {"pageurl", "http://example.com/page"},
        {"pagetitle", "Report page"},
        {"hittitle", "Quarterly"},
        {"mimetype", "application/pdf"},
        {"errortext", ""},
        {"urla", "http://example.com/audio.webm"},
        {"postdata", "a=1&b=2"},
        {"folderpath", ""},
    };
    for (const Expect& e : texts) {
        EXPECT_EQ(db.Text(std::string("select ") + e.column + where), e.text) << e.column;
    }
    // filesize is stored with integer type, not as the text '0'.
    EXPECT_EQ(db.Text("select typeof(filesize)" + where), "integer");
    int64_t lasttry = db.Integer("select lasttry" + where);
    EXPECT_GE(lasttry, before);
    EXPECT_LE(lasttry, after);
    // An insert gives firsttry and lasttry the same stamp.
    EXPECT_EQ(db.Integer("select firsttry" + where), lasttry);
    // Of the three header lines, only Cookie and Referer are stored, in the order given; the
    // Accept line is not.
    EXPECT_EQ(db.Column("select header from headers where id = 12 order by rowid"),
              (std::vector<std::string>{"Cookie: session=abc", "Referer: http://example.com/page"}));
}

// With no file name given, the URL's last path piece is stored as it is, still percent-encoded,
// while the listed name is decoded: "two%20words.mkv" lists as "two words.mkv".
TEST_F(Database, AddDownloadWithoutAFileNameStoresTheDerivedOne) {
    ASSERT_TRUE(m_db.AddDownload(Record(1, "http://h/dir/two%20words.mkv")));
    EXPECT_EQ(Raw().Text("select filename from downloads where id = 1"), "two%20words.mkv");
    EXPECT_EQ(Raw().Text("select category from downloads where id = 1"), "Video");
    EXPECT_EQ(m_db.ListDownloads("all", "all", "id").at(0).fileName, L"two words.mkv");
}

// A second add with id 4 fails as a whole: neither its url nor its Cookie header replaces or joins
// the first.
TEST_F(Database, AddDownloadWithATakenIdStoresNothing) {
    VornDownloadRecord first = Record(4, "http://h/first.zip");
    first.requestHeaders.push_back("Cookie: first");
    ASSERT_TRUE(m_db.AddDownload(first));
    VornDownloadRecord second = Record(4, "http://h/second.zip");
    second.requestHeaders.push_back("Cookie: second");
    EXPECT_FALSE(m_db.AddDownload(second));
    EXPECT_EQ(Raw().Text("select url from downloads where id = 4"), "http://h/first.zip");
    EXPECT_EQ(Raw().Column("select header from headers where id = 4"),
              std::vector<std::string>{"Cookie: first"});
}

// Values from browsers and servers that would break a statement built as text.
TEST_F(Database, HostileValuesRoundTripUnchanged) {
    // Quotes, SQL fragments, percent signs, multi-byte text, backslashes and line breaks, each put
    // into every text field of a record.
    const std::string values[] = {
        "O'Brien",
        "'wrapped'",
        "'",
        "ends with quote'",
        "x'); delete from downloads; --",
        "100% sure; really",
        "%27%22%3B",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        "back\\slash \"double\"",
        "line\r\nbreak",
    };
    // Each value gets its own id from 100 upward, so the adds never collide and the final count
    // equals the number of values.
    int32_t id = 100;
    for (const std::string& value : values) {
        VornDownloadRecord r(id, "http://h/f.bin?q=" + value, "", 8, 0, "normal");
        r.method = value;
        r.pageTitle = value;
        r.pageUrl = value;
        r.postData = value;
        r.linkTitle = value;
        r.mimeType = value;
        r.userAgent = value;
        r.linkType = value;
        r.requestHeaders.push_back("X-Value: " + value);
        ASSERT_TRUE(m_db.AddDownload(r)) << value;

        // LoadRecord must return every field byte for byte, with the raw header as the last of the
        // loaded headers.
        VornDownloadRecord loaded = m_db.LoadRecord(id);
        EXPECT_EQ(loaded.url.GivenText(), "http://h/f.bin?q=" + value);
        EXPECT_EQ(loaded.method, value);
        EXPECT_EQ(loaded.pageTitle, value);
        EXPECT_EQ(loaded.pageUrl, value);
        EXPECT_EQ(loaded.postData, value);
        EXPECT_EQ(loaded.linkTitle, value);
        EXPECT_EQ(loaded.mimeType, value);
        EXPECT_EQ(loaded.userAgent, value);
        EXPECT_EQ(loaded.linkType, value);
        // back() is used because loaded headers start with the default ones, as
        // LoadRecordReadsTheStoredFields shows.
        EXPECT_EQ(loaded.requestHeaders.back(), "X-Value: " + value);
        ++id;
    }
    EXPECT_EQ(m_db.ListDownloads("all", "all", "id").size(), std::size(values));
}

// For an id with no row, LoadRecord gives a record with that id, an empty URL, no second URL, and
// the connection and bandwidth values from the settings.
TEST_F(Database, LoadRecordOfAMissingIdUsesTheSettings) {
    VornSettings::SetMaxConnections(16);
    VornSettings::SetBandWidthLimit(300);
    VornDownloadRecord r = m_db.LoadRecord(77);
    EXPECT_EQ(r.id, 77);
    EXPECT_EQ(r.url.GivenText(), "");
    EXPECT_FALSE(r.HasSecondUrl());
    EXPECT_EQ(r.connections, 16);
    EXPECT_EQ(r.bandwidthLimit, 300);
    EXPECT_EQ(r.linkType, "normal");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.userAgent, VornDownloadRecord::DEFAULT_USER_AGENT);
    EXPECT_EQ(r.requestHeaders, VornDownloadRecord::DefaultHeaders());
}

TEST_F(Database, LoadRecordReadsTheStoredFields) {
    VornDownloadRecord r(9, "http://h/v.webm", "http://h/a.webm", 8, 0, "media");
    r.fileName = L"\u00e9t\u00e9 clip.mkv";
    r.requestHeaders.push_back("Cookie: c=1");
    r.requestHeaders.push_back("Referer: http://page.example/watch?v=1");
    r.requestHeaders.push_back("Accept-Encoding: gzip");
    ASSERT_TRUE(m_db.AddDownload(r));
    // Set after the add to check that fileSize loads as a 64-bit value: 12345678901 is larger than
    // 2^32 = 4294967296.
    m_db.SetColumn(9, "filesize", L"12345678901");
    VornDownloadRecord loaded = m_db.LoadRecord(9);
    EXPECT_EQ(loaded.url.FullUrl(), "http://h/v.webm");
    EXPECT_EQ(loaded.secondUrl.FullUrl(), "http://h/a.webm");
    EXPECT_EQ(loaded.fileName, L"\u00e9t\u00e9 clip.mkv");
    EXPECT_EQ(loaded.fileSize, 12345678901);
    // referrer is taken from the stored Referer header line.
    EXPECT_EQ(loaded.referrer, "http://page.example/watch?v=1");
    // Loaded headers are the defaults followed by the stored Cookie and Referer lines; the
    // Accept-Encoding line was never stored.
    std::vector<std::string> headers = VornDownloadRecord::DefaultHeaders();
    headers.push_back("Cookie: c=1");
    headers.push_back("Referer: http://page.example/watch?v=1");
    EXPECT_EQ(loaded.requestHeaders, headers);
}

// The settings give 12 connections and a limit of 50; a row value of zero means these are used.
TEST_F(Database, LoadRecordTakesLimitsFromTheRowUnlessZero) {
    VornSettings::SetMaxConnections(12);
    VornSettings::SetBandWidthLimit(50);
    Add(1, "http://h/a");
    struct Case {
        const wchar_t* connections;
        const wchar_t* limit;
        uint8_t expectedConnections;
        int64_t expectedLimit;
    } cases[] = {
        {L"0", L"0", 12, 50},
        {L"4", L"700", 4, 700},
        {L"260", L"-1", 4, -1},
        {L"256", L"4294967296", 12, 50},
    };
    // The cases run in order on the same row. Case 2 keeps both row values. Case 3 expects 260 to
    // read as 4, which matches 260 − 256 in an 8-bit count, and keeps -1 as the limit. Case 4
    // expects 256 and 4294967296 to fall back to 12 and 50, which matches both becoming zero when
    // cut to 8 and 32 bits.
    for (const Case& c : cases) {
        m_db.SetColumn(1, "connections", c.connections);
        m_db.SetColumn(1, "bandwidthlimit", c.limit);
        VornDownloadRecord loaded = m_db.LoadRecord(1);
        EXPECT_EQ(loaded.connections, c.expectedConnections) << c.connections;
        EXPECT_EQ(loaded.bandwidthLimit, c.expectedLimit) << c.limit;
    }
}

// SetColumn takes SQL-style quoted text for statuses, hence the single quotes inside the wide
// strings.
TEST_F(Database, ListDownloadsFiltersAndOrders) {
    struct Row {
        int32_t id;
        const char* url;
        const wchar_t* status;
        const wchar_t* lasttry;
    } rows[] = {
        {1, "http://h/a.mp4", L"'Complete'", L"100"},
        {2, "http://h/b.mp4", L"' '", L"300"},
        {3, "http://h/c.zip", L"'Complete'", L"200"},
        {4, "http://h/d.mkv", L"'Paused (50.00% )'", L"400"},
    };
    for (const Row& row : rows) {
        Add(row.id, row.url);
        m_db.SetColumn(row.id, "status", row.status);
        m_db.SetColumn(row.id, "lasttry", row.lasttry);
    }
    // Returns only the ids of a listing, in the order ListDownloads gives them.
    auto ids = [this](const std::string& category, const std::string& filter, const std::string& order) {
        std::vector<int32_t> result;
        for (const VornListRow& row : m_db.ListDownloads(category, filter, order)) {
            result.push_back(row.id);
        }
        return result;
    };
    // The lasttry values 400, 300, 200 and 100 belong to ids 4, 2, 3 and 1, so descending order
    // gives 4, 2, 3, 1.
    EXPECT_EQ(ids("all", "all", "lasttry desc"), (std::vector<int32_t>{4, 2, 3, 1}));
    EXPECT_EQ(ids("all", "all", "lasttry"), (std::vector<int32_t>{1, 3, 2, 4}));
    // Video takes the .mp4 and .mkv rows 1, 2 and 4; complete keeps only the 'Complete' one, and
    // incomplete keeps the blank and the paused ones.
    EXPECT_EQ(ids("Video", "complete", "id"), (std::vector<int32_t>{1}));
    EXPECT_EQ(ids("Video", "incomplete", "id"), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(ids("all", "complete", "id desc"), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(ids("Compressed", "all", "id"), (std::vector<int32_t>{3}));
    // A category containing a quote simply matches nothing instead of breaking the query.
    EXPECT_EQ(ids("Vid'eo", "all", "id"), (std::vector<int32_t>{}));
    // An order that is not a column is left out rather than run.
    EXPECT_EQ(ids("all", "all", "id; delete from downloads").size(), 4u);
    EXPECT_EQ(ids("all", "all", "nosuchcolumn desc").size(), 4u);
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 4);
}

// The list reads its ids in one query and its rows a page at a time: the ids' order is the list's (names
// without case, equal keys by id the same way, so a page read later continues the same order), and a
// page's rows come back in the order asked for, without the ids deleted meanwhile.
TEST_F(Database, ListedIdsInTheListsOrderAndTheirRowsByPage) {
    struct Row {
        int32_t id;
        const char* url;
        const wchar_t* status;
        const wchar_t* lasttry;
        const wchar_t* size;
    } rows[] = {
        {1, "http://h/b.mp4", L"'Complete'", L"100", L"300"},
        {2, "http://h/A.mp4", L"' '", L"300", L"100"},
        {3, "http://h/c.zip", L"'Queued'", L"300", L"-4"},
        {4, "http://h/a.mkv", L"'Queued'", L"100", L"200"},
        {5, "http://h/B2.mkv", L"'Paused (5% )'", L"300", L"200"},
    };
    for (const Row& row : rows) {
        Add(row.id, row.url);
        m_db.SetColumn(row.id, "status", row.status);
        m_db.SetColumn(row.id, "lasttry", row.lasttry);
        m_db.SetColumn(row.id, "filesize", row.size);
    }
    // Worked orders: filename sorts without case as a.mkv, A.mp4, b.mp4, B2.mkv, c.zip, giving 4,
    // 2, 1, 5, 3. lasttry desc puts the 300 rows 5, 3, 2 before the 100 rows 4, 1, so ties fall to
    // id in the direction of the key.
    struct Case {
        const char* category;
        const char* filter;
        const char* order;
        std::vector<int32_t> ids;
    } cases[] = {
        {"all", "all", "lasttry desc", {5, 3, 2, 4, 1}},
        {"all", "all", "lasttry", {1, 4, 2, 3, 5}},
        {"all", "all", "filename", {4, 2, 1, 5, 3}},
        {"all", "all", "filename desc", {3, 5, 1, 2, 4}},
        {"all", "all", "filesize", {3, 2, 4, 5, 1}},
        {"all", "queued", "id", {3, 4}},
        {"Video", "incomplete", "lasttry desc", {5, 2, 4}},
        {"Compressed", "all", "id", {3}},
        {"all", "complete", "id", {1}},
        // An order that is not a column is left out rather than run.
        {"all", "all", "id; delete from downloads", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> ids = m_db.ListDownloadIds(c.category, c.filter, c.order);
        // With an ignored order the sequence is not fixed, so only the set of ids is compared.
        if (std::string(c.order).find(';') != std::string::npos) {
            std::sort(ids.begin(), ids.end());
        }
        EXPECT_EQ(ids, c.ids) << c.category << " " << c.filter << " " << c.order;
    }
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 5);

    std::vector<int32_t> read;
    // 77 has no row and drops out; the others come back in the order asked, 4, 2, 5, not sorted by
    // id.
    std::vector<int32_t> asked = {4, 77, 2, 5};
    for (const VornListRow& row : m_db.ListRows(asked)) {
        read.push_back(row.id);
    }
    EXPECT_EQ(read, (std::vector<int32_t>{4, 2, 5}));
    const std::vector<VornListRow> page = m_db.ListRows({3});
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].fileName, L"c.zip");
    EXPECT_EQ(page[0].status, "Queued");
    EXPECT_EQ(page[0].fileSize, -4);
    // The stored -4 is a segment count and shows as "4 Segments".
    EXPECT_EQ(page[0].sizeText, "4 Segments");
    EXPECT_EQ(page[0].lastTry, 300);
    // An empty page asks for nothing and gets nothing back.
    EXPECT_TRUE(m_db.ListRows({}).empty());
    // A page as long as any list: one statement, however many ids.
    std::vector<int32_t> many(5000, 2);
    many.back() = 1;
    ASSERT_EQ(m_db.ListRows(many).size(), 2u);
}

// One row whose status changes case by case; the other display fields must not depend on the
// status.
TEST_F(Database, ListRowsCarryTheDisplayTexts) {
    VornDownloadRecord r = Record(1, "http://h/x");
    r.fileName = L"two words.zip";
    ASSERT_TRUE(m_db.AddDownload(r));
    m_db.SetColumn(1, "filesize", L"1500");
    m_db.SetColumn(1, "resumable", L"1");
    // A lasttry of 0 shows as a single blank in lastTryText.
    m_db.SetColumn(1, "lasttry", L"0");
    struct Case {
        const wchar_t* stored;
        const char* listed;
    } cases[] = {
        {L"' '", ""},
        {L"'Complete'", "Complete"},
        {L"'Paused (50.00% )'", "Paused (50.00% )"},
        {L"'Error (7.25% )'", "Error (7.25% )"},
        {L"'Running'", ""},
    };
    // Stored statuses are listed without their quotes; a blank status and 'Running' are both
    // listed as empty.
    for (const Case& c : cases) {
        m_db.SetColumn(1, "status", c.stored);
        std::vector<VornListRow> rows = m_db.ListDownloads("all", "all", "id");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, c.listed) << c.listed;
        EXPECT_EQ(rows[0].id, 1);
        EXPECT_EQ(rows[0].fileName, L"two words.zip");
        // 1500 bytes shows as "1.5 KB", and the .zip name gives the Compressed category.
        EXPECT_EQ(rows[0].sizeText, "1.5 KB");
        EXPECT_EQ(rows[0].resumable, 1);
        EXPECT_EQ(rows[0].lastTryText, " ");
        EXPECT_EQ(rows[0].category, "Compressed");
    }
    m_db.SetColumn(1, "lasttry", L"1700000000");
    // A real stamp is shown through vornDateText with false as its second argument, the same call
    // that MarkStarted's result is compared with.
    EXPECT_EQ(m_db.ListDownloads("all", "all", "id").at(0).lastTryText, vornDateText(1700000000, false));
    // The size as the table shows it once loaded: an HLS download's pieces, a blank while none is known.
    struct SizeCase {
        const wchar_t* stored;
        const char* listed;
    } sizes[] = {
        {L"-5", "5 Segments"}, {L"0", " "}, {L"10995116277760", " "}, {L"1", "1 Byte"}, {L"1500", "1.5 KB"},
    };
    // -5 is a segment count, 1 uses the singular "1 Byte", and zero and the large stored value
    // both show as a blank.
    for (const SizeCase& c : sizes) {
        m_db.SetColumn(1, "filesize", c.stored);
        EXPECT_EQ(m_db.ListDownloads("all", "all", "id").at(0).sizeText, c.listed) << c.listed;
    }
}

// SetColumn takes a value as SQL-like text, and one pair of surrounding quotes is stripped before
// the value is stored.
TEST_F(Database, SetColumnStoresPercentEncodedTextWithoutItsWrappingQuotes) {
    Add(1, "http://h/a");
    struct Case {
        const char* column;
        const wchar_t* value;
        const char* stored;
        const char* type;
    } cases[] = {
        {"errortext", L"'Connection refused'", "Connection refused", "text"},
        {"errortext", L"'O'Brien's server said \"no\"'", "O'Brien's server said %22no%22", "text"},
        {"errortext", L"'Fehler: Zeit\u00fcberschreitung'", "Fehler: Zeit%C3%BCberschreitung", "text"},
        {"errortext", L"'50%; then'", "50%; then", "text"},
        {"errortext", L"''", "", "text"},
        {"folderpath", L"'/home/ann/Downloads/Video/'", "/home/ann/Downloads/Video/", "text"},
        {"mimetype", L"'video/mp4'", "video/mp4", "text"},
        {"filesize", L"123456789012", "123456789012", "integer"},
        {"resumable", L"-1", "-1", "integer"},
        {"connections", L"'8'", "8", "integer"},
    };
    // In the O'Brien case only the outer quotes go: the inner single quotes stay and the double
    // quotes become %22. The non-ASCII letter is stored percent-encoded, while '%' and ';'
    // themselves are kept. Numeric columns get integer type, even from the quoted '8'.
    for (const Case& c : cases) {
        m_db.SetColumn(1, c.column, c.value);
        EXPECT_EQ(Raw().Text(std::string("select ") + c.column + " from downloads where id = 1"), c.stored)
            << c.column;
        EXPECT_EQ(Raw().Text(std::string("select typeof(") + c.column + ") from downloads where id = 1"),
                  c.type)
            << c.column;
    }
    // Reading back through ColumnText and FolderPath decodes the percent-encoding and returns the
    // original wide text.
    m_db.SetColumn(1, "errortext", L"'Zeit\u00fcberschreitung'");
    EXPECT_EQ(m_db.ColumnText(1, "errortext"), L"Zeit\u00fcberschreitung");
    m_db.SetColumn(1, "folderpath", L"'/tmp/\u65e5\u672c/'");
    EXPECT_EQ(m_db.FolderPath(1), L"/tmp/\u65e5\u672c/");
}

// For names that are not downloads columns, SetColumn does nothing and ColumnText returns empty,
// so text hidden in a name never reaches a statement.
TEST_F(Database, ColumnNamesOutsideTheTableAreRefused) {
    Add(1, "http://h/a");
    m_db.SetColumn(1, "status = 'x', url", L"'changed'");
    m_db.SetColumn(1, "nosuch", L"'x'");
    EXPECT_EQ(Raw().Text("select url from downloads where id = 1"), "http://h/a");
    EXPECT_EQ(Raw().Text("select status from downloads where id = 1"), " ");
    EXPECT_EQ(m_db.ColumnText(1, "url from downloads; --"), L"");
    EXPECT_EQ(m_db.ColumnText(1, "url"), L"http://h/a");
    // An id with no row also reads as empty text.
    EXPECT_EQ(m_db.ColumnText(2, "url"), L"");
}

// One statement for several columns stores what SetColumn would store one after another.
TEST_F(Database, SetColumnsStoresEachAsSetColumnWouldAndTheLastOfARepeatedOne) {
    Add(1, "http://h/a");
    Add(2, "http://h/b");
    // Invalid names are skipped, the repeated status keeps its last value, 'Complete', and the
    // rest are stored as SetColumn would store them.
    ASSERT_TRUE(m_db.SetColumns(1, {{"status", L"'Error (5% )'"},
                                    {"errortext", L"'O'Brien's server said \"no\"'"},
                                    {"filesize", L"123456789012"},
                                    {"nosuch", L"'x'"},
                                    {"status = 'x', url", L"'changed'"},
                                    {"status", L"'Complete'"}}));
    RawDatabase db = Raw();
    EXPECT_EQ(db.Text("select status from downloads where id = 1"), "Complete");
    EXPECT_EQ(db.Text("select errortext from downloads where id = 1"), "O'Brien's server said %22no%22");
    EXPECT_EQ(db.Text("select typeof(filesize) from downloads where id = 1"), "integer");
    EXPECT_EQ(db.Integer("select filesize from downloads where id = 1"), 123456789012);
    EXPECT_EQ(db.Text("select url from downloads where id = 1"), "http://h/a");
    // The other row is not touched, and nothing to store is no failure.
    EXPECT_EQ(db.Text("select status from downloads where id = 2"), " ");
    // An empty list, or one in which every name is skipped, still returns true.
    EXPECT_TRUE(m_db.SetColumns(1, {}));
    EXPECT_TRUE(m_db.SetColumns(1, {{"nosuch", L"1"}}));
}

TEST_F(Database, ColumnTextReadsNumbersAsText) {
    Add(1, "http://h/a");
    m_db.SetColumn(1, "firsttry", L"1700000000");
    // A column with integer type comes back as its decimal text.
    EXPECT_EQ(m_db.ColumnText(1, "firsttry"), L"1700000000");
}

// Rename stores spaces and apostrophes as they are but percent-encodes non-ASCII letters, and
// takes the category from the extension regardless of case, so MP4 gives Video.
TEST_F(Database, RenameStoresTheNameWithBlanksAndReturnsItsCategory) {
    Add(1, "http://h/a.bin");
    EXPECT_EQ(m_db.Rename(1, L"holiday video.MP4"), "Video");
    EXPECT_EQ(Raw().Text("select filename from downloads where id = 1"), "holiday video.MP4");
    EXPECT_EQ(Raw().Text("select category from downloads where id = 1"), "Video");
    EXPECT_EQ(m_db.Rename(1, L"it's \u00e9t\u00e9.mp3"), "Audio");
    EXPECT_EQ(Raw().Text("select filename from downloads where id = 1"), "it's %C3%A9t%C3%A9.mp3");
    // The listing decodes the stored name back to the wide original.
    EXPECT_EQ(m_db.ListDownloads("all", "all", "id").at(0).fileName, L"it's \u00e9t\u00e9.mp3");
}

// A paused status is reset to the blank that new rows get, and lasttry moves from 5 to the current
// time.
TEST_F(Database, MarkStartedClearsTheStatusAndStampsTheTime) {
    Add(1, "http://h/a");
    m_db.SetColumn(1, "status", L"'Paused (10.00% )'");
    m_db.SetColumn(1, "lasttry", L"5");
    const int64_t before = std::time(nullptr);
    std::string shown = m_db.MarkStarted(1);
    RawDatabase db = Raw();
    EXPECT_EQ(db.Text("select status from downloads where id = 1"), " ");
    int64_t lasttry = db.Integer("select lasttry from downloads where id = 1");
    EXPECT_GE(lasttry, before);
    // The returned text is the stamp as vornDateText formats it, so a caller can show it without
    // reading the row again.
    EXPECT_EQ(shown, vornDateText(lasttry, false));
}

TEST_F(Database, DeleteDownloadsRemovesRowsAndHeadersOfTheListedIds) {
    for (int32_t id : {1, 2, 3}) {
        // Each row also gets one header line, so the delete can be checked on both tables.
        VornDownloadRecord r = Record(id, "http://h/" + std::to_string(id));
        r.requestHeaders.push_back("Cookie: " + std::to_string(id));
        ASSERT_TRUE(m_db.AddDownload(r));
    }
    // An id list containing SQL, and an empty list, both delete nothing.
    m_db.DeleteDownloads("1) or (1=1");
    m_db.DeleteDownloads("");
    EXPECT_EQ(Raw().Integer("select count(*) from downloads"), 3);
    // In "1, 3,x" the ids 1 and 3 are deleted along with their headers and x is passed over,
    // leaving only row 2.
    m_db.DeleteDownloads("1, 3,x");
    EXPECT_EQ(Raw().Column("select id from downloads"), std::vector<std::string>{"2"});
    EXPECT_EQ(Raw().Column("select header from headers"), std::vector<std::string>{"Cookie: 2"});
}

// UpdateRequest overwrites the URL, page URL, post data, page title and stored headers of an
// existing row with those of a new record.
TEST_F(Database, UpdateRequestReplacesTheRequestData) {
    VornDownloadRecord r = Record(1, "http://h/old");
    r.mimeType = "video/mp4";
    r.requestHeaders.push_back("Cookie: old");
    ASSERT_TRUE(m_db.AddDownload(r));

    VornDownloadRecord fresh = Record(1, "http://h/new?token='x'");
    fresh.pageUrl = "http://page/new";
    fresh.postData = "k='v'";
    fresh.pageTitle = "'New' title";
    fresh.requestHeaders.push_back("Cookie: new");
    fresh.requestHeaders.push_back("Accept-Language: fr");
    m_db.UpdateRequest(fresh);
    RawDatabase db = Raw();
    EXPECT_EQ(db.Text("select url from downloads where id = 1"), "http://h/new?token='x'");
    EXPECT_EQ(db.Text("select pageurl from downloads where id = 1"), "http://page/new");
    EXPECT_EQ(db.Text("select postdata from downloads where id = 1"), "k='v'");
    EXPECT_EQ(db.Text("select pagetitle from downloads where id = 1"), "'New' title");
    // fresh has no mimeType, so the stored video/mp4 is kept; the second call, with audio/mp4,
    // replaces it.
    EXPECT_EQ(db.Text("select mimetype from downloads where id = 1"), "video/mp4");
    // Headers are replaced, not added to: the old Cookie is gone and, as in AddDownload, the
    // Accept-Language line is not stored.
    EXPECT_EQ(db.Column("select header from headers where id = 1"), std::vector<std::string>{"Cookie: new"});

    fresh.mimeType = "audio/mp4";
    m_db.UpdateRequest(fresh);
    EXPECT_EQ(Raw().Text("select mimetype from downloads where id = 1"), "audio/mp4");
}

// The largest stored id, not the last one added or the row count: adding 7 and then 3 gives 7, and
// an empty table gives 0.
TEST_F(Database, LargestDownloadId) {
    EXPECT_EQ(m_db.LargestDownloadId(), 0);
    Add(7, "http://h/a");
    Add(3, "http://h/b");
    EXPECT_EQ(m_db.LargestDownloadId(), 7);
}

// NextDownloadId starts past both the settings counter and the largest stored id: max(2, 7) + 1 =
// 8. It writes 8 back, so the next call gives 9.
TEST_F(Database, NextDownloadIdNeverHandsOutAStoredId) {
    // The counter of the settings file stands at 2 while another program stored download 7.
    VornSettings::WriteInteger(VornSettings::LAST_DOWNLOAD_ID, 2);
    Add(7, "http://h/a");
    EXPECT_EQ(m_db.NextDownloadId(), 8);
    EXPECT_EQ(VornSettings::ReadInteger(VornSettings::LAST_DOWNLOAD_ID, 0), 8);
    EXPECT_EQ(m_db.NextDownloadId(), 9);
}

// Neither a deleted download's id nor one handed out for a download yet to be stored is used again.
TEST_F(Database, ClaimedIdsAreNeverUsedTwice) {
    // On an empty file the first claim is 1; once ids 1 and 2 are stored it is 3.
    EXPECT_EQ(m_db.ClaimNextId(), 1);
    Add(1, "http://h/a");
    Add(2, "http://h/b");
    EXPECT_EQ(m_db.ClaimNextId(), 3);
    m_db.DeleteDownloads("2");
    // Deleting 2 and then 1 does not lower the claim: it stays 3 even with the table empty.
    EXPECT_EQ(m_db.ClaimNextId(), 3);
    m_db.DeleteDownloads("1");
    EXPECT_EQ(m_db.ClaimNextId(), 3);
    // NextDownloadId hands out 3 for a download not yet stored, and ClaimNextId then moves on to
    // 4.
    const int32_t reserved = m_db.NextDownloadId();
    EXPECT_EQ(reserved, 3);
    EXPECT_EQ(m_db.ClaimNextId(), 4);
}

// A miss leaves the output strings as they were; saving twice for one host and protocol leaves a
// single row holding the second user.
TEST_F(Database, CredentialsAreKeptOnePerHostAndProtocol) {
    VornDownloadRecord site = Record(1, "https://Files.Example.com/x");
    std::string user = "unchanged";
    std::string password = "unchanged";
    EXPECT_FALSE(m_db.FindCredentials(site, user, password));
    EXPECT_EQ(user, "unchanged");
    EXPECT_EQ(password, "unchanged");

    m_db.SaveCredentials(site, "ann", "first'pass");
    m_db.SaveCredentials(site, "o'brien", "second; pass");
    RawDatabase db = Raw();
    EXPECT_EQ(db.Integer("select count(*) from auths"), 1);
    // The host is stored in lower case, so a lookup spelled with other cases still matches it.
    EXPECT_EQ(db.Text("select target from auths"), "files.example.com");
    EXPECT_EQ(db.Text("select protocol from auths"), "https");
    EXPECT_EQ(db.Text("select user from auths"), "o'brien");
    std::string stored = db.Text("select pass from auths");
    // The stored password text is checked by its length and for not containing the plain word.
    EXPECT_EQ(stored.size(), 172u);
    EXPECT_EQ(stored.find("second"), std::string::npos);

    // A different path and different case on the same https host finds the saved pair.
    EXPECT_TRUE(m_db.FindCredentials(Record(2, "https://files.example.com/other"), user, password));
    EXPECT_EQ(user, "o'brien");
    EXPECT_EQ(password, "second; pass");

    // A password too long for the scrambled block is refused rather than stored as empty.
    EXPECT_FALSE(m_db.SaveCredentials(site, "long", std::string(101, 'p')));
    EXPECT_TRUE(m_db.FindCredentials(site, user, password));
    EXPECT_EQ(user, "o'brien");
    EXPECT_EQ(password, "second; pass");
    EXPECT_TRUE(m_db.SaveCredentials(site, "edge", std::string(100, 'p')));
    EXPECT_TRUE(m_db.FindCredentials(site, user, password));
    EXPECT_EQ(password, std::string(100, 'p'));
    // Another protocol on the same host is another entry.
    user = "none";
    // The same host over http is a different entry, so nothing is found and user keeps "none".
    EXPECT_FALSE(m_db.FindCredentials(Record(3, "http://files.example.com/"), user, password));
    EXPECT_EQ(user, "none");
}

// Entries are listed in save order with the password masked, and DeleteCredentials returns the
// list that remains after removing by id.
TEST_F(Database, CredentialListHidesPasswordsAndShrinksOnDelete) {
    m_db.SaveCredentials(Record(1, "http://a.example/"), "ua", "pa");
    m_db.SaveCredentials(Record(1, "ftp://b.example/"), "ub", "pb");
    std::vector<VornCredentialEntry> entries = m_db.ListCredentials();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].protocol, "http");
    EXPECT_EQ(entries[0].target, "a.example");
    EXPECT_EQ(entries[0].user, "ua");
    EXPECT_EQ(entries[1].protocol, "ftp");
    for (const VornCredentialEntry& entry : entries) {
        EXPECT_EQ(entry.password, "XXXXXX");
    }
    std::vector<VornCredentialEntry> left = m_db.DeleteCredentials(entries[0].id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].target, "b.example");
}

// ProtocolName maps 1, 2 and 3 to protocol names and any other number to a fixed fallback text.
TEST(VornDatabaseNames, ProtocolNamesAndUnwrapping) {
    EXPECT_EQ(VornDatabase::ProtocolName(1), "http");
    EXPECT_EQ(VornDatabase::ProtocolName(2), "https");
    EXPECT_EQ(VornDatabase::ProtocolName(3), "ftp");
    EXPECT_EQ(VornDatabase::ProtocolName(0), "unkown");
    // UnwrappedValue drops at most one leading and one trailing quote, each only if present: "'''"
    // loses both ends and leaves "'", while a lone "'" becomes empty.
    struct Case {
        const char* value;
        const char* unwrapped;
    } cases[] = {{"", ""},    {"'a'", "a"}, {"a", "a"},  {"'", ""},
                 {"''", ""},  {"'a", "a"},  {"a'", "a"}, {"'O'Brien'", "O'Brien"},
                 {"'''", "'"}};
    for (const Case& c : cases) {
        EXPECT_EQ(VornDatabase::UnwrappedValue(c.value), c.unwrapped) << c.value;
    }
}

// Only 0 and exactly UNKNOWN_FILE_SIZE show as a blank; a value one below it is formatted as an
// ordinary size, and negative values as segment counts.
TEST(DatabaseListSize, NoSizeYetAndSegmentCountsReadAsTheEngineStoresThem) {
    const struct {
        int64_t stored;
        std::string shown;
    } cases[] = {
        {0, " "},
        {UNKNOWN_FILE_SIZE, " "}, // the engine's value for a size the server has not named
        {-5, "5 Segments"},       // an HLS download stores its piece count
        {1536, vornSizeTextShort(1536)},
        {UNKNOWN_FILE_SIZE - 1, vornSizeTextShort(UNKNOWN_FILE_SIZE - 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VornDatabase::ListSizeText(c.stored), c.shown) << c.stored;
    }
}

} // namespace

// A file made by the version before the queue (its tables, index and counters, with rows in each) gains the
// queue table and loses nothing: rows, headers, credentials and the id count read back as before.
TEST(DatabaseFile, FileOfTheVersionBeforeTheQueueGainsItAndKeepsEverything) {
    TempHome home;
    TempDir folder;
    {
        RawDatabase old(folder / "VornDB.db");
        std::string declaration = "CREATE TABLE downloads (";
        for (size_t i = 0; i < std::size(DOWNLOAD_COLUMNS); ++i) {
            declaration += std::string(i ? ", " : "") + "\"" + DOWNLOAD_COLUMNS[i] + "\"";
        }
        // Each statement is asserted, so a broken setup stops the test before the migration is
        // checked.
        for (const std::string& sql :
             {declaration + ", PRIMARY KEY(\"id\"))",
              std::string("CREATE TABLE headers (id NUMERIC, header TEXT)"),
              std::string("CREATE TABLE auths (id INTEGER PRIMARY KEY AUTOINCREMENT ,target TEXT,protocol "
                          "TEXT,user TEXT, pass TEXT )"),
              std::string("CREATE INDEX downloads_url ON downloads(url)"),
              std::string("CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER)"),
              std::string("insert into counters values('lastid', 41)"),
              std::string(
                  "insert into downloads(id, url, filename, status, folderpath) values(3, 'http://h/x', "
                  "'x', 'Paused (40% )', '/d/')"),
              std::string("insert into downloads(id, url, filename, status) values(7, 'http://h/y', 'y', "
                          "'Complete')"),
              std::string("insert into headers values(3, 'Cookie: a=b')"),
              std::string("insert into auths(target, protocol, user, pass) values('h', 'http', 'u', 'p')")}) {
            ASSERT_TRUE(old.Run(sql)) << sql;
        }
    }
    VornDatabase db;
    ASSERT_TRUE(db.Open(folder.Path()));
    RawDatabase check(folder / "VornDB.db");
    EXPECT_EQ(check.Integer("select count(*) from downloads"), 2);
    EXPECT_EQ(check.Text("select status from downloads where id = 3"), "Paused (40% )");
    EXPECT_EQ(db.FolderPath(3), L"/d/");
    EXPECT_EQ(check.Text("select header from headers where id = 3"), "Cookie: a=b");
    EXPECT_EQ(check.Integer("select count(*) from auths"), 1);
    // The stored lastid of 41 carries over: the next claim is 42, above both stored ids, 3 and 7.
    EXPECT_EQ(db.ClaimNextId(), 42);
    // The migration adds a queue that starts empty.
    EXPECT_TRUE(db.QueuedDownloads().empty());
    // Enqueue sets the row's status to Queued, which the queued filter then lists.
    ASSERT_TRUE(db.Enqueue(3, 10));
    EXPECT_EQ(check.Text("select status from downloads where id = 3"), "Queued");
    EXPECT_EQ(db.ListDownloads("all", "queued", "id").size(), 1u);
    EXPECT_EQ(db.ListDownloads("all", "queued", "id").front().status, "Queued");
    // A second open of the migrated file changes nothing more.
    VornDatabase again;
    ASSERT_TRUE(again.Open(folder.Path()));
    // A second VornDatabase reads the queue entry back as the pair of id 3 and value 10.
    EXPECT_EQ(again.QueuedDownloads(), (std::vector<std::pair<int32_t, int64_t>>{{3, 10}}));
    // Deleting the download also removes its queue row, as the raw count on the queue table
    // confirms.
    again.DeleteDownloads("3");
    EXPECT_TRUE(again.QueuedDownloads().empty());
    EXPECT_EQ(check.Integer("select count(*) from queue"), 0);
}
