// A strict little JSON parser, enough to check the reader's --json output:
// the text must be UTF-8, and strings come out as UTF-8, escapes and
// surrogate pairs decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace symdeps_test {

struct Json {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;        // array elements
    std::vector<std::string> keys;  // object member names, in order
    std::vector<Json> values;       // and their values

    // The member of that name; a null value when there is none.
    const Json& operator[](std::string_view name) const;
    // The strings of an array of strings.
    std::vector<std::string> strings() const;
};

// Nothing when the text is not one complete JSON value.
std::optional<Json> parse_json(std::string_view text);

}  // namespace symdeps_test
