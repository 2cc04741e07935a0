// System-call faults for client tests. A test binary linked with
// -Wl,--wrap=send,--wrap=recv,--wrap=connect routes those calls through here;
// only sends and receives on the chosen descriptor are changed, so the test's
// own peer is not.
#pragma once

#include <cstddef>

namespace fault_injection {

struct Faults {
    int fd = -1;                       // the only descriptor whose calls change
    std::size_t send_chunk = 0;        // nonzero: a send passes at most this many bytes
    std::size_t recv_chunk = 0;        // nonzero: a recv delivers at most this many bytes
    bool interrupt_alternate = false;  // every other call fails with EINTR before it runs
    int fail_send_call = 0;            // nonzero: this send call (1-based) fails with fail_errno
    int fail_recv_call = 0;            // nonzero: this recv call (1-based) fails with fail_errno
    int fail_errno = 0;
    // The next connect, on any descriptor, completes and then reports EINTR,
    // as when a signal arrives while the connection is being made.
    bool interrupt_connect = false;
};

// Replaces the active faults and restarts the call counts.
void install(const Faults& faults);
void clear();

// Calls made on the chosen descriptor since install, interrupted ones included.
int send_calls();
int recv_calls();

}  // namespace fault_injection
