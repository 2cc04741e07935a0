// fixturegen: writes the fixture modules' ELF relocatable objects.
//
//   fixturegen [-o DIR] SOURCE...
//   fixturegen --synthetic=N --seed=S [-o DIR] [--target=T]...
//
// Each module becomes DIR/<target>/<module>.o for every target it lists. A
// run writes all of its objects or none.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixturegen/elf_writer.h"
#include "fixturegen/file_io.h"
#include "fixturegen/object_builder.h"
#include "fixturegen/options.h"
#include "fixturegen/output_lock.h"
#include "fixturegen/progress_line.h"
#include "fixturegen/set_directory.h"
#include "fixturegen/source_parser.h"
#include "fixturegen/synthetic.h"
#include "fixturegen/target.h"
#include "pathrelay_version.h"
#include "sysio/standard_descriptors.h"
#include "toolbox/command_line.h"
#include "toolbox/file_system.h"
#include "toolbox/printable.h"
#include "toolbox/result.h"

namespace fixturegen {
namespace {

using toolbox::printable;
using toolbox::Result;

// The message is passed as an argument, not as the format, so a percent sign in it prints as it
// is.
void report(const std::string& message) {
    std::fprintf(stderr, "fixturegen: %s\n", message.c_str());
}

// The exit status of a run that stopped on `message`.
int stopped(const std::string& message) {
    report(message);
    return 1;
}

// Takes the lock of the output directory, waiting for another run that holds
// it unless told not to.
Result<void> lock_output(const Options& options, LockPlace where, OutputLock& lock) {
    return lock.take(options.outdir, options.wait ? LockWait::wait : LockWait::refuse, where, [&] {
        report("waiting for another run to finish writing to " + printable(options.outdir));
    });
}

std::string target_dir(const std::string& dir, const Target& target) {
    return dir + "/" + std::string(target.name);
}

// How an object reaches its file: written under a temporary name for the
// batch to rename, or written in its place in a new set's directory.
using WriteFile = std::function<Result<void>(const std::string& path,
                                             const std::function<Result<void>(int fd)>& fill)>;

Result<void> write_module(const std::string& dir, const Module& module, const WriteFile& write) {
    for (const Target* target : module.targets) {
        const ObjectPlan plan = build_object(module, *target);
        const std::string path = target_dir(dir, *target) + "/" + module.name + ".o";
        if (Result<void> written =
                write(path, [&](int fd) { return write_object(plan, fd, path); });
            !written)
            return written;
    }
    return {};
}

// Writes every module's objects and then puts them all in place.
int write_modules(const Options& options, const std::vector<Module>& modules,
                  const std::vector<const Target*>& targets) {
    OutputLock lock;  // released after the batch has cleaned up
    if (Result<void> locked = lock_output(options, LockPlace::beside_or_inside, lock); !locked)
        return stopped(locked.error());
    OutputBatch batch;
    for (const Target* target : targets) {
        if (Result<void> prepared = batch.prepare_directory(target_dir(options.outdir, *target));
            !prepared)
            return stopped(prepared.error());
    }
    const WriteFile write = [&](const std::string& path, const auto& fill) {
        return batch.write(path, fill);
    };
    for (const Module& module : modules) {
        if (Result<void> written = write_module(options.outdir, module, write); !written)
            return stopped(written.error());
    }
    if (Result<void> committed = batch.commit(); !committed) return stopped(committed.error());
    lock.keep_directories();
    return 0;
}

// Every source is read and checked before any object is written, so a bad
// source leaves the output directory as it was.
int generate(const Options& options) {
    std::vector<Module> modules;
    std::map<std::string, std::string> source_of_module;
    // Cleared on an error instead of returning, so one run reports the problems of all its
    // sources.
    bool good = true;
    for (const std::string& path : options.sources) {
        const Result<std::string> text = read_file(path);
        if (!text) {
            report(text.error());
            good = false;
            continue;
        }
        ParsedSource parsed = parse_module(path, *text);
        for (const Diagnostic& diagnostic : parsed.errors) {
            std::fprintf(stderr, "%s:%d: %s\n", printable(path).c_str(), diagnostic.line,
                         diagnostic.message.c_str());
        }
        if (!parsed.errors.empty()) good = false;
        // The module name becomes the object's file name, so two sources of one module would write
        // to the same path. When the name is taken, `first` points to the earlier entry, which
        // supplies the path for the message.
        const auto [first, fresh] = source_of_module.emplace(parsed.module.name, path);
        if (!fresh) {
            report(printable(path) + ": a second source of module '" +
                   printable(parsed.module.name) + "', whose first is " + printable(first->second));
            good = false;
        }
        // Moved only after the name has been used above. A module with errors is added as well,
        // but the check after the loop returns before it is used.
        modules.push_back(std::move(parsed.module));
    }
    if (!good) return 1;
    // Collects each target once, in order of first appearance, comparing pointers. Modules listing
    // A, B and then B, C give A, B, C.
    std::vector<const Target*> targets;
    for (const Module& module : modules) {
        for (const Target* target : module.targets) {
            if (std::find(targets.begin(), targets.end(), target) == targets.end())
                targets.push_back(target);
        }
    }
    return write_modules(options, modules, targets);
}

// Needs options.synthetic to hold a value, as it does when called from synthesize. The first line
// records the count and the seed, and the module lines follow in the order given, with no
// separator added.
std::string manifest_text(const Options& options, const std::vector<std::string>& lines) {
    std::string manifest = "# fixturegen --synthetic " + std::to_string(*options.synthetic) +
                           " --seed " + std::to_string(options.seed) + "\n";
    manifest += manifest_header;
    for (const std::string& line : lines) manifest += line;
    return manifest;
}

// Each module depends on nothing but the count, the seed and its index, so
// the modules are written in parallel and the output is the same as from
// one thread. The set is written whole into a new directory that then takes
// the output directory's place.
int synthesize(const Options& options) {
    const std::uint64_t count = *options.synthetic;
    OutputLock lock;  // released after the new directory has gone or is in place
    if (Result<void> locked = lock_output(options, LockPlace::beside, lock); !locked)
        return stopped(locked.error());
    // The run's own time, not that of the run it waited for.
    const auto started = std::chrono::steady_clock::now();
    SetDirectory set;
    if (Result<void> created = set.create(lock.place(), options.outdir); !created)
        return stopped(created.error());
    for (const Target* target : options.targets) {
        const std::string dir = target_dir(set.path(), *target);
        if (const sysio::Error error = toolbox::make_directory(dir.c_str()))
            return stopped(system_error("create directory", dir, error).message);
    }
    std::vector<std::string> lines(count);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> modules_written{0};
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::string error;
    const auto work = [&] {
        for (std::uint64_t index; !stop && (index = next++) < count;) {
            const Module module = synthetic_module(count, options.seed, index, options.targets);
            if (Result<void> written = write_module(set.path(), module, write_new_file); !written) {
                std::lock_guard<std::mutex> hold(error_lock);
                if (!stop.exchange(true)) error = std::move(written).error();
                return;
            }
            lines[index] = manifest_line(module);
            ++modules_written;
        }
    };
    ProgressLine progress(count, modules_written);
    {
        std::vector<std::jthread> workers(set_threads() - 1);
        for (std::jthread& worker : workers) worker = std::jthread(work);
        work();
    }
    progress.finish();
    if (stop) return stopped(error);

    const std::string manifest = manifest_text(options, lines);
    const std::string path = set.path() + "/manifest.tsv";
    if (Result<void> written = write_new_file(
            path, [&](int fd) { return write_all(fd, manifest.data(), manifest.size(), path); });
        !written)
        return stopped(written.error());
    const Result<void> placed = set.put_in_place();
    if (set.in_place()) lock.keep_directories();
    if (!placed) return stopped(placed.error());
    report(summary(count * options.targets.size(), options.targets.size(),
                   std::chrono::steady_clock::now() - started));
    return 0;
}

}  // namespace
}  // namespace fixturegen

int main(int argc, char** argv) {
    if (sysio::ensure_standard_descriptors("fixturegen")) return 1;
    using namespace fixturegen;
    Options options;
    const toolbox::Result<toolbox::Request> request = parse_options(argc, argv, options);
    if (!request) return toolbox::report_usage_error(program, request.error());
    switch (*request) {
        case toolbox::Request::help:
            return toolbox::write_answer(program, help());
        case toolbox::Request::version:
            return toolbox::write_answer(program, "fixturegen " PATHRELAY_VERSION "\n");
        case toolbox::Request::list_options:
            return toolbox::write_answer(program, option_list());
        case toolbox::Request::run:
            break;
    }
    if (const toolbox::Result<void> ready = init_libelf(); !ready) return stopped(ready.error());
    return options.synthetic ? synthesize(options) : generate(options);
}
