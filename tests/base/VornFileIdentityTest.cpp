#include "base/VornFileIdentity.h"
#include "base/VornFileOpen.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

// A resume trusts a finished file only when it is the very file the download wrote, and a merge drops a
// work file only when it is not the target itself: both rest on telling two files of one folder apart.

namespace fs = std::filesystem;

namespace {

TEST(VornFileIdentity, TellsFilesApartAndFollowsAFileThroughARename) {
    TempDir dir;
    writeWholeFile(dir.Path() / "a.bin", "same bytes");
    writeWholeFile(dir.Path() / "b.bin", "same bytes");
    const auto a = vornFileIdentity((dir.Path() / "a.bin").string());
    const auto b = vornFileIdentity((dir.Path() / "b.bin").string());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_NE(a->Text(), b->Text());

    fs::rename(dir.Path() / "a.bin", dir.Path() / "renamed.bin");
    EXPECT_EQ(vornFileIdentity((dir.Path() / "renamed.bin").string()), a);
    EXPECT_FALSE(vornFileIdentity((dir.Path() / "a.bin").string()));

    const int fd = vornOpenFile((dir.Path() / "renamed.bin").string(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vornFileIdentityOf(fd), a);
    ::close(fd);
    EXPECT_FALSE(vornFileIdentityOf(-1));
}

} // namespace
