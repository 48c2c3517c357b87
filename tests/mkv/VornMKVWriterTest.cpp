/*
 * Drives VornMKVWriter through temporary files and checks the exact bytes each call leaves on
 * disk: EBML size fields, IDs, number, string and float elements, Void padding, positioning with
 * seek-back, copying from a VornMKVFile, and failure tracking. Every test writes through Written,
 * which makes a fresh writer on one output path and reads the file only after the writer is gone.
 * Failure shows both as a false return and through WriteFailed, which stays set so later writes
 * and CloseOutput fail as well.
 */
#include "mkv/VornMKVWriter.h"

#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace webmfix;

namespace {

class MKVWriterTest : public ::testing::Test {
protected:
    // Runs the writes on a fresh output and answers what reached the file.
    template <typename Writes> std::string Written(Writes writes, bool* result = nullptr) {
        const auto path = m_dir / "out.mkv";
        {
            VornMKVWriter writer(path.wstring());
            const bool ok = writes(writer);
            if (result)
                *result = ok;
        }
        return readWholeFile(path);
    }

    TempDir m_dir;
};

// One WriteSize call: a length of 0 or -1 lets the writer pick the shortest field, as the 127 and
// 300 rows show; ok is the expected return, and bytes the whole file, empty when the call fails.
struct SizeCase {
    uint64_t value;
    int length;
    bool ok;
    std::string bytes;
};

TEST_F(MKVWriterTest, WritesSizeFields) {
    // Worked rows: 126 fits one byte as 0x80 | 126 = 0xFE; 300 = 0x12C takes the two-byte marker
    // 0x40, giving 0x41 0x2C; (2^56)-2 is the largest eight-byte value, since (2^56)-1 would be
    // all ones; a length of 9 is past the eight-byte limit.
    const SizeCase cases[] = {
        {0, 0, true, "\x80"},
        {126, 0, true, "\xFE"},
        // All ones is reserved for "unknown", so 127 needs two bytes.
        {127, 0, true, std::string("\x40\x7F", 2)},
        {127, 1, false, ""},
        {1, 8, true, std::string("\x01\x00\x00\x00\x00\x00\x00\x01", 8)},
        {(uint64_t{1} << 56) - 2, 0, true, std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8)},
        {(uint64_t{1} << 56) - 1, 0, false, ""},
        {5, 9, false, ""},
        {300, -1, true, std::string("\x41\x2C", 2)},
    };
    for (const SizeCase& c : cases) {
        bool ok = false;
        const std::string bytes =
            Written([&](VornMKVWriter& w) { return w.WriteSize(c.value, c.length); }, &ok);
        EXPECT_EQ(ok, c.ok) << c.value << "/" << c.length;
        EXPECT_EQ(bytes, c.bytes) << c.value << "/" << c.length;
    }
}

TEST_F(MKVWriterTest, WritesIdsAndElements) {
    const std::string bytes = Written([](VornMKVWriter& w) {
        return w.WriteId(0xEC) && w.WriteId(0x4286) && w.WriteId(0x2AD7B1) && w.WriteId(0x1A45DFA3) &&
               w.WriteUnsignedElement(0x83, 0) && w.WriteUnsignedElement(0xD7, 256) &&
               w.WriteSignedElement(0x75A2, -1) && w.WriteSignedElement(0x75A2, 128) &&
               w.WriteSignedElement(0x75A2, -129) && w.WriteStringElement(0x86, "V_VP8") &&
               w.WriteFloat32(1.5f);
    });
    // Unsigned values take the fewest bytes, so 0 is one 0x00 byte and 256 is 0x01 0x00. Signed
    // values keep their sign: 128 needs 0x00 0x80 because 0x80 alone reads as negative, and -129
    // is 0xFF 0x7F. WriteFloat32 emits only the four big-endian bytes of 1.5, with no ID or size.
    const std::string expected = std::string("\xEC\x42\x86\x2A\xD7\xB1\x1A\x45\xDF\xA3", 10) +
                                 std::string("\x83\x81\x00", 3) + std::string("\xD7\x82\x01\x00", 4) +
                                 std::string("\x75\xA2\x81\xFF", 4) + std::string("\x75\xA2\x82\x00\x80", 5) +
                                 std::string("\x75\xA2\x82\xFF\x7F", 5) + "\x86\x85V_VP8" +
                                 std::string("\x3F\xC0\x00\x00", 4);
    EXPECT_EQ(bytes, expected);
}

// Every Void length the SeekHead area can leave over, including those where the payload alone would
// take a shorter size field than the whole element (127 and 128 bytes, 16384 and 16385 bytes).
TEST_F(MKVWriterTest, VoidFillsExactlyTheGivenLength) {
    // Totals from 2 to 400 cross the boundary between one- and two-byte size fields; the values
    // around 16384 cross the next one.
    std::vector<uint64_t> lengths;
    for (uint64_t length = 2; length <= 400; ++length)
        lengths.push_back(length);
    for (uint64_t length : {16383, 16384, 16385, 16386, 70000})
        lengths.push_back(length);
    for (uint64_t length : lengths) {
        bool ok = false;
        const std::string bytes = Written([&](VornMKVWriter& w) { return w.WriteVoid(length); }, &ok);
        ASSERT_TRUE(ok) << length;
        ASSERT_EQ(bytes.size(), length);
        std::vector<Node> nodes = walk(bytes, 0, bytes.size());
        ASSERT_EQ(nodes.size(), 1u) << length;
        EXPECT_EQ(nodes[0].id, 0xECu);
        // The walk must find one element spanning every byte, so ID, size field and payload add up
        // to the requested length, and all payload bytes are zero.
        EXPECT_EQ(bytes.find_first_not_of('\0', nodes[0].dataStart), std::string::npos);
    }
    // One byte cannot hold both an ID and a size field, so WriteVoid(1) reports failure.
    bool ok = true;
    Written([](VornMKVWriter& w) { return w.WriteVoid(1); }, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(MKVWriterTest, PositionCountsBufferedBytesAndSeeksWriteBack) {
    const std::string bytes = Written([](VornMKVWriter& w) {
        std::string big(300 * 1024, 'b');
        EXPECT_TRUE(w.WriteRaw("abc", 3));
        EXPECT_EQ(w.OutputPosition(), 3);
        EXPECT_TRUE(w.WriteRaw(big.data(), big.size()));
        EXPECT_EQ(w.OutputPosition(), static_cast<int64_t>(3 + big.size()));
        // Seeking back to offset 1 and writing replaces the 'b' of "abc" in place: the file keeps
        // its full length, and the position afterwards is 2, not the end.
        EXPECT_TRUE(w.SeekOutput(1));
        EXPECT_TRUE(w.WriteRaw("X", 1));
        EXPECT_EQ(w.OutputPosition(), 2);
        return w.CloseOutput();
    });
    ASSERT_EQ(bytes.size(), 3 + 300 * 1024u);
    EXPECT_EQ(bytes.substr(0, 4), "aXcb");
}

TEST_F(MKVWriterTest, CopiesFromAnInputInBoundedPieces) {
    // Byte i holds i * 7 cut to a char, so a piece copied from the wrong offset would not match
    // media.substr.
    std::string media(200 * 1024 + 17, '\0');
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = static_cast<char>(i * 7);
    writeWholeFile(m_dir / "in.webm", media);
    VornMKVFile input((m_dir / "in.webm").wstring(), false);
    const std::string bytes =
        Written([&](VornMKVWriter& w) { return w.CopyFrom(input, 5, media.size() - 10); });
    EXPECT_EQ(bytes, media.substr(5, media.size() - 10));
}

TEST_F(MKVWriterTest, FailedWriteIsRememberedWithTheSystemError) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full, like /dev/full";
#endif
    VornMKVWriter writer(L"/dev/full");
    ASSERT_TRUE(writer.IsOpen());
    // /dev/full opens and the bytes sit in the buffer; the error appears only when FlushOutput
    // hands them to the system, which answers ENOSPC.
    EXPECT_TRUE(writer.WriteRaw("abc", 3)) << "still in the buffer";
    EXPECT_FALSE(writer.FlushOutput());
    EXPECT_TRUE(writer.WriteFailed());
    EXPECT_EQ(writer.FailureSystemCode(), ENOSPC);
    EXPECT_FALSE(writer.WriteRaw("d", 1)) << "every write after a failure fails";
    EXPECT_FALSE(writer.CloseOutput());
}

TEST_F(MKVWriterTest, OutputThatCouldNotBeCreatedFailsItsFirstWrite) {
    // The parent directory does not exist, so opening fails; the constructor does not throw, and
    // the failure shows at the first write and through WriteFailed.
    VornMKVWriter writer((m_dir / "missing" / "out.mkv").wstring());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.WriteId(0xEC));
    EXPECT_TRUE(writer.WriteFailed());
}

} // namespace
