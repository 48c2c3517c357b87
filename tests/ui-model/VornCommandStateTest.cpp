// Which commands a selection offers: the predicates as a table, one selection per row.
#include "ui-model/VornCommandState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Short names for the kinds of selected download the table combines.
VornSelectedDownload stored(bool completed = false, bool resumable = true) {
    // Only completed and resumable are set; every other field keeps its default, which the table
    // treats as a download without a window, so it offers delete and properties and never show.
    VornSelectedDownload download;
    download.completed = completed;
    download.resumable = resumable;
    return download;
}

// stopAvailable false is the end-step case: the table expects show and properties but no stop.
VornSelectedDownload runningWindow(bool stopAvailable = true) {
    VornSelectedDownload download;
    download.hasWindow = true;
    download.running = true;
    download.stopAvailable = stopAvailable;
    return download;
}

VornSelectedDownload pausedWindow() {
    VornSelectedDownload download;
    download.hasWindow = true;
    return download;
}

VornSelectedDownload promptingWindow(bool running) {
    // Prompting is set on top of either a running or a paused window; the table expects neither to
    // offer stop or resume.
    VornSelectedDownload download = running ? runningWindow() : pausedWindow();
    download.prompting = true;
    return download;
}

// Joins the names of the commands that are on in this fixed order, separated by single spaces, so
// each row's expected text must list them in the same order; with none on it gives "(none)", not
// an empty string.
std::string describe(const VornCommandStates& s) {
    std::string text;
    auto add = [&text](const char* name, bool on) {
        if (on) {
            text += std::string(text.empty() ? "" : " ") + name;
        }
    };
    add("resume", s.resume);
    add("stop", s.stop);
    add("delete", s.remove);
    add("again", s.downloadAgain);
    add("show", s.showWindow);
    add("folder", s.openFolder);
    add("open", s.openFile);
    add("properties", s.properties);
    return text.empty() ? "(none)" : text;
}

} // namespace

TEST(VornCommandStates, FollowTheSelection) {
    struct Case {
        const char* what;
        std::vector<VornSelectedDownload> selection;
        const char* offered;
    };
    // The rows with two downloads expect none of properties, show, folder or open, which a single
    // download of the same kind offers.
    const Case cases[] = {
        {"nothing selected", {}, "(none)"},
        {"a stopped resumable download", {stored()}, "resume delete properties"},
        {"a stopped download the server will not resume", {stored(false, false)}, "delete again properties"},
        {"a completed download", {stored(true)}, "delete again folder open properties"},
        {"a completed download that was not resumable",
         {stored(true, false)},
         "delete again folder open properties"},
        {"a running download", {runningWindow()}, "stop show properties"},
        {"a running download in its end step", {runningWindow(false)}, "show properties"},
        {"a paused window", {pausedWindow()}, "resume show properties"},
        {"a paused window asking for a fresh URL", {promptingWindow(false)}, "show properties"},
        {"a running window asking for credentials", {promptingWindow(true)}, "show properties"},
        {"two stopped downloads", {stored(), stored(true)}, "delete"},
        {"a running and a stopped download", {runningWindow(), stored()}, "stop delete"},
        {"two running downloads", {runningWindow(), runningWindow(false)}, "stop"},
        {"a prompting and a paused window", {promptingWindow(true), pausedWindow()}, "(none)"},
    };
    for (const Case& c : cases) {
        // The row's description follows a failure, so a failing row names itself.
        EXPECT_EQ(describe(vornCommandStates(c.selection)), c.offered) << c.what;
    }
}
