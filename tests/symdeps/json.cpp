/*
 * Parses JSON by recursive descent over a view of the caller's text. document() reads one value
 * and accepts only white space after it; parse() picks a reader by the first byte, and the readers
 * for arrays and objects call it back one level deeper. They all share pos_, which only moves
 * forward. Once a value fails, the whole parse fails, so neither pos_ nor a half-filled Json is
 * ever restored. Results are copied into the Json tree, which does not refer to the text
 * afterwards.
 */
#include "json.h"

#include <cstdlib>

namespace symdeps_test {
namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::optional<Json> document() {
        Json value;
        if (!parse(value, 0)) return std::nullopt;
        skip_space();
        // Anything left over refuses the text: in "1 2" the number ends at the space and the 2
        // remains.
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion, and so the stack. The outermost value has depth 0, so a value inside
    // 64 containers is read and one inside 65 is refused.
    static constexpr int max_depth = 64;

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word) {
        // substr cuts the length at the end of the text, so a short rest just compares unequal.
        // pos_ moves only on a match, which lets parse() try one word after another.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool parse(Json& value, int depth) {
        if (depth > max_depth) return false;
        skip_space();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{') return object(value, depth);
        if (c == '[') return array(value, depth);
        if (c == '"') {
            value.kind = Json::Kind::string;
            return string(value.text);
        }
        if (literal("true")) return value.kind = Json::Kind::boolean, value.boolean = true, true;
        // Only the kind needs setting here, and for null not even that: callers pass a fresh Json,
        // which starts out null and false.
        if (literal("false")) return value.kind = Json::Kind::boolean, true;
        if (literal("null")) return true;
        return number(value);
    }

    bool number(Json& value) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        // Needed because strtod on an empty string consumes nothing, which the comparison at the
        // end would take for success with the value 0.
        if (pos_ == start) return false;
        // strtod needs a terminating NUL, which a view does not promise, hence the copy.
        const std::string digits(text_.substr(start, pos_ - start));
        char* end = nullptr;
        value.kind = Json::Kind::number;
        value.number = std::strtod(digits.c_str(), &end);
        // The loop gathers any run of number characters, and strtod judges their order: of "1-2"
        // it consumes only the 1, so the text is refused.
        return end == digits.c_str() + digits.size();
    }

    // Four hex digits of a \u escape.
    bool hex4(unsigned& code) {
        // Checked once for all four digits, so the loop can index without a test of its own.
        if (pos_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // Writes the high bits in the lead byte and six bits in each byte after it: 0x20ac becomes e2
    // 82 ac. The code must be no surrogate and at most 0x10ffff, which unicode_escape() sees to.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // A \u escape, a surrogate pair as one character, as UTF-8.
    bool unicode_escape(std::string& out) {
        unsigned code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xdc00 && code <= 0xdfff) return false;  // a low surrogate alone
        if (code >= 0xd800 && code <= 0xdbff) {
            unsigned low = 0;
            // A high surrogate counts only with a low one in a second escape right behind it.
            if (!literal("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
            // Each half gives ten bits: d83d and dcc1 make 0x10000 + (0x3d << 10) + 0xc1 =
            // 0x1f4c1.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, code);
        return true;
    }

    // A character of the text itself from 0x80 on: JSON text is UTF-8, so
    // the bytes must decode to one code point, in its shortest form, neither
    // a surrogate nor above U+10FFFF.
    bool utf8_character(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        // The number of bytes after the lead. A lead from 0x80 to 0xbf is itself a continuation
        // byte and gets -1, which must be refused before the sum with pos_ is formed.
        const int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
        if (more < 0 || lead >= 0xf8 || pos_ + 1 + more > text_.size()) return false;
        // Keeps the lead's payload, five, four or three bits for one, two or three further bytes.
        // For c3 a9 that is 3, and 3 << 6 | 0x29 gives 0xe9.
        unsigned code = lead & (0x3f >> more);
        for (int i = 1; i <= more; ++i) {
            const auto next = static_cast<unsigned char>(text_[pos_ + i]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        const unsigned shortest = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        // The length alone does not prove the shortest form: c0 af decodes to 0x2f, which is below
        // 0x80 and so refused.
        if (code < shortest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        out.append(text_.substr(pos_, 1 + more));
        pos_ += 1 + more;
        return true;
    }

    // Expects pos_ on the opening quote and leaves it just past the closing one. It appends to
    // out, so callers pass an empty string.
    bool string(std::string& out) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            // Tested before the byte is consumed, because utf8_character() wants pos_ still on the
            // lead byte.
            if (static_cast<unsigned char>(text_[pos_]) >= 0x80) {
                if (!utf8_character(out)) return false;
                continue;
            }
            const char c = text_[pos_++];
            if (c == '"') return true;
            // Control characters may appear in a string only as escapes.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u':
                    if (!unicode_escape(out)) return false;
                    break;
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool array(Json& value, int depth) {
        value.kind = Json::Kind::array;
        ++pos_;
        skip_space();
        // The empty array is settled before the loop. After a comma a value must follow, so "[1,]"
        // fails when parse() meets the bracket.
        if (pos_ < text_.size() && text_[pos_] == ']') return ++pos_, true;
        for (;;) {
            Json item;
            if (!parse(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
            skip_space();
            if (pos_ >= text_.size()) return false;
            if (text_[pos_] == ']') return ++pos_, true;
            if (text_[pos_++] != ',') return false;
        }
    }

    bool object(Json& value, int depth) {
        value.kind = Json::Kind::object;
        ++pos_;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == '}') return ++pos_, true;
        for (;;) {
            skip_space();
            std::string name;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !string(name)) return false;
            skip_space();
            if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
            Json member;
            if (!parse(member, depth + 1)) return false;
            // Name and value are added together, and only once both have been read, so keys[i]
            // belongs to values[i]. A repeated name is kept each time.
            value.keys.push_back(std::move(name));
            value.values.push_back(std::move(member));
            skip_space();
            if (pos_ >= text_.size()) return false;
            if (text_[pos_] == '}') return ++pos_, true;
            if (text_[pos_++] != ',') return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Scans in order, so the first of several equal names wins. The static null value keeps the
// returned reference valid and lets lookups be chained through members that are absent, or through
// a value that is no object.
const Json& Json::operator[](std::string_view name) const {
    static const Json missing;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return values[i];
    return missing;
}

// An element that is not a string gives an empty one, so ["a", 1] yields "a" and "". A value that
// is no array yields an empty list.
std::vector<std::string> Json::strings() const {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(item.text);
    return out;
}

std::optional<Json> parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace symdeps_test
