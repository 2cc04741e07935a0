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
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state_;
};

enum class Stream : std::uint64_t { exports = 1, module = 2 };

Random stream(std::uint64_t seed, std::uint64_t index, Stream s) {
    Random mix(seed);
    return Random(mix.next() ^ Random(index * 4 + static_cast<std::uint64_t>(s)).next());
}

std::uint64_t export_count(std::uint64_t seed, std::uint64_t index) {
    return stream(seed, index, Stream::exports).below(3);
}

std::string module_name(std::uint64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "mod%06llu", static_cast<unsigned long long>(index));
    return name;
}

std::string exported_name(std::uint64_t index, std::uint64_t k) {
    return "x" + std::to_string(index) + "_" + std::to_string(k);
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
    Module m;
    m.name = module_name(index);
    m.source_file = m.name + ".mod";
    m.targets = targets;
    for (std::uint64_t k = 0; k < export_count(seed, index); ++k)
        m.exports.push_back(exported_name(index, k));

    Random r = stream(seed, index, Stream::module);
    std::vector<std::string> needs;
    const std::uint64_t need_count = 1 + r.below(4);
    const std::uint64_t unmet_names = std::max<std::uint64_t>(1, count / 4);
    for (std::uint64_t n = 0; n < need_count; ++n) {
        std::string name;
        std::uint64_t other = r.below(count);
        std::uint64_t other_exports = export_count(seed, other);
        if (other != index && other_exports > 0 && r.below(2) == 0)
            name = exported_name(other, r.below(other_exports));
        else
            name = "u" + std::to_string(r.below(unmet_names));
        if (std::find(needs.begin(), needs.end(), name) == needs.end()) needs.push_back(name);
    }

    // The chain visits the needs and the exports in a random order. Its
    // first variable gets a constant, or the value of a need that foo only
    // reads; every later one gets the value written before it.
    std::vector<std::string> order = needs;
    order.insert(order.end(), m.exports.begin(), m.exports.end());
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[r.below(i)]);
    std::size_t first_written = 0;
    Operand value = static_cast<std::int32_t>(r.below(2000)) - 1000;
    if (order.size() > 1 && !is_exported(m, order[0]) && r.below(3) == 0) {
        value = Variable{order[0]};
        first_written = 1;
    }
    for (std::size_t i = first_written; i < order.size(); ++i) {
        m.chain.push_back({order[i], value});
        value = Variable{order[i]};
    }
    return m;
}

std::string manifest_line(const Module& module) {
    std::vector<std::string> needs;
    for (const std::string& name : referenced_variables(module))
        if (!is_exported(module, name)) needs.push_back(name);
    std::string line = module.name + '\t';
    append_list(line, needs);
    line += '\t';
    append_list(line, module.exports);
    line += '\n';
    return line;
}

}  // namespace fixturegen
