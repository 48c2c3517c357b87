#include "base/VornFileOpen.h"
#include "base/VornFileWindows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

// A file one handle holds open stays open to every other: the muxer reads a stream whose engine still
// holds it, the merge reads a segment file its connection has not closed yet, and a work file is
// renamed into place while open. Windows refuses all of these unless each open shares them.

namespace fs = std::filesystem;

namespace {

std::string readThrough(VornFileWindows& file) {
    std::string text(64, '\0');
    size_t got = 0;
    while (size_t n = file.Read(text.data() + got, text.size() - got))
        got += n;
    text.resize(got);
    return text;
}

TEST(VornFileSharing, AFileHeldOpenCanBeOpenedAgain) {
    struct Case {
        const char* name;
        int32_t holder;
        int32_t second;
    };
    const Case cases[] = {
        {"two readers", VORN_FILE_READ, VORN_FILE_READ},
        {"a reader beside a writer", VORN_FILE_WRITE | VORN_FILE_CREATE, VORN_FILE_READ},
        {"a writer beside a reader", VORN_FILE_READ, VORN_FILE_WRITE},
        {"two writers", VORN_FILE_READ | VORN_FILE_WRITE, VORN_FILE_READ | VORN_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.Path() / "stream.webm";
        writeWholeFile(path, "held");
        VornFileWindows holder(path.wstring());
        ASSERT_NE(holder.Open(c.holder), 0);
        VornFileWindows second(path.wstring());
        ASSERT_NE(second.Open(c.second), 0);
        if (c.second & VORN_FILE_READ) {
            EXPECT_EQ(readThrough(second), "held");
        }
        if (c.holder & VORN_FILE_READ) {
            EXPECT_EQ(readThrough(holder), "held");
        }
    }
}

TEST(VornFileSharing, ReadsWhatTheWorkFileHolderWrote) {
    TempDir dir;
    const fs::path path = dir.Path() / "Video.webm";
    const int work = vornOpenFile(path.string(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_GE(work, 0);
    ASSERT_EQ(::write(work, "whole stream", 12), 12);
    VornFileWindows reader(path.wstring());
    ASSERT_NE(reader.Open(VORN_FILE_READ), 0);
    EXPECT_EQ(reader.Size(), 12u);
    EXPECT_EQ(readThrough(reader), "whole stream");
    ::close(work);
}

TEST(VornFileSharing, AnOpenFileCanBeRenamedAndRemoved) {
    TempDir dir;
    const fs::path path = dir.Path() / "work.part";
    VornFileWindows file(path.wstring());
    ASSERT_NE(file.Open(VORN_FILE_CREATE | VORN_FILE_WRITE | VORN_FILE_READ), 0);
    EXPECT_EQ(file.Write("data", 4), 4u);
    std::error_code error;
    fs::rename(path, dir.Path() / "done.bin", error);
    EXPECT_FALSE(error) << error.message();
    fs::remove(dir.Path() / "done.bin", error);
    EXPECT_FALSE(error) << error.message();
}

} // namespace
