/*
 * Exercises VornSettings against a fresh home for each test. It covers where the file lives, and
 * the defaults read when the file is absent, damaged or holds another type. It checks how the
 * typed getters filter and encode stored integers. It also covers the download id counter across
 * threads, across processes and under an unwritable lock. The fixture's Store puts raw values in
 * place through File(), which the typed getters then read back. The last tests check that
 * SetAutoStart keeps the setting and VornAutoStart's desktop entry in step, and how ExecLine
 * quotes paths.
 */
#include "storage/VornSettings.h"
#include "storage/VornAutoStart.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Settings : public ::testing::Test {
protected:
    // Writes a raw value of any VornSettingValue type, skipping the typed setters, so tests can
    // plant values those setters would never write.
    void Store(const std::string& name, const VornSettingValue& value) {
        ASSERT_TRUE(VornSettings::File().Write(name, value));
    }
    TempHome m_home;
};

TEST_F(Settings, LiveInTheConfigFolderOfTheCurrentUser) {
    EXPECT_EQ(VornSettings::File().Path(), m_home.ConfigDir() / "Ostrel" / "settings.conf");
    // When XDG_CONFIG_HOME is set, it replaces the home's config folder as the parent of
    // Ostrel/settings.conf.
    ScopedEnv env;
    TempDir config;
    env.Set("XDG_CONFIG_HOME", config.Path().string());
    // Nothing is cached: the next read already looks in the new place.
    EXPECT_EQ(VornSettings::File().Path(), config.Path() / "Ostrel" / "settings.conf");
}

TEST_F(Settings, DefaultsWithoutAFile) {
    EXPECT_EQ(VornSettings::MaxConnections(), 8);
    EXPECT_EQ(VornSettings::SocksVersion(), 5);
    EXPECT_EQ(VornSettings::BandWidthLimit(), 0);
    EXPECT_TRUE(VornSettings::ConnectionsAtOnce());
    EXPECT_TRUE(VornSettings::CompletionDialog());
    EXPECT_TRUE(VornSettings::CategoryFolders());
    EXPECT_TRUE(VornSettings::AppAutoStart());
    EXPECT_FALSE(VornSettings::ReadFlag01("HTTP_IsActive"));
    EXPECT_EQ(VornSettings::ReadText("HTTP_ProxyAddress", "fallback"), "fallback");
    // Reading every default leaves no file behind.
    EXPECT_FALSE(fs::exists(VornSettings::File().Path()));
}

TEST_F(Settings, MaxConnectionsAcceptsOnlyItsListByTheLowByte) {
    struct Case {
        int32_t stored;
        int32_t read;
    } cases[] = {{1, 1},  {2, 2}, {4, 4}, {8, 8},  {12, 12}, {16, 16}, {24, 24},       {32, 32},
                 {10, 8}, {0, 8}, {3, 8}, {33, 8}, {-1, 8},  {264, 8}, {256 + 16, 16}, {0x7FFFFF20, 32}};
    // A stored value is kept only when its low byte is one of 1, 2, 4, 8, 12, 16, 24, 32, and that
    // byte is the result; otherwise the default 8 is read. So 256 + 16 reads 16 and 0x7FFFFF20
    // (low byte 0x20) reads 32. The value -1 has low byte 255 and 10 is not listed, so both read
    // 8.
    for (const Case& c : cases) {
        ASSERT_TRUE(VornSettings::SetMaxConnections(c.stored));
        EXPECT_EQ(VornSettings::MaxConnections(), c.read) << c.stored;
    }
}

TEST_F(Settings, SocksVersionAcceptsOnlyFourAndFive) {
    struct Case {
        int32_t stored;
        int32_t read;
    } cases[] = {{4, 4}, {5, 5}, {0, 5}, {6, 5}, {256 + 4, 4}, {-252, 4}, {1029, 5}};
    // The same low-byte rule applies, with 4 and 5 accepted and 5 as the default. So 256 + 4 and
    // -252 (low byte 0x04 in two's complement) read 4, 1029 = 1024 + 5 reads 5, and 0 or 6 fall
    // back to 5.
    for (const Case& c : cases) {
        ASSERT_TRUE(VornSettings::SetSocksVersion(c.stored));
        EXPECT_EQ(VornSettings::SocksVersion(), c.read) << c.stored;
    }
}

TEST_F(Settings, FlagEncodings) {
    struct Case {
        int32_t stored;
        bool flag12;
        bool flag01;
    } cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, false, false}, {-1, true, false}};
    // In these cases ReadFlag12 reads false only for 2 and 3, and ReadFlag01 reads true only for
    // 1. The checks below show the setters writing 1 and 2, or 1 and 0, to match.
    for (const Case& c : cases) {
        Store("Flag", c.stored);
        EXPECT_EQ(VornSettings::ReadFlag12("Flag"), c.flag12) << c.stored;
        EXPECT_EQ(VornSettings::ReadFlag01("Flag"), c.flag01) << c.stored;
    }
    ASSERT_TRUE(VornSettings::SetCategoryFolders(false));
    EXPECT_EQ(VornSettings::ReadInteger("CategoryFolders", 0), 2);
    EXPECT_FALSE(VornSettings::CategoryFolders());
    ASSERT_TRUE(VornSettings::SetCategoryFolders(true));
    EXPECT_EQ(VornSettings::ReadInteger("CategoryFolders", 0), 1);
    ASSERT_TRUE(VornSettings::WriteFlag01("FTP_IsActive", true));
    EXPECT_EQ(VornSettings::ReadInteger("FTP_IsActive", 0), 1);
    ASSERT_TRUE(VornSettings::WriteFlag01("FTP_IsActive", false));
    EXPECT_EQ(VornSettings::ReadInteger("FTP_IsActive", 7), 0);
}

TEST_F(Settings, ValuesOfAnotherTypeReadAsDefaults) {
    // The text "16" under an integer setting is not converted, so the getter gives its default 0.
    // Likewise the text "2" does not turn CompletionDialog off.
    Store("BandWidthLimit", std::string("16"));
    EXPECT_EQ(VornSettings::BandWidthLimit(), 0);
    Store("CompletionDialog", std::string("2"));
    EXPECT_TRUE(VornSettings::CompletionDialog());
    // An integer stored under a text name and an empty text both give the fallback.
    Store("Name", 5);
    EXPECT_EQ(VornSettings::ReadText("Name", "default"), "default");
    Store("Name", std::string());
    EXPECT_EQ(VornSettings::ReadText("Name", "default"), "default");
    Store("Name", std::string("Gr\xC3\xBC\xC3\x9F"
                              "e \"quoted\""));
    EXPECT_EQ(VornSettings::ReadText("Name", "default"), "Gr\xC3\xBC\xC3\x9F"
                                                         "e \"quoted\"");
}

TEST_F(Settings, DamagedFileReadsAsDefaults) {
    fs::create_directories(VornSettings::File().Path().parent_path());
    // The length 16 is passed because the literal holds NUL bytes. Reading such a file must not
    // fail: it gives defaults, and ids still start at 1.
    writeWholeFile(VornSettings::File().Path(), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    EXPECT_EQ(VornSettings::MaxConnections(), 8);
    EXPECT_TRUE(VornSettings::CategoryFolders());
    EXPECT_EQ(VornSettings::NextDownloadId(), 1);
}

TEST_F(Settings, NextDownloadIdCountsFromOne) {
    // LastDownloadID stores the last id handed out. Each call returns that value plus one and
    // stores it, counting from 0 when the setting is absent.
    EXPECT_EQ(VornSettings::NextDownloadId(), 1);
    EXPECT_EQ(VornSettings::NextDownloadId(), 2);
    EXPECT_EQ(VornSettings::ReadInteger("LastDownloadID", 0), 2);
    Store("LastDownloadID", 41);
    EXPECT_EQ(VornSettings::NextDownloadId(), 42);
    // Past INT32_MAX the counter wraps to INT32_MIN.
    Store("LastDownloadID", INT32_MAX);
    EXPECT_EQ(VornSettings::NextDownloadId(), INT32_MIN);
}

TEST_F(Settings, NextDownloadIdNeverRepeatsUnderConcurrentCallers) {
    // Sorted, the 4 × 25 ids must be exactly 1 to 100, which rules out both repeats and gaps.
    constexpr int THREADS = 4;
    constexpr int IDS = 25;
    std::vector<std::vector<int32_t>> ids(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < IDS; ++i) {
                ids[t].push_back(VornSettings::NextDownloadId());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<int32_t> all;
    for (const auto& list : ids) {
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int32_t> expected(THREADS * IDS);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(VornSettings::ReadInteger("LastDownloadID", 0), THREADS * IDS);
}

TEST_F(Settings, NextDownloadIdNeverRepeatsAcrossProcesses) {
    constexpr int IDS = 30;
    const fs::path childIds = m_home.Home() / "child-ids.txt";
    auto take = [] {
        std::string ids;
        for (int i = 0; i < IDS; ++i) {
            ids += std::to_string(VornSettings::NextDownloadId()) + "\n";
        }
        return ids;
    };
    // A forked child and the parent each take 30 ids from the same file at the same time. Only a
    // lock shared between processes lets the merged ids come out as exactly 1 to 60.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeWholeFile(childIds, take());
        // _exit stops the child here; otherwise it would run on into the parent's half of the
        // test.
        _exit(0);
    }
    std::string ids = take();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream both(ids + readWholeFile(childIds));
    std::vector<int32_t> all;
    for (int32_t id; both >> id;) {
        all.push_back(id);
    }
    std::sort(all.begin(), all.end());
    std::vector<int32_t> expected(2 * IDS);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
}

TEST_F(Settings, NextDownloadIdStillCountsWhenTheFileCannotBeWritten) {
    Store("LastDownloadID", 7);
    // A folder in place of the lock file stops every write.
    const fs::path lock = VornSettings::File().Path().parent_path() / "settings.lock";
    // Any regular file at that path is removed first, since create_directories cannot make a
    // folder where a file stands.
    fs::remove(lock);
    fs::create_directories(lock);
    // The id is still counted from the stored 7, so 8 is returned, but nothing is saved.
    EXPECT_EQ(VornSettings::NextDownloadId(), 8);
    EXPECT_EQ(VornSettings::ReadInteger("LastDownloadID", 0), 7);
}

TEST_F(Settings, AutoStartEntryFollowsTheSetting) {
    const fs::path entry = m_home.ConfigDir() / "autostart" / "Ostrel.desktop";
    EXPECT_EQ(VornAutoStart::EntryPath(), entry);
    VornSettings::SetAutoStart(true, "/opt/brellin/bin/brellin");
    EXPECT_TRUE(VornSettings::AppAutoStart());
    std::string text = readWholeFile(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/opt/brellin/bin/brellin -autostart\n"), std::string::npos) << text;

    VornSettings::SetAutoStart(false, "/opt/brellin/bin/brellin");
    EXPECT_FALSE(VornSettings::AppAutoStart());
    // Off is stored as 2, and the entry file is deleted.
    EXPECT_EQ(VornSettings::ReadInteger("AppAutoStart", 0), 2);
    EXPECT_FALSE(fs::exists(entry));
    // Turning it off again with no entry left is harmless.
    VornSettings::SetAutoStart(false);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Settings, AutoStartWithoutAProgramPathStoresOnlyTheSetting) {
    // Starting from off leaves no entry behind. An empty program path then stores the setting but
    // writes no entry.
    VornSettings::SetAutoStart(false);
    VornSettings::SetAutoStart(true, fs::path());
    EXPECT_TRUE(VornSettings::AppAutoStart());
    EXPECT_FALSE(fs::exists(VornAutoStart::EntryPath()));
}

TEST_F(Settings, AutoStartNamesTheRunningProgram) {
    // Without a path, the canonical target of /proc/self/exe, which is the test binary, is used.
    VornSettings::SetAutoStart(true);
    fs::path self = fs::canonical("/proc/self/exe");
    EXPECT_EQ(VornAutoStart::ProgramPath(), self);
    EXPECT_NE(readWholeFile(VornAutoStart::EntryPath()).find("\nExec=" + self.string() + " -autostart\n"),
              std::string::npos);
}

TEST(VornAutoStart, ExecLineQuotesPathsWithReservedCharacters) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/brellin", "/usr/bin/brellin -autostart"},
        {"/home/ann/My Apps/brellin", "\"/home/ann/My Apps/brellin\" -autostart"},
        {"/opt/a$b/brellin", "\"/opt/a\\\\$b/brellin\" -autostart"},
        {"/opt/say\"hi\"/brellin", "\"/opt/say\\\\\"hi\\\\\"/brellin\" -autostart"},
        {"/opt/100%/brellin", "/opt/100%%/brellin -autostart"},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\" -autostart"},
    };
    // A space, $, double quote or backslash puts the path in double quotes. Inside them, each of
    // the last three gets a backslash, and every backslash is then doubled, so one backslash
    // becomes four. A % becomes %% without quoting.
    for (const Case& c : cases) {
        EXPECT_EQ(VornAutoStart::ExecLine(c.path), c.exec) << c.path;
    }
}

} // namespace
