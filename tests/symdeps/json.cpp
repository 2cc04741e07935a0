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
        if (pos_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    static constexpr int kMaxDepth = 64;

    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool parse(Json& value, int depth) {
        if (depth > kMaxDepth) return false;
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
        if (literal("false")) return value.kind = Json::Kind::boolean, true;
        if (literal("null")) return true;
        return number(value);
    }

    bool number(Json& value) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ == start) return false;
        const std::string digits(text_.substr(start, pos_ - start));
        char* end = nullptr;
        value.kind = Json::Kind::number;
        value.number = std::strtod(digits.c_str(), &end);
        return end == digits.c_str() + digits.size();
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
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
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    const std::string hex(text_.substr(pos_, 4));
                    char* end = nullptr;
                    const long code = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 4) return false;
                    pos_ += 4;
                    // The reader only escapes single bytes this way.
                    if (code > 0xff) return false;
                    out += static_cast<char>(code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool array(Json& value, int depth) {
        value.kind = Json::Kind::array;
        ++pos_;
        skip_space();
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

const Json& Json::operator[](std::string_view name) const {
    static const Json missing;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name) return values[i];
    return missing;
}

std::vector<std::string> Json::strings() const {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(item.text);
    return out;
}

std::optional<Json> parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace symdeps_test
