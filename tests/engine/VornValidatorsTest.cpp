// The validators that name a file's version: what goes into If-Range, when a reply names another
// version, and the file that keeps them for a resume (which a hostile server or a damaged disk must not
// turn into a header line of its choosing).
#include "engine/VornValidators.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const char* const kMonday = "Mon, 01 Jan 2024 10:00:00 GMT";
const char* const kTuesday = "Tue, 02 Jan 2024 10:00:00 GMT";

TEST(VornValidators, IfRangeNamesAStrongTagElseTheDate) {
    struct Case {
        VornValidators known;
        std::string ifRange;
    };
    const Case cases[] = {
        {{"\"v1\"", kMonday}, "\"v1\""},
        {{"W/\"v1\"", kMonday}, kMonday},
        {{"W/\"v1\"", ""}, ""},
        {{"", kMonday}, kMonday},
        {{"", ""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.known.IfRangeValue(), c.ifRange) << c.known.etag << " / " << c.known.lastModified;
    }
}

TEST(VornValidators, AReplyNamesTheSameOrAnotherVersion) {
    struct Case {
        const char* name;
        VornValidators known;
        VornValidators reply;
        bool differ;
        bool match;
    };
    const Case cases[] = {
        {"same tag and date", {"\"a\"", kMonday}, {"\"a\"", kMonday}, false, true},
        {"another tag", {"\"a\"", kMonday}, {"\"b\"", kMonday}, true, false},
        {"another date", {"\"a\"", kMonday}, {"\"a\"", kTuesday}, true, true},
        {"a reply without validators says nothing", {"\"a\"", kMonday}, {"", ""}, false, false},
        {"the date alone, the same", {"", kMonday}, {"", kMonday}, false, true},
        {"the date alone, another", {"", kMonday}, {"", kTuesday}, true, false},
        {"a tag appears where none was", {"", kMonday}, {"\"a\"", kMonday}, false, false},
        {"a weak tag compares as given", {"W/\"a\"", ""}, {"W/\"a\"", ""}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.known.Differ(c.reply), c.differ);
        EXPECT_EQ(c.known.Match(c.reply), c.match);
    }
}

TEST(VornValidators, OnlyBoundedValuesWithoutControlCharactersAreKept) {
    EXPECT_EQ(VornValidators::Usable("\"abc-123\""), "\"abc-123\"");
    EXPECT_EQ(VornValidators::Usable(kMonday), kMonday);
    EXPECT_EQ(VornValidators::Usable("\"a\rInjected: 1\""), "");
    EXPECT_EQ(VornValidators::Usable(std::string("\"a\0b\"", 5)), "");
    EXPECT_EQ(VornValidators::Usable("\"a\x7f\""), "");
    EXPECT_EQ(VornValidators::Usable(std::string(VornValidators::MAX_LENGTH, 'x')).size(),
              VornValidators::MAX_LENGTH);
    EXPECT_EQ(VornValidators::Usable(std::string(VornValidators::MAX_LENGTH + 1, 'x')), "");
}

TEST(VornValidators, TheFileKeepsThemAndADamagedOneKeepsNothing) {
    TempDir dir;
    const std::string path = (dir / "validators.txt").string();
    const VornValidators kept{"\"v1\"", kMonday};
    ASSERT_TRUE(kept.Save(path));
    const VornValidators loaded = VornValidators::Load(path);
    EXPECT_EQ(loaded.etag, kept.etag);
    EXPECT_EQ(loaded.lastModified, kept.lastModified);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    ASSERT_TRUE(VornValidators().Save(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(VornValidators::Load(path).Empty());

    const std::string damaged[] = {
        "ETag: \"v1\"\nLast-Modified: " + std::string(kMonday), // the last line unfinished
        "ETag: \"v1\"\nX-Other: 1\n",                           // not ours
        "ETag: \"" + std::string(2000, 'x') + "\"\n",           // longer than any we write
    };
    for (const std::string& text : damaged) {
        writeWholeFile(path, text);
        EXPECT_TRUE(VornValidators::Load(path).Empty()) << text.substr(0, 40);
    }
    // A control character in a stored value never reaches a request.
    writeWholeFile(path, "ETag: \"v1\"\rInjected: 1\nLast-Modified: " + std::string(kMonday) + "\n");
    const VornValidators tampered = VornValidators::Load(path);
    EXPECT_EQ(tampered.etag, "");
    EXPECT_EQ(tampered.IfRangeValue(), kMonday);
}

} // namespace
