/*
 * Checks the texts the engine reports, each made by a free function of VornEngineReports called
 * directly: event texts as a numeric code, an at sign and a payload, error events that put a
 * second code before their text, state labels that show the attempt number after a retry, and the
 * printed name of each resumability value. No engine or thread runs here, so each expectation pins
 * one exact string.
 */
#include "engine/VornEngineReports.h"
#include "engine/VornEngineTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace VornEngineReports;

TEST(VornEngineReportsTest, EventTextsCarryCodeAndEncodedPayload) {
    // Payloads pass through EncodeText first: a space becomes %20 and é, two bytes in UTF-8,
    // becomes two escapes, while a plain number or an empty payload stays as it is.
    EXPECT_EQ(EventText(ENGINE_EVENT_FILE_NAME, EncodeText(L"my file.zip")), "1@my%20file.zip");
    EXPECT_EQ(EventText(ENGINE_EVENT_FILE_NAME, EncodeText(L"caf\u00e9.txt")), "1@caf%C3%A9.txt");
    EXPECT_EQ(EventText(ENGINE_EVENT_CANCELED, ""), "8@");
    EXPECT_EQ(EventText(ENGINE_EVENT_FILE_SIZE, "10995116277760"), "3@10995116277760");
    // The error code sits between the event code and the encoded text, so an empty text still
    // leaves the text's at sign at the end, as in 10@0@.
    EXPECT_EQ(ErrorEventText(ENGINE_ERROR_RENEW, L"Must renew now"), "10@3@Must%20renew%20now");
    EXPECT_EQ(ErrorEventText(0, L""), "10@0@");
}

TEST(VornEngineReportsTest, StateLabelsShowTheAttemptAfterARetry) {
    struct Case {
        VornEngineState state;
        int32_t retriesLeft;
        VornEngineMode mode;
        std::string label;
    };
    // Starting shows the attempt as four minus the retries left, and no number with 3 left: 2 left
    // gives ( 2 ), 0 left gives ( 4 ). Error at 0 left stays bare. The values 0 and 7, outside the
    // known states, get the fallback label.
    const Case cases[] = {
        {ENGINE_STATE_STARTING, 3, ENGINE_MODE_NORMAL, "Starting"},
        {ENGINE_STATE_STARTING, 2, ENGINE_MODE_NORMAL, "Starting ( 2 )"},
        {ENGINE_STATE_STARTING, 1, ENGINE_MODE_NORMAL, "Starting ( 3 )"},
        {ENGINE_STATE_STARTING, 0, ENGINE_MODE_NORMAL, "Starting ( 4 )"},
        {ENGINE_STATE_DOWNLOADING, 3, ENGINE_MODE_NORMAL, "Downloading"},
        {ENGINE_STATE_STOPPED, 3, ENGINE_MODE_NORMAL, "Stopped"},
        {ENGINE_STATE_ERROR, 0, ENGINE_MODE_NORMAL, "Error"},
        {ENGINE_STATE_MERGING, 3, ENGINE_MODE_NORMAL, "Merging"},
        {ENGINE_STATE_COMPLETED, 3, ENGINE_MODE_NORMAL, "Completed"},
        {ENGINE_STATE_COMPLETED, 3, ENGINE_MODE_HLS_PLAYLIST, "Completed - Starting"},
        {VornEngineState{0}, 3, ENGINE_MODE_NORMAL, "Unkown"},
        {VornEngineState{7}, 3, ENGINE_MODE_NORMAL, "Unkown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StateLabel(c.state, c.retriesLeft, c.mode), c.label)
            << static_cast<int32_t>(c.state) << "/" << c.retriesLeft;
    }
}

TEST(VornEngineReportsTest, ResumabilityNamesKeepTheirSpelling) {
    EXPECT_STREQ(ResumabilityName(RESUMABILITY_UNKOWN), "RESUMABILITY_UNKOWN");
    EXPECT_STREQ(ResumabilityName(RESUMABILITY_OK), "RESUMABILITY_OK");
    EXPECT_STREQ(ResumabilityName(RESUMABILITY_NOT_OK), "RESUMABILITY_NOT_OK");
    // A value outside the enum gets a fallback name instead of one of the enum's own spellings.
    EXPECT_STREQ(ResumabilityName(VornResumability{9}), "UNKOWN");
}

} // namespace
