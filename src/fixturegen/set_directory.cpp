#include "fixturegen/set_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "fixturegen/file_io.h"
#include "fixturegen/target.h"
#include "toolbox/file_system.h"
#include "toolbox/printable.h"

namespace fixturegen {

namespace {

using toolbox::printable;

constexpr std::string_view manifest_name = "manifest.tsv";

// What a set directory holds: its manifest, target directories, and
// temporaries of runs that wrote into it file by file.
bool part_of_a_set(std::string_view name) {
    return name == manifest_name || find_target(name) != nullptr ||
           name.find(".fixturegen-") != std::string_view::npos;
}

// Replacing the directory replaces everything in it: a directory that holds
// more than a set is refused, not emptied.
toolbox::Result<void> check_replaceable(const std::string& dir, const std::string& shown) {
    toolbox::DirectoryListing listing;
    if (const sysio::Error error = listing.open(dir.c_str()))
        return system_error("list directory", shown, error);
    for (;;) {
        const sysio::ErrorOr<const char*> name = listing.next();
        if (!name.ok()) return system_error("list directory", shown, name.error);
        if (!name.value) return {};
        if (!part_of_a_set(name.value))
            return toolbox::failure("cannot replace the set in " + printable(shown) +
                                    ": it holds '" + printable(name.value) +
                                    "', which is no part of a synthetic set");
    }
}

// Removes the set in `dir`. The target directories' files go on several
// threads, as they were written: one thread takes over a second for a
// directory of 100,000 files.
toolbox::Result<void> remove_set(const std::string& dir) {
    std::vector<std::string> files;
    toolbox::DirectoryListing listing;
    if (const sysio::Error error = listing.open(dir.c_str()))
        return system_error("list directory", dir, error);
    for (;;) {
        const sysio::ErrorOr<const char*> name = listing.next();
        if (!name.ok()) return system_error("list directory", dir, name.error);
        if (!name.value) break;
        if (!find_target(name.value)) continue;
        const std::string target_dir = dir + "/" + name.value;
        toolbox::DirectoryListing objects;
        if (const sysio::Error error = objects.open(target_dir.c_str()))
            return system_error("list directory", target_dir, error);
        for (;;) {
            const sysio::ErrorOr<const char*> object = objects.next();
            if (!object.ok()) return system_error("list directory", target_dir, object.error);
            if (!object.value) break;
            files.push_back(target_dir + "/" + object.value);
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i; !failed && (i = next++) < files.size();) {
            // A directory among the objects is left for remove_tree.
            const sysio::Error error = toolbox::remove_file(files[i].c_str());
            if (error && error.number != EISDIR && error.number != ENOENT) failed = true;
        }
    };
    {
        std::vector<std::jthread> workers(set_threads() - 1);
        for (std::jthread& worker : workers) worker = std::jthread(work);
        work();
    }
    // What is left, and the first failure's reason, if there was one.
    if (const sysio::Error error = toolbox::remove_tree(dir.c_str()))
        return system_error("remove the old set, now", dir, error);
    return {};
}

}  // namespace

unsigned set_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

SetDirectory::~SetDirectory() {
    // A failed run's message is already out; what will not go now goes with
    // the next run, as a stale temporary.
    if (!path_.empty() && !placed_) (void)toolbox::remove_tree(path_.c_str());
}

toolbox::Result<void> SetDirectory::create(const OutputPlace& place, std::string shown_name) {
    shown_name_ = std::move(shown_name);
    place_ = place.path();
    if (toolbox::Result<void> removed = remove_stale_temporaries(place.parent, place.name);
        !removed)
        return removed;
    const sysio::ErrorOr<struct stat> status = toolbox::path_status(place_.c_str());
    if (status.ok()) {
        if (!S_ISDIR(status.value.st_mode))
            return toolbox::failure("cannot write the set to " + printable(shown_name_) +
                                    ": it is not a directory");
        if (toolbox::Result<void> checked = check_replaceable(place_, shown_name_); !checked)
            return checked;
        replaces_ = true;
    } else if (status.error.number != ENOENT) {
        return system_error("look up", shown_name_, status.error);
    }
    std::string name = temporary_name(place_);
    if (const sysio::Error error = toolbox::make_unique_directory(name.data()))
        return system_error("create directory", name, error);
    path_ = std::move(name);
    return {};
}

toolbox::Result<void> SetDirectory::put_in_place() {
    if (replaces_) {
        if (const sysio::Error error = toolbox::exchange_names(path_.c_str(), place_.c_str()))
            return system_error("put the new set in place of", shown_name_, error);
    } else if (const sysio::Error error =
                   toolbox::rename_no_replace(path_.c_str(), place_.c_str())) {
        return system_error("put the new set in place at", shown_name_, error);
    }
    placed_ = true;
    if (!replaces_) return {};
    // The old set now has the new one's temporary name.
    return remove_set(path_);
}

}  // namespace fixturegen
