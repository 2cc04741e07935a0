#include "toolbox/mapping.h"

#include "sysio/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace toolbox {
namespace {

// A watched mapping's place. A place is claimed through `taken` before its
// range is written, and its range is cleared before it is unmapped and the
// place given back, so the handler, which reads the ranges on any thread,
// never finds a range that is not mapped.
struct WatchedRange {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};  // empty while the place is free
    std::atomic<bool> cut_short{false};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

WatchedRange watched[most_watched_mappings];
// Where the search for a free place starts: past the last one claimed.
std::atomic<unsigned> next_place{0};

std::uintptr_t page_size = 0;
int handler_error = 0;
pthread_once_t handler_once = PTHREAD_ONCE_INIT;

// Only async-signal-safe work: the range is found among the watched ones,
// and the missing page is replaced by an anonymous one, full of zeros. The
// read that faulted then runs again and finds it.
sysio::Handled on_bus_error(int, siginfo_t* info) {
    // A signal that kill, tgkill or sigqueue sent has a code of 0 or below
    // and no address of a fault; only the kernel's BUS_ADRERR is a read of a
    // page that is gone.
    if (info->si_code != BUS_ADRERR) return sysio::Handled::passed_on;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (WatchedRange& range : watched) {
        const std::uintptr_t end = range.end.load(std::memory_order_acquire);
        if (address >= end || address < range.begin.load(std::memory_order_relaxed)) continue;
        void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED) {
            break;
        }
        range.cut_short.store(true, std::memory_order_relaxed);
        return sysio::Handled::taken;
    }
    // Not a watched page, or one that could not be replaced: whoever was
    // there before the guard deals with it (the default ends the process).
    return sysio::Handled::passed_on;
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

// A free place, now claimed, or -1 when every one is taken.
int claim_place() {
    const unsigned start = next_place.load(std::memory_order_relaxed);
    for (unsigned n = 0; n < most_watched_mappings; ++n) {
        const unsigned place = (start + n) % most_watched_mappings;
        bool expected = false;
        if (watched[place].taken.compare_exchange_strong(expected, true,
                                                         std::memory_order_acquire)) {
            next_place.store(place + 1, std::memory_order_relaxed);
            return static_cast<int>(place);
        }
    }
    return -1;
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

bool Mapping::cut_short() const {
    return watch_ >= 0 && watched[watch_].cut_short.load(std::memory_order_relaxed);
}

// munmap fails only for a range that is not a mapping, which this never holds.
void Mapping::release() {
    if (watch_ >= 0) {
        WatchedRange& range = watched[watch_];
        range.end.store(0, std::memory_order_release);
        range.begin.store(0, std::memory_order_relaxed);
    }
    if (data_) (void)::munmap(data_, size_);
    if (watch_ >= 0) {
        watched[watch_].cut_short.store(false, std::memory_order_relaxed);
        watched[watch_].taken.store(false, std::memory_order_release);
    }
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
    const int place = claim_place();
    // Not a system call's limit but the guard's: as many as it may watch.
    if (place < 0) return sysio::Error{"map_for_reading", EMFILE};
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED) {
        const sysio::Error failed{"mmap", errno};
        watched[place].taken.store(false, std::memory_order_release);
        return failed;
    }
    WatchedRange& range = watched[place];
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    range.cut_short.store(false, std::memory_order_relaxed);
    range.begin.store(begin, std::memory_order_relaxed);
    range.end.store(begin + size, std::memory_order_release);
    Mapping mapping;
    mapping.data_ = data;
    mapping.size_ = size;
    mapping.watch_ = place;
    return mapping;
}

}  // namespace toolbox
