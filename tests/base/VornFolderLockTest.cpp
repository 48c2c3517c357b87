/*
 * Tests VornFolderLock across objects and processes. TryLock creates the folder when needed and
 * succeeds for only one holder at a time, and Unlock lets the next one in. The lock is also gone
 * once the holding process has ended.
 */
#include "base/VornFolderLock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(VornFolderLock, OneHolderAtATimeUntilReleased) {
    TempDir dir;
    const std::filesystem::path folder = dir / "7";
    VornFolderLock first;
    ASSERT_TRUE(first.TryLock(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    VornFolderLock second;
    EXPECT_FALSE(second.TryLock(folder));
    EXPECT_FALSE(second.Held());
    first.Unlock();
    EXPECT_TRUE(second.TryLock(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder)); // no lock file left in the work folder
}

TEST(VornFolderLock, AnotherProcessIsRefusedAndAnEndedOneLeavesNoStaleLock) {
    TempDir dir;
    const std::filesystem::path folder = dir / "work";
    VornFolderLock held;
    ASSERT_TRUE(held.TryLock(folder));
    // The child tries while the parent still holds the lock, and reports the outcome through its
    // exit status.
    pid_t child = fork();
    if (child == 0) {
        VornFolderLock mine;
        // _exit skips destructors and atexit handlers, so the child leaves without any cleanup.
        _exit(mine.TryLock(folder) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);

    held.Unlock();
    child = fork();
    if (child == 0) {
        static VornFolderLock kept; // still held when the process ends without cleaning up
        _exit(kept.TryLock(folder) ? 0 : 1);
    }
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The ended child's lock must not linger, so the parent can take the folder again.
    EXPECT_TRUE(held.TryLock(folder));
}

TEST(VornFolderLock, AFolderThatCannotBeMadeIsNotLocked) {
    TempDir dir;
    writeWholeFile(dir / "file", "x");
    VornFolderLock lock;
    EXPECT_FALSE(lock.TryLock(dir / "file" / "below"));
    EXPECT_FALSE(lock.Held());
}

} // namespace
