/*
 * Checks path and file-name handling on Windows: files under folders nested past 260 characters,
 * UTF-8 names passed to the C runtime's narrow calls, reserved device names in names taken from
 * URLs, the shell's folders under a temporary home, and the lock on a download's work folder. Each
 * test makes its own TempDir or TempHome.
 */
#include "base/VornFileName.h"
#include "base/VornFileWindows.h"
#include "base/VornFolderLock.h"
#include "base/VornKnownFolders.h"
#include "storage/VornDownloadRecord.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// Paths and names on Windows: long paths, the names Windows reserves, the shell's folders and the
// work-folder lock.

namespace {

TEST(WindowsPaths, FileBeyondTwoHundredSixtyCharacters) {
    TempDir dir;
    std::wstring folder = dir.Path().wstring();
    // Adds one folder level at a time until the path reaches 300 characters, creating each level
    // so the next one has a parent.
    while (folder.size() < 300) {
        folder += L"\\a-rather-long-folder-name-ü";
        vornCreateDirectory(folder);
    }
    const std::wstring path = folder + L"\\file.bin";
    ASSERT_GT(path.size(), 260u);
    VornFileWindows file(path);
    ASSERT_NE(file.Open(VORN_FILE_CREATE | VORN_FILE_WRITE | VORN_FILE_READ), 0);
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    file.Close();
    EXPECT_TRUE(vornFileExists(path));
    EXPECT_EQ(vornSizeOfFile(path), 10u);
    ASSERT_NE(file.Open(VORN_FILE_READ), 0);
    char back[16] = {};
    EXPECT_EQ(file.Read(back, sizeof back), 10u);
    EXPECT_EQ(std::string(back, 10), "0123456789");
    file.Close();
    // Deletes the files and the folder itself; the next check needs the folder gone.
    vornDeleteDirectoryFiles(folder);
    EXPECT_FALSE(vornDirectoryExists(folder));
}

TEST(WindowsPaths, NarrowCallsTakeUtf8Names) {
    TempDir dir;
    // The name is given as UTF-8 bytes, and the wide lookup below finds the file only if open took
    // them as UTF-8.
    const std::string path = (dir.Path() / "").string() + "r\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_BINARY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_TRUE(vornFileExists(dir.Path().wstring() + L"\\résumé ✓.txt"));
}

TEST(WindowsPaths, ReservedNamesFromServersAreRenamed) {
    struct Case {
        const char* url;
        const wchar_t* expected;
    };
    // Device names get an underscore prefix whatever their case or extension, and trailing dots
    // and spaces are dropped (%20 decodes to a space). Longer names such as CONSOLE or com10 are
    // left alone.
    const Case cases[] = {
        {"http://127.0.0.1/CON", L"_CON"},
        {"http://127.0.0.1/files/aux.txt", L"_aux.txt"},
        {"http://127.0.0.1/nul.tar.gz", L"_nul.tar.gz"},
        {"http://127.0.0.1/LPT1", L"_LPT1"},
        {"http://127.0.0.1/com9.zip", L"_com9.zip"},
        {"http://127.0.0.1/name.%20", L"name"},
        {"http://127.0.0.1/report...", L"report"},
        {"http://127.0.0.1/CONSOLE.txt", L"CONSOLE.txt"},
        {"http://127.0.0.1/com10.zip", L"com10.zip"},
        {"http://127.0.0.1/icon.png", L"icon.png"},
    };
    for (const Case& c : cases) {
        // The record is built only to derive a name from its URL's last segment; for example,
        // files/aux.txt gives _aux.txt.
        VornDownloadRecord record(1, c.url, "", 8, 0, "");
        EXPECT_EQ(record.DerivedFileName(), c.expected) << c.url;
    }
    EXPECT_EQ(vornValidFileName(std::wstring(L"name. "), false), L"name");
    // The trailing space goes before the reserved-name check, so "Aux " becomes _Aux.
    EXPECT_EQ(vornValidFileName(std::wstring(L"Aux "), false), L"_Aux");
}

TEST(WindowsPaths, KnownFoldersComeFromTheShell) {
    TempHome home;
    const std::filesystem::path data = VornKnownFolders::DataFolder();
    // The data folder carries a trailing separator (an empty last element), and asking for it also
    // creates it.
    EXPECT_EQ(data, home.Home() / "AppData" / "Roaming" / "Ostrel" / "");
    EXPECT_TRUE(std::filesystem::is_directory(data));
    // A work folder is the data folder plus the download id, 7 here.
    EXPECT_EQ(VornKnownFolders::WorkFolder(7), data / "7");
    EXPECT_EQ(VornKnownFolders::DownloadsFolder(), home.Home() / "Downloads" / "");
}

// A second lock on the same folder fails until the first is released. Afterwards the folder exists
// but is empty, so the lock leaves no file behind.
TEST(WindowsPaths, WorkFolderLockIsExclusiveAndLeavesNothingBehind) {
    TempDir dir;
    const std::filesystem::path folder = dir.Path() / "12";
    {
        VornFolderLock first;
        ASSERT_TRUE(first.TryLock(folder));
        VornFolderLock second;
        EXPECT_FALSE(second.TryLock(folder));
        first.Unlock();
        EXPECT_TRUE(second.TryLock(folder));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace
