/*
 * Draws each module from the count, the seed and its own index, with no state kept between calls,
 * so modules can be made in any order. Export counts have a random stream of their own, which lets
 * one module name another's exports without building it. A module's exports are fixed first, then
 * its needs are drawn, and both are shuffled into the one order that foo's chain follows. The
 * manifest line is read back from the finished module.
 */
#include "fixturegen/synthetic.h"

#include <algorithm>
#include <cstdio>

namespace fixturegen {

namespace {

// splitmix64: a small, fast generator whose output depends on nothing but
// its state, so every module can be drawn on its own.
class Random {
public:
    explicit Random(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        std::uint64_t mixed = (state_ += 0x9e3779b97f4a7c15);
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111eb;
        return mixed ^ (mixed >> 31);
    }
    // The bound must not be 0, since it is a divisor.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

private:
    std::uint64_t state_;
};

enum class Stream : std::uint64_t { exports = 1, module = 2 };

// Multiplying the index by 4 leaves room for the stream number, so no two pairs share a state:
// module 3 uses 13 for its exports and 14 for the rest. A stream number of 4 or more would run
// into the next module's.
Random stream(std::uint64_t seed, std::uint64_t index, Stream which) {
    Random mix(seed);
    return Random(mix.next() ^ Random(index * 4 + static_cast<std::uint64_t>(which)).next());
}

std::uint64_t export_count(std::uint64_t seed, std::uint64_t index) {
    return stream(seed, index, Stream::exports).below(3);
}

std::string module_name(std::uint64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "mod%06llu", static_cast<unsigned long long>(index));
    return name;
}

std::string exported_name(std::uint64_t index, std::uint64_t number) {
    return "x" + std::to_string(index) + "_" + std::to_string(number);
}

void append_list(std::string& out, const std::vector<std::string>& names) {
    if (names.empty()) out += '-';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
    }
}

}  // namespace

Module synthetic_module(std::uint64_t count, std::uint64_t seed, std::uint64_t index,
                        const std::vector<const Target*>& targets) {
    Module module;
    module.name = module_name(index);
    module.source_file = module.name + ".mod";
    module.targets = targets;
    for (std::uint64_t number = 0; number < export_count(seed, index); ++number) {
        module.exports.push_back(exported_name(index, number));
    }

    Random random = stream(seed, index, Stream::module);
    std::vector<std::string> needs;
    const std::uint64_t need_count = 1 + random.below(4);
    // At least 1, as a count below 4 would otherwise give a bound of 0.
    const std::uint64_t unmet_names = std::max<std::uint64_t>(1, count / 4);
    for (std::uint64_t need = 0; need < need_count; ++need) {
        std::string name;
        const std::uint64_t other = random.below(count);
        const std::uint64_t other_exports = export_count(seed, other);
        // The draws made here depend on the earlier results, so reordering these conditions
        // changes every later draw of the module.
        if (other != index && other_exports > 0 && random.below(2) == 0)
            name = exported_name(other, random.below(other_exports));
        else
            name = "u" + std::to_string(random.below(unmet_names));
        // A name drawn twice is kept once, so there may be fewer needs than drawn, but at least
        // one.
        if (std::find(needs.begin(), needs.end(), name) == needs.end()) needs.push_back(name);
    }

    // The chain visits the needs and the exports in a random order. Its
    // first variable gets a constant, or the value of a need that foo only
    // reads; every later one gets the value written before it.
    std::vector<std::string> order = needs;
    order.insert(order.end(), module.exports.begin(), module.exports.end());
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);
    std::size_t first_written = 0;
    Operand value = static_cast<std::int32_t>(random.below(2000)) - 1000;
    // An export is not skipped, since foo must write it, and a lone variable is not either, or the
    // chain would be empty.
    if (order.size() > 1 && !is_exported(module, order[0]) && random.below(3) == 0) {
        value = Variable{order[0]};
        first_written = 1;
    }
    // With the order u5, x2_0 and the constant 7, this gives u5 = 7; x2_0 = u5. With u5 only read,
    // it gives x2_0 = u5.
    for (std::size_t i = first_written; i < order.size(); ++i) {
        module.chain.push_back({order[i], value});
        value = Variable{order[i]};
    }
    return module;
}

std::string manifest_line(const Module& module) {
    std::vector<std::string> needs;
    for (ModuleVariable& variable : referenced_variables(module)) {
        if (!variable.exported) needs.push_back(std::move(variable.name));
    }
    std::string line = module.name + '\t';
    append_list(line, needs);
    line += '\t';
    append_list(line, module.exports);
    line += '\n';
    return line;
}

}  // namespace fixturegen
