/*
 * Gathers a module's variable names, each once and in order of first use, and tells which are
 * exported. Linear searches keep that order without a second container.
 */
#include "fixturegen/module.h"

#include <algorithm>

namespace fixturegen {

namespace {

void add_once(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<std::string> referenced_variables(const Module& module) {
    std::vector<std::string> names;
    // `b = a; c = b` gives a, b, c: the second b is already listed.
    for (const Assignment& assignment : module.chain) {
        if (const auto* variable = std::get_if<Variable>(&assignment.source))
            add_once(names, variable->name);
        add_once(names, assignment.target);
    }
    for (const std::string& exported : module.exports) add_once(names, exported);
    return names;
}

bool is_exported(const Module& module, const std::string& name) {
    return std::find(module.exports.begin(), module.exports.end(), name) != module.exports.end();
}

}  // namespace fixturegen
