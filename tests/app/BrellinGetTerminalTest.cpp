// brellin-get on a terminal: the progress lines it redraws in place (sized to the terminal, at most ten
// times a second), the password it asks for without echo, and what it does without a terminal.
#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>

namespace {

const std::string GETTER = builtProgram("brellin-get");
const std::string PTY_RUN = std::string(BRELLIN_SOURCE_DIR) + "/tests/support/PtyRun.py";

// What a terminal shows of each line drawn: the text between line starts, without its control sequences.
std::vector<std::string> drawnLines(const std::string& screen) {
    const std::string plain = std::regex_replace(screen, std::regex("\x1b\\[[0-9]*[A-Za-z]"), "");
    std::vector<std::string> lines;
    std::string line;
    for (char c : plain) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class BrellinGetTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(GETTER.c_str(), X_OK), 0) << GETTER << " is not built";
        if (!NginxServer::Available() || access("/usr/bin/python3", X_OK) != 0) {
            GTEST_SKIP() << "nginx or python3 is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 256 * 1024;
        writeWholeFile(m_dir / "users", "alice:{PLAIN}secret\n");
        options.extraServerConfig = "    location /private/ { auth_basic \"Private\"; auth_basic_user_file " +
                                    (m_dir / "users").string() + "; }\n";
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
    }

    // Runs brellin-get on a terminal of the given width; its status, and the screen in m_screen.
    int OnTerminal(int columns, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& answer = {}, const std::string& term = "xterm") {
        const std::filesystem::path screen = m_logs / "screen.bin";
        std::vector<std::string> command = {
            PTY_RUN, "--columns", std::to_string(columns), "--output", screen.string(), "--term", term};
        if (!answer.empty()) {
            command.insert(command.end(), {"--answer", answer[0], answer[1]});
        }
        command.insert(command.end(), {"--", GETTER});
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProgramOutcome outcome = runProgram("/usr/bin/python3", command, m_logs.Path());
        m_screen = readWholeFile(screen);
        m_errors = outcome.err;
        return outcome.status;
    }

    TempHome m_home;
    TempDir m_logs;
    TempDir m_dir;
    std::unique_ptr<NginxServer> m_server;
    std::string m_screen;
    std::string m_errors;
};

TEST_F(BrellinGetTerminal, EachRunningDownloadHasALineThatFitsTheTerminal) {
    // Wide enough for the short name's bar, too narrow for the long name, which is cut.
    const int columns = 90;
    m_server->WriteRandomFile("slow/first-of-two-files-with-long-names.bin", 600 * 1024, 41);
    m_server->WriteRandomFile("slow/second.bin", 600 * 1024, 42);
    const std::string out = (m_dir / "out").string();
    const auto started = std::chrono::steady_clock::now();
    const int status = OnTerminal(columns, {"-j", "2", "-c", "1", "-o", out,
                                            m_server->Url("/slow/first-of-two-files-with-long-names.bin"),
                                            m_server->Url("/slow/second.bin")});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(status, 0) << m_errors << m_screen;
    const std::vector<std::string> lines = drawnLines(m_screen);
    bool bothDrawn = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        bothDrawn =
            bothDrawn || (lines[i].rfind("first-of-two", 0) == 0 && lines[i + 1].rfind("second.bin", 0) == 0);
    }
    EXPECT_TRUE(bothDrawn) << m_screen;
    EXPECT_TRUE(std::regex_search(m_screen, std::regex("first-of-two-files-[a-z-]*[.][.][.]  "))) << m_screen;
    for (const std::string& line : lines) {
        // Progress lines stay within the width; the lines that stay (the saved paths) may be longer.
        if (line.rfind("saved ", 0) != 0) {
            EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
        }
    }
    // A bar whose brackets close the line, and the two lines redrawn in place by moving up one line.
    EXPECT_TRUE(std::regex_search(m_screen, std::regex("second\\.bin +[ 0-9.]+%.*\\[[=> ]+\\]"))) << m_screen;
    const size_t redraws = count(m_screen, "\x1b[1A");
    EXPECT_GE(redraws, 2u);
    EXPECT_LE(static_cast<double>(redraws), seconds * 10 + 2);
    EXPECT_NE(m_screen.find("saved " + out + "/first-of-two-files-with-long-names.bin"), std::string::npos);
    EXPECT_NE(m_screen.find("saved " + out + "/second.bin"), std::string::npos);
    EXPECT_NE(m_screen.find("100.0%"), std::string::npos);
}

// The program's rule for the kind of terminal: one that cannot move its cursor (TERM=dumb) gets the line
// per event that a pipe gets and no control sequence; any other gets its progress line redrawn in place.
TEST_F(BrellinGetTerminal, ADumbTerminalGetsALinePerEventAndNoControlSequence) {
    m_server->WriteRandomFile("slow/plain.bin", 600 * 1024, 43);
    const std::string url = m_server->Url("/slow/plain.bin");
    const std::string out = (m_dir / "out").string();
    for (const char* term : {"dumb", "xterm"}) {
        SCOPED_TRACE(term);
        std::filesystem::remove_all(out);
        ASSERT_EQ(OnTerminal(80, {"-c", "1", "-o", out, url}, {}, term), 0) << m_errors << m_screen;
        const bool dumb = std::string(term) == "dumb";
        EXPECT_EQ(m_screen.find('\x1b') == std::string::npos, dumb) << m_screen;
        EXPECT_EQ(std::regex_search(m_screen, std::regex("(^|\n)start [0-9]+ ")), dumb) << m_screen;
        EXPECT_EQ(std::regex_search(m_screen, std::regex("\ndone [0-9]+ " + out + "/plain[.]bin\r?\n")), dumb)
            << m_screen;
        EXPECT_EQ(m_screen.find("saved " + out + "/plain.bin") != std::string::npos, !dumb) << m_screen;
    }
}

TEST_F(BrellinGetTerminal, APasswordLeftOutIsAskedForWithoutEcho) {
    const auto served = m_server->WriteRandomFile("private/doc.bin", 50000, 43);
    const std::string out = (m_dir / "out").string();
    const int status = OnTerminal(100, {"-u", "alice", "-o", out, m_server->Url("/private/doc.bin")},
                                  {"Password for alice: ", "secret"});
    ASSERT_EQ(status, 0) << m_errors << m_screen;
    EXPECT_NE(m_screen.find("Password for alice: "), std::string::npos) << m_screen;
    EXPECT_EQ(m_screen.find("secret"), std::string::npos) << m_screen;
    EXPECT_EQ(fileSha256(m_dir / "out" / "doc.bin"), fileSha256(served));

    // Without a terminal there is nobody to ask: a clear refusal before anything is fetched.
    const size_t requests = m_server->Requests().size();
    const ProgramOutcome outcome = runProgram(
        "/usr/bin/setsid", {"-w", GETTER, "-u", "alice", "-o", out, m_server->Url("/private/doc.bin")},
        m_logs.Path());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(
        outcome.err.find("there is no terminal to ask for the password on: give it as --user USER:PASSWORD"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(m_server->Requests().size(), requests);
}

TEST_F(BrellinGetTerminal, VerboseShowsTheEngineLogLines) {
    m_server->WriteRandomFile("plain.bin", 30000, 44);
    const ProgramOutcome outcome = runProgram(
        GETTER, {"-v", "-o", (m_dir / "out").string(), m_server->Url("/plain.bin")}, m_logs.Path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("[1] INFO   "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Trying to Start Download for -> " + m_server->Url("/plain.bin")),
              std::string::npos);
    EXPECT_NE(outcome.err.find("DownloadEngine State Changed : Merging -> Completed"), std::string::npos);
    EXPECT_EQ(outcome.err.find('\r'), std::string::npos);
    // Without -v none of it.
    const ProgramOutcome quiet =
        runProgram(GETTER, {"-o", (m_dir / "again").string(), m_server->Url("/plain.bin")}, m_logs.Path());
    EXPECT_EQ(quiet.err, "");
}

} // namespace
