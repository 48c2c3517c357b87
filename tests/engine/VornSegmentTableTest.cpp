/*
 * Tests for the on-disk table of segment records: the fixed little-endian record layout,
 * whole-table writes, appends that rewrite a predecessor, in-place end updates, and loading that
 * prefers a leftover backup over the main file. Each fixture test gets a table over segments.bin
 * and segments.bak in a fresh temporary directory. It changes the table through its methods or by
 * writing the files directly, then checks the bytes, the files left behind and what Load returns.
 * The last test lays out each file state a crash could leave mid-change and requires Load to give
 * the old or the new table whole, twice running.
 */
#include "engine/VornSegmentTable.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::wstring wide(const std::filesystem::path& path) {
    return path.wstring();
}

// Builds the exact bytes a table of these records should hold: each record is encoded into its own
// RECORD_SIZE slot, end to end, so tests can compare file contents byte for byte.
std::string encoded(const std::vector<VornSegmentRecord>& records) {
    std::string bytes(records.size() * VornSegmentTable::RECORD_SIZE, '\0');
    for (size_t i = 0; i < records.size(); ++i)
        VornSegmentTable::Encode(records[i], reinterpret_cast<unsigned char*>(bytes.data()) +
                                                 i * VornSegmentTable::RECORD_SIZE);
    return bytes;
}

class SegmentTableTest : public ::testing::Test {
protected:
    std::filesystem::path Bin() const { return m_dir / "segments.bin"; }
    std::filesystem::path Bak() const { return m_dir / "segments.bak"; }
    TempDir m_dir;
    // Declared after m_dir, so the directory member is initialised first and its paths can be used
    // here.
    VornSegmentTable table{wide(m_dir / "segments.bin"), wide(m_dir / "segments.bak")};
};

// A two-record chain: read against the tests below, the first links to index 1, the second ends
// the chain with -1, and their byte ranges meet at 549999/550000.
const std::vector<VornSegmentRecord> TWO = {{0, 0, 1, 0, 549999}, {1, 1, -1, 550000, 999999}};

} // namespace

TEST(SegmentRecordTest, EncodesTheLittleEndianLayout) {
    unsigned char bytes[VornSegmentTable::RECORD_SIZE];
    // The expected bytes show the field widths 2, 2, 4, 8, 8 and 8, each least significant byte
    // first; -1 in the 4-byte field is stored as four 0xFF bytes.
    const VornSegmentRecord record{0x0102, 0x0304, -1, 0x0A0B0C0D0E0F1011LL, 0x9FFFFFFFFFFLL, 0x0123456789LL};
    VornSegmentTable::Encode(record, bytes);
    const unsigned char expected[VornSegmentTable::RECORD_SIZE] = {
        0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x00, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
    // Decoding the same bytes must give back an equal record, so Encode and Decode agree on the
    // layout.
    EXPECT_EQ(VornSegmentTable::Decode(bytes), record);
}

// A successful write leaves exactly the encoded records in the table file and no backup behind.
TEST_F(SegmentTableTest, WriteAllThenLoadGivesTheRecordsAndLeavesNoBackup) {
    ASSERT_TRUE(table.WriteAll(TWO));
    EXPECT_EQ(readWholeFile(Bin()), encoded(TWO));
    EXPECT_FALSE(std::filesystem::exists(Bak()));
    EXPECT_EQ(table.Load(), TWO);
}

// Writing an empty list removes the file, and Load then returns no value at all rather than an
// empty list.
TEST_F(SegmentTableTest, WriteAllOfNothingDeletesTheTable) {
    ASSERT_TRUE(table.WriteAll(TWO));
    ASSERT_TRUE(table.WriteAll({}));
    EXPECT_FALSE(std::filesystem::exists(Bin()));
    EXPECT_FALSE(table.Load());
}

// Append must find the predecessor by its index and not by its position: record 1 is first on disk
// and is rewritten there, while the new record goes to the end.
TEST_F(SegmentTableTest, AppendRewritesThePredecessorWhereverItIsStored) {
    // Stored out of index order, as appends leave it.
    ASSERT_TRUE(table.WriteAll({{1, 1, -1, 500, 999}, {0, 0, 1, 0, 499}}));
    ASSERT_TRUE(table.Append({2, 2, -1, 750, 999}, VornSegmentRecord{1, 1, 2, 500, 749}));
    std::vector<VornSegmentRecord> expected = {{1, 1, 2, 500, 749}, {0, 0, 1, 0, 499}, {2, 2, -1, 750, 999}};
    EXPECT_EQ(table.Load(), expected);
    EXPECT_FALSE(std::filesystem::exists(Bak()));
}

TEST_F(SegmentTableTest, AppendWithoutItsPredecessorFailsAndChangesNothing) {
    ASSERT_TRUE(table.WriteAll(TWO));
    // No stored record has index 7, so the append is refused.
    EXPECT_FALSE(table.Append({2, 2, -1, 800000, 999999}, VornSegmentRecord{7, 7, 2, 0, 1}));
    EXPECT_EQ(table.LastError(), "Can not Add  new Segment to config-file.");
    // The failed append leaves both the table and the directory as they were.
    EXPECT_EQ(table.Load(), TWO);
    EXPECT_FALSE(std::filesystem::exists(Bak()));
}

TEST_F(SegmentTableTest, FirstAppendCreatesTheTable) {
    // With no predecessor there is nothing to rewrite, and the first append creates the file.
    ASSERT_TRUE(table.Append({0, 0, -1, 0, 0x9FFFFFFFFFFLL}, std::nullopt));
    EXPECT_EQ(table.Load(), (std::vector<VornSegmentRecord>{{0, 0, -1, 0, 0x9FFFFFFFFFFLL}}));
}

TEST_F(SegmentTableTest, UpdateAtRewritesOnlyAMatchingRecord) {
    ASSERT_TRUE(table.WriteAll({{0, 0, 1, 0, 0x9FFFFFFFFFFLL}, {1, 1, -1, 0, 0x9FFFFFFFFFFLL}}));
    EXPECT_TRUE(table.UpdateAt(1, 4095));
    // No record has index 2, so nothing matches, the call fails and sets this message.
    EXPECT_FALSE(table.UpdateAt(2, 10));
    EXPECT_EQ(table.LastError(), "Can not update Ts-Segment End-Pos");
    EXPECT_EQ(table.Load(),
              (std::vector<VornSegmentRecord>{{0, 0, 1, 0, 0x9FFFFFFFFFFLL}, {1, 1, -1, 0, 4095}}));
}

TEST_F(SegmentTableTest, TablesThatAreNotWholeRecordsDoNotLoad) {
    // None of these sizes holds a whole number of records, and the empty file also counts as
    // unloadable.
    for (size_t size : {0, 1, 23, 25, 47}) {
        writeWholeFile(Bin(), std::string(size, '\x01'));
        EXPECT_FALSE(table.Load()) << size << " bytes";
    }
}

// A backup means a change was cut short, so its contents replace the table and the backup is
// deleted.
TEST_F(SegmentTableTest, ABackupWinsOverTheNewerTableAndIsConsumed) {
    writeWholeFile(Bin(), encoded({{0, 0, -1, 0, 99}}));
    writeWholeFile(Bak(), encoded(TWO));
    EXPECT_EQ(table.Load(), TWO);
    EXPECT_FALSE(std::filesystem::exists(Bak()));
    EXPECT_EQ(readWholeFile(Bin()), encoded(TWO));
}

TEST_F(SegmentTableTest, ABackupAloneRestoresTheTable) {
    writeWholeFile(Bak(), encoded(TWO));
    EXPECT_EQ(table.Load(), TWO);
}

TEST_F(SegmentTableTest, RemoveDeletesTableBackupAndLeftovers) {
    ASSERT_TRUE(table.WriteAll(TWO));
    writeWholeFile(Bak(), "x");
    writeWholeFile(m_dir / "segments.bak.tmp", "x");
    table.Remove();
    // Remove also deletes the temporary backup file, leaving the directory empty.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

// The states a crash can leave while the table changes from `before` to `after`; each must load as
// one of the two whole tables, never as a mixture or a part.
TEST_F(SegmentTableTest, EveryCrashPointLoadsTheOldOrTheNewTable) {
    std::vector<VornSegmentRecord> before = {{0, 0, -1, 0, 999999}};
    std::vector<VornSegmentRecord> after = TWO;
    std::string old = encoded(before), fresh = encoded(after);
    // Each optional holds one file's contents, with nullopt meaning the file is absent;
    // expectAfter says whether Load must give the new table.
    struct CrashState {
        const char* what;
        std::optional<std::string> bin, binTmp, bak, bakTmp;
        bool expectAfter;
    };
    // Until a complete segments.bak exists, segments.bin still holds the old table and wins. Once
    // the backup is in place, it wins whatever segments.bin holds. Only after it is deleted does
    // the new table count.
    const std::vector<CrashState> states = {
        {"backup being written", old, std::nullopt, std::nullopt, old.substr(0, 10), false},
        {"backup written, not renamed", old, std::nullopt, std::nullopt, old, false},
        {"backup in place", old, std::nullopt, old, std::nullopt, false},
        {"new table half written", old, fresh.substr(0, 30), old, std::nullopt, false},
        {"appended record half written", old + fresh.substr(24, 11), std::nullopt, old, std::nullopt, false},
        {"predecessor rewritten, backup kept", fresh, std::nullopt, old, std::nullopt, false},
        {"backup deleted", fresh, std::nullopt, std::nullopt, std::nullopt, true},
    };
    for (const CrashState& state : states) {
        SCOPED_TRACE(state.what);
        // Each state starts from an empty directory, so no file from the previous state affects
        // it.
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directories(m_dir.Path());
        auto put = [&](const char* name, const std::optional<std::string>& content) {
            if (content)
                writeWholeFile(m_dir / name, *content);
        };
        put("segments.bin", state.bin);
        put("segments.bin.tmp", state.binTmp);
        put("segments.bak", state.bak);
        put("segments.bak.tmp", state.bakTmp);
        EXPECT_EQ(table.Load(), state.expectAfter ? after : before);
        // A second load (another crash right after) sees the same table.
        EXPECT_EQ(table.Load(), state.expectAfter ? after : before);
    }
}
