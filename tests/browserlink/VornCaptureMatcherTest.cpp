/*
 * Checks, one case at a time, when VornCaptureMatcher::Matches treats a freshly captured request
 * as the same download as one that is already waiting. Each case starts from a single waiting
 * record, copies it as the fresh request and gives it id -1, then lets a lambda change one or both
 * records before the verdict is compared. Across the table, a match comes from one of four
 * grounds. The first is an equal full URL. The second is an equal page and title for media or hls
 * captures. The third is an equal save name and size. The last is, for normal captures, equal
 * method, protocol, referrer and type when the sizes agree or one of them is unknown. A second
 * URL, or a missing URL, never matches.
 */
#include "browserlink/VornCaptureMatcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A waiting download as the window holds it: a media file from a page, with its size already known.
VornDownloadRecord waitingRecord() {
    // The link type starts as normal, so the media and hls rules only come into play where a case
    // sets that type; the query token lets a case change the URL without touching the host or the
    // file name.
    VornDownloadRecord record(5, "https://cdn.example/v/clip.webm?token=old", "", 8, 0, "normal");
    record.mimeType = "video/webm";
    record.referrer = "https://www.example/watch?v=1";
    record.linkTitle = "The clip";
    // Any non-zero size serves here; elsewhere() swaps it for 1234 so that the size-based rules
    // fail.
    record.fileSize = 7340032;
    return record;
}

// name becomes the test's own name through the generator passed to INSTANTIATE_TEST_SUITE_P and
// through PrintTo.
struct MatchCase {
    const char* name;
    // Turns a copy of the waiting record into the fresh request, and changes the waiting one if needed.
    std::function<void(VornDownloadRecord& fresh, VornDownloadRecord& waiting)> change;
    bool matches;
};

// Without this overload gtest would dump the struct's raw bytes, because a std::function member
// cannot be printed.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureMatcherTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CaptureMatcherTest, Decides) {
    VornDownloadRecord waiting = waitingRecord();
    VornDownloadRecord fresh = waiting;
    // The fresh request is given id -1, the same id the parser gives a record that has not been
    // stored yet.
    fresh.id = -1;
    // change runs before Matches, so a case can set fields on both sides, such as the link type
    // that the media rule compares.
    GetParam().change(fresh, waiting);
    EXPECT_EQ(VornCaptureMatcher::Matches(fresh, waiting), GetParam().matches);
}

// Makes every rule but the ones a case is about fail: another file name and another size.
void elsewhere(VornDownloadRecord& fresh) {
    // A new host, path, file name and query break both the full-URL rule and the save-name rule;
    // method, referrer, title, mime type and the https protocol are left as they were.
    fresh.url = VornUrl("https://cdn2.example/other/stream.bin?token=new");
    fresh.fileSize = 1234;
}

const MatchCase MATCH_CASES[] = {
    {"SameFullUrlWhateverElseDiffers",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // The URL is left untouched, so every other field can differ and the case still has to
         // match.
         f.linkType = "hls";
         f.mimeType = "text/plain";
         f.referrer = "x";
         f.fileSize = 1;
         f.method = "POST";
     },
     true},
    {"FullUrlComparedWithCase",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // Only the capital C differs; the size is set to 1 so that the normal rule cannot match
         // either.
         f.url = VornUrl("https://cdn.example/v/Clip.webm?token=old");
         f.fileSize = 1;
     },
     false},
    {"MediaOfTheSamePageAndTitle",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         // Both records are given the type in one chained assignment; the mime type changes as
         // well, which shows the media rule ignores it.
         w.linkType = f.linkType = "media";
         elsewhere(f);
         f.mimeType = "audio/mp4";
     },
     true},
    {"HlsOfTheSamePageAndTitle",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         // hls is matched by the same page-and-title rule as media.
         w.linkType = f.linkType = "hls";
         elsewhere(f);
     },
     true},
    {"MediaWithAnotherTitle",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         w.linkType = f.linkType = "media";
         elsewhere(f);
         // A single extra character in the title is enough to block the match.
         f.linkTitle = "The clip 2";
     },
     false},
    {"MediaTitleComparedWithCase",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         w.linkType = f.linkType = "media";
         elsewhere(f);
         // Title comparison is case-sensitive.
         f.linkTitle = "the clip";
     },
     false},
    {"MediaWithAnotherReferrer",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         w.linkType = f.linkType = "media";
         elsewhere(f);
         // The page referrer has to be equal as well as the title.
         f.referrer = "https://www.example/watch?v=2";
     },
     false},
    {"HlsForAWaitingMediaDownload",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         // The link types must agree: a waiting media record does not pair with an hls capture,
         // even when page and title are equal.
         w.linkType = "media";
         f.linkType = "hls";
         elsewhere(f);
     },
     false},
    {"OnlyTheFreshTypeOpensTheMediaRule",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         // The fresh record's type decides which rule applies; the normal rule then fails because
         // the sizes are 1234 and 7340032.
         w.linkType = "media";
         f.linkType = "normal";
         elsewhere(f);
     },
     false},
    {"SameSaveNameSizeAndType",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // The last path segment stays clip.webm and the size stays unchanged; the link types now
         // differ, and the record still matches.
         f.url = VornUrl("https://cdn9.example/x/clip.webm?token=new");
         f.linkType = "media";
     },
     true},
    {"SameSaveNameAndSizeWithoutAFreshType",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // The save-name rule holds even with another protocol, another method and no fresh mime
         // type.
         f.url = VornUrl("http://mirror.example/clip.webm");
         f.mimeType.clear();
         f.method = "POST";
     },
     true},
    {"SameSaveNameButAnotherSize",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // An equal save name is not enough when both sizes are known and differ.
         f.url = VornUrl("https://cdn9.example/x/clip.webm?token=new");
         f.fileSize = 99;
         f.mimeType = "video/mp4";
     },
     false},
    {"NormalWithoutAFreshSize",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // A size of 0 counts as unknown, so the normal rule falls back to method, protocol,
         // referrer and mime type, all of which are still equal here.
         elsewhere(f);
         f.fileSize = 0;
     },
     true},
    {"NormalWithoutAWaitingSize",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         elsewhere(f);
         // An unknown size on the waiting side has the same effect.
         w.fileSize = 0;
     },
     true},
    {"NormalWithEqualSizesUnderAnotherName",
     [](VornDownloadRecord& f, VornDownloadRecord&) { f.url = VornUrl("https://cdn2.example/renamed.bin"); },
     true},
    {"NormalWithAnotherMethod",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // Size 0 leaves the normal rule open, and the different method closes it again.
         elsewhere(f);
         f.fileSize = 0;
         f.method = "POST";
     },
     false},
    {"NormalOverAnotherProtocol",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         // Here the scheme is http while the waiting record uses https; with size 0 that
         // difference alone refuses the match.
         f.url = VornUrl("http://cdn2.example/other/stream.bin");
         f.fileSize = 0;
     },
     false},
    {"NormalWithAnotherReferrer",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         elsewhere(f);
         f.fileSize = 0;
         // An empty referrer counts as a different one.
         f.referrer.clear();
     },
     false},
    {"NormalWithAnotherType",
     [](VornDownloadRecord& f, VornDownloadRecord&) {
         elsewhere(f);
         f.fileSize = 0;
         // A different mime type also closes the normal rule.
         f.mimeType = "video/mp4";
     },
     false},
    {"APairNeverContinuesASingleStream",
     [](VornDownloadRecord& f, VornDownloadRecord&) { f.secondUrl = VornUrl("https://cdn.example/a.webm"); },
     false},
    {"ARequestWithoutUrlNeverMatches",
     [](VornDownloadRecord& f, VornDownloadRecord& w) {
         w.linkType = f.linkType = "media";
         // An empty URL refuses the match even though both records are media with the same page
         // and title.
         f.url = VornUrl();
     },
     false},
};

// Each instance is named after its case, so a failure reports which rule broke.
INSTANTIATE_TEST_SUITE_P(Rules, CaptureMatcherTest, ::testing::ValuesIn(MATCH_CASES),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

} // namespace
