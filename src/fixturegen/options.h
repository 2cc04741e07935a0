// fixturegen's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixturegen/target.h"

namespace fixturegen {

// The largest synthetic set: a million modules, a million files in each
// target's directory.
inline constexpr std::uint64_t max_synthetic_count = 1'000'000;

struct Options {
    std::string outdir = ".";
    std::vector<std::string> sources;
    std::optional<std::uint64_t> synthetic;  // the count of a synthetic set
    std::uint64_t seed = 0;
    std::vector<const Target*> targets;  // of a synthetic set; every target by default
};

enum class Parsed { run, help, version, usage_error };

// Fills `options` from the arguments; on a usage error `error` says what is
// wrong (getopt itself has named an unknown or incomplete option).
Parsed parse_options(int argc, char** argv, Options& options, std::string& error);

// The synopsis, for usage errors, and the whole help text.
std::string usage();
std::string help();

}  // namespace fixturegen
