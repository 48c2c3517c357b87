/*
 * Exercises VornFileWindows against the real file system. Each test makes files in a per-fixture
 * temporary folder, wraps a wide path in the class, and checks what Open, Read, Write, Seek and
 * Close leave behind, both in the object and in the file on disk. Failures are caught with the
 * thrown helper and checked by code, system code and source file. Some tests change the process
 * itself to reach system errors that ordinary files never raise: they lower the file-size limit,
 * write to /dev/full or drop root rights.
 */
#include "base/VornFileWindows.h"
#include "base/VornException.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class VornFileWindowsTest : public ::testing::Test {
protected:
    // Rewrites the file with the five bytes "hello" on every call, so each case sees that content
    // even after an earlier case changed or removed it.
    fs::path ExistingPath() {
        writeWholeFile(m_dir / "existing.bin", "hello");
        return m_dir / "existing.bin";
    }
    // Only names the path and creates nothing, so it stays missing until an open creates it.
    fs::path MissingPath() { return m_dir / "missing.bin"; }
    // create_directory does nothing when the folder already exists, so repeated calls within one
    // test do no harm.
    fs::path DirectoryPath() {
        fs::create_directory(m_dir / "folder");
        return m_dir / "folder";
    }

    TempDir m_dir;
};

TEST_F(VornFileWindowsTest, OpenFollowsTheFlagsAndWhatIsThere) {
    enum Target { MISSING, EXISTING, DIRECTORY };
    struct Case {
        Target target;
        int32_t flags;
        int code; // 0 when the open succeeds
        uint64_t position;
        // Bytes expected in the file after the attempt; nullptr skips the content check.
        const char* contentAfter;
    } cases[] = {
        {MISSING, 0x002, 32, 0, nullptr},    {MISSING, 0x012, 32, 0, nullptr},
        {MISSING, 0x104, 0, 0, ""},          {MISSING, 0x008, 0, 0, ""},
        {MISSING, 0x100, 0, 0, ""},          {MISSING, 0x304, 0, 0, ""},
        {EXISTING, 0x006, 0, 0, "hello"},    {EXISTING, 0x104, 0, 0, "hello"},
        {EXISTING, 0x008, 0, 5, "hello"},    {EXISTING, 0x03A, 0, 5, "hello"},
        {EXISTING, 0x302, 31, 0, "hello"},   {EXISTING, 0x204, 31, 0, "hello"},
        {DIRECTORY, 0x002, 700, 0, nullptr}, {DIRECTORY, 0x104, 700, 0, nullptr},
        {DIRECTORY, 0x304, 700, 0, nullptr},
    };
    // Each case starts from fresh paths, because the helpers recreate their targets and the
    // removal at the end of the loop clears what the case made.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "target " << c.target << " flags 0x" << std::hex << c.flags);
        fs::path path = c.target == MISSING    ? MissingPath()
                        : c.target == EXISTING ? ExistingPath()
                                               : DirectoryPath();
        VornFileWindows file(widePath(path));
        if (c.code) {
            VornException e = thrown([&] { file.Open(c.flags); });
            EXPECT_EQ(e.Code(), c.code);
            // A refused open here comes from the class's own checks: no errno, no context, and a
            // source file inside VornFileWindows.
            EXPECT_EQ(e.SystemCode(), 0);
            EXPECT_EQ(e.Context(), "");
            EXPECT_NE(std::string(e.SourceFile()).find("VornFileWindows"), std::string::npos);
            EXPECT_FALSE(file.IsOpen());
        } else {
            // A successful open returns nonzero and records exactly the flags it was given.
            EXPECT_NE(file.Open(c.flags), 0);
            EXPECT_TRUE(file.IsOpen());
            // Per the table, an existing file opened with 0x008 or 0x03A starts at 5, the end of
            // "hello"; every other successful open starts at 0.
            EXPECT_EQ(file.Position(), c.position);
            EXPECT_EQ(file.OpenFlags(), c.flags);
        }
        if (c.contentAfter) {
            EXPECT_EQ(readWholeFile(path), c.contentAfter);
        } else if (c.target == MISSING) {
            EXPECT_FALSE(fs::exists(path));
        }
        file.Close();
        // Removing the path keeps the next case's missing path missing and drops any folder made
        // here.
        fs::remove_all(path);
    }
}

TEST_F(VornFileWindowsTest, ReadableAndWritableFollowTheOpenFlags) {
    struct Case {
        int32_t flags;
        bool readable;
        bool writable;
    } cases[] = {
        {0x008, false, false}, {0x104, false, true}, {0x006, true, true},
        {0x002, true, false},  {0x00A, true, false},
    };
    for (const Case& c : cases) {
        VornFileWindows file(widePath(ExistingPath()));
        file.Open(c.flags);
        EXPECT_EQ(file.IsReadable(), c.readable) << std::hex << c.flags;
        EXPECT_EQ(file.IsWritable(), c.writable) << std::hex << c.flags;
        file.Close();
        // Close clears both answers, whatever the flags were.
        EXPECT_FALSE(file.IsReadable());
        EXPECT_FALSE(file.IsWritable());
    }
}

TEST_F(VornFileWindowsTest, OpeningAnOpenFileClosesItAndAFailedOpenLeavesItClosed) {
    VornFileWindows file(widePath(ExistingPath()));
    file.Open(0x006);
    file.Seek(3, 0);
    // Opening another path on an open object closes the first one: the position set by the seek is
    // gone and Path reports the new name.
    file.Open(widePath(MissingPath()), 0x104);
    EXPECT_EQ(file.Position(), 0u);
    EXPECT_EQ(file.Path(), widePath(MissingPath()));
    // The failed reopen on a folder leaves the object closed with the invalid handle, not still
    // holding the previous file.
    EXPECT_EQ(thrown([&] { file.Open(widePath(DirectoryPath()), 0x002); }).Code(), 700);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Handle(), VornFile::INVALID_HANDLE);
}

TEST_F(VornFileWindowsTest, ReadAndWriteKeepTheirOwnPosition) {
    VornFileWindows file(widePath(MissingPath()));
    // Write and Read advance the same Position: 6 after writing, 2 after the seek, 5 after reading
    // three bytes.
    file.Open(0x106);
    EXPECT_EQ(file.Write("abcdef", 6), 6u);
    EXPECT_EQ(file.Position(), 6u);
    EXPECT_TRUE(file.AtEnd());
    file.Seek(2, 0);
    EXPECT_FALSE(file.AtEnd());
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "cde");
    EXPECT_EQ(file.Position(), 5u);
    // A read larger than what remains returns only the one byte left; at the end a read returns 0
    // instead of throwing.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 1u);
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Position(), 6u);
}

TEST_F(VornFileWindowsTest, AppendWritesAtTheEndAndWriteLineEndsWithCrLf) {
    fs::path path = ExistingPath();
    VornFileWindows file(widePath(path));
    // Flags 0x008 open the existing five-byte file at its end, so AtEnd holds before anything is
    // written.
    file.Open(0x008);
    EXPECT_TRUE(file.AtEnd());
    // WriteLine counts the two line-ending bytes, so 4 + 2 = 6, moving the position from 5 to 11.
    EXPECT_EQ(file.WriteLine("line"), 6u);
    EXPECT_EQ(file.Position(), 11u);
    file.Close();
    EXPECT_EQ(readWholeFile(path), "helloline\r\n");
}

TEST_F(VornFileWindowsTest, SeekChecksOriginAndResultingOffset) {
    struct Case {
        int64_t start; // position before the seek
        int64_t offset;
        int origin;
        int code;
        uint64_t result;
    } cases[] = {
        {0, -1, 0, 2, 0}, {0, 0, 3, 2, 0}, {0, 0, -1, 2, 0}, {0, 0, 2, 0, 5},         {0, -2, 2, 0, 3},
        {0, -6, 2, 2, 0}, {2, 2, 1, 0, 4}, {2, -3, 1, 2, 0}, {4, LLONG_MAX, 1, 2, 0}, {0, 100, 0, 0, 100},
    };
    // Worked cases on the five-byte file: origin 2 counts from the end, so -2 gives 5 - 2 = 3,
    // while -6 would give -1 and is refused. Origin 1 counts from the current 2, so +2 gives 4 and
    // -3 is refused. 4 + LLONG_MAX overflows and is refused, origins outside 0..2 fail with code
    // 2, and 100 past the end is allowed.
    for (const Case& c : cases) {
        VornFileWindows file(widePath(ExistingPath()));
        file.Open(0x002);
        file.Seek(c.start, 0);
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << c.origin);
        if (c.code) {
            EXPECT_EQ(thrown([&] { file.Seek(c.offset, c.origin); }).Code(), c.code);
            // A refused seek leaves the position where the first seek put it.
            EXPECT_EQ(file.Position(), static_cast<uint64_t>(c.start));
        } else {
            EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
            EXPECT_EQ(file.Position(), c.result);
        }
    }
}

TEST_F(VornFileWindowsTest, SeekingPastTheEndReadsNothingAndWritesLeaveAGapOfZeros) {
    fs::path path = ExistingPath();
    VornFileWindows file(widePath(path));
    file.Open(0x006);
    file.Seek(8, 0);
    char buffer[4];
    // Reading at offset 8 of a five-byte file gives 0 bytes and no error.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    file.Write("!", 1);
    file.Close();
    // The write at 8 extends the file to nine bytes with zeros in bytes 5 to 7; the explicit
    // length keeps the embedded NULs in the expected string.
    EXPECT_EQ(readWholeFile(path), std::string("hello\0\0\0!", 9));
}

TEST_F(VornFileWindowsTest, FailingSystemCallsThrowTheirCodesWithTheErrno) {
    struct Case {
        const char* name;
        int32_t flags;
        bool doWrite;
        int code;
        int systemCode;
    } cases[] = {
        {"read on a write-only file", 0x104, false, 703, EBADF},
        {"write on a read-only file", 0x002, true, 702, EBADF},
    };
    for (const Case& c : cases) {
        VornFileWindows file(widePath(ExistingPath()));
        file.Open(c.flags);
        char buffer[4] = {};
        // Each case opens with flags that leave out the attempted operation, so the system call
        // itself fails and its errno comes back as SystemCode.
        VornException e = thrown([&] { c.doWrite ? file.Write("x", 1) : file.Read(buffer, 4); });
        EXPECT_EQ(e.Code(), c.code) << c.name;
        EXPECT_EQ(e.SystemCode(), c.systemCode) << c.name;
        // A failed read or write leaves the position unmoved.
        EXPECT_EQ(file.Position(), 0u) << c.name;
    }
}

TEST_F(VornFileWindowsTest, AFullDiskFailsTheWrite) {
    // /dev/full accepts the open but fails every write with ENOSPC, giving a disk-full error
    // without filling a disk.
    VornFileWindows file(L"/dev/full");
    file.Open(0x004);
    VornException e = thrown([&] { file.Write("data", 4); });
    EXPECT_EQ(e.Code(), 702);
    EXPECT_EQ(e.SystemCode(), ENOSPC);
    EXPECT_EQ(file.Position(), 0u);
}

// A file-size limit makes the system write only part of a buffer, then refuse the rest.
TEST_F(VornFileWindowsTest, AShortWriteIsContinuedAndTheRefusalReported) {
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Ignoring SIGXFSZ makes a write beyond the limit fail with EFBIG instead of ending the test
    // process.
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limited = old;
    // With a 10-byte soft limit, the 20-byte write below can place only its first ten bytes.
    limited.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &limited);

    VornFileWindows file(widePath(MissingPath()));
    file.Open(0x104);
    VornException e = thrown([&] { file.Write("0123456789abcdefghij", 20); });
    uint64_t position = file.Position();
    file.Close();
    // The limit and the signal handler are restored before the checks, so later tests run without
    // the 10-byte limit.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(e.Code(), 702);
    EXPECT_EQ(e.SystemCode(), EFBIG);
    // The position counts the ten bytes of the partial write, made before the continued write was
    // refused.
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(readWholeFile(MissingPath()), "0123456789");
}

TEST_F(VornFileWindowsTest, AClosedFileHasNoSizeAndRefusesReadAndWrite) {
    VornFileWindows file(widePath(ExistingPath()));
    // A file that was never opened reports size 0, not the five bytes on disk.
    EXPECT_EQ(file.Size(), 0u);
    char buffer[4];
    EXPECT_EQ(thrown([&] { file.Read(buffer, 4); }).Code(), 703);
    EXPECT_EQ(thrown([&] { file.Write("x", 1); }).Code(), 702);
    // Seek on a closed file fails with 713, unlike the 2 given for a bad origin or offset.
    EXPECT_EQ(thrown([&] { file.Seek(0, 0); }).Code(), 713);
}

TEST_F(VornFileWindowsTest, AnOpenTheSystemRefusesThrowsCodeOneWithTheErrno) {
    fs::path path = ExistingPath();
    // The folder must be searchable by the unprivileged user, so the refusal comes from the file's
    // zero mode and not from reaching the file.
    chmod(m_dir.Path().c_str(), 0755);
    chmod(path.c_str(), 0);
    // Runs without root rights, which would bypass the zero mode. The result is 0 on the expected
    // error, 2 on any other error and 3 when the open succeeds.
    int result = runUnprivileged([&] {
        VornFileWindows file(widePath(path));
        try {
            file.Open(0x002);
        } catch (VornException& e) {
            return e.Code() == 1 && e.SystemCode() == EACCES && !file.IsOpen() ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(VornFileWindowsTest, WidePathsNameTheirUtf8FilesAndANulIsRefused) {
    // The wide name mixes characters that take two, three and four bytes in UTF-8, including one
    // outside the Basic Multilingual Plane.
    VornFileWindows file(widePath(m_dir.Path()) + L"/caf\u00e9-\u65e5\U0001F600.bin");
    file.Open(0x104);
    file.Write("x", 1);
    file.Close();
    // The narrow name spells the same characters in UTF-8, so the wide path reached the file
    // system as UTF-8.
    EXPECT_EQ(readWholeFile(m_dir / "caf\xC3\xA9-\xE6\x97\xA5\xF0\x9F\x98\x80.bin"), "x");

    std::wstring withNul = widePath(m_dir / "a.bin");
    withNul += L'\0';
    withNul += L"b";
    VornFileWindows refused(withNul);
    EXPECT_EQ(thrown([&] { refused.Open(0x104); }).Code(), 40);
    // The open is refused outright rather than cut at the NUL, so nothing named a.bin was created.
    EXPECT_FALSE(fs::exists(m_dir / "a.bin"));
}

} // namespace
