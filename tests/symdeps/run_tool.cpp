/*
 * Starts the symdeps program and the fixture generator as child processes, and gives tests
 * whole-file reads and writes and emptied directories to work in.
 */
#include "run_tool.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace symdeps_test {

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a program started next reads them.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string scratch_dir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(SYMDEPS_SCRATCH_DIR) / name;
    // Removes what an earlier run left, so a second call with the same name empties the first
    // one's directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

ToolRun run_symdeps(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SYMDEPS_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_to_end(argv);
}

ToolRun generate_x86_64_set(const std::string& dir, std::size_t count, unsigned seed) {
    return test_support::run_to_end({SYMDEPS_FIXTUREGEN, "--synthetic", std::to_string(count),
                                     "--seed", std::to_string(seed), "--target", "x86_64", "-o",
                                     dir});
}

}  // namespace symdeps_test
