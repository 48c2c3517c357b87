/*
 * Tests the error-string table and the error and exception types built on it. The ErrorTable
 * fixture loads the table before each test and unloads it after, so lookups do not depend on test
 * order. Describe gives "Error N [message]." followed by a system part carrying the system code
 * and its runtime text. The last two tests run without the fixture and check the sentinel text
 * shown when the table is not loaded, and that VornBaseLib loads it on Initialise and unloads it
 * when destroyed.
 */
#include "base/VornException.h"
#include "base/VornBaseLib.h"
#include "base/VornError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class ErrorTable : public ::testing::Test {
protected:
    void SetUp() override { vornLoadErrorStrings(); }
    void TearDown() override { vornUnloadErrorStrings(); }
};

// Builds the trailing part Describe appends, taking the text from strerror so the expectations
// follow the platform's own wording; for code 0 it is " System error 0 [" plus strerror(0) plus
// "].".
std::string systemPart(int code) {
    return " System error " + std::to_string(code) + " [" + strerror(code) + "].";
}

TEST_F(ErrorTable, DescribesCodesWithTheirMessages) {
    struct Case {
        int code;
        const char* message;
    } cases[] = {
        {0, "No error."},
        {2, "Invalid argumnet."},
        {3, "The object already exist."},
        {34, "The object already exist."},
        {11, "Uvornpected End of Line."},
        {404, "The network-connection was shut down \"hard\"."},
        {801, "Failed to parse Webm file"},
        {900, "Regex failed with an exception."},
        {10, "*** Missing error description ***"},
        {54, "*** Missing error description ***"},
        {103, "*** Missing error description ***"},
        {-1, "*** Missing error description ***"},
    };
    // Each error has system code 0, so every expectation ends with systemPart(0). Codes 3 and 34
    // share one message, and codes with no entry, -1 included, get the missing-description text.
    for (const Case& c : cases) {
        VornError error(c.code, 0);
        EXPECT_EQ(error.Describe(),
                  "Error " + std::to_string(c.code) + " [" + c.message + "]." + systemPart(0))
            << c.code;
    }
}

TEST_F(ErrorTable, SystemCodeTextComesFromTheRuntime) {
    VornError error(9, ENOENT);
    EXPECT_EQ(error.SystemText(), strerror(ENOENT));
    EXPECT_EQ(error.Describe(), "Error 9 [Closed.]." + systemPart(ENOENT));
}

TEST_F(ErrorTable, SystemErrorTakesErrnoAtConstruction) {
    errno = EACCES;
    VornSystemError error(8);
    // errno is cleared before the check, so reading EACCES proves the value was captured when the
    // error was constructed.
    errno = 0;
    EXPECT_EQ(error.SystemCode(), EACCES);
    EXPECT_EQ(error.Code(), 8);
}

TEST_F(ErrorTable, ExceptionWhatAppendsContextAfterOneBlank) {
    VornException withContext(VornError(1, 0), "socket()", 42, "base/VornSocket.cpp");
    EXPECT_EQ(std::string(withContext.what()), "Error 1 [System error.]." + systemPart(0) + " socket()");
    EXPECT_EQ(withContext.Context(), "socket()");
    EXPECT_STREQ(withContext.SourceFile(), "base/VornSocket.cpp");
    EXPECT_EQ(withContext.Line(), 42);

    // A null context gives an empty Context() and a what() with no trailing blank.
    VornException noContext(VornError(1, 0), nullptr, 7, "x");
    EXPECT_EQ(noContext.Context(), "");
    EXPECT_EQ(std::string(noContext.what()), "Error 1 [System error.]." + systemPart(0));
}

TEST_F(ErrorTable, CopyKeepsEveryField) {
    VornException original(VornError(701, ENOSPC), "write", 3, "f.cpp");
    VornException copy = original;
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_EQ(copy.SystemCode(), ENOSPC);
    EXPECT_EQ(copy.Line(), 3);
    EXPECT_STREQ(copy.SourceFile(), "f.cpp");
}

TEST(ErrorTableUnloaded, LookupGivesTheNotLoadedSentinel) {
    // No fixture loaded the table here; it is unloaded anyway so the sentinel is seen both alone
    // and inside Describe.
    vornUnloadErrorStrings();
    EXPECT_EQ(vornErrorMessage(0), "*** The Error Strings are not loaded ***");
    EXPECT_EQ(VornError(5, 0).Describe(),
              "Error 5 [*** The Error Strings are not loaded ***]." + systemPart(0));
}

TEST(BaseLib, InitialiseLoadsTheTableAndTeardownUnloadsIt) {
    {
        VornBaseLib lib;
        lib.Initialise();
        EXPECT_TRUE(lib.Initialised());
        EXPECT_EQ(vornErrorMessage(9), "Closed.");
    }
    // lib's destructor at the end of the block unloads the table.
    EXPECT_EQ(vornErrorMessage(9), "*** The Error Strings are not loaded ***");
}

} // namespace
