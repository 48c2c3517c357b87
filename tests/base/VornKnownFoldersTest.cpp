/*
 * Tests where VornKnownFolders puts the data, settings and downloads folders. Each test sets up a
 * temporary home, sometimes with XDG variables or a user-dirs.dirs file. It then checks the
 * returned path, which ends in a separator, and the folder left on disk. When a folder cannot be
 * made or a file stands in its place, the data folder comes back as the root path. The downloads
 * entry parser is also checked on its own against sample lines.
 */
#include "base/VornKnownFolders.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(VornKnownFolders, DataFolderDefaultsBelowHomeAndIsCreated) {
    TempHome home;
    // The trailing empty component makes the expected path end in a separator, as DataFolder's
    // result does.
    fs::path expected = home.DataDir() / "Ostrel" / "";
    ASSERT_FALSE(fs::exists(expected));
    EXPECT_EQ(VornKnownFolders::DataFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds the folder in place.
    EXPECT_EQ(VornKnownFolders::DataFolder(), expected);
}

TEST(VornKnownFolders, DataFolderIsTheOwnersOnlyEvenWhenItExistedOpen) {
    TempHome home;
    const fs::path folder = home.DataDir() / "Ostrel";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(VornKnownFolders::DataFolder(), folder / "");
    // An existing folder open to group and others is narrowed to owner-only permissions.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(VornKnownFolders, XdgVariablesWinWhenAbsolute) {
    TempHome home;
    ScopedEnv env;
    TempDir data;
    TempDir config;
    env.Set("XDG_DATA_HOME", data.Path().string());
    env.Set("XDG_CONFIG_HOME", config.Path().string());
    EXPECT_EQ(VornKnownFolders::DataFolder(), data.Path() / "Ostrel" / "");
    EXPECT_EQ(VornKnownFolders::SettingsFolder(), config.Path() / "Ostrel" / "");
}

TEST(VornKnownFolders, RelativeXdgVariablesAreIgnored) {
    TempHome home;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", "relative/data");
    env.Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(VornKnownFolders::DataFolder(), home.DataDir() / "Ostrel" / "");
    EXPECT_EQ(VornKnownFolders::SettingsFolder(), home.ConfigDir() / "Ostrel" / "");
}

TEST(VornKnownFolders, DataFolderIsRootWhenItCannotBeCreated) {
    TempHome home;
    ScopedEnv env;
    TempDir locked;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // Both the home and the XDG target are read-only, so neither the default nor the override can
    // be created.
    fs::permissions(home.Home(), readOnly);
    fs::permissions(locked.Path(), readOnly);
    env.Set("XDG_DATA_HOME", (locked.Path() / "data").string());
    // Runs without root rights, which would ignore the read-only permissions.
    int result = runUnprivileged([] { return VornKnownFolders::DataFolder() == fs::path("/") ? 0 : 1; });
    // Write permission is restored so the temporary folders can be removed.
    fs::permissions(locked.Path(), fs::perms::owner_all);
    fs::permissions(home.Home(), fs::perms::owner_all);
    EXPECT_EQ(result, 0);
}

TEST(VornKnownFolders, DataFolderIsRootWhenAFileStandsInItsPlace) {
    TempHome home;
    ScopedEnv env;
    TempDir data;
    // A regular file with the folder's name blocks it, and the result is root, not the file's
    // path.
    writeWholeFile(data.Path() / "Ostrel", "not a folder");
    env.Set("XDG_DATA_HOME", data.Path().string());
    EXPECT_EQ(VornKnownFolders::DataFolder(), fs::path("/"));
}

TEST(VornKnownFolders, DownloadsFolderComesFromTheUserDirsFile) {
    TempHome home;
    fs::create_directories(home.ConfigDir());
    writeWholeFile(home.ConfigDir() / "user-dirs.dirs",
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    fs::path expected = home.Home() / "Telechargements" / "";
    EXPECT_EQ(VornKnownFolders::DownloadsFolder(), expected);
    // The folder named in the entry is created, not just returned.
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST(VornKnownFolders, DownloadsFolderFallsBackToHomeDownloads) {
    TempHome home;
    EXPECT_EQ(VornKnownFolders::DownloadsFolder(), home.Home() / "Downloads" / "");
    EXPECT_TRUE(fs::is_directory(home.Home() / "Downloads"));
}

TEST(VornKnownFolders, ParsesDownloadDirEntries) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My Files\"", "/home/ann/My Files"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n", "/home/ann/a \"b\" $c"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ann"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\r\n", "/home/ann/Dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/ann/two"},
        // Unsupported or broken forms give nothing, so the caller falls back.
        {"#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\n", ""},
        {"XDG_DOWNLOAD_DIR=relative/path\n", ""},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", ""},
        {"XDG_DOWNLOAD_DIRECTORY=\"$HOME/other\"\n", ""},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
        {"", ""},
    };
    // Spaces around the name and '=' are allowed, \" and \$ are unescaped, a trailing CR is
    // dropped and the last entry wins. $HOME must stand alone or before '/', so $HOMEWORK fails,
    // and the value must be quoted and absolute after expansion.
    for (const Case& c : cases) {
        EXPECT_EQ(VornKnownFolders::ParseDownloadDir(c.text, home), fs::path(c.expected)) << c.text;
    }
}

TEST(VornKnownFolders, HomeFallsBackToThePasswordDatabase) {
    ScopedEnv env;
    env.Unset("HOME");
    // With HOME unset, the home comes from the password database and is still non-empty.
    EXPECT_FALSE(VornKnownFolders::Home().empty());
}

} // namespace
