// Why a few event loops: a connection is a little state on the exchange
// engine, so an idle or trickling client costs no thread and no stack, and
// a loop serves thousands. One loop per processor (at most 16) keeps every
// processor busy with short exchanges from many clients; the listening
// socket wakes one loop per connection (EPOLLEXCLUSIVE), and a connection
// stays on the loop that took it, so nothing on the path of a transfer is
// shared between threads and a connection's lines keep their order.
#include "receiver/server.h"

#include "receiver/event_loop.h"
#include "sysio/descriptor_limit.h"
#include "sysio/sockets.h"
#include "sysio/stop_signal.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace relay {
namespace {

constexpr unsigned most_loops = 16;
// Descriptors that are not connections: the standard ones, the listening
// and datagram sockets, the stop's pipe, each loop's epoll set, the one
// taken to be closed at once over the limit, and room for the output.
constexpr long descriptors_besides = 32 + most_loops;

unsigned loop_count(const Options& options) {
    if (options.once) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, most_loops);
}

}  // namespace

int connections_allowed(const Options& options, Report& report) {
    const long needed = options.max_connections + descriptors_besides;
    const sysio::ErrorOr<sysio::DescriptorLimit> limit = sysio::raise_descriptor_limit(needed);
    // A limit that cannot be read or raised leaves accept to meet it, which
    // it says and rests from.
    if (!limit.ok() || limit.value.soft >= needed) return options.max_connections;
    const long allowed = std::max(1L, limit.value.soft - descriptors_besides);
    const std::string hard = std::to_string(limit.value.hard);
    if (options.max_connections_given) {
        report.error("relay-receiver: --max-connections " +
                     std::to_string(options.max_connections) +
                     " is more than the descriptor limit of " + hard + " allows; serving " +
                     std::to_string(allowed) + " at once");
    } else {
        report.error("relay-receiver: the descriptor limit of " + hard + " allows " +
                     std::to_string(allowed) + " connections at once");
    }
    return static_cast<int>(allowed);
}

sysio::ErrorOr<bool> serve_connections(int listener, const Options& options, int most_connections,
                                       Report& report, sysio::Stop& stop) {
    if (const sysio::Error error = sysio::set_nonblocking(listener)) return error;
    SharedState shared(listener, options, report, stop, most_connections);
    std::vector<std::unique_ptr<EventLoop>> loops;
    for (unsigned i = 0; i < loop_count(options); ++i) {
        loops.push_back(std::make_unique<EventLoop>(shared));
        if (const sysio::Error error = loops.back()->open()) return error;
    }
    // The first loop runs on this thread, which takes the signals; the
    // others leave them to it.
    std::vector<std::thread> threads;
    {
        sysio::SignalsBlocked blocked;
        try {
            for (std::size_t i = 1; i < loops.size(); ++i) {
                threads.emplace_back(&EventLoop::run, loops[i].get());
            }
        } catch (const std::system_error& failure) {
            // Fewer loops serve all the same; the ones without a thread go,
            // so that no connection waits on a loop that never runs.
            report.error(std::string("relay-receiver: error: cannot start a thread: ") +
                         failure.what());
            loops.resize(threads.size() + 1);
        }
    }
    loops.front()->run();
    for (std::thread& thread : threads) thread.join();
    if (shared.failure) return shared.failure;
    return shared.all_clean.load();
}

}  // namespace relay
