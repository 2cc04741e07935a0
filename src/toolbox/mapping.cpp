#include "toolbox/mapping.h"

#include "sysio/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace toolbox {
namespace {

struct WatchedRange {
    std::uintptr_t begin = 0, end = 0;  // empty when the place is free
    volatile std::sig_atomic_t cut_short = 0;
};

// A thread reads at most a file and one member file of it at a time.
constexpr int watched_per_thread = 4;
thread_local WatchedRange watched[watched_per_thread];

std::uintptr_t page_size = 0;
int handler_error = 0;
pthread_once_t handler_once = PTHREAD_ONCE_INIT;

// Only async-signal-safe work: the range is found among this thread's own,
// and the missing page is replaced by an anonymous one, full of zeros. The
// read that faulted then runs again and finds it.
sysio::Handled on_bus_error(int, siginfo_t* info) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (WatchedRange& range : watched) {
        if (address < range.begin || address >= range.end) continue;
        void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED) {
            break;
        }
        range.cut_short = 1;
        return sysio::Handled::taken;
    }
    // Not a watched page, or one that could not be replaced: as if there
    // were no handler, the process ends with SIGBUS.
    return sysio::Handled::default_action;
}

void install_handler() {
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size <= 0) {
        handler_error = size < 0 ? errno : EINVAL;
        return;
    }
    page_size = static_cast<std::uintptr_t>(size);
    if (const sysio::Error error = sysio::install_signal_handler(SIGBUS, on_bus_error)) {
        handler_error = error.number;
    }
}

}  // namespace

Mapping::Mapping(Mapping&& other) noexcept
    : data_(other.data_), size_(other.size_), watch_(other.watch_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.watch_ = -1;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        watch_ = other.watch_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.watch_ = -1;
    }
    return *this;
}

Mapping::~Mapping() { release(); }

bool Mapping::cut_short() const { return watch_ >= 0 && watched[watch_].cut_short != 0; }

// munmap fails only for a range that is not a mapping, which this never holds.
void Mapping::release() {
    if (watch_ >= 0) {
        watched[watch_].begin = 0;
        watched[watch_].end = 0;
        watched[watch_].cut_short = 0;
    }
    if (data_) (void)::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    watch_ = -1;
}

sysio::ErrorOr<Mapping> map_for_reading(const sysio::Fd& file, std::size_t size) {
    if (size == 0) return Mapping();
    if (const int error = ::pthread_once(&handler_once, install_handler))
        return sysio::Error{"pthread_once", error};
    // The guard could not be installed (its sysconf or its sigaction failed).
    if (handler_error) return sysio::Error{"sigaction", handler_error};
    int place = 0;
    while (place < watched_per_thread && watched[place].end != 0) ++place;
    // Not a system call's limit but this thread's: as many as it may watch.
    if (place == watched_per_thread) return sysio::Error{"map_for_reading", EMFILE};
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED) return sysio::Error{"mmap", errno};
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    watched[place].begin = begin;
    watched[place].cut_short = 0;
    watched[place].end = begin + size;
    Mapping mapping;
    mapping.data_ = data;
    mapping.size_ = size;
    mapping.watch_ = place;
    return mapping;
}

}  // namespace toolbox
