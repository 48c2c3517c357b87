/*
 * Tests that VornAtomicFile::Replace swaps a file's whole contents for new bytes, and that on
 * failure it returns false and leaves both the old contents and no stray entries. The cases cover
 * shrinking and empty contents, a missing parent folder, a target reached through a symbolic link,
 * and an injected writer that returns 0 or -1. They also cover the work-folder options, where a
 * fixed temporary named after the target plus ".tmp" is reused and a link at the target is
 * replaced rather than followed. Each test gets its own TempDir, so entry counts see only that
 * test's files.
 */
#include "base/VornAtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Counts only the folder's direct entries. The failure tests expect 1, the target alone, so a
// leftover temporary would raise the count.
size_t entriesIn(const TempDir& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));
}

TEST(VornAtomicFile, ReplacesContentsAndFailsCleanlyInAMissingFolder) {
    TempDir dir;
    fs::path target = dir / "file.txt";
    ASSERT_TRUE(VornAtomicFile::Replace(target, "first"));
    ASSERT_TRUE(VornAtomicFile::Replace(target, "second, longer"));
    EXPECT_EQ(readWholeFile(target), "second, longer");
    // Empty contents are valid: the target still exists, with zero bytes.
    ASSERT_TRUE(VornAtomicFile::Replace(target, ""));
    EXPECT_EQ(readWholeFile(target), "");
    // Replace does not create a missing parent, so the call fails and the folder never appears.
    EXPECT_FALSE(VornAtomicFile::Replace(dir / "missing" / "file.txt", "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(VornAtomicFile, ReplacesTheFileBehindASymbolicLink) {
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    writeWholeFile(dir / "dotfiles" / "settings.conf", "old");
    fs::create_symlink(dir / "dotfiles" / "settings.conf", dir / "settings.conf");
    // The link is resolved: the new bytes land in dotfiles/settings.conf, and the link itself
    // stays a link.
    ASSERT_TRUE(VornAtomicFile::Replace(dir / "settings.conf", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.conf"));
    EXPECT_EQ(readWholeFile(dir / "dotfiles" / "settings.conf"), "new");
}

TEST(VornAtomicFile, WriterThatMakesNoProgressFails) {
    TempDir dir;
    fs::path target = dir / "file.txt";
    ASSERT_TRUE(VornAtomicFile::Replace(target, "old"));
    // The writer has the shape of write(2), taking a descriptor, data and size. Returning 0 means
    // nothing went out, and Replace gives up with false instead of retrying forever.
    EXPECT_FALSE(
        VornAtomicFile::Replace(target, "new", [](int, const char*, size_t) -> ssize_t { return 0; }));
    EXPECT_EQ(readWholeFile(target), "old");
    // Only file.txt is left, so the temporary was removed after the failure.
    EXPECT_EQ(entriesIn(dir), 1u);
}

// A download's work folder: the temporary file has a fixed name, so what a crash left there is
// overwritten, and a link in the folder is replaced, never followed out of it.
TEST(VornAtomicFile, InAWorkFolderTheFixedTemporaryIsReusedAndLinksAreNotFollowed) {
    // Both durable settings run the same checks, and SCOPED_TRACE names which one failed.
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "not durable");
        TempDir dir;
        const fs::path target = dir / "segments.bin";
        // The leftover is longer than "table", so a stale tail would show if the reused temporary
        // kept its old bytes.
        writeWholeFile(dir / "segments.bin.tmp", "left by a crash, and longer than the new contents");
        ASSERT_TRUE(VornAtomicFile::Replace(target, "table", VornAtomicFile::InWorkFolder(0644, durable)));
        EXPECT_EQ(readWholeFile(target), "table");
        EXPECT_FALSE(fs::exists(dir / "segments.bin.tmp"));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The first argument of InWorkFolder sets the permission bits of the result, 0644 here.
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        writeWholeFile(dir / "elsewhere", "not ours");
        fs::remove(target);
        fs::create_symlink(dir / "elsewhere", target);
        // The target is now a link to a file outside the work files; Replace puts a regular file
        // in its place.
        ASSERT_TRUE(VornAtomicFile::Replace(target, "table", VornAtomicFile::InWorkFolder(0600, durable)));
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readWholeFile(target), "table");
        // The link's former destination keeps its contents untouched.
        EXPECT_EQ(readWholeFile(dir / "elsewhere"), "not ours");
    }
}

TEST(VornAtomicFile, AFailedWriteInAWorkFolderLeavesTheTargetAndNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "workfile.location";
    writeWholeFile(target, "old");
    VornAtomicFile::Options options = VornAtomicFile::InWorkFolder(0644, true);
    // A writer returning -1 stands for a failing write on an otherwise ordinary work-folder
    // replace.
    options.writer = [](int, const char*, size_t) -> ssize_t { return -1; };
    EXPECT_FALSE(VornAtomicFile::Replace(target, "new", options));
    EXPECT_EQ(readWholeFile(target), "old");
    EXPECT_EQ(entriesIn(dir), 1u);
}

} // namespace
