#include "fixturegen/options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "toolbox/numbers.h"
#include "toolbox/printable.h"

namespace fixturegen {

namespace {

enum LongOnly : int {
    synthetic_option = 256,
    seed_option,
    target_option,
    no_wait_option,
    version_option
};

constexpr option long_options[] = {
    {"outdir", required_argument, nullptr, 'o'},
    {"synthetic", required_argument, nullptr, synthetic_option},
    {"seed", required_argument, nullptr, seed_option},
    {"target", required_argument, nullptr, target_option},
    {"no-wait", no_argument, nullptr, no_wait_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

using toolbox::failure;
using toolbox::printable;

std::string synopsis() {
    return "usage: fixturegen [-o DIR] [--no-wait] SOURCE...\n"
           "       fixturegen --synthetic=N --seed=S [-o DIR] [--target=T]... [--no-wait]\n";
}

}  // namespace

std::string help() {
    return synopsis() +
           "\n"
           "Writes each module SOURCE as DIR/<target>/<module>.o for every target\n"
           "its `targets` line names; with --synthetic, N random modules with a\n"
           "known dependency pattern, and that pattern in DIR/manifest.tsv.\n"
           "\n"
           "  -o, --outdir=DIR   where the target directories go (default: .)\n"
           "      --synthetic=N  write N random modules, 1 to " +
           std::to_string(max_synthetic_count) +
           "\n"
           "      --seed=S       the seed of the random modules (with --synthetic)\n"
           "      --target=T     build the random modules for T, once per target\n"
           "                     (default: every target): " +
           target_names(", ", " or ") +
           "\n"
           "      --no-wait      if another run is writing to DIR, stop rather than\n"
           "                     wait for it to finish\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n"
           "\n"
           "Exit status: 0 done; 1 a bad source, a failed write or, with --no-wait,\n"
           "another run writing to DIR, and then no object is written; 2 bad usage.\n";
}

std::string option_list() { return toolbox::long_option_list(long_options); }

toolbox::Result<toolbox::Request> parse_options(int argc, char** argv, Options& options) {
    if (toolbox::asks_for_option_list(argc, argv)) return toolbox::Request::list_options;
    // getopt names the program after argv[0] in its messages.
    argv[0] = const_cast<char*>(program);
    optind = 1;
    opterr = 1;
    bool seed_given = false;
    for (int c; (c = getopt_long(argc, argv, "o:h", long_options, nullptr)) != -1;) {
        const std::string_view value = optarg ? optarg : "";
        switch (c) {
            case 'o':
                // An empty name would put the target directories in the root.
                if (value.empty()) return failure("--outdir needs a directory name");
                options.outdir = value;
                break;
            case synthetic_option: {
                const std::optional<std::uint64_t> count =
                    toolbox::parse_number<std::uint64_t>(value, 1, max_synthetic_count);
                if (!count)
                    return failure("--synthetic needs a whole number from " +
                                   toolbox::number_range<std::uint64_t>(1, max_synthetic_count) +
                                   ", not '" + printable(value) + "'");
                options.synthetic = count;
                break;
            }
            case seed_option: {
                const std::optional<std::uint64_t> seed =
                    toolbox::parse_number<std::uint64_t>(value);
                if (!seed)
                    return failure("--seed needs a whole number from " +
                                   toolbox::number_range(std::uint64_t{0},
                                                         toolbox::most_number<std::uint64_t>()) +
                                   ", not '" + printable(value) + "'");
                options.seed = *seed;
                seed_given = true;
                break;
            }
            case target_option: {
                const Target* target = find_target(value);
                if (!target)
                    return failure("unknown target '" + printable(value) + "'; known targets are " +
                                   target_names(", ", " and "));
                if (std::find(options.targets.begin(), options.targets.end(), target) !=
                    options.targets.end())
                    return failure("--target " + std::string(target->name) + " given twice");
                options.targets.push_back(target);
                break;
            }
            case no_wait_option:
                options.wait = false;
                break;
            case 'h':
                return toolbox::Request::help;
            case version_option:
                return toolbox::Request::version;
            default:  // getopt has said what is wrong
                return failure({});
        }
    }
    for (int i = optind; i < argc; ++i) options.sources.emplace_back(argv[i]);

    if (options.synthetic && !seed_given) return failure("--synthetic needs --seed");
    if (options.synthetic && !options.sources.empty())
        return failure("--synthetic takes no sources");
    if (!options.synthetic && seed_given) return failure("--seed goes with --synthetic");
    if (!options.synthetic && !options.targets.empty())
        return failure("--target goes with --synthetic");
    if (!options.synthetic && options.sources.empty()) return failure("no sources");
    if (options.targets.empty()) options.targets.assign(all_targets().begin(), all_targets().end());
    return toolbox::Request::run;
}

}  // namespace fixturegen
