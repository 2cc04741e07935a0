// The dependency patterns beside the tests (expected/*.tsv), and the checks
// of symdeps' JSON report against them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json.h"

namespace symdeps_test {

using Names = std::vector<std::string>;

struct Row {
    Names needed_by, exported_by;
    bool operator==(const Row&) const = default;
};

struct Pattern {
    std::vector<std::string> modules;  // in the order of the needs lines
    std::map<std::string, Names> needs, exports;
    std::map<std::string, Row> rows;
};

// expected/NAME.tsv.
Pattern load_pattern(const std::string& name);

// DIR/MODULE.o for each module of the pattern, in its order.
std::vector<std::string> object_paths(const std::string& dir, const Pattern& p);

// How the report names a module of the pattern: as itself, or as the
// member of an archive, say.
using ShownName = std::function<std::string(const std::string& module)>;
std::string as_itself(const std::string& module);

// The set's table, unmet needs and objects are the pattern's.
void expect_set_matches(const Json& set, const Pattern& p, const ShownName& shown = as_itself);
// Each of the pattern's modules is in the report with its needs and exports,
// and every record's names agree.
void expect_objects_match(const Json& report, const Pattern& p, const ShownName& shown = as_itself);

}  // namespace symdeps_test
