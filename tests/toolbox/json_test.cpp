// JSON strings: valid UTF-8 as it is, controls escaped, each byte that is no
// part of valid UTF-8 as U+FFFD, and then the exact bytes in a _hex member.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "toolbox/json.h"

namespace {

// One character, but three bytes of output for each input byte it stands in for.
const std::string replacement = "\xef\xbf\xbd";  // U+FFFD

// Repeats the text, so that times(3, replacement) is nine bytes; a count of zero gives an empty
// string.
std::string times(int count, const std::string& text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// One input with the text it must become. The fields are std::string because an input may hold a
// zero byte; such a case needs an explicit length, as a bare literal would stop at the zero.
struct StringCase {
    // Becomes the last part of the test's name, so it must be unique within its suite and made of
    // letters, digits and underscores.
    const char* name;
    std::string bytes;
    std::string json;  // between the quotes
    bool exact;        // reads back as `bytes`
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the struct as a raw byte dump.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

// The parameterised suites are registered under their prefix, as in Valid/JsonString. The plain
// tests further down can therefore use the bare name JsonString without mixing two fixtures in one
// suite.
class JsonString : public testing::TestWithParam<StringCase> {};

TEST_P(JsonString, IsTheTextOrSaysItCannotBe) {
    const StringCase& c = GetParam();
    std::string out;
    // The result is checked apart from the text, since the text alone cannot tell a U+FFFD that
    // was given from one that was put in. The surrounding quotes are written by the function
    // itself.
    EXPECT_EQ(toolbox::append_json_string(out, c.bytes), c.exact);
    EXPECT_EQ(out, "\"" + c.json + "\"");
}

// Nothing here may change but the quote and the backslash. Limits starts its two-byte range at
// U+00A0, not at U+0080, because the codes between are controls and belong to the next suite; its
// other ends are U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000 and U+10FFFF. In AcrossAWord
// seven letters put C3 at offset 7 and A9 at offset 8, one on each side of a word boundary.
INSTANTIATE_TEST_SUITE_P(
    Valid, JsonString,
    testing::Values(StringCase{"Empty", "", "", true},
                    StringCase{"Ascii", "mod000123.o", "mod000123.o", true},
                    StringCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c", true},
                    StringCase{"TwoBytes", "caf\xc3\xa9.o", "caf\xc3\xa9.o", true},
                    StringCase{"ThreeBytes", "\xe2\x82\xac 5", "\xe2\x82\xac 5", true},
                    StringCase{"FourBytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", true},
                    // The ends of each length, and of the ranges beside the surrogates.
                    StringCase{"Limits",
                               "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"
                               "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
                               "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"
                               "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
                               true},
                    // U+FFFD given is U+FFFD, and exact: nothing was replaced.
                    StringCase{"ReplacementCharacterItself", replacement, replacement, true},
                    // A sequence across the eight-byte words the plain runs are read in.
                    StringCase{"AcrossAWord", "abcdefg\xc3\xa9h", "abcdefg\xc3\xa9h", true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Controls, JsonString,
                         testing::Values(StringCase{"C0", std::string("\0\x01\n\x1f", 4),
                                                    "\\u0000\\u0001\\u000a\\u001f", true},
                                         StringCase{"Delete", "\x7f", "\\u007f", true},
                                         // U+0080 to U+009F, valid UTF-8, controls all the same.
                                         StringCase{"C1", "\xc2\x80\xc2\x9b\xc2\x9f",
                                                    "\\u0080\\u009b\\u009f", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Replacement goes by byte, not by sequence, so the count passed to times is the number of bad
// bytes. Many of these would decode by bit arithmetic alone: C0 AF gives 0x2F, a slash, ED A0 80
// gives U+D800 and F4 90 80 80 gives U+110000. They fail because UTF-8 demands the shortest form,
// no surrogates and nothing above U+10FFFF. In CutShortBeforeALead the three bytes before C3 are
// replaced, yet C3 A9 must survive as a whole character.
INSTANTIATE_TEST_SUITE_P(
    Invalid, JsonString,
    testing::Values(
        StringCase{"Latin1", "caf\xe9.o", "caf" + replacement + ".o", false},
        StringCase{"LoneContinuations", "\x80\xbf", times(2, replacement), false},
        StringCase{"OverlongSlash", "\xc0\xaf", times(2, replacement), false},
        StringCase{"OverlongNul", "\xc0\x80", times(2, replacement), false},
        StringCase{"OverlongTwoBytes", "\xc1\xbf", times(2, replacement), false},
        StringCase{"OverlongThreeBytes", "\xe0\x80\xaf", times(3, replacement), false},
        StringCase{"OverlongFourBytes", "\xf0\x80\x80\xaf", times(4, replacement), false},
        StringCase{"HighSurrogate", "\xed\xa0\x80", times(3, replacement), false},
        StringCase{"LowSurrogate", "\xed\xbf\xbf", times(3, replacement), false},
        StringCase{"AboveTheLastCode", "\xf4\x90\x80\x80", times(4, replacement), false},
        // One U+FFFD for each byte of a sequence cut short, then what follows.
        StringCase{"CutShortAtTheEnd", "a\xe2\x82", "a" + times(2, replacement), false},
        StringCase{"CutShortBeforeAscii",
                   "\xe2\x82"
                   "a",
                   times(2, replacement) + "a", false},
        StringCase{"CutShortBeforeALead", "\xf0\x9f\x98\xc3\xa9",
                   times(3, replacement) + "\xc3\xa9", false},
        StringCase{"NeverInUtf8", "\xf5\xf8\xfc\xfe\xff", times(5, replacement), false},
        // What needs escaping stays escaped beside a replaced byte.
        StringCase{"WithControlsAndQuotes", "\"\xff\n", "\\\"" + replacement + "\\u000a", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte that can lead no sequence, or cannot stand alone, alone.
// A view of nothing may point nowhere: nothing is read through it.
TEST(JsonString, AViewOfNothing) {
    std::string out;
    EXPECT_TRUE(toolbox::append_json_string(out, std::string_view()));
    // Appended to the same text, so the expected four quotes are two empty strings, one from each
    // call.
    toolbox::append_json_hex(out, std::string_view());
    EXPECT_EQ(out, "\"\"\"\"");
}

TEST(JsonString, EveryByteAlone) {
    // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        std::string out;
        const bool exact = toolbox::append_json_string(out, text);
        // From 0x80 up a byte is a continuation, the lead of a longer sequence or no part of
        // UTF-8, so alone it is invalid in each case.
        if (byte >= 0x80) {
            EXPECT_FALSE(exact) << byte;
            EXPECT_EQ(out, "\"" + replacement + "\"") << byte;
        } else {
            EXPECT_TRUE(exact) << byte;
            EXPECT_EQ(out.size(), byte < 0x20 || byte == 0x7f   ? 8u
                                  : byte == '"' || byte == '\\' ? 4u
                                                                : 3u)
                << byte;
        }
    }
}

struct MemberCase {
    const char* name;
    std::string bytes;
    // The whole object, braces included.
    std::string json;
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

class JsonMember : public testing::TestWithParam<MemberCase> {};

TEST_P(JsonMember, CarriesTheExactBytesWhenTheStringCannot) {
    // The function writes members without braces, so the test supplies both and can compare a
    // complete object.
    std::string out = "{";
    toolbox::append_json_member(out, "file", GetParam().bytes);
    EXPECT_EQ(out + "}", GetParam().json);
}

// Control has no file_hex, as an escaped newline can be read back. Invalid does: its seven bytes,
// the zero among them, appear in order as 63 61 66 e9 00 2e 6f.
INSTANTIATE_TEST_SUITE_P(Cases, JsonMember,
                         testing::Values(MemberCase{"Ascii", "a.o", "{\"file\":\"a.o\"}"},
                                         MemberCase{"Utf8", "caf\xc3\xa9.o",
                                                    "{\"file\":\"caf\xc3\xa9.o\"}"},
                                         MemberCase{"Control", "a\nb", "{\"file\":\"a\\u000ab\"}"},
                                         MemberCase{"Invalid", std::string("caf\xe9\0.o", 7),
                                                    "{\"file\":\"caf" + replacement +
                                                        "\\u0000.o\","
                                                        "\"file_hex\":\"636166e9002e6f\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonArrayMember, CarriesEveryElementsBytesWhenOneCannot) {
    const std::vector<std::string_view> valid{"a", "caf\xc3\xa9"};
    std::string out;
    toolbox::append_json_array_member(out, "needs", valid);
    EXPECT_EQ(out, "\"needs\":[\"a\",\"caf\xc3\xa9\"]");

    // One bad element brings hex for all three, so an index means the same element in both arrays.
    // The empty element keeps its place as an empty string.
    const std::vector<std::string_view> one_invalid{"a", "\xff", ""};
    out.clear();
    toolbox::append_json_array_member(out, "needs", one_invalid);
    EXPECT_EQ(out,
              "\"needs\":[\"a\",\"" + replacement + "\",\"\"],\"needs_hex\":[\"61\",\"ff\",\"\"]");

    out.clear();
    // An empty list is still written as a member, with no _hex beside it.
    toolbox::append_json_array_member(out, "needs", std::vector<std::string_view>{});
    EXPECT_EQ(out, "\"needs\":[]");
}

}  // namespace
