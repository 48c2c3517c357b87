/*
 * Tests the path helpers against the real file system: creating one folder level, copying over a
 * target, size and existence checks for many kinds of path, and deleting a folder's files.
 * Failures throw VornException, whose Code() is the program's code and SystemCode() the errno. The
 * pairs seen are 34 with EEXIST, 1 with ENOENT and 8 with EACCES. Access-denied cases run inside
 * runUnprivileged, whose lambda returns 0 for the expected error, 2 for another code and 3 when
 * nothing was thrown.
 */
#include "base/VornException.h"
#include "base/VornFileWindows.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A folder nobody may write into, inside a temporary folder everybody may enter.
class ReadOnlyFolder {
public:
    ReadOnlyFolder() {
        // The temporary folder is opened to 0755 so an unprivileged process can enter it. The
        // inner folder is written into first and only then made 0555, since writing afterwards
        // would be refused.
        chmod(m_dir.Path().c_str(), 0755);
        fs::create_directory(Path());
        writeWholeFile(Path() / "inside.bin", "x");
        chmod(Path().c_str(), 0555);
    }
    // Restores write permission so TempDir can remove the folder's contents.
    ~ReadOnlyFolder() { chmod(Path().c_str(), 0755); }
    fs::path Path() const { return m_dir / "locked"; }

private:
    TempDir m_dir;
};

TEST(VornFilePaths, CreateDirectoryCreatesOneLevelAndNamesEachFailure) {
    TempDir dir;
    // Only one level is made; a missing parent fails with code 1 and ENOENT below.
    vornCreateDirectory(widePath(dir / "one"));
    EXPECT_TRUE(fs::is_directory(dir / "one"));

    VornException exists = thrown([&] { vornCreateDirectory(widePath(dir / "one")); });
    EXPECT_EQ(exists.Code(), 34);
    EXPECT_EQ(exists.SystemCode(), EEXIST);

    VornException noParent = thrown([&] { vornCreateDirectory(widePath(dir / "no/such")); });
    EXPECT_EQ(noParent.Code(), 1);
    EXPECT_EQ(noParent.SystemCode(), ENOENT);
}

TEST(VornFilePaths, CreateDirectoryAccessDeniedIsCodeEight) {
    ReadOnlyFolder locked;
    int result = runUnprivileged([&] {
        try {
            vornCreateDirectory(widePath(locked.Path() / "sub"));
        } catch (VornException& e) {
            return e.Code() == 8 && e.SystemCode() == EACCES ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(result, 0);
}

TEST(VornFilePaths, CopyFileCopiesOverTheTargetAndIgnoresAMissingSource) {
    TempDir dir;
    writeWholeFile(dir / "source", "new content");
    writeWholeFile(dir / "target", "old content that is longer");
    // The longer old contents are fully replaced, not overwritten in place with a leftover tail.
    vornCopyFile(widePath(dir / "source"), widePath(dir / "target"));
    EXPECT_EQ(readWholeFile(dir / "target"), "new content");

    // A missing source is not an error: nothing is thrown and no target is created.
    vornCopyFile(widePath(dir / "missing"), widePath(dir / "other"));
    EXPECT_FALSE(fs::exists(dir / "other"));

    VornException noFolder =
        thrown([&] { vornCopyFile(widePath(dir / "source"), widePath(dir / "no/target")); });
    EXPECT_EQ(noFolder.Code(), 1);
    EXPECT_EQ(noFolder.SystemCode(), ENOENT);
}

TEST(VornFilePaths, CopyFileAccessDeniedIsCodeEight) {
    ReadOnlyFolder locked;
    int result = runUnprivileged([&] {
        try {
            vornCopyFile(widePath(locked.Path() / "inside.bin"), widePath(locked.Path() / "copy.bin"));
        } catch (VornException& e) {
            return e.Code() == 8 && e.SystemCode() == EACCES ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(result, 0);
}

TEST(VornFilePaths, SizeAndExistenceByKindOfPath) {
    TempDir dir;
    writeWholeFile(dir / "file", "12345");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    struct Case {
        std::wstring path;
        uint64_t size;
        bool directory;
        bool file;
    } cases[] = {
        {widePath(dir / "file"), 5, false, true},
        {widePath(dir / "link"), 5, false, true},
        {widePath(dir / "file") + L"/", 0, false, false},
        {widePath(dir / "folder"), 0, true, false},
        {widePath(dir / "folder") + L"/", 0, true, false},
        {widePath(dir / "folder") + L"\\", 0, true, false},
        {widePath(dir / "folder") + L"//", 0, true, false},
        {widePath(dir / "missing"), 0, false, false},
        {L"", 0, false, false},
        {L"/", 0, true, false},
        {widePath(dir / "file") + std::wstring(1, L'\0'), 5, false, false},
    };
    // A link counts as the file it points at. A trailing separator on a file makes it neither
    // kind, while any trailing separator on a folder, backslash included, still finds the folder.
    // The empty path is neither kind, and "/" is a folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // An embedded NUL makes the path unnameable to the system, so the table's size of 5 is not
        // checked and 0 is expected instead.
        if (c.path.find(L'\0') != std::wstring::npos) {
            // A path the system cannot name is missing, whatever its prefix names.
            EXPECT_EQ(vornSizeOfFile(c.path), 0u);
        } else {
            EXPECT_EQ(vornSizeOfFile(c.path), c.size);
        }
        EXPECT_EQ(vornDirectoryExists(c.path), c.directory);
        EXPECT_EQ(vornFileExists(c.path), c.file);
    }
}

TEST(VornFilePaths, DeleteDirectoryFilesDeletesTheFilesThenTheEmptyFolder) {
    TempDir dir;
    fs::create_directory(dir / "work");
    writeWholeFile(dir / "work/seg.x0", "a");
    writeWholeFile(dir / "work/segments.bin", "b");
    // With the trailing separator the files go first, and the now empty folder is removed after
    // them.
    vornDeleteDirectoryFiles(widePath(dir / "work") + L"/");
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST(VornFilePaths, DeleteDirectoryFilesLeavesSubFoldersAndTheFolderHoldingThem) {
    TempDir dir;
    fs::create_directories(dir / "work/V");
    writeWholeFile(dir / "work/V/Video.webm", "v");
    writeWholeFile(dir / "work/LogFile.txt", "l");
    // The subfolder and its file survive, so work is not empty and stays too; only its direct file
    // is removed.
    vornDeleteDirectoryFiles(widePath(dir / "work") + L"/");
    EXPECT_FALSE(fs::exists(dir / "work/LogFile.txt"));
    EXPECT_TRUE(fs::exists(dir / "work/V/Video.webm"));
}

TEST(VornFilePaths, DeleteDirectoryFilesWithoutASeparatorOnlyTheFolderItselfIsTouched) {
    TempDir dir;
    fs::create_directory(dir / "work");
    writeWholeFile(dir / "work/a", "a");
    writeWholeFile(dir / "work2", "sibling");
    writeWholeFile(dir / "workfile", "sibling");
    // Without a separator only the folder itself is touched. Siblings whose names merely start
    // with "work" are left alone.
    vornDeleteDirectoryFiles(widePath(dir / "work"));
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_TRUE(fs::exists(dir / "work2"));
    EXPECT_TRUE(fs::exists(dir / "workfile"));
}

TEST(VornFilePaths, DeleteDirectoryFilesAMissingFolderIsNoError) {
    TempDir dir;
    // A folder that does not exist is treated as already deleted, and nothing is thrown.
    EXPECT_NO_THROW(vornDeleteDirectoryFiles(widePath(dir / "missing") + L"/"));
}

} // namespace
