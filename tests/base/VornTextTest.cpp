/*
 * Pins the text helpers of VornText: UTF-8 and wide-string conversion, percent encoding, Base64,
 * hex digests, ASCII case mapping, trimming, search and replace, splitting and header field
 * parsing. Each test calls the free functions directly with a table of inputs and expected
 * outputs, so a changed rule shows up as the exact case that broke. One test runs the conversions
 * under the plain C locale to show their results do not come from the process locale.
 */
#include "base/VornText.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(VornTextUtf8, ConvertsEveryLengthBothWays) {
    // The text puts one code point of each UTF-8 length, from one to four bytes, between two ASCII
    // letters.
    const std::wstring wide = L"a\u00e9\u20ac\U0001F600z";
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    EXPECT_EQ(vornWideToUtf8(wide), utf8);
    EXPECT_EQ(vornUtf8ToWide(utf8), wide);
    // A null pointer converts to an empty wide string.
    EXPECT_EQ(vornUtf8ToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(VornTextUtf8, DoesNotDependOnTheProcessLocale) {
    // A fresh machine has only C and C.UTF-8; the conversions must not care which one is set.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // The locale name is copied before the next setlocale call can overwrite the buffer it points
    // to, and it is put back at the end.
    const std::string restore = saved ? saved : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(vornUtf8ToWide("\xC3\xA9"), L"\u00e9");
    EXPECT_EQ(vornWideToUtf8(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(vornPercentEncode(L"\u00e9", true), "%C3%A9");
    std::setlocale(LC_ALL, restore.c_str());
}

// The strict conversion stops at the first invalid or truncated sequence and returns what came
// before it. Overlong forms, surrogates and values above U+10FFFF count as invalid, and an
// embedded NUL ends the text.
TEST(VornTextUtf8, InvalidSequenceEndsTheStrictConversion) {
    struct Case {
        std::string input;
        std::wstring expected;
    } cases[] = {
        {"ab\xFF"
         "cd",
         L"ab"},
        {"ab\xC3", L"ab"}, // truncated at the end
        {"a\xC0\xAF"
         "b",
         L"a"}, // overlong '/'
        {"a\xED\xA0\x80"
         "b",
         L"a"}, // surrogate
        {"a\xF4\x90\x80\x80"
         "b",
         L"a"},                            // above U+10FFFF
        {std::string("ab\0cd", 5), L"ab"}, // a NUL ends the text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornUtf8ToWide(c.input), c.expected) << c.input;
    }
}

// The replacing conversion writes U+FFFD for each bad sequence and carries on. A truncated
// sequence at the end becomes a single replacement character.
TEST(VornTextUtf8, ReplacingConversionKeepsGoing) {
    EXPECT_EQ(vornUtf8ToWideReplacing("ab\xFF"
                                      "cd"),
              L"ab\uFFFDcd");
    EXPECT_EQ(vornUtf8ToWideReplacing("a\xE2\x82"), L"a\uFFFD");
    EXPECT_EQ(vornUtf8ToWideReplacing("\xC3\xA9"), L"\u00e9");
}

TEST(VornTextUtf8, WideToUtf8ReplacesCodePointsUtf8CannotCarry) {
    std::wstring bad = L"a";
    bad += static_cast<wchar_t>(0xDFFF);
    // Beyond U+10FFFF where wchar_t holds 32 bits; a high surrogate with no low one where it holds UTF-16.
    bad += static_cast<wchar_t>(sizeof(wchar_t) == 4 ? 0x110000 : 0xD800);
    // Each unit with no UTF-8 form is replaced by the same three-byte sequence, so two of them
    // follow the 'a'.
    EXPECT_EQ(vornWideToUtf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Any character of 127 or above makes the whole result empty rather than being dropped.
// vornPercentDecodeToAscii decodes first and then applies the same all-or-nothing rule.
TEST(VornTextUtf8, AsciiIsAllOrNothing) {
    EXPECT_EQ(vornWideToAscii(L"plain ~text"), "plain ~text");
    EXPECT_EQ(vornWideToAscii(L"caf\u00e9 au lait"), "");
    EXPECT_EQ(vornWideToAscii(std::wstring(1, wchar_t(127))), "");
    EXPECT_EQ(vornPercentDecodeToAscii("a%20b"), "a b");
    EXPECT_EQ(vornPercentDecodeToAscii("caf%C3%A9"), "");
    EXPECT_EQ(vornPercentDecodeToAscii(""), "");
}

// Spaces are encoded only when asked, and '~' is always encoded. Quotes, angle brackets, braces,
// '|', '^', '`', tab and newline are encoded as well. The punctuation in the seventh case passes
// through, '%' included, so existing escapes stay as they are. Non-ASCII text is encoded as its
// UTF-8 bytes.
TEST(VornTextPercent, Encodes) {
    struct Case {
        std::wstring input;
        bool encodeSpaces;
        std::string expected;
    } cases[] = {
        {L"a b", true, "a%20b"},
        {L"a b", false, "a b"},
        {L"\u00e9", true, "%C3%A9"},
        {L"~", false, "%7E"},
        {L"%41", true, "%41"},
        {L"\"<>{}|^`\t\n", false, "%22%3C%3E%7B%7D%7C%5E%60%09%0A"},
        {L"[]$-_.+!*'(),&#@/\\%?=;:", true, "[]$-_.+!*'(),&#@/\\%?=;:"},
        {L"", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornPercentEncode(c.input, c.encodeSpaces), c.expected);
    }
}

// An escape needs exactly two hex digits of either case; otherwise the '%' and what follows are
// kept as they are. '+' is not turned into a space. Decoded bytes are read as UTF-8, so an invalid
// byte becomes U+FFFD. In "%%41" the first '%' fails as an escape and "%41" decodes to 'A'.
TEST(VornTextPercent, Decodes) {
    struct Case {
        std::string input;
        std::wstring expected;
    } cases[] = {
        {"%41%2", L"A%2"}, {"%zz", L"%zz"}, {"%c3%a9", L"\u00e9"}, {"%C3%A9", L"\u00e9"}, {"%", L"%"},
        {"%4", L"%4"},     {"a+b", L"a+b"}, {"%ff", L"\uFFFD"},    {"100%", L"100%"},     {"%%41", L"%A"},
        {"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornPercentDecode(c.input), c.expected) << c.input;
    }
}

TEST(VornTextPercent, EncodeThenDecodeGivesTheTextBack) {
    // Without a '%' in the text nothing is mistaken for an escape on the way back.
    for (const std::wstring& text : {std::wstring(L"a b/c?d=e&f"), std::wstring(L"\u00e9\u4e2d\U0001F600 x"),
                                     std::wstring(L"\"quoted\"\t\r\n")}) {
        // Both space modes must round-trip, control characters and non-ASCII text included.
        EXPECT_EQ(vornPercentDecode(vornPercentEncode(text, true)), text);
        EXPECT_EQ(vornPercentDecode(vornPercentEncode(text, false)), text);
    }
}

// Output is padded with '=' to a multiple of four characters: one trailing byte gives two pads and
// two trailing bytes give one.
TEST(VornTextBase64, EncodesWithPadding) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornBase64Encode(c.input), c.expected) << c.input;
    }
    // The input is taken by length, so bytes above 0x7F and NUL are encoded too.
    EXPECT_EQ(vornBase64Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

// Decoding stops at the first character outside the alphabet, padding included, and keeps what
// came before it; missing padding is accepted. A leading blank gives nothing, and "QU\nJD" decodes
// only its first two characters, which make one byte.
TEST(VornTextBase64, DecodesAndStopsAtTheFirstStranger) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"QUJD=more text", "ABC"},
        {"QUJD QUJD", "ABC"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},
        {"", ""},
        {" QUJD", ""},
        {"QU\nJD", "A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornBase64Decode(c.input), c.expected) << c.input;
    }
}

TEST(VornTextBase64, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    // Lengths run 0, 37, 74 … 222, which leave 1, 2 and 0 bytes after the full groups of three, so
    // every padding form is round-tripped.
    for (size_t length = 0; length <= all.size(); length += 37) {
        const std::string part = all.substr(0, length);
        EXPECT_EQ(vornBase64Decode(vornBase64Encode(part)), part);
    }
}

TEST(VornTextDigest, IsLowerCaseHex) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // Each byte gives two lower-case hex digits, with the leading zero kept.
    EXPECT_EQ(vornDigestText(bytes, sizeof bytes), "000fa0ff");
}

// Only ASCII letters change case; bytes of UTF-8 sequences and non-ASCII wide characters stay
// unchanged.
TEST(VornTextCase, MapsOnlyAscii) {
    EXPECT_EQ(vornToUpper("abc-XYZ \xC3\xA9"), "ABC-XYZ \xC3\xA9");
    EXPECT_EQ(vornToLower("ABC-xyz"), "abc-xyz");
    EXPECT_EQ(vornToLowerWide(L"AbC\u00c9"), L"abc\u00c9");
}

// These trims remove only blanks and tabs, so carriage returns and newlines survive, and a string
// of blanks becomes empty.
TEST(VornTextTrim, RemovesBlanksAndTabsOnly) {
    EXPECT_EQ(vornTrim(" \t a b \t"), "a b");
    EXPECT_EQ(vornTrimLeft(" \ta "), "a ");
    EXPECT_EQ(vornTrimRight(" a\t "), " a");
    EXPECT_EQ(vornTrim("\ra\n"), "\ra\n");
    EXPECT_EQ(vornTrim("  \t "), "");
    EXPECT_EQ(vornTrimWide(L"\t x y "), L"x y");
    EXPECT_EQ(vornTrimWide(L"   "), L"");
}

// Unlike vornTrim, vornTrimSpace also strips CR, LF, vertical tab and form feed, but only at the
// two ends.
TEST(VornTextTrim, SpaceTrimRemovesEveryAsciiWhiteSpaceAtTheEndsOnly) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"http://h/a\r", "http://h/a"}, // a line of a file with CRLF ends
        {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
        {"a \r\n b", "a \r\n b"}, // inside stays
        {"\r\n\t ", ""},
        {"", ""},
        {"\xC2\xA0"
         "a\xC2\xA0",
         "\xC2\xA0"
         "a\xC2\xA0"}, // not ASCII: no-break spaces stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vornTrimSpace(c.text), c.trimmed) << c.text;
    }
}

// Matching is case-sensitive, and an empty prefix always matches.
TEST(VornTextSearch, StartsWithContainsReplace) {
    EXPECT_TRUE(vornStartsWith("Content-Type", "Content"));
    EXPECT_FALSE(vornStartsWith("Content-Type", "content"));
    EXPECT_FALSE(vornStartsWith("ab", "abc"));
    EXPECT_TRUE(vornStartsWith("ab", ""));
    EXPECT_TRUE(vornContains("a=b", "="));
    EXPECT_FALSE(vornContains("a=b", "B"));

    // Scanning resumes after each inserted replacement, so "a" to "aa" doubles every letter
    // exactly once. An empty search text leaves the text unchanged.
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, // replaced text is not scanned again
        {"abcabc", "bc", "", "aa"},   {"abc", "", "x", "abc"},
        {"", "a", "b", ""},           {"&amp;lt;", "&amp;", "&", "&lt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornReplaceAll(c.text, c.from, c.to), c.expected);
    }
    EXPECT_EQ(vornReplaceAllWide(L"a.b.c", L".", L"_"), L"a_b_c");
}

// vornSplitFirst returns the text before the first separator and leaves the rest in its argument,
// both trimmed of blanks. With no separator, or an empty one, it returns the whole text and leaves
// the argument unchanged.
TEST(VornTextSplit, SplitsAtTheFirstSeparator) {
    struct Case {
        std::string text, separator, head, rest;
    } cases[] = {
        {"x : y : z", ":", "x", "y : z"},
        {"no separator", ":", "no separator", "no separator"},
        {"", ":", "", ""},
        {"abc", "", "abc", "abc"},
        {"key=", "=", "key", ""},
        {"a::b", "::", "a", "b"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(vornSplitFirst(text, c.separator), c.head) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(VornTextSmall, QuoteNameValueRemoveAt) {
    EXPECT_EQ(vornQuote("realm"), "\"realm\"");
    EXPECT_EQ(vornNameValue("nc", "00000001", false), "nc=00000001");
    EXPECT_EQ(vornNameValue("realm", "r", true), "realm=\"r\"");
    // Every '@' is dropped, adjacent ones included.
    EXPECT_EQ(vornRemoveAt("a@b@@c"), "abc");
}

// Across fifty rounds, each result must have eight bytes, none of them 0 or 255.
TEST(VornTextSmall, RandomBytesAreEightNonZeroBytes) {
    for (int round = 0; round < 50; ++round) {
        const std::string bytes = vornRandomBytes();
        ASSERT_EQ(bytes.size(), 8u);
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            EXPECT_GE(b, 1);
            EXPECT_LE(b, 254);
        }
    }
}

// The position returned is just after the separator. In "Content-Length : 42" the ':' is at index
// 15, giving 16; in "X-Content-Length: 42" it is at 16, giving 17. A match may lie inside a longer
// name unless atStart is set, and blanks may come before the separator.
TEST(VornTextHeader, FindsFieldsCaseInsensitivelyAnywhere) {
    struct Case {
        std::string text, name;
        bool atStart;
        bool found;
        size_t position;
    } cases[] = {
        {"Content-Length : 42", "content-length", false, true, 16},
        {"X-Content-Length: 42", "content-length", false, true, 17},
        {"X-Content-Length: 42", "content-length", true, false, 0},
        {"content-length:42", "Content-Length", true, true, 15},
        {"filename=a.txt", "FILENAME", false, true, 9},
        {"name =v", "name", false, true, 6},
        {"Content-Length", "content-length", false, false, 0}, // not shorter than the text
        {"Content-Length 42", "content-length", false, false, 0},
        // ':' wins over '=' even when '=' comes first in the text
        {"a=1; a:2", "a", false, true, 7},
    };
    for (const Case& c : cases) {
        // This value matches no expected position, so every found case must overwrite it.
        size_t position = 999;
        EXPECT_EQ(vornFindHeaderField(c.text, c.name, position, c.atStart), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(position, c.position) << c.text;
        }
    }
}

// vornHeaderValue skips leading blanks, ends at ';' or ',' outside double quotes and drops the
// quote marks.
TEST(VornTextHeader, ValueStopsOutsideQuotes) {
    const std::string disposition = "attachment; filename=\"a;b.txt\"; size=3";
    size_t position = 0;
    ASSERT_TRUE(vornFindHeaderField(disposition, "filename", position));
    EXPECT_EQ(vornHeaderValue(disposition, position), "a;b.txt");

    struct Case {
        std::string text;
        size_t position;
        bool lineMode, toEnd;
        std::string expected;
    } cases[] = {
        {"attachment; filename=\"a;b.txt\"", 0, false, false, "attachment"},
        {"  v1 , v2", 0, false, false, "v1"},
        {"a; b, c\r\nnext", 0, true, false, "a; b, c"},
        {"a\"x\r\ny\"b\r\n", 0, false, false, "ax\r\nyb"},
        {" rest ; of, it\r\n", 1, false, true, "rest ; of, it\r\n"},
        {"short", 10, false, false, ""},
        {"unterminated \"quote; here", 0, false, false, "unterminated quote; here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornHeaderValue(c.text, c.position, c.lineMode, c.toEnd), c.expected) << c.text;
    }
}

} // namespace
