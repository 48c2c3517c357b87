/*
 * Checks VornSettingsFile, a line-based name=value store kept in settings.conf inside one folder,
 * whose values are either 32-bit integers or quoted, escaped text. The format tests call the
 * static ParseValue and FormatLine directly. The folder tests drive Read, Write, Update and
 * multi-value Write through real files, covering hand-edited and damaged files, permissions, and a
 * write function injected through the constructor to fake full disks and short writes. They also
 * run several threads or processes at once. A settings.lock file also lives in the folder, and a
 * reader must always see a complete file.
 */
#include "storage/VornSettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// These helpers wrap a value the way ParseValue and Read return it, so table entries compare
// directly against std::nullopt or a value.
std::optional<VornSettingValue> integer(int32_t value) {
    return VornSettingValue(value);
}
std::optional<VornSettingValue> text(const std::string& value) {
    return VornSettingValue(value);
}

// Integers are decimal, with optional surrounding blanks and a leading minus but no plus. Anything
// from INT32_MIN up to the unsigned 32-bit maximum is accepted, and values above INT32_MAX wrap,
// so 4294967295 reads as -1 and 4294967296 is rejected. Text must be a single double-quoted string
// with only blanks after it. Its escapes are backslash, quote, n, t, r and a two-digit hex x in
// either case, and anything else yields no value.
TEST(VornSettingsFileFormat, ParsesValues) {
    struct Case {
        const char* text;
        std::optional<VornSettingValue> expected;
    } cases[] = {
        {"8", integer(8)},
        {"  -1  ", integer(-1)},
        {"0", integer(0)},
        {"2147483647", integer(INT32_MAX)},
        {"-2147483648", integer(INT32_MIN)},
        // A DWORD above the signed range keeps its bit pattern.
        {"4294967295", integer(-1)},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {"12a", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"\"\"", text("")},
        {"\"proxy.local\"", text("proxy.local")},
        {"\"a \\\"b\\\" \\\\ c\"", text("a \"b\" \\ c")},
        {"\"line\\nbreak\\ttab\\r\"", text("line\nbreak\ttab\r")},
        {"\"\\x01\\x7f\\x7F\"", text("\x01\x7f\x7f")},
        {"\"caf\xC3\xA9 ; # = %\"", text("caf\xC3\xA9 ; # = %")},
        {"\"closed\"  ", text("closed")},
        // Damage: an unclosed quote, text after it, unknown or cut escapes.
        {"\"unclosed", std::nullopt},
        {"\"a\" b", std::nullopt},
        {"\"\\q\"", std::nullopt},
        {"\"\\x4\"", std::nullopt},
        {"\"\\", std::nullopt},
        {"plain", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornSettingsFile::ParseValue(c.text), c.expected) << c.text;
    }
}

// Every byte from 1 to 255 goes through FormatLine, so escaping must keep line breaks out of the
// line and bring each byte back unchanged through ParseValue. Integers are written bare and text
// in quotes.
TEST(VornSettingsFileFormat, FormattedLinesParseBack) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    const VornSettingValue values[] = {VornSettingValue(0), VornSettingValue(INT32_MIN),
                                       VornSettingValue(std::string()), VornSettingValue(everyByte),
                                       VornSettingValue("O'Brien \"x\"")};
    for (const VornSettingValue& value : values) {
        std::string line = VornSettingsFile::FormatLine("Name", value);
        ASSERT_TRUE(line.starts_with("Name="));
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(VornSettingsFile::ParseValue(line.substr(5)), value) << line;
    }
    EXPECT_EQ(VornSettingsFile::FormatLine("MaxConnections", 16), "MaxConnections=16");
    EXPECT_EQ(VornSettingsFile::FormatLine("HTTP_ProxyAddress", std::string("h")), "HTTP_ProxyAddress=\"h\"");
}

class SettingsFolder : public ::testing::Test {
protected:
    fs::path Folder() const { return m_dir.Path() / "Ostrel"; }
    fs::path SettingsPath() const { return Folder() / "settings.conf"; }
    TempDir m_dir;
};

// Read must not create the folder; only the first successful Write creates it and settings.conf.
TEST_F(SettingsFolder, MissingFileReadsNothingAndFirstWriteCreatesIt) {
    VornSettingsFile file(Folder());
    EXPECT_EQ(file.Read("MaxConnections"), std::nullopt);
    EXPECT_FALSE(fs::exists(Folder()));
    ASSERT_TRUE(file.Write("MaxConnections", 16));
    EXPECT_EQ(file.Read("MaxConnections"), integer(16));
    EXPECT_EQ(file.Path(), SettingsPath());
    // Scrambled passwords live here: only the owner may read the file.
    EXPECT_EQ(fs::status(SettingsPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Write tightens an existing open folder to owner-only, not just the folders it creates itself.
TEST_F(SettingsFolder, TheFolderIsTheOwnersOnlyEvenWhenItExistedOpen) {
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(VornSettingsFile(Folder()).Write("HTTP_ProxyPass", std::string("scrambled")));
    EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SettingsFolder, WithoutAFolderNothingIsWrittenAnywhere) {
    // No home folder gives an empty settings folder: the current folder must not take its place.
    TempDir current;
    const fs::path before = fs::current_path();
    fs::current_path(current.Path());
    // An empty path must make every call fail instead of resolving against the working folder.
    // That is why the test moves into a fresh folder and checks it stays empty.
    VornSettingsFile file{fs::path()};
    EXPECT_FALSE(file.Write("MaxConnections", 4));
    EXPECT_EQ(file.Read("MaxConnections"), std::nullopt);
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(current.Path()));
}

// Names match without regard to case. Writing a replaces the A line in place, keeping its position
// before B and taking the new spelling.
TEST_F(SettingsFolder, WritesReplaceOneLineAndKeepTheRest) {
    VornSettingsFile file(Folder());
    ASSERT_TRUE(file.Write("A", 1));
    ASSERT_TRUE(file.Write("B", std::string("two")));
    ASSERT_TRUE(file.Write("a", 3));
    EXPECT_EQ(file.Read("A"), integer(3));
    EXPECT_EQ(file.Read("B"), text("two"));
    std::string contents = readWholeFile(SettingsPath());
    EXPECT_EQ(contents.find("A=1"), std::string::npos) << contents;
    EXPECT_NE(contents.find("a=3\nB=\"two\"\n"), std::string::npos) << contents;
}

// A line's value type follows the last write, so an integer can become text holding the same
// digits.
TEST_F(SettingsFolder, TypeChangesAreStored) {
    VornSettingsFile file(Folder());
    ASSERT_TRUE(file.Write("X", 5));
    ASSERT_TRUE(file.Write("X", std::string("5")));
    EXPECT_EQ(file.Read("X"), text("5"));
}

// A name is refused when it is empty, holds = or a line break, starts with a blank, or starts with
// the comment marks # or ;. A refused write creates no file.
TEST_F(SettingsFolder, RejectsNamesThatCannotBeStored) {
    VornSettingsFile file(Folder());
    for (const char* name : {"", "a=b", "line\nbreak", " padded", "#comment", ";comment"}) {
        EXPECT_FALSE(file.Write(name, 1)) << name;
    }
    EXPECT_FALSE(fs::exists(SettingsPath()));
}

// Reading trims blanks around name and value and accepts CRLF endings. A damaged value reads as
// absent, and among duplicate names the last one counts. A write leaves no Dup=2 line but copies
// every other line byte for byte, adding a newline to a final line that had none.
TEST_F(SettingsFolder, HandEditedFileIsReadAndItsOtherLinesSurviveAWrite) {
    fs::create_directories(Folder());
    const std::string original = "# my notes\r\n"
                                 "  MaxConnections = 4 \r\n"
                                 "\n"
                                 "garbage without equals\n"
                                 "SocksVersion=\"oops\n"
                                 "Dup=1\n"
                                 "Dup=2\n"
                                 "\x01\xff\xfe binary junk";
    writeWholeFile(SettingsPath(), original);
    VornSettingsFile file(Folder());
    EXPECT_EQ(file.Read("MaxConnections"), integer(4));
    EXPECT_EQ(file.Read("SocksVersion"), std::nullopt);
    EXPECT_EQ(file.Read("Dup"), integer(2));

    ASSERT_TRUE(file.Write("Dup", 3));
    ASSERT_TRUE(file.Write("BandWidthLimit", 16));
    std::string after = readWholeFile(SettingsPath());
    for (const char* kept : {"# my notes\r\n", "  MaxConnections = 4 \r\n", "garbage without equals\n",
                             "SocksVersion=\"oops\n", "\x01\xff\xfe binary junk\n"}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    }
    EXPECT_EQ(file.Read("Dup"), integer(3));
    EXPECT_EQ(after.find("Dup=2"), std::string::npos);
    EXPECT_EQ(file.Read("BandWidthLimit"), integer(16));
}

TEST_F(SettingsFolder, UnreadableFileReadsNothingAndIsNeverReplaced) {
    // A folder where the file should be cannot be read, whoever runs the test.
    fs::create_directories(SettingsPath());
    VornSettingsFile file(Folder());
    EXPECT_EQ(file.Read("A"), std::nullopt);
    EXPECT_FALSE(file.Write("A", 1));
    EXPECT_TRUE(fs::is_directory(SettingsPath()));
}

// Write must refuse to replace a file it cannot read, since a rewrite from an empty view would
// drop every stored line.
TEST_F(SettingsFolder, FileWithoutReadPermissionIsNeverReplaced) {
    ASSERT_TRUE(VornSettingsFile(Folder()).Write("Kept", 1));
    // Anyone may write into the folder, so only the refusal to replace what it cannot read protects the file.
    fs::permissions(m_dir.Path(), fs::perms::all);
    fs::permissions(Folder(), fs::perms::all);
    fs::permissions(Folder() / "settings.lock", fs::perms::all);
    fs::permissions(SettingsPath(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = readWholeFile(SettingsPath());
    // The lambda runs without the owner's rights, and it returns 0 only when both the read and the
    // write failed.
    int result = runUnprivileged([this] {
        VornSettingsFile file(Folder());
        return !file.Read("Kept") && !file.Write("Other", 2) ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readWholeFile(SettingsPath()), before);
}

TEST_F(SettingsFolder, FailedWriteKeepsEarlierSettingsAndLeavesNoTemporaryFile) {
    {
        VornSettingsFile file(Folder());
        ASSERT_TRUE(file.Write("Kept", std::string("earlier")));
    }
    const std::string before = readWholeFile(SettingsPath());
    // The disk fills up after a few bytes of the new file.
    VornSettingsFile full(Folder(), [](int fd, const char* data, size_t size) -> ssize_t {
        if (lseek(fd, 0, SEEK_CUR) >= 10) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 3));
    });
    // The failed write must leave the old file as it was and remove its partial new file, so only
    // settings.conf and settings.lock remain in the folder.
    EXPECT_FALSE(full.Write("New", std::string("a value long enough to need several writes")));
    EXPECT_EQ(readWholeFile(SettingsPath()), before);
    EXPECT_EQ(full.Read("Kept"), text("earlier"));
    for (const auto& entry : fs::directory_iterator(Folder())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.conf" || name == "settings.lock") << name;
    }
}

TEST_F(SettingsFolder, ShortWritesStillStoreEverything) {
    // The static counter spans all calls. Every third call fails with EINTR and the rest write one
    // byte, so Write must retry interrupted calls and loop on partial writes until every byte is
    // out.
    VornSettingsFile file(Folder(), [](int fd, const char* data, size_t size) -> ssize_t {
        static int calls = 0;
        if (++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 1));
    });
    ASSERT_TRUE(file.Write("Long", std::string(200, 'x')));
    // A fresh instance reads the value back, so it must come from the file.
    EXPECT_EQ(VornSettingsFile(Folder()).Read("Long"), text(std::string(200, 'x')));
}

// Update hands the callback the current value, or nullopt when the name is absent, and stores what
// the callback returns. Returning nullopt leaves the file byte for byte unchanged, and Update
// still reports success.
TEST_F(SettingsFolder, UpdateSeesTheCurrentValueAndMayDecline) {
    VornSettingsFile file(Folder());
    ASSERT_TRUE(file.Write("Counter", 41));
    std::optional<VornSettingValue> seen;
    ASSERT_TRUE(file.Update("Counter", [&](const std::optional<VornSettingValue>& current) {
        seen = current;
        return std::optional<VornSettingValue>(std::get<int32_t>(*current) + 1);
    }));
    EXPECT_EQ(seen, integer(41));
    EXPECT_EQ(file.Read("Counter"), integer(42));
    const std::string before = readWholeFile(SettingsPath());
    ASSERT_TRUE(file.Update("Counter", [](const std::optional<VornSettingValue>&) { return std::nullopt; }));
    EXPECT_EQ(readWholeFile(SettingsPath()), before);
}

TEST_F(SettingsFolder, SeveralValuesLandInOneRewrite) {
    VornSettingsFile file(Folder());
    ASSERT_TRUE(file.Write({{"P_Address", std::string("h")}, {"P_Port", 8080}, {"P_Type", 1}}));
    EXPECT_EQ(file.Read("P_Address"), text("h"));
    EXPECT_EQ(file.Read("P_Port"), integer(8080));
    EXPECT_EQ(file.Read("P_Type"), integer(1));
    // One bad name rejects the whole batch, so the valid pair beside it is not stored either.
    EXPECT_FALSE(file.Write({{"Good", 1}, {"bad=name", 2}}));
    EXPECT_EQ(file.Read("Good"), std::nullopt);
}

// Writers in several threads, each with its own names, while a reader keeps checking a value that
// nobody changes: no write may be lost, and no read may see a half-written file.
TEST_F(SettingsFolder, ConcurrentThreadWritersLoseNothing) {
    ASSERT_TRUE(VornSettingsFile(Folder()).Write("Stable", std::string("always here")));
    constexpr int THREADS = 4;
    constexpr int WRITES = 40;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    // Every read and write uses a new instance, so only the files themselves coordinate the
    // threads. A read that misses Stable means a reader saw a partial or lost rewrite.
    std::thread reader([&] {
        while (writing) {
            if (VornSettingsFile(Folder()).Read("Stable") != text("always here")) {
                ++badReads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < WRITES; ++i) {
                VornSettingsFile(Folder()).Write("T" + std::to_string(t) + "_" + std::to_string(i), i);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    reader.join();
    EXPECT_EQ(badReads, 0);
    VornSettingsFile file(Folder());
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < WRITES; ++i) {
            EXPECT_EQ(file.Read("T" + std::to_string(t) + "_" + std::to_string(i)), integer(i));
        }
    }
}

TEST_F(SettingsFolder, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int WRITES = 60;
    auto writeAll = [this](const std::string& prefix) {
        bool ok = true;
        for (int i = 0; i < WRITES; ++i) {
            // Write is called before && so that an earlier failure never skips the later writes.
            ok = VornSettingsFile(Folder()).Write(prefix + std::to_string(i), std::to_string(i)) && ok;
        }
        return ok;
    };
    fs::create_directories(Folder());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the atexit handlers and static destructors the child shares with the
        // parent's test process.
        _exit(writeAll("Child") ? 0 : 1);
    }
    bool parentOk = writeAll("Parent");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parentOk);
    VornSettingsFile file(Folder());
    for (int i = 0; i < WRITES; ++i) {
        EXPECT_EQ(file.Read("Child" + std::to_string(i)), text(std::to_string(i)));
        EXPECT_EQ(file.Read("Parent" + std::to_string(i)), text(std::to_string(i)));
    }
}

// A writer killed at an arbitrary point leaves a complete file holding everything it had stored.
TEST_F(SettingsFolder, WriterKilledMidWayLeavesACompleteFile) {
    fs::create_directories(Folder());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This loop never ends on its own: it cycles K0 to K499 with 64-byte text until the parent
        // sends SIGKILL.
        for (int i = 0;; ++i) {
            VornSettingsFile(Folder()).Write("K" + std::to_string(i % 500), std::string(64, 'a' + i % 26));
        }
    }
    VornSettingsFile file(Folder());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keys are written in order, so once K50 is visible, K0 to K50 have all been stored. The
    // deadline keeps a stalled writer from hanging the test.
    while (!file.Read("K50") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(file.Read("K50")) << "the writer made no progress";
    for (int i = 0; i <= 50; ++i) {
        EXPECT_TRUE(file.Read("K" + std::to_string(i))) << i;
    }
    const std::string contents = readWholeFile(SettingsPath());
    // A complete file ends in a newline, and every line after the first must be a name=value pair
    // whose value parses.
    ASSERT_TRUE(contents.ends_with("\n"));
    std::istringstream lines(contents);
    std::string line;
    // The first line is read and skipped, so it is not held to the name=value check.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        EXPECT_TRUE(VornSettingsFile::ParseValue(line.substr(equals + 1))) << line;
    }
}

} // namespace
