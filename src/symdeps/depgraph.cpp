#include "depgraph.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace symdeps {
namespace {

class SetBuilder {
public:
    explicit SetBuilder(Target target) { set_.target = target; }

    // Room for `names` needs and exports, an upper bound of the symbols.
    void reserve(std::size_t objects, std::size_t names) {
        set_.objects.reserve(objects);
        set_.rows.reserve(names);
        index_.reserve(names);
    }

    void add(std::size_t index, const ObjectInfo& object) {
        set_.objects.push_back(index);
        for (const std::string& need : object.needs) {
            std::vector<std::size_t>& by = row(need).needed_by;
            // An object that lists a need twice still needs it once.
            if (by.empty() || by.back() != index) by.push_back(index);
        }
        for (const Export& e : object.exports) row(e.name()).exported_by.push_back(index);
    }

    TargetSet finish() && {
        std::sort(set_.rows.begin(), set_.rows.end(),
                  [](const SymbolRow& a, const SymbolRow& b) { return a.symbol < b.symbol; });
        return std::move(set_);
    }

private:
    SymbolRow& row(const std::string& symbol) {
        const auto [it, added] = index_.try_emplace(symbol, set_.rows.size());
        if (added) set_.rows.push_back(SymbolRow{symbol, {}, {}});
        return set_.rows[it->second];
    }

    TargetSet set_;
    // Keys view the objects' own strings, which outlive the builder.
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace

std::vector<TargetSet> build_target_sets(std::span<const ObjectInfo> objects) {
    std::vector<SetBuilder> builders;
    std::map<Target, std::size_t> by_target;
    std::vector<std::size_t> set_of(objects.size());
    struct Counts {
        std::size_t objects = 0, names = 0;
    };
    std::vector<Counts> counts;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto [it, added] = by_target.try_emplace(objects[i].target, builders.size());
        if (added) {
            builders.emplace_back(objects[i].target);
            counts.emplace_back();
        }
        set_of[i] = it->second;
        counts[it->second].objects += 1;
        counts[it->second].names += objects[i].needs.size() + objects[i].exports.size();
    }
    for (std::size_t s = 0; s < builders.size(); ++s)
        builders[s].reserve(counts[s].objects, counts[s].names);
    for (std::size_t i = 0; i < objects.size(); ++i) builders[set_of[i]].add(i, objects[i]);
    std::vector<TargetSet> sets;
    sets.reserve(builders.size());
    for (SetBuilder& b : builders) sets.push_back(std::move(b).finish());
    return sets;
}

}  // namespace symdeps
