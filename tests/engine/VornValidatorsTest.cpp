// The validators that name a file's version: what goes into If-Range, when a reply names another
// version, and the file that keeps them for a resume (which a hostile server or a damaged disk must not
// turn into a header line of its choosing).
#include "engine/VornValidators.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Two valid HTTP dates one day apart, used as the same or a different Last-Modified.
const char* const MONDAY = "Mon, 01 Jan 2024 10:00:00 GMT";
const char* const TUESDAY = "Tue, 02 Jan 2024 10:00:00 GMT";

// A strong tag goes into If-Range. A weak tag (W/) never does, so the date is used instead, and
// with no date If-Range is empty.
TEST(VornValidators, IfRangeNamesAStrongTagElseTheDate) {
    struct Case {
        VornValidators known;
        std::string ifRange;
    };
    const Case cases[] = {
        {{"\"v1\"", MONDAY}, "\"v1\""},
        {{"W/\"v1\"", MONDAY}, MONDAY},
        {{"W/\"v1\"", ""}, ""},
        {{"", MONDAY}, MONDAY},
        {{"", ""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.known.IfRangeValue(), c.ifRange) << c.known.etag << " / " << c.known.lastModified;
    }
}

// Differ and Match are not opposites. A reply can differ in date yet match by tag. It can also
// decide neither, when it carries no validators or a tag the known version lacked.
TEST(VornValidators, AReplyNamesTheSameOrAnotherVersion) {
    struct Case {
        const char* name;
        VornValidators known;
        VornValidators reply;
        bool differ;
        bool match;
    };
    const Case cases[] = {
        {"same tag and date", {"\"a\"", MONDAY}, {"\"a\"", MONDAY}, false, true},
        {"another tag", {"\"a\"", MONDAY}, {"\"b\"", MONDAY}, true, false},
        {"another date", {"\"a\"", MONDAY}, {"\"a\"", TUESDAY}, true, true},
        {"a reply without validators says nothing", {"\"a\"", MONDAY}, {"", ""}, false, false},
        {"the date alone, the same", {"", MONDAY}, {"", MONDAY}, false, true},
        {"the date alone, another", {"", MONDAY}, {"", TUESDAY}, true, false},
        {"a tag appears where none was", {"", MONDAY}, {"\"a\"", MONDAY}, false, false},
        {"a weak tag compares as given", {"W/\"a\"", ""}, {"W/\"a\"", ""}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.known.Differ(c.reply), c.differ);
        EXPECT_EQ(c.known.Match(c.reply), c.match);
    }
}

// A value is kept unchanged or replaced by an empty string. CR, NUL and DEL empty it, and so does
// any length above MAX_LENGTH. Exactly MAX_LENGTH characters are kept.
TEST(VornValidators, OnlyBoundedValuesWithoutControlCharactersAreKept) {
    EXPECT_EQ(VornValidators::Usable("\"abc-123\""), "\"abc-123\"");
    EXPECT_EQ(VornValidators::Usable(MONDAY), MONDAY);
    EXPECT_EQ(VornValidators::Usable("\"a\rInjected: 1\""), "");
    // Built with an explicit length of 5, so the embedded NUL stays in the string instead of
    // ending the literal.
    EXPECT_EQ(VornValidators::Usable(std::string("\"a\0b\"", 5)), "");
    EXPECT_EQ(VornValidators::Usable("\"a\x7f\""), "");
    EXPECT_EQ(VornValidators::Usable(std::string(VornValidators::MAX_LENGTH, 'x')).size(),
              VornValidators::MAX_LENGTH);
    EXPECT_EQ(VornValidators::Usable(std::string(VornValidators::MAX_LENGTH + 1, 'x')), "");
}

// A round trip through the file must leave no temporary ".tmp" file behind. Empty validators are
// stored as no file at all, and a missing file loads as empty.
TEST(VornValidators, TheFileKeepsThemAndADamagedOneKeepsNothing) {
    TempDir dir;
    const std::string path = (dir / "validators.txt").string();
    const VornValidators kept{"\"v1\"", MONDAY};
    ASSERT_TRUE(kept.Save(path));
    const VornValidators loaded = VornValidators::Load(path);
    EXPECT_EQ(loaded.etag, kept.etag);
    EXPECT_EQ(loaded.lastModified, kept.lastModified);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    ASSERT_TRUE(VornValidators().Save(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(VornValidators::Load(path).Empty());

    // An unfinished last line, an unknown header or an oversized value makes the whole file load
    // as empty.
    const std::string damaged[] = {
        "ETag: \"v1\"\nLast-Modified: " + std::string(MONDAY), // the last line unfinished
        "ETag: \"v1\"\nX-Other: 1\n",                          // not ours
        "ETag: \"" + std::string(2000, 'x') + "\"\n",          // longer than any we write
    };
    for (const std::string& text : damaged) {
        writeWholeFile(path, text);
        EXPECT_TRUE(VornValidators::Load(path).Empty()) << text.substr(0, 40);
    }
    // A control character in a stored value never reaches a request.
    writeWholeFile(path, "ETag: \"v1\"\rInjected: 1\nLast-Modified: " + std::string(MONDAY) + "\n");
    const VornValidators tampered = VornValidators::Load(path);
    EXPECT_EQ(tampered.etag, "");
    EXPECT_EQ(tampered.IfRangeValue(), MONDAY);
}

} // namespace
