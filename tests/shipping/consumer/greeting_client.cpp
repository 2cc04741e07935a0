// Takes a greeting line from the receiver on this machine and reports it back
// as one report round: code 1, then the greeting twice as the two paths.
#include <pathrelay/client.h>

#include <cstring>

// The library's own headers and those of the system-call layer it links stay
// off its users' include path: the public header is all they see.
// clang-format off
#if __has_include("socket_io.h") || __has_include("element_format.h") || \
    __has_include("log_line.h") || __has_include("standard_descriptors.h")
#error "a private header of the library is on the include path"
#endif
// clang-format on

int main() {
    static Client client(7010, 7022, "127.0.0.1", 1);
    char greeting[128];
    if (client.recv_string(greeting, sizeof greeting, '\n') <= 0) return 1;
    greeting[std::strcspn(greeting, "\n")] = '\0';

    int code = 1;
    client.send_ints(&code, 1);
    for (int path = 0; path < 2; ++path) {
        int length = static_cast<int>(std::strlen(greeting));
        client.send_ints(&length, 1);
        client.send_string(greeting);
    }
    client.closesocket();
    return client.stream_lost() ? 1 : 0;
}
