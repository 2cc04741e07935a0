// What another JSON reader, Python's, reads back from a JSON report: the
// exact bytes of every string (support/json_exact_strings says how).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace test_support {

struct ExactStrings {
    std::map<std::string, std::string> by_path;  // "/objects/0/needs/1" -> its bytes
    std::string refusal;                         // why the reader refused the text, or ""
};

// `text` is one JSON document, or with `lines` one a line (their paths
// start with the line's number, "3/paths/0/bytes").
ExactStrings exact_json_strings(const std::string& text, bool lines = false);

}  // namespace test_support
