// fixturegen's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixturegen/target.h"
#include "toolbox/command_line.h"
#include "toolbox/result.h"

namespace fixturegen {

// As the messages name it, whatever argv[0] says.
inline constexpr const char* program = "fixturegen";

// The largest synthetic set: a million modules, a million files in each
// target's directory.
inline constexpr std::uint64_t max_synthetic_count = 1'000'000;

struct Options {
    std::string outdir = ".";
    std::vector<std::string> sources;
    std::optional<std::uint64_t> synthetic;  // the count of a synthetic set
    std::uint64_t seed = 0;
    std::vector<const Target*> targets;  // of a synthetic set; every target by default
    bool wait = true;  // for another run writing to the same directory; else refuse
};

// Fills `options` from the arguments, or says what is wrong with them
// (nothing when getopt_long has said it: an unknown or incomplete option).
toolbox::Result<toolbox::Request> parse_options(int argc, char** argv, Options& options);

// The help text, which starts with the synopsis.
std::string help();

// The long options, one a line, for the shell's completion.
std::string option_list();

}  // namespace fixturegen
