// fixturegen: writes the fixture modules' ELF relocatable objects.
//
//   fixturegen [-o DIR] SOURCE...
//   fixturegen --synthetic N --seed S [-o DIR] [--target T]...
//
// Each module becomes DIR/<target>/<module>.o for every target it lists.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "elf_writer.h"
#include "file_io.h"
#include "object_builder.h"
#include "source_parser.h"
#include "standard_descriptors.h"
#include "synthetic.h"
#include "target.h"

namespace fixturegen {
namespace {

std::string usage() {
    return "usage: fixturegen [-o DIR] SOURCE...\n"
           "       fixturegen --synthetic N --seed S [-o DIR] [--target " +
           target_names("|", "|") + "]...\n";
}

struct Options {
    std::string outdir = ".";
    std::vector<std::string> sources;
    bool synthetic = false;
    std::uint64_t count = 0;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::vector<const Target*> targets;
};

bool parse_number(std::string_view text, std::uint64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "fixturegen: %s\n", message.c_str());
    return false;
}

// The exit status of a run that stopped on `message`.
int stopped(const std::string& message) {
    fail(message);
    return 1;
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
            out = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "-o" || arg == "--outdir") {
            if (!value(v)) return false;
            o.outdir = std::string(v);
        } else if (arg == "--synthetic") {
            if (!value(v)) return false;
            if (!parse_number(v, o.count) || o.count == 0)
                return fail("--synthetic needs a positive count");
            o.synthetic = true;
        } else if (arg == "--seed") {
            if (!value(v)) return false;
            if (!parse_number(v, o.seed)) return fail("--seed needs an unsigned number");
            o.seed_given = true;
        } else if (arg == "--target") {
            if (!value(v)) return false;
            const Target* t = find_target(v);
            if (!t) return fail("unknown target '" + std::string(v) + "'");
            o.targets.push_back(t);
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage().c_str(), stdout);
            std::exit(0);
        } else if (arg.starts_with("-")) {
            return fail("unknown option '" + std::string(arg) + "'\n" + usage());
        } else {
            o.sources.emplace_back(arg);
        }
    }
    if (o.synthetic && !o.seed_given) return fail("--synthetic needs --seed");
    if (o.synthetic && !o.sources.empty()) return fail("--synthetic takes no sources");
    if (!o.synthetic && !o.targets.empty()) return fail("--target goes with --synthetic");
    if (!o.synthetic && o.sources.empty()) return fail("no sources\n" + usage());
    if (o.targets.empty()) o.targets.assign(all_targets().begin(), all_targets().end());
    return true;
}

std::string target_dir(const Options& o, const Target* t) {
    return o.outdir + "/" + std::string(t->name);
}

bool make_target_dirs(const Options& o, const std::vector<const Target*>& targets) {
    for (const Target* t : targets)
        if (auto e = make_directories(target_dir(o, t))) return fail(*e);
    return true;
}

std::optional<std::string> write_module(const Options& o, const Module& m) {
    for (const Target* t : m.targets)
        if (auto e = write_object(build_object(m, *t), target_dir(o, t) + "/" + m.name + ".o"))
            return e;
    return std::nullopt;
}

// Every source is read and checked before any object is written, so a bad
// source leaves the output directory as it was.
int generate(const Options& o) {
    std::vector<Module> modules;
    bool good = true;
    for (const std::string& path : o.sources) {
        std::string error;
        std::optional<std::string> text = read_file(path, error);
        if (!text) {
            good = fail(error);
            continue;
        }
        ParseResult r = parse_module(path, *text);
        for (const Diagnostic& d : r.errors)
            std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), d.line, d.message.c_str());
        if (!r.errors.empty()) good = false;
        modules.push_back(std::move(r.module));
    }
    if (!good) return 1;
    std::vector<const Target*> targets;
    for (const Module& m : modules)
        targets.insert(targets.end(), m.targets.begin(), m.targets.end());
    if (!make_target_dirs(o, targets)) return 1;
    for (const Module& m : modules)
        if (auto e = write_module(o, m)) return stopped(*e);
    return 0;
}

// Each module depends on nothing but the count, the seed and its index, so
// the modules are written in parallel and the output is the same as from
// one thread.
int synthesize(const Options& o) {
    if (!make_target_dirs(o, o.targets)) return 1;
    std::vector<std::string> lines(o.count);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::string error;
    auto work = [&] {
        for (std::uint64_t i; !stop && (i = next++) < o.count;) {
            Module m = synthetic_module(o.count, o.seed, i, o.targets);
            if (auto e = write_module(o, m)) {
                std::lock_guard<std::mutex> hold(error_lock);
                if (!stop.exchange(true)) error = *e;
                return;
            }
            lines[i] = manifest_line(m);
        }
    };
    {
        // Beyond four threads the file system's work on the one output
        // directory, not the encoding, sets the pace.
        std::vector<std::jthread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) -
                                          1);
        for (std::jthread& w : workers) w = std::jthread(work);
        work();
    }
    if (stop) return stopped(error);

    std::string manifest = "# fixturegen --synthetic " + std::to_string(o.count) + " --seed " +
                           std::to_string(o.seed) + "\n";
    manifest += manifest_header;
    for (const std::string& line : lines) manifest += line;
    PendingFile file(o.outdir + "/manifest.tsv");
    if (!file.opened()) return stopped(file.open_error());
    for (std::size_t done = 0; done < manifest.size();) {
        ssize_t n = ::write(file.fd(), manifest.data() + done, manifest.size() - done);
        if (n < 0) return stopped("cannot write " + file.path() + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    if (auto e = file.commit()) return stopped(*e);
    return 0;
}

}  // namespace
}  // namespace fixturegen

int main(int argc, char** argv) {
    if (!sysio::ensure_standard_descriptors()) {
        std::fputs("fixturegen: cannot open /dev/null in place of a closed standard descriptor\n",
                   stderr);
        return 1;
    }
    using namespace fixturegen;
    Options o;
    if (!parse_options(argc, argv, o)) return 2;
    if (auto e = init_libelf()) return stopped(*e);
    return o.synthetic ? synthesize(o) : generate(o);
}
