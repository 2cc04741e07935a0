#include "fixturegen/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "fixturegen/printable.h"

namespace fixturegen {

namespace {

enum LongOnly : int { synthetic_option = 256, seed_option, target_option, version_option };

constexpr option long_options[] = {
    {"outdir", required_argument, nullptr, 'o'},
    {"synthetic", required_argument, nullptr, synthetic_option},
    {"seed", required_argument, nullptr, seed_option},
    {"target", required_argument, nullptr, target_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

enum class Number { good, bad, too_large };

Number parse_number(std::string_view text, std::uint64_t& value) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Number::bad;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc::result_out_of_range ? Number::too_large : Number::good;
}

}  // namespace

std::string usage() {
    return "usage: fixturegen [-o DIR] SOURCE...\n"
           "       fixturegen --synthetic=N --seed=S [-o DIR] [--target=T]...\n";
}

std::string help() {
    return usage() +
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
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n"
           "\n"
           "Exit status: 0 done; 1 a bad source or a failed write, and then no\n"
           "object is written; 2 bad usage.\n";
}

Parsed parse_options(int argc, char** argv, Options& o, std::string& error) {
    // getopt names the program after argv[0] in its messages.
    static char program[] = "fixturegen";
    argv[0] = program;
    optind = 1;
    opterr = 1;
    bool seed_given = false;
    for (int c; (c = getopt_long(argc, argv, "o:h", long_options, nullptr)) != -1;) {
        const std::string_view value = optarg ? optarg : "";
        switch (c) {
            case 'o':
                // An empty name would put the target directories in the root.
                if (value.empty()) {
                    error = "--outdir needs a directory name";
                    return Parsed::usage_error;
                }
                o.outdir = value;
                break;
            case synthetic_option: {
                std::uint64_t count = 0;
                const Number n = parse_number(value, count);
                if (n == Number::too_large || (n == Number::good && count > max_synthetic_count)) {
                    error = "--synthetic " + printable(value) + " is above the maximum, " +
                            std::to_string(max_synthetic_count);
                    return Parsed::usage_error;
                }
                if (n == Number::bad || count == 0) {
                    error = "--synthetic needs a positive count, not '" + printable(value) + "'";
                    return Parsed::usage_error;
                }
                o.synthetic = count;
                break;
            }
            case seed_option:
                if (parse_number(value, o.seed) != Number::good) {
                    error =
                        "--seed needs an unsigned 64-bit number, not '" + printable(value) + "'";
                    return Parsed::usage_error;
                }
                seed_given = true;
                break;
            case target_option: {
                const Target* t = find_target(value);
                if (!t) {
                    error = "unknown target '" + printable(value) + "'; known targets are " +
                            target_names(", ", " and ");
                    return Parsed::usage_error;
                }
                if (std::find(o.targets.begin(), o.targets.end(), t) != o.targets.end()) {
                    error = "--target " + std::string(t->name) + " given twice";
                    return Parsed::usage_error;
                }
                o.targets.push_back(t);
                break;
            }
            case 'h':
                return Parsed::help;
            case version_option:
                return Parsed::version;
            default:  // getopt has said what is wrong
                return Parsed::usage_error;
        }
    }
    for (int i = optind; i < argc; ++i) o.sources.emplace_back(argv[i]);

    const char* wrong = nullptr;
    if (o.synthetic && !seed_given)
        wrong = "--synthetic needs --seed";
    else if (o.synthetic && !o.sources.empty())
        wrong = "--synthetic takes no sources";
    else if (!o.synthetic && seed_given)
        wrong = "--seed goes with --synthetic";
    else if (!o.synthetic && !o.targets.empty())
        wrong = "--target goes with --synthetic";
    else if (!o.synthetic && o.sources.empty())
        wrong = "no sources";
    if (wrong) {
        error = wrong;
        return Parsed::usage_error;
    }
    if (o.targets.empty()) o.targets.assign(all_targets().begin(), all_targets().end());
    return Parsed::run;
}

}  // namespace fixturegen
