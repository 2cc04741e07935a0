#include "fixturegen/module.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace fixturegen {

namespace {

// The variables in order of first sight, with an index beside them: a chain
// of a million assignments names a million variables, so a search of the
// list for each would be quadratic. The index holds views of the module's
// own strings, which outlive it.
class FirstSeen {
public:
    explicit FirstSeen(std::size_t expected) { index_.reserve(expected); }

    void add(const std::string& name) {
        if (index_.emplace(name, variables_.size()).second) variables_.push_back({name, false});
    }

    void mark_exported(const std::string& name) {
        const auto [at, fresh] = index_.emplace(name, variables_.size());
        if (fresh) variables_.push_back({name, true});
        variables_[at->second].exported = true;
    }

    std::vector<ModuleVariable> take() { return std::move(variables_); }

private:
    std::vector<ModuleVariable> variables_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace

std::vector<ModuleVariable> referenced_variables(const Module& module) {
    FirstSeen seen(2 * module.chain.size() + module.exports.size());
    for (const Assignment& assignment : module.chain) {
        if (const auto* variable = std::get_if<Variable>(&assignment.source))
            seen.add(variable->name);
        seen.add(assignment.target);
    }
    for (const std::string& exported : module.exports) seen.mark_exported(exported);
    return seen.take();
}

bool is_exported(const Module& module, const std::string& name) {
    return std::find(module.exports.begin(), module.exports.end(), name) != module.exports.end();
}

}  // namespace fixturegen
