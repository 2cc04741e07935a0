#include "symdeps/read_files.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

#include "symdeps/archive.h"
#include "symdeps/inputs.h"
#include "symdeps/loader.h"
#include "symdeps/parallel.h"
#include "symdeps/piece_board.h"

namespace symdeps {
namespace {

// Files are handed out in runs of up to this many, which keeps the threads
// off one another's cache lines; fewer when there are few files (or large
// ones, archives), so that no thread is left with a long tail.
constexpr std::size_t longest_run = 16;

// Where each run of files starts, and the end of the last. One thread reads
// all the files as one run, whose list of objects is then the list of all,
// with no copy. With more, each run is a quarter of an even share of the
// files still left after the runs before it, and no longer than the longest:
// the runs shorten towards the end, so that the threads end their reading
// together instead of some waiting while others read a last long run (with
// runs of 16 archives of 100 members, the threads' ends lay 2.5 ms apart).
std::vector<std::size_t> run_starts(std::size_t files, unsigned jobs) {
    std::vector<std::size_t> starts{0};
    if (jobs == 1) {
        if (files > 0) starts.push_back(files);
        return starts;
    }
    for (std::size_t at = 0; at < files;) {
        at += std::clamp<std::size_t>((files - at) / (4 * jobs), 1, longest_run);
        starts.push_back(at);
    }
    return starts;
}

// Each thread's buffers: one for the files it is given, one for the member
// files of a thin archive, which it reads while the archive stays in view.
struct Loaders {
    FileLoader files, members;
};

// What a thread keeps from file to file.
struct Worker {
    explicit Worker(const MemberWork& work) : work(work) {}
    const MemberWork& work;
    Loaders loaders;
};

void read_file(Worker& worker, const std::string& path, FilesRead& result) {
    Loaders& loaders = worker.loaders;
    toolbox::Result<std::span<const std::byte>> bytes = loaders.files.load(path);
    if (!bytes) {
        result.errors.push_back({path, std::move(bytes).error()});
        return;
    }
    if (is_archive(*bytes))
        read_archive(*bytes, path, &loaders.members, result, worker.work);
    else
        add_object(*bytes, path, module_name(path), result);
}

// One file's failure, whatever it is, stays that file's: memory running out
// on a huge table ends its report, not the run.
void read_file_guarded(Worker& worker, const std::string& path, FilesRead& result) {
    const FilesRead::Mark start = result.mark();
    try {
        read_file(worker, path, result);
        if (worker.loaders.files.cut_short())
            result.refuse_since(start, {path, std::string(shrank_while_read)});
    } catch (const std::bad_alloc&) {
        result.refuse_since(start, {path, "out of memory while reading it"});
    } catch (const std::exception& e) {
        result.refuse_since(start, {path, e.what()});
    }
}

}  // namespace

std::vector<FilesRead> read_files(std::span<const std::string> paths, unsigned jobs,
                                  std::vector<toolbox::Mapping>* kept) {
    jobs = std::max(jobs, 1u);
    const std::vector<std::size_t> starts = run_starts(paths.size(), jobs);
    std::atomic<std::size_t> next{0};
    std::vector<FilesRead> results(starts.size() - 1);
    // Each thread reads runs of files while there are any, then the pieces
    // of large archives that those still reading put up; the threads that
    // no file keeps busy are started for those pieces alone, so that a few
    // large archives keep every thread busy.
    const std::size_t readers = std::min<std::size_t>(jobs, results.size());
    PieceBoard board(jobs - readers);
    const MemberWork members{jobs > 1 ? &board : nullptr};
    // Two places a thread: the last file it mapped, and the last member file.
    const std::size_t first_kept = kept ? kept->size() : 0;
    if (kept) kept->resize(first_kept + 2 * readers);
    parallel_for(jobs, readers, [&](std::size_t thread) {
        {
            Worker worker(members);
            // Each run goes on in the last block of the thread's run before it.
            Arena* last_arena = nullptr;
            for (std::size_t r; (r = next++) < results.size();) {
                const std::size_t first = starts[r], end = starts[r + 1];
                FilesRead& result = results[r];
                if (last_arena) last_arena->hand_over(result.arena);
                last_arena = &result.arena;
                result.objects.reserve(end - first);
                for (std::size_t i = first; i < end; ++i) {
                    read_file_guarded(worker, paths[i], result);
                    // The run's files are most often alike: as many objects
                    // in each as in its first (an archive's members), made
                    // room for at once rather than by doubling, which would
                    // copy them and touch twice the memory.
                    if (i == first && result.objects.size() > 1)
                        result.objects.reserve(result.objects.size() * (end - first));
                }
            }
            if (kept) {
                (*kept)[first_kept + 2 * thread] = worker.loaders.files.take_mapping();
                (*kept)[first_kept + 2 * thread + 1] = worker.loaders.members.take_mapping();
            }
        }
        board.help();
    });
    return results;
}

}  // namespace symdeps
