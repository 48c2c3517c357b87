// A file that changes on its server while it is fetched, or between a stop and a resume, is never stitched
// together from two versions: every later range asks for the first reply's version with If-Range, and a
// reply naming another version ends the download and leaves nothing to resume from.
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

namespace {

std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

struct Version {
    std::string content;
    std::string etag;
    std::string lastModified;
};

// Serves a version as a server that knows its validators: both on every reply, and (when it honours
// If-Range) the whole file for a range whose If-Range names another version. Slow enough that several
// connections overlap.
ScriptedReply serve(const ScriptedRequest& request, const Version& version, bool honourIfRange) {
    std::vector<std::string> headers;
    if (!version.etag.empty()) {
        headers.push_back("ETag: " + version.etag);
    }
    if (!version.lastModified.empty()) {
        headers.push_back("Last-Modified: " + version.lastModified);
    }
    const std::optional<std::string> ifRange = request.Header("If-Range");
    ScriptedReply reply =
        honourIfRange && ifRange && *ifRange != version.etag && *ifRange != version.lastModified
            ? ScriptedReply::Status(200, "OK", version.content, headers)
            : ScriptedReply::File(request, version.content, headers);
    reply.trickle = 8192;
    reply.pause = std::chrono::milliseconds(8);
    return reply;
}

const char* const CHANGED =
    "File Has been Changed on Server.Yo must Redownload it from beggining.(Reply-Code=";
const char* const MONDAY = "Mon, 01 Jan 2024 10:00:00 GMT";
const char* const TUESDAY = "Tue, 02 Jan 2024 10:00:00 GMT";

TEST(EngineIfRange, EveryLaterRangeNamesTheVersionAndAChangeEndsTheDownload) {
    const std::string first = randomBytes(2 * 1024 * 1024, 1);
    const std::string second = randomBytes(first.size(), 2);
    struct Case {
        const char* name;
        Version before;
        // What the server serves from the second request on.
        Version after;
        bool honourIfRange;
        // What every request but the first carries in If-Range.
        std::string ifRange;
        // Empty: the download completes with the first version; else the failure's reply code.
        std::string failsWith;
    };
    const Case cases[] = {
        {"unchanged", {first, "\"v1\"", MONDAY}, {first, "\"v1\"", MONDAY}, true, "\"v1\"", ""},
        {"a weak tag: the date is named",
         {first, "W/\"w1\"", MONDAY},
         {first, "W/\"w1\"", MONDAY},
         true,
         MONDAY,
         ""},
        {"changed, the server honours If-Range",
         {first, "\"v1\"", MONDAY},
         {second, "\"v2\"", TUESDAY},
         true,
         "\"v1\"",
         "200)"},
        {"changed, the server ignores If-Range",
         {first, "\"v1\"", MONDAY},
         {second, "\"v2\"", TUESDAY},
         false,
         "\"v1\"",
         "206)"},
        {"changed, known by its date alone",
         {first, "", MONDAY},
         {second, "", TUESDAY},
         true,
         MONDAY,
         "200)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest& request, size_t index) {
            return serve(request, index == 0 ? c.before : c.after, c.honourIfRange);
        });
        server.Start();
        TempHome home;
        TempDir dir;
        EngineRunOptions options;
        options.connections = 4;
        EngineRunResult result = runEngine(server.Url("/changing.bin"), dir / "work", dir / "out", options);

        const std::vector<ScriptedRequest> requests = server.Requests();
        ASSERT_GE(requests.size(), 2u) << "no second connection started";
        EXPECT_FALSE(requests[0].Header("If-Range").has_value());
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].Header("If-Range").value_or("<none>"), c.ifRange) << requests[i].raw;
        }
        if (c.failsWith.empty()) {
            ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
            EXPECT_TRUE(readWholeFile(result.SavedFile()) == first);
            continue;
        }
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(vornWideToUtf8(result.errorText), CHANGED + c.failsWith);
        // Nothing of the old version is kept to be resumed.
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{"LogFile.txt"});
        EXPECT_TRUE(folderEntries(dir / "out").empty());
    }
}

TEST(EngineIfRange, AFileChangedBetweenStopAndResumeStartsAfreshOnTheNextTry) {
    Version served{randomBytes(2 * 1024 * 1024, 3), "\"one\"", MONDAY};
    std::mutex lock;
    ScriptedHttpServer server([&](const ScriptedRequest& request, size_t) {
        std::lock_guard<std::mutex> guard(lock);
        return serve(request, served, true);
    });
    server.Start();
    TempHome home;
    TempDir dir;
    EngineRunOptions stopEarly;
    stopEarly.connections = 1;
    stopEarly.stopAfterBytes = 200000;
    EngineRunResult stopped = runEngine(server.Url("/v.bin"), dir / "work", dir / "out", stopEarly);
    ASSERT_TRUE(stopped.canceled) << vornWideToUtf8(stopped.errorText);
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "validators.txt"));

    {
        std::lock_guard<std::mutex> guard(lock);
        served = {randomBytes(served.content.size(), 4), "\"two\"", TUESDAY};
    }
    const size_t before = server.Requests().size();
    EngineRunOptions resume;
    resume.connections = 1;
    resume.resume = true;
    EngineRunResult changed = runEngine(server.Url("/v.bin"), dir / "work", dir / "out", resume);
    EXPECT_FALSE(changed.completed);
    EXPECT_EQ(vornWideToUtf8(changed.errorText), std::string(CHANGED) + "200)");
    const std::vector<ScriptedRequest> requests = server.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].Header("If-Range").value_or("<none>"), "\"one\"");
    EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{"LogFile.txt"});

    EngineRunResult fresh = runEngine(server.Url("/v.bin"), dir / "work", dir / "out", resume);
    ASSERT_TRUE(fresh.completed) << vornWideToUtf8(fresh.errorText);
    EXPECT_TRUE(readWholeFile(fresh.SavedFile()) == served.content);
}

// nginx names a file's version by its modification time and size: rewritten in place with the same size,
// it is another version, and the resume must notice.
TEST(EngineIfRange, NginxFileRewrittenInPlaceIsNotResumedIntoAMixture) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer::Options options;
    options.slowRateBytes = 256 * 1024;
    NginxServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    TempHome home;
    TempDir dir;
    std::filesystem::path file = server.WriteRandomFile("slow/rewritten.bin", 2 * 1024 * 1024, 5);
    EngineRunOptions stopEarly;
    stopEarly.connections = 2;
    stopEarly.stopAfterBytes = 256 * 1024;
    EngineRunResult stopped =
        runEngine(server.Url("/slow/rewritten.bin"), dir / "work", dir / "out", stopEarly);
    ASSERT_TRUE(stopped.canceled) << vornWideToUtf8(stopped.errorText);

    server.WriteRandomFile("slow/rewritten.bin", 2 * 1024 * 1024, 6);
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(60));

    EngineRunOptions resume;
    resume.connections = 2;
    resume.resume = true;
    EngineRunResult changed = runEngine(server.Url("/slow/rewritten.bin"), dir / "work", dir / "out", resume);
    EXPECT_FALSE(changed.completed);
    EXPECT_EQ(vornWideToUtf8(changed.errorText), std::string(CHANGED) + "200)");
    EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{"LogFile.txt"});
}

} // namespace
