// Printable text: printable ASCII as it is, a backslash as \\, every other
// byte as \xNN; quoted, a quote as \" too.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "toolbox/printable.h"

namespace {

struct PrintableCase {
    const char* name;
    std::string bytes;
    std::string printable;
    std::string quoted;
};

void PrintTo(const PrintableCase& c, std::ostream* os) { *os << c.name; }

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, EscapesWhatCouldBreakALineOrPassForAnotherName) {
    const PrintableCase& c = GetParam();
    EXPECT_EQ(toolbox::printable(c.bytes), c.printable);
    EXPECT_EQ(toolbox::printable_size(c.bytes), c.printable.size());
    std::string quoted = "string ";
    toolbox::append_quoted(quoted, c.bytes);
    EXPECT_EQ(quoted, "string " + c.quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    testing::Values(PrintableCase{"Empty", "", "", "\"\""},
                    PrintableCase{"Plain", "mod000123.o", "mod000123.o", "\"mod000123.o\""},
                    PrintableCase{"EveryPrintableByte", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
                                  " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
                                  "\" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\""},
                    // The byte 0x01 and the text \x01 must not look alike.
                    PrintableCase{"ControlByte",
                                  "\x01"
                                  "fined",
                                  "\\x01fined", "\"\\x01fined\""},
                    PrintableCase{"TextOfAnEscape", "\\x01fined", "\\\\x01fined",
                                  "\"\\\\x01fined\""},
                    PrintableCase{"Nul", std::string("a\0b", 3), "a\\x00b", "\"a\\x00b\""},
                    PrintableCase{"LineAndTerminalControls", "a\nb\r\x1b[31m\x7f",
                                  "a\\x0ab\\x0d\\x1b[31m\\x7f", "\"a\\x0ab\\x0d\\x1b[31m\\x7f\""},
                    // Not ASCII, so shown byte by byte, valid UTF-8 or not.
                    PrintableCase{"HighBytes", "caf\xc3\xa9\xff", "caf\\xc3\\xa9\\xff",
                                  "\"caf\\xc3\\xa9\\xff\""},
                    PrintableCase{"Quote", "say \"x\"", "say \"x\"", "\"say \\\"x\\\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape written for one byte that is not plain, by the rule itself.
std::string escaped(unsigned char byte, bool quoted) {
    if (byte == '\\') return "\\\\";
    if (quoted && byte == '"') return "\\\"";
    if (byte >= 0x20 && byte < 0x7f) return std::string(1, static_cast<char>(byte));
    const char hex[] = "0123456789abcdef";
    return std::string{'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
}

// Runs of plain bytes are found eight at a time: every byte value, at every
// place of texts from 0 to 19 bytes long, with plain bytes around it, is
// escaped just as the rule says.
TEST(Printable, EveryByteAtEveryPlaceOfAWord) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (std::size_t length = 1; length < 20; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'm');
                text[at] = static_cast<char>(byte);
                for (const bool quoted : {false, true}) {
                    std::string expected = quoted ? "\"" : "";
                    expected += std::string(at, 'm') + escaped(byte, quoted) +
                                std::string(length - at - 1, 'm');
                    if (quoted) expected += '"';
                    std::string out;
                    if (quoted)
                        toolbox::append_quoted(out, text);
                    else
                        toolbox::append_printable(out, text);
                    ASSERT_EQ(out, expected) << "byte " << byte << " at " << at << " of " << length;
                    if (!quoted) {
                        ASSERT_EQ(toolbox::printable_size(text), expected.size());
                    }
                }
            }
        }
    }
}

// Appending adds to what is there, and reads nothing past the text's end.
TEST(Printable, AppendsToTheTextAndStopsAtTheViewsEnd) {
    const std::string whole = "abcdefgh\x01ijk";
    std::string out = "> ";
    toolbox::append_printable(out, std::string_view(whole).substr(0, 8));
    EXPECT_EQ(out, "> abcdefgh");
    toolbox::append_printable(out, std::string_view(whole).substr(3, 7));
    EXPECT_EQ(out, "> abcdefghdefgh\\x01i");
    // A view of nothing may point nowhere: nothing is read through it.
    toolbox::append_printable(out, std::string_view());
    toolbox::append_quoted(out, std::string_view());
    EXPECT_EQ(out, "> abcdefghdefgh\\x01i\"\"");
    EXPECT_EQ(toolbox::printable_size(std::string_view()), 0u);
}

}  // namespace
