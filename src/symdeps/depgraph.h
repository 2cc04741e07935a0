// Who needs and who exports each symbol, per target set.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "symdeps/buffer.h"
#include "symdeps/object.h"

namespace symdeps {

struct SymbolRow {
    std::string_view symbol;
    std::span<const std::size_t> needed_by;    // object indices, each object once, in input order
    std::span<const std::size_t> exported_by;  // object indices, once per export record
    bool unmet() const { return !needed_by.empty() && exported_by.empty(); }
    bool exported_twice() const { return exported_by.size() > 1; }
};

// The objects of one class, data encoding and machine: only these can be
// linked with one another, so needs are only met inside a set.
struct TargetSet {
    Target target;
    Buffer<std::size_t> objects;  // in input order
    Buffer<SymbolRow> rows;       // sorted by symbol name
    Buffer<std::size_t> lists;    // the rows' lists of objects, one after the other
    Buffer<char> names;           // the rows' symbols, one after the other
};

// Sets in the order in which their first object appears, each table made
// on up to `jobs` threads and the same for any number of them. The rows'
// symbols are the set's own copies, side by side in the rows' order.
std::vector<TargetSet> build_target_sets(std::span<const ObjectInfo> objects, unsigned jobs = 1);

}  // namespace symdeps
