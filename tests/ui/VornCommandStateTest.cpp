// Which commands a selection offers: the predicates as a table, one selection per row.
#include "ui/main/VornCommandState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Short names for the kinds of selected download the table combines.
VornSelectedDownload Stored(bool completed = false, bool resumable = true) {
    // A download with no window, only stored. Passing resumable false models a server that won't
    // resume, which the table shows swaps resume for "again".
    VornSelectedDownload download;
    download.completed = completed;
    download.resumable = resumable;
    return download;
}

// Passing false models the end step, where stop is withdrawn but show stays.
VornSelectedDownload Running(bool stopAvailable = true) {
    VornSelectedDownload download;
    download.hasWindow = true;
    download.running = true;
    download.stopAvailable = stopAvailable;
    return download;
}

VornSelectedDownload PausedWindow() {
    VornSelectedDownload download;
    download.hasWindow = true;
    return download;
}

// Adds a prompt to a running or paused window. The table shows this removes both resume and stop.
VornSelectedDownload Prompting(bool running) {
    VornSelectedDownload download = running ? Running() : PausedWindow();
    download.prompting = true;
    return download;
}

// Flag names are joined by single spaces in a fixed order, and "delete" stands for the remove
// flag. For example, Stored() gives "resume delete properties", and no flag at all gives "(none)".
std::string Describe(const VornCommandStates& s) {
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

// Rows with several downloads show that show, properties, folder, open and again are never offered
// together for those selections. A prompting window in a selection leaves no command at all.
TEST(VornCommandStates, FollowTheSelection) {
    struct Case {
        const char* what;
        std::vector<VornSelectedDownload> selection;
        const char* offered;
    };
    const Case cases[] = {
        {"nothing selected", {}, "(none)"},
        {"a stopped resumable download", {Stored()}, "resume delete properties"},
        {"a stopped download the server will not resume", {Stored(false, false)}, "delete again properties"},
        {"a completed download", {Stored(true)}, "delete again folder open properties"},
        {"a completed download that was not resumable",
         {Stored(true, false)},
         "delete again folder open properties"},
        {"a running download", {Running()}, "stop show properties"},
        {"a running download in its end step", {Running(false)}, "show properties"},
        {"a paused window", {PausedWindow()}, "resume show properties"},
        {"a paused window asking for a fresh URL", {Prompting(false)}, "show properties"},
        {"a running window asking for credentials", {Prompting(true)}, "show properties"},
        {"two stopped downloads", {Stored(), Stored(true)}, "delete"},
        {"a running and a stopped download", {Running(), Stored()}, "stop delete"},
        {"two running downloads", {Running(), Running(false)}, "stop"},
        {"a prompting and a paused window", {Prompting(true), PausedWindow()}, "(none)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(vornCommandStates(c.selection)), c.offered) << c.what;
    }
}
