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
    for (const Assignment& a : module.chain) {
        if (const auto* v = std::get_if<Variable>(&a.source)) add_once(names, v->name);
        add_once(names, a.target);
    }
    for (const std::string& e : module.exports) add_once(names, e);
    return names;
}

bool is_exported(const Module& module, const std::string& name) {
    return std::find(module.exports.begin(), module.exports.end(), name) != module.exports.end();
}

}  // namespace fixturegen
