// symdeps: the needs and exports of ELF relocatable objects, and who meets
// whose needs within each target set.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pathrelay_version.h"
#include "symdeps/depgraph.h"
#include "symdeps/inputs.h"
#include "symdeps/output.h"
#include "symdeps/read_files.h"
#include "symdeps/report.h"
#include "sysio/standard_descriptors.h"
#include "toolbox/processors.h"

namespace {

using namespace symdeps;

constexpr unsigned kMaxJobs = 1024;

constexpr const char* kUsage =
    "usage: symdeps [OPTION]... OBJECT|ARCHIVE|DIRECTORY|@LIST...\n"
    "Prints each object's target, needs and exports, then for each target set\n"
    "who needs and who exports every symbol, the unmet needs and the symbols\n"
    "exported twice. An ARCHIVE (.a) stands for its member objects, a DIRECTORY\n"
    "for the *.o and *.a files in it, @LIST for the paths listed in the file\n"
    "LIST, one a line.\n"
    "\n"
    "  --json         the report as JSON\n"
    "  --dot          the dependency graph for Graphviz\n"
    "  -j, --jobs=N   read with N threads (default: one per processor)\n"
    "  -h, --help     this text\n"
    "      --version  the program's version\n"
    "\n"
    "Exit status: 0 when every object was read, 1 when one could not be, 2 on\n"
    "a usage error.\n";

enum LongOnly { kJson = 256, kDot, kVersion };

constexpr option kOptions[] = {
    {"json", no_argument, nullptr, kJson},       {"dot", no_argument, nullptr, kDot},
    {"jobs", required_argument, nullptr, 'j'},   {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
};

struct Options {
    Format format = Format::text;
    unsigned jobs = 0;  // 0: one per processor
    std::vector<std::string_view> operands;
};

constexpr const char* kTryHelp = "Try 'symdeps --help' for more information.\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "symdeps: %s\n%s", message.c_str(), kTryHelp);
    return 2;
}

std::optional<unsigned> parse_jobs(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxJobs)
        return std::nullopt;
    return value;
}

// Fills `options`, or gives the exit status at which to stop: 0 after
// --help or --version, 2 on a usage error.
std::optional<int> parse_command_line(int argc, char** argv, Options& options) {
    // getopt_long names the program by argv[0] in its own messages.
    argv[0] = const_cast<char*>("symdeps");
    for (int c; (c = getopt_long(argc, argv, "+j:h", kOptions, nullptr)) != -1;) {
        switch (c) {
            case kJson:
                options.format = Format::json;
                break;
            case kDot:
                options.format = Format::dot;
                break;
            case 'j': {
                const std::optional<unsigned> jobs = parse_jobs(optarg);
                if (!jobs)
                    return usage_error("--jobs needs a whole number from 1 to " +
                                       std::to_string(kMaxJobs) + ", not '" + optarg + "'");
                options.jobs = *jobs;
                break;
            }
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                std::puts("symdeps " PATHRELAY_VERSION);
                return 0;
            default:  // getopt_long has said what is wrong
                std::fputs(kTryHelp, stderr);
                return 2;
        }
    }
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
    if (options.operands.empty()) return usage_error("no objects given");
    return std::nullopt;
}

// Errors first, then the objects' warnings, one line each.
void report_problems(std::span<const FileError> errors, std::span<const ObjectInfo> objects) {
    Output err(STDERR_FILENO);
    const auto line = [&](std::string_view path, std::string_view label, std::string_view message) {
        std::string& out = err.text();
        out += "symdeps: ";
        append_printable(out, path);
        out += ": ";
        out += label;
        out += message;
        out += '\n';
        err.boundary();
    };
    for (const FileError& e : errors) line(e.path, "", e.message);
    for (const ObjectInfo& object : objects)
        for (const std::string_view warning : object.warnings)
            line(object.path, "warning: ", warning);
    // Nothing more can be said when standard error itself fails.
    (void)err.flush();
}

int run(const Options& options) {
    std::vector<FileError> errors;
    const std::vector<std::string> paths = expand_operands(options.operands, errors);
    const unsigned jobs = options.jobs ? options.jobs : toolbox::usable_processors();
    std::vector<FileResult> results = read_files(paths, jobs, options.format);

    // The objects go on viewing the arenas of the results, which stay.
    std::vector<ObjectInfo> objects;
    objects.reserve(paths.size());
    for (FileResult& result : results) {
        objects.insert(objects.end(), result.objects.begin(), result.objects.end());
        for (FileError& error : result.errors) errors.push_back(std::move(error));
    }
    report_problems(errors, objects);

    const std::vector<TargetSet> sets = build_target_sets(objects);
    Output out(STDOUT_FILENO);
    write_report(Report{objects, sets, errors}, options.format, out);
    if (!out.flush()) {
        std::fprintf(stderr, "symdeps: writing the report: %s\n", std::strerror(out.error()));
        return 1;
    }
    // The report is out. Handing back the memory of 100,000 objects piece by
    // piece would only delay the end of the process, which takes it all back
    // at once: end here, past the destructors. (Standard output and error
    // were written directly, so no stdio buffer holds anything.)
    std::_Exit(errors.empty() ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (sysio::ensure_standard_descriptors("symdeps")) return 1;
    try {
        Options options;
        if (const std::optional<int> status = parse_command_line(argc, argv, options))
            return *status;
        return run(options);
    } catch (const std::bad_alloc&) {
        std::fputs("symdeps: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "symdeps: %s\n", e.what());
    }
    return 1;
}
