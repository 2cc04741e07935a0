// symdeps: the needs and exports of ELF relocatable objects, and who meets
// whose needs within each target set.
#include <getopt.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
#include "symdeps/parallel.h"
#include "symdeps/read_files.h"
#include "symdeps/report.h"
#include "sysio/standard_descriptors.h"
#include "toolbox/command_line.h"
#include "toolbox/numbers.h"
#include "toolbox/printable.h"
#include "toolbox/processors.h"
#include "toolbox/result.h"

namespace {

using namespace symdeps;

// Stands in for argv[0] and is handed to report_usage_error, so that getopt_long's own messages
// name the program the same way however it was started.
constexpr const char* program = "symdeps";
// The highest N that --jobs takes: 1024 passes, 1025 is a usage error. The default, one per
// processor, is not held to it.
constexpr unsigned most_jobs = 1024;

constexpr const char* usage =
    "usage: symdeps [OPTION]... OBJECT|ARCHIVE|DIRECTORY|@LIST...\n"
    "Prints each object's target, needs and exports, then for each target set\n"
    "who needs and who exports every symbol, the unmet needs and the symbols\n"
    "exported twice. An ARCHIVE (.a) stands for its member objects, a DIRECTORY\n"
    "for the *.o and *.a files in it, @LIST for the paths listed in the file\n"
    "LIST, one a line.\n"
    "\n"
    "  --json         the report as JSON\n"
    "  --dot          the dependency graph for Graphviz\n"
    "  -C, --demangle show C++ symbol names demangled\n"
    "  -j, --jobs=N   read with N threads (default: one per processor)\n"
    "  -h, --help     this text\n"
    "      --version  the program's version\n"
    "\n"
    "Exit status: 0 when every object was read, 1 when one could not be, 2 on\n"
    "a usage error.\n";

// Options without a short letter are numbered from 256, above every character code, so that none
// can be mistaken for 'j', 'h', 'C' or getopt_long's '?' in the switch.
enum LongOnly { json_option = 256, dot_option, version_option };

// A long option that has a short form returns that letter, so both spellings reach the same case.
// The entry of zeros ends the table; getopt_long would read past the array without it.
constexpr option long_options[] = {
    {"json", no_argument, nullptr, json_option},
    {"dot", no_argument, nullptr, dot_option},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"demangle", no_argument, nullptr, 'C'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// The operands view the strings of argv, which last as long as the process, so nothing is copied
// here.
struct Options {
    Format format = Format::text;
    bool demangle = false;
    unsigned jobs = 0;  // 0: one per processor
    std::vector<std::string_view> operands;
};

// Fills `options`, or says what is wrong with the command line (nothing
// when getopt_long has said it).
toolbox::Result<toolbox::Request> parse_command_line(int argc, char** argv, Options& options) {
    if (toolbox::asks_for_option_list(argc, argv)) return toolbox::Request::list_options;
    // getopt_long names the program by argv[0] in its own messages.
    argv[0] = const_cast<char*>(program);
    bool json = false, dot = false;
    for (int c; (c = getopt_long(argc, argv, "+j:hC", long_options, nullptr)) != -1;) {
        switch (c) {
            case json_option:
                json = true;
                options.format = Format::json;
                break;
            case dot_option:
                dot = true;
                options.format = Format::dot;
                break;
            case 'C':
                options.demangle = true;
                break;
            case 'j': {
                const std::optional<unsigned> jobs = toolbox::parse_number(optarg, 1u, most_jobs);
                if (!jobs)
                    return toolbox::failure("--jobs needs a whole number from " +
                                            toolbox::number_range(1u, most_jobs) + ", not '" +
                                            toolbox::printable(optarg) + "'");
                options.jobs = *jobs;
                break;
            }
            case 'h':
                return toolbox::Request::help;
            case version_option:
                return toolbox::Request::version;
            default:
                return toolbox::failure({});
        }
    }
    if (json && dot) return toolbox::failure("--json and --dot cannot be given together");
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
    if (options.operands.empty()) return toolbox::failure("no objects given");
    return toolbox::Request::run;
}

// The C library's heap taken from the system in large steps and kept to the
// end. Each thread reads into a heap of its own, and every growth of one is
// an mprotect or mmap that the page faults of all the other threads wait
// for; a heap handed back between steps would only be taken again by the
// next. The run is short and its memory ends with it. A setting that is
// refused leaves the C library's own, which is only slower.
void take_memory_in_large_steps() {
    (void)mallopt(M_TOP_PAD, 16 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Errors first, then the objects' warnings, one line each. Few objects
// have any: the pieces of objects are looked through side by side, and
// only those with warnings gone through in order.
void report_problems(std::span<const ReportedError> errors, const AllObjects& all, unsigned jobs) {
    const std::span<const ObjectInfo> objects = all.view();
    Output err(STDERR_FILENO);
    const auto line = [&](std::string_view path, std::string_view label, std::string_view message) {
        std::string& out = err.text();
        out += "symdeps: ";
        toolbox::append_printable(out, path);
        out += ": ";
        out += label;
        out += message;
        out += '\n';
        err.boundary();
    };
    for (const ReportedError& error : errors) line(error.path, "", error.message);
    // The objects were looked through as they were gathered, when they were.
    if (all.may_warn()) {
        const Pieces pieces = pieces_for(objects.size(), jobs, 4096);
        std::vector<char> warned(pieces.number(), 0);
        parallel_for(jobs, pieces.number(), [&](std::size_t p) {
            for (std::size_t i = pieces.begin(p); i < pieces.end(p) && !warned[p]; ++i)
                warned[p] = !objects[i].warnings.empty();
        });
        for (std::size_t p = 0; p < pieces.number(); ++p) {
            if (!warned[p]) continue;
            for (std::size_t i = pieces.begin(p); i < pieces.end(p); ++i)
                for (const std::string_view warning : objects[i].warnings)
                    line(objects[i].path, "warning: ", warning);
        }
    }
    // Nothing more can be said when standard error itself fails.
    (void)err.flush();
}

int run(const Options& options) {
    take_memory_in_large_steps();
    std::vector<ReportedError> errors;
    const std::vector<std::string> paths = expand_operands(options.operands, errors);
    const unsigned jobs = options.jobs ? options.jobs : toolbox::usable_processors();
    // The last files mapped are left for the process's end to unmap.
    std::vector<toolbox::Mapping> mapped;
    std::vector<FilesRead> results = read_files(paths, jobs, &mapped);

    // The objects go on viewing the arenas of the results, which stay.
    const AllObjects all(results, jobs);
    const std::span<const ObjectInfo> objects = all.view();
    for (FilesRead& result : results)
        for (ReportedError& error : result.errors) errors.push_back(std::move(error));
    report_problems(errors, all, jobs);

    const std::vector<TargetSet> sets = build_target_sets(objects, jobs);
    Output out(STDOUT_FILENO);
    write_report(Report{objects, sets, errors, options.demangle, jobs}, options.format, out);
    if (const toolbox::Result<void> written = out.flush(); !written) {
        std::fprintf(stderr, "symdeps: writing the report: %s\n", written.error().c_str());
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
        const toolbox::Result<toolbox::Request> request = parse_command_line(argc, argv, options);
        if (!request) return toolbox::report_usage_error(program, request.error());
        switch (*request) {
            case toolbox::Request::help:
                return toolbox::write_answer(program, usage);
            case toolbox::Request::version:
                return toolbox::write_answer(program, "symdeps " PATHRELAY_VERSION "\n");
            case toolbox::Request::list_options:
                return toolbox::write_answer(program, toolbox::long_option_list(long_options));
            case toolbox::Request::run:
                break;
        }
        return run(options);
    } catch (const std::bad_alloc&) {
        std::fputs("symdeps: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "symdeps: %s\n", e.what());
    }
    return 1;
}
