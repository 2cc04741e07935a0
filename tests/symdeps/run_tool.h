// Running a program from a test and collecting what it printed.
#pragma once

#include "support/child_process.h"

#include <cstddef>
#include <string>
#include <vector>

namespace symdeps_test {

using test_support::ToolRun;

// Runs the symdeps program under test with these arguments.
ToolRun run_symdeps(const std::vector<std::string>& args);

// Writes the x86-64 objects of fixturegen's synthetic set of `count`
// modules and `seed` to DIR/x86_64.
ToolRun generate_x86_64_set(const std::string& dir, std::size_t count, unsigned seed);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fresh directory below the test's scratch area.
std::string scratch_dir(const std::string& name);

}  // namespace symdeps_test
