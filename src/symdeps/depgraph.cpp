#include "symdeps/depgraph.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "symdeps/name_numbers.h"

namespace symdeps {
namespace {

// The first eight bytes of `name` as a number that orders as they do, zeros
// after a shorter name. Names whose keys differ are in the order of their
// keys; only names with the same key need comparing in full.
std::uint64_t sort_key(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return key;
}

// A set's table is made in two passes over its objects: the first numbers
// the symbols and counts each one's needing and exporting objects, which
// places every row's lists in one array; the second fills them in.
class SetBuilder {
public:
    SetBuilder(TargetSet set, std::span<const ObjectInfo> objects)
        : set_(std::move(set)), objects_(objects), numbers_(reserve_numbers()) {}

    TargetSet finish() && {
        count();
        place();
        fill();
        set_.rows = sorted_rows();
        set_.lists = std::move(lists_);  // the rows' views move with it
        return std::move(set_);
    }

private:
    // Room for the numbers of the set's needs and exports; gives how many
    // there are, which no count of symbols can pass.
    std::size_t reserve_numbers() {
        std::size_t needs = 0, exports = 0;
        for (const std::size_t i : set_.objects) {
            needs += objects_[i].needs.size();
            exports += objects_[i].exports.size();
        }
        need_numbers_.reserve(needs);
        export_numbers_.reserve(exports);
        return needs + exports;
    }

    // Per symbol: how many objects need it and how many records export it.
    struct Counts {
        std::size_t needed = 0, exported = 0;
        std::size_t last_needer =
            no_object;  // so that an object that lists a need twice counts once
    };
    static constexpr std::size_t no_object = ~std::size_t{0};

    void count() {
        for (const std::size_t i : set_.objects) {
            for (const std::string_view need : objects_[i].needs) {
                const std::uint32_t n = numbers_.number(need);
                need_numbers_.push_back(n);
                if (n == counts_.size()) counts_.emplace_back();
                if (counts_[n].last_needer != i) {
                    counts_[n].last_needer = i;
                    counts_[n].needed += 1;
                }
            }
            for (const Export& e : objects_[i].exports) {
                const std::uint32_t n = numbers_.number(e.name());
                export_numbers_.push_back(n);
                if (n == counts_.size()) counts_.emplace_back();
                counts_[n].exported += 1;
            }
        }
    }

    // Each symbol's two lists, back to back: where each begins.
    void place() {
        std::size_t at = 0;
        needed_at_.reserve(counts_.size());
        exported_at_.reserve(counts_.size());
        for (const Counts& c : counts_) {
            needed_at_.push_back(at);
            at += c.needed;
            exported_at_.push_back(at);
            at += c.exported;
        }
        lists_.resize(at);
    }

    void fill() {
        std::vector<std::size_t> needed_end = needed_at_, exported_end = exported_at_;
        auto need = need_numbers_.begin();
        auto exported = export_numbers_.begin();
        for (const std::size_t i : set_.objects) {
            for (std::size_t k = 0; k < objects_[i].needs.size(); ++k, ++need) {
                std::size_t& end = needed_end[*need];
                if (end == needed_at_[*need] || lists_[end - 1] != i) lists_[end++] = i;
            }
            for (std::size_t k = 0; k < objects_[i].exports.size(); ++k, ++exported)
                lists_[exported_end[*exported]++] = i;
        }
    }

    // Sorted by a key of each name's first bytes, which decides most
    // comparisons without reaching the names themselves.
    std::vector<SymbolRow> sorted_rows() const {
        const std::span<const std::string_view> names = numbers_.names();
        struct Entry {
            std::uint64_t key;
            std::uint32_t number;
        };
        std::vector<Entry> order(names.size());
        for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = {sort_key(names[n]), n};
        std::sort(order.begin(), order.end(), [&](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : names[a.number] < names[b.number];
        });
        std::vector<SymbolRow> rows;
        rows.reserve(order.size());
        const std::span<const std::size_t> lists = lists_;
        for (const Entry& e : order) {
            const std::uint32_t n = e.number;
            rows.push_back({names[n], lists.subspan(needed_at_[n], counts_[n].needed),
                            lists.subspan(exported_at_[n], counts_[n].exported)});
        }
        return rows;
    }

    TargetSet set_;
    std::span<const ObjectInfo> objects_;
    std::vector<std::uint32_t> need_numbers_, export_numbers_;  // in the order of the objects
    NameNumbers numbers_;
    std::vector<Counts> counts_;                        // by number
    std::vector<std::size_t> needed_at_, exported_at_;  // by number
    std::vector<std::size_t> lists_;
};

}  // namespace

std::vector<TargetSet> build_target_sets(std::span<const ObjectInfo> objects) {
    std::vector<TargetSet> sets;
    std::map<Target, std::size_t> by_target;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto [it, added] = by_target.try_emplace(objects[i].target, sets.size());
        if (added) sets.push_back(TargetSet{objects[i].target, {}, {}, {}});
        sets[it->second].objects.push_back(i);
    }
    for (TargetSet& set : sets) set = SetBuilder(std::move(set), objects).finish();
    return sets;
}

}  // namespace symdeps
