// pathrelay: reports two file paths to the receiving server on this machine,
// five rounds of a code and the two paths, each path preceded by its length.
#include <pathrelay/client.h>
#include "sysio/signals.h"
#include "sysio/standard_descriptors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int stream_port = 7010;
constexpr int datagram_port = 7022;
constexpr int opening_flag = 1;
constexpr int report_rounds = 5;
constexpr int report_code = 5;

constexpr char first_path[] = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
constexpr char second_path[] = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";

// Fills `area` with `text`, its terminator and zeros to the end.
template <std::size_t N>
void fill_path(char (&area)[N], const char* text) {
    std::memset(area, 0, N);
    std::strncpy(area, text, N - 1);
}

// Sends the length of `path`, then the path itself. The length text leaves
// the line open, so send_ints' own line completes it.
void send_path(Client& client, const char* name, const char* path) {
    if (client.stream_lost()) return;
    int length = static_cast<int>(std::strlen(path));
    std::printf("strlen(%s)=%d ", name, length);
    client.send_ints(&length, 1);
    client.send_string(path);
}

}  // namespace

int main(int, char**) {
    if (sysio::ensure_standard_descriptors("pathrelay")) return 1;
    // The report must not depend on anyone reading the log: when the reader
    // of standard output goes away (pathrelay | head -1), the log's writes
    // fail and the run goes on. The exit status tells whether the report was
    // complete, whatever became of the log.
    if (const sysio::Error error = sysio::ignore_broken_pipe()) {
        errno = error.number;
        std::perror("pathrelay: ignore SIGPIPE");
        return 1;
    }
    // Line buffering keeps the log in order with the error lines and shows
    // progress live when the output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    char host[20] = "127.0.0.1";
    // The endpoint is about a megabyte; static storage keeps it off the stack.
    static Client client(stream_port, datagram_port, host, opening_flag);

    char stardata[512];
    char stardata2[512];
    for (int round = 0; round < report_rounds && !client.stream_lost(); ++round) {
        int code = report_code;
        client.send_ints(&code, 1);

        fill_path(stardata, first_path);
        fill_path(stardata2, second_path);

        send_path(client, "stardata", stardata);
        send_path(client, "stardata2", stardata2);
    }
    client.closesocket();

    if (client.stream_lost()) {
        std::fprintf(stderr, "pathrelay: the server went away; the report is incomplete\n");
        return 1;
    }
    return 0;
}
