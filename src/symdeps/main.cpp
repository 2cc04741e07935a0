// symdeps: the needs and exports of ELF relocatable objects, and who meets
// whose needs within each target set.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "depgraph.h"
#include "elf_reader.h"
#include "inputs.h"
#include "report.h"
#include "standard_descriptors.h"

namespace {

constexpr const char* kUsage =
    "usage: symdeps [--json | --dot] OBJECT|DIRECTORY|@LIST...\n"
    "  Prints each object's target, needs and exports, then for each target set\n"
    "  who needs and who exports every symbol, the unmet needs and the symbols\n"
    "  exported twice. A DIRECTORY stands for the *.o files in it, @LIST for the\n"
    "  paths listed in the file LIST, one a line.\n"
    "  --json  the report as JSON\n"
    "  --dot   the dependency graph for Graphviz\n"
    "Exit status: 0 when every object was read, 1 when one could not be, 2 on\n"
    "a usage error.\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "symdeps: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!sysio::ensure_standard_descriptors()) {
        std::fputs("symdeps: cannot open /dev/null in place of a closed standard descriptor\n",
                   stderr);
        return 1;
    }
    using namespace symdeps;
    Format format = Format::text;
    std::vector<std::string_view> operands;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done || arg.empty() || arg.front() != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            format = Format::json;
        } else if (arg == "--dot") {
            format = Format::dot;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    if (operands.empty()) return usage_error("no objects given");

    std::vector<FileError> errors;
    const std::vector<std::string> paths = expand_operands(operands, errors);
    std::vector<ObjectInfo> objects;
    objects.reserve(paths.size());
    FileLoader loader;
    for (const std::string& path : paths) {
        std::span<const std::byte> bytes;
        if (std::string error = loader.load(path, bytes); !error.empty()) {
            errors.push_back({path, std::move(error)});
            continue;
        }
        ReadResult result = read_object(bytes);
        if (!result.ok()) {
            errors.push_back({path, std::move(result.error)});
            continue;
        }
        result.object.path = path;
        result.object.module = module_name(path);
        objects.push_back(std::move(result.object));
    }
    for (const FileError& e : errors) {
        std::string line = "symdeps: ";
        append_printable(line, e.path);
        line += ": " + e.message + "\n";
        std::fputs(line.c_str(), stderr);
    }

    const std::vector<TargetSet> sets = build_target_sets(objects);
    std::string out;
    write_report(Report{objects, sets, errors}, format, out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::perror("symdeps: writing the report");
        return 1;
    }
    return errors.empty() ? 0 : 1;
}
