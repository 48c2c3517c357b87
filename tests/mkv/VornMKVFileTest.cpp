/*
 * Tests VornMKVFile's bounded reads of EBML data: variable-size integers, IDs, fixed-width
 * numbers, strings, element headers and unknown sizes. One test compares a buffered read path
 * against random data, and another checks that creating for writing empties a file. Each test
 * writes its bytes to a temporary file through FileWith and reads them back at given offsets.
 * Every read reports failure through its bool result, and the tests check that nothing throws.
 */
#include "mkv/VornMKVFile.h"

#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace {

std::wstring widePath(const std::filesystem::path& path) {
    return path.wstring();
}

class MKVFileTest : public ::testing::Test {
protected:
    // The returned reference belongs to the fixture and is valid only until the next FileWith call
    // destroys it. The false argument opens the file for reading; the writing test passes true.
    VornMKVFile& FileWith(const std::string& bytes) {
        // The file before is closed first: Windows keeps an open file from being rewritten.
        m_file.reset();
        writeWholeFile(m_dir / "in.bin", bytes);
        m_file = std::make_unique<VornMKVFile>(widePath(m_dir / "in.bin"), false);
        return *m_file;
    }

    TempDir m_dir;
    std::unique_ptr<VornMKVFile> m_file;
};

struct SizeCase {
    std::string bytes;
    bool ok;
    uint64_t value;
    int length;
};

TEST_F(MKVFileTest, ReadsVariableSizeIntegers) {
    // The first set bit of the first byte gives the length, and that marker bit is dropped from
    // the value. For 0x40 0x02, the second bit is the first set one, so the number is two bytes
    // long and its value is 0x0002 = 2. 0xFF reads as 127 here: ReadSize does not turn all ones
    // into the unknown size, while ReadElementHeader does, as a later test shows. A first byte of
    // zero names no length and fails.
    const SizeCase cases[] = {
        {"\x81", true, 1, 1},
        {"\xFF", true, 127, 1},
        {std::string("\x40\x02", 2), true, 2, 2},
        {std::string("\x01\x00\x00\x00\x00\x00\x00\x01", 8), true, 1, 8},
        {"\x1A\x45\xDF\xA3", true, 0x0A45DFA3, 4},
        {std::string("\x00\x81", 2), false, 0, 0},
        // Promises two bytes, the file has one.
        {"\x40", false, 0, 0},
    };
    for (const SizeCase& c : cases) {
        uint64_t value = 0;
        int length = 0;
        // Each case rewrites the file, and the bytes are printed when an expectation fails.
        EXPECT_EQ(FileWith(c.bytes).ReadSize(0, value, length), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(length, c.length);
        }
    }
}

struct IdCase {
    std::string bytes;
    bool ok;
    uint32_t id;
    int length;
};

TEST_F(MKVFileTest, ReadsIdsWithTheirMarkerBits) {
    // Unlike sizes, IDs keep their marker bits: 0x42 0x86 reads as 0x4286. The last case is the
    // first two bytes of a four-byte ID, so it runs past the end of the file.
    const IdCase cases[] = {
        {"\xEC", true, 0xEC, 1},
        {"\x42\x86", true, 0x4286, 2},
        {"\x2A\xD7\xB1", true, 0x2AD7B1, 3},
        {"\x18\x53\x80\x67", true, 0x18538067, 4},
        // The marker bit lies outside the top four bits: a five-byte ID is not allowed.
        {std::string("\x08\x00\x00\x00\x00", 5), false, 0, 0},
        {"\x18\x53", false, 0, 0},
    };
    for (const IdCase& c : cases) {
        uint32_t id = 0;
        int length = 0;
        EXPECT_EQ(FileWith(c.bytes).ReadId(0, id, length), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST_F(MKVFileTest, ReadsNumbersAndStrings) {
    // Offsets: 0–1 the 16-bit number, 2–5 the float, 6–13 the double, 14–18 the text, 19–22
    // infinity and 23–30 NaN, all big-endian.
    const std::string bytes =
        webmfix::bigEndian(0xFFFE, 2) + webmfix::bigEndian(std::bit_cast<uint32_t>(1.5f), 4) +
        webmfix::bigEndian(std::bit_cast<uint64_t>(-2.25), 8) + "V_VP9" +
        webmfix::bigEndian(std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()), 4) +
        webmfix::bigEndian(std::bit_cast<uint64_t>(std::nan("")), 8);
    VornMKVFile& file = FileWith(bytes);
    int16_t small = 0;
    // The same two bytes 0xFFFE read as -2 when signed and as 65534 when unsigned.
    ASSERT_TRUE(file.ReadSigned16(0, small));
    EXPECT_EQ(small, -2);
    uint64_t value = 0;
    ASSERT_TRUE(file.ReadUnsigned(0, 2, value));
    EXPECT_EQ(value, 0xFFFEu);
    // Unsigned widths must be 1 to 8 bytes; both 0 and 9 are refused.
    EXPECT_FALSE(file.ReadUnsigned(0, 0, value));
    EXPECT_FALSE(file.ReadUnsigned(0, 9, value));
    double number = 0;
    ASSERT_TRUE(file.ReadFloat(2, 4, number));
    EXPECT_EQ(number, 1.5);
    ASSERT_TRUE(file.ReadFloat(6, 8, number));
    EXPECT_EQ(number, -2.25);
    // Floats are read only at widths 4 and 8, and non-finite results are refused.
    EXPECT_FALSE(file.ReadFloat(2, 5, number));
    EXPECT_FALSE(file.ReadFloat(19, 4, number)) << "infinity";
    EXPECT_FALSE(file.ReadFloat(23, 8, number)) << "NaN";
    std::string text;
    ASSERT_TRUE(file.ReadString(14, 5, text));
    EXPECT_EQ(text, "V_VP9");
    EXPECT_FALSE(file.ReadString(14, 0, text));
    // A size field that lies about the length is refused before anything is allocated for it.
    EXPECT_FALSE(file.ReadString(14, uint64_t{1} << 50, text));
}

TEST_F(MKVFileTest, SignedPayloadsAreSignExtended) {
    // Two's complement over the given width: 0xFF7F is 65407 − 65536 = -129, and 0x0080 has its
    // top bit clear, so it stays 128. A zero width succeeds with 0, unlike ReadUnsigned.
    VornMKVFile& file = FileWith(std::string("\xFF\x7F\x00\x80", 4));
    int64_t value = 0;
    ASSERT_TRUE(file.ReadSignedPayload(0, 2, value));
    EXPECT_EQ(value, -129);
    ASSERT_TRUE(file.ReadSignedPayload(2, 2, value));
    EXPECT_EQ(value, 128);
    ASSERT_TRUE(file.ReadSignedPayload(0, 0, value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(file.ReadSignedPayload(0, 9, value));
}

TEST_F(MKVFileTest, PositionsOutsideTheFileFailWithoutThrowing) {
    VornMKVFile& file = FileWith("abcd");
    char buffer[8];
    // A read succeeds only if it lies wholly in the file: a position of at least 0, a count above
    // 0, and position plus count no larger than the size.
    EXPECT_TRUE(file.ReadBytes(0, 4, buffer));
    EXPECT_FALSE(file.ReadBytes(-1, 1, buffer));
    EXPECT_FALSE(file.ReadBytes(4, 1, buffer));
    EXPECT_FALSE(file.ReadBytes(2, 3, buffer)) << "runs past the end";
    EXPECT_FALSE(file.ReadBytes(0, 0, buffer));

    // Constructing on a missing path does not throw. The object reports itself closed, with size
    // 0, and every read fails.
    VornMKVFile missing(widePath(m_dir / "missing.webm"), false);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.FileSize(), 0u);
    EXPECT_FALSE(missing.ReadBytes(0, 1, buffer));
}

TEST_F(MKVFileTest, ElementHeaderAdvancesPastIdAndSize) {
    // The four-byte ID and one-byte size put the data at 5, followed by the three payload bytes.
    // At 8, the two bytes left are the start of a four-byte ID, so the read fails and position is
    // not moved.
    VornMKVFile& file = FileWith(webmfix::element(0x1A45DFA3, "xyz") + "\x1F\x43");
    int64_t position = 0;
    uint32_t id = 0;
    uint64_t size = 0;
    ASSERT_TRUE(file.ReadElementHeader(position, id, size));
    EXPECT_EQ(id, 0x1A45DFA3u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(position, 5);
    position = 8;
    EXPECT_FALSE(file.ReadElementHeader(position, id, size)) << "truncated ID";
    EXPECT_EQ(position, 8);
}

// A size field of all ones, whatever its length, is the unknown size of a live stream; one short of
// all ones is a size like any other.
TEST_F(MKVFileTest, AllOnesSizeFieldsAreUnknown) {
    const std::pair<std::string, uint64_t> cases[] = {
        {"\xFF", VornMKVFile::UNKNOWN_SIZE},
        {"\x7F\xFF", VornMKVFile::UNKNOWN_SIZE},
        {std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), VornMKVFile::UNKNOWN_SIZE},
        {"\xFE", 126},
        {"\x7F\xFE", 16382},
    };
    for (const auto& [field, expected] : cases) {
        // The one-byte ID 0xE7 means the header ends at 1 plus the size field's length. The
        // trailing bytes give the file something after the header.
        VornMKVFile& file = FileWith("\xE7" + field + "....");
        int64_t position = 0;
        uint32_t id = 0;
        uint64_t size = 0;
        ASSERT_TRUE(file.ReadElementHeader(position, id, size));
        EXPECT_EQ(size, expected) << field.size();
        EXPECT_EQ(position, static_cast<int64_t>(1 + field.size()));
    }
}

// Small reads go through a window of the file; every range must still read what the file holds,
// including ranges that straddle the window's edge and reads that jump backwards.
TEST_F(MKVFileTest, ReadsMatchTheFileAcrossTheReadWindow) {
    // 300 KiB of random bytes from fixed seed 7, so a failing read repeats on every run.
    std::string bytes(300 * 1024, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    VornMKVFile& file = FileWith(bytes);
    std::uniform_int_distribution<int64_t> position(0, static_cast<int64_t>(bytes.size()) - 1);
    std::uniform_int_distribution<uint64_t> length(1, 40000);
    std::string got;
    for (int i = 0; i < 2000; ++i) {
        // Every third read starts somewhere from 65533 to 65539, close around offset 65536. The
        // others start at random places, which also jump backwards.
        const int64_t at = i % 3 == 0 ? 65536 - 3 + i % 7 : position(random);
        // Odd iterations read 1 to 20 bytes and even ones up to 40000, cut short at the end of the
        // file.
        const uint64_t count =
            std::min<uint64_t>(length(random) % (i % 2 ? 20 : 40000) + 1, bytes.size() - at);
        got.assign(count, '\0');
        ASSERT_TRUE(file.ReadBytes(at, count, got.data())) << at << " " << count;
        ASSERT_EQ(got, bytes.substr(at, count)) << at << " " << count;
    }
}

TEST_F(MKVFileTest, CreatingForWritingEmptiesAnExistingFile) {
    writeWholeFile(m_dir / "out.mkv", std::string(1000, 'x'));
    {
        // The inner scope destroys out before the file is read back. The 1000 bytes written before
        // were dropped, leaving only "new".
        VornMKVFile out(widePath(m_dir / "out.mkv"), true);
        ASSERT_TRUE(out.IsWritable());
        out.Write("new", 3);
    }
    EXPECT_EQ(readWholeFile(m_dir / "out.mkv"), "new");
}

} // namespace
