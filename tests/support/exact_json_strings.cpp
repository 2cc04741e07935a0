/*
 * Stores the text in a temporary file, has a Python script read it as JSON, and turns the printed
 * lines of path and hex digits back into bytes by path. A text that cannot be stored, or a script
 * that does not exit with 0, gives a refusal and no strings.
 */
#include "support/exact_json_strings.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/child_process.h"

namespace test_support {

ExactStrings exact_json_strings(const std::string& text, bool lines) {
    ExactStrings result;
    char name[] = "/tmp/exact_json_strings.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        result.refusal = "cannot make a file for the report";
        return result;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    (void)::close(fd);
    std::vector<std::string> argv{PATHRELAY_PYTHON, PATHRELAY_JSON_EXACT_STRINGS};
    if (lines) argv.push_back("--lines");
    argv.push_back(name);
    const ToolRun reader = written ? run_to_end(argv) : ToolRun{};
    (void)::unlink(name);
    if (!written || reader.status != 0) {
        result.refusal = written ? reader.err : "cannot write the report for the reader";
        return result;
    }
    std::istringstream out(reader.out);
    for (std::string path, hex; out >> path && std::getline(out, hex);) {
        // The hex digits follow one blank; an empty string has none.
        std::string bytes;
        // For " 4142" the pairs start at 1 and 3 and give "AB"; an odd digit left at the end is
        // dropped.
        for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        }
        result.by_path[path] = bytes;
    }
    return result;
}

}  // namespace test_support
