// fixturegen: writes the fixture modules' ELF relocatable objects.
//
//   fixturegen [-o DIR] SOURCE...
//   fixturegen --synthetic=N --seed=S [-o DIR] [--target=T]...
//
// Each module becomes DIR/<target>/<module>.o for every target it lists. A
// run writes all of its objects or none.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixturegen/elf_writer.h"
#include "fixturegen/file_io.h"
#include "fixturegen/object_builder.h"
#include "fixturegen/options.h"
#include "fixturegen/printable.h"
#include "fixturegen/source_parser.h"
#include "fixturegen/synthetic.h"
#include "fixturegen/target.h"
#include "pathrelay_version.h"
#include "sysio/standard_descriptors.h"

namespace fixturegen {
namespace {

void report(const std::string& message) {
    std::fprintf(stderr, "fixturegen: %s\n", message.c_str());
}

// The exit status of a run that stopped on `message`.
int stopped(const std::string& message) {
    report(message);
    return 1;
}

std::string target_dir(const Options& o, const Target* t) {
    return o.outdir + "/" + std::string(t->name);
}

std::optional<std::string> prepare_target_dirs(const Options& o,
                                               const std::vector<const Target*>& targets,
                                               OutputBatch& batch) {
    for (const Target* t : targets)
        if (auto e = batch.prepare_directory(target_dir(o, t))) return e;
    return std::nullopt;
}

std::optional<std::string> write_module(const Options& o, const Module& m, OutputBatch& batch) {
    for (const Target* t : m.targets) {
        const ObjectPlan plan = build_object(m, *t);
        const std::string path = target_dir(o, t) + "/" + m.name + ".o";
        if (auto e = batch.write(path, [&](int fd) { return write_object(plan, fd, path); }))
            return e;
    }
    return std::nullopt;
}

// Every source is read and checked before any object is written, so a bad
// source leaves the output directory as it was.
int generate(const Options& o) {
    std::vector<Module> modules;
    std::map<std::string, std::string> source_of_module;
    bool good = true;
    for (const std::string& path : o.sources) {
        std::string error;
        std::optional<std::string> text = read_file(path, error);
        if (!text) {
            report(error);
            good = false;
            continue;
        }
        ParseResult r = parse_module(path, *text);
        for (const Diagnostic& d : r.errors)
            std::fprintf(stderr, "%s:%d: %s\n", printable(path).c_str(), d.line, d.message.c_str());
        if (!r.errors.empty()) good = false;
        auto [first, fresh] = source_of_module.emplace(r.module.name, path);
        if (!fresh) {
            report(printable(path) + ": a second source of module '" + printable(r.module.name) +
                   "', whose first is " + printable(first->second));
            good = false;
        }
        modules.push_back(std::move(r.module));
    }
    if (!good) return 1;
    std::vector<const Target*> targets;
    for (const Module& m : modules)
        for (const Target* t : m.targets)
            if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
    OutputBatch batch;
    if (auto e = prepare_target_dirs(o, targets, batch)) return stopped(*e);
    for (const Module& m : modules)
        if (auto e = write_module(o, m, batch)) return stopped(*e);
    if (auto e = batch.commit()) return stopped(*e);
    return 0;
}

std::string manifest_text(const Options& o, const std::vector<std::string>& lines) {
    std::string manifest = "# fixturegen --synthetic " + std::to_string(*o.synthetic) + " --seed " +
                           std::to_string(o.seed) + "\n";
    manifest += manifest_header;
    for (const std::string& line : lines) manifest += line;
    return manifest;
}

// Each module depends on nothing but the count, the seed and its index, so
// the modules are written in parallel and the output is the same as from
// one thread.
int synthesize(const Options& o) {
    const std::uint64_t count = *o.synthetic;
    OutputBatch batch;
    if (auto e = batch.prepare_directory(o.outdir)) return stopped(*e);
    if (auto e = prepare_target_dirs(o, o.targets, batch)) return stopped(*e);
    std::vector<std::string> lines(count);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::string error;
    auto work = [&] {
        for (std::uint64_t i; !stop && (i = next++) < count;) {
            Module m = synthetic_module(count, o.seed, i, o.targets);
            if (auto e = write_module(o, m, batch)) {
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

    const std::string manifest = manifest_text(o, lines);
    const std::string path = o.outdir + "/manifest.tsv";
    if (auto e = batch.write(
            path, [&](int fd) { return write_all(fd, manifest.data(), manifest.size(), path); }))
        return stopped(*e);
    if (auto e = batch.commit()) return stopped(*e);
    return 0;
}

}  // namespace
}  // namespace fixturegen

int main(int argc, char** argv) {
    if (sysio::ensure_standard_descriptors("fixturegen")) return 1;
    using namespace fixturegen;
    Options o;
    std::string error;
    switch (parse_options(argc, argv, o, error)) {
        case Parsed::help:
            std::fputs(help().c_str(), stdout);
            return 0;
        case Parsed::version:
            std::puts("fixturegen " PATHRELAY_VERSION);
            return 0;
        case Parsed::usage_error:
            if (!error.empty()) report(error);
            std::fputs(usage().c_str(), stderr);
            return 2;
        case Parsed::run:
            break;
    }
    if (auto e = init_libelf()) return stopped(*e);
    return o.synthetic ? synthesize(o) : generate(o);
}
