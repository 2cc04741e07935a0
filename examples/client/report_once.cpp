// report_once.cpp: one report round, after three doubles from the server.
#include <pathrelay/client.h>

#include <cstring>

// About a megabyte: static storage keeps it off the stack.
static Client client(7010, 7022, "127.0.0.1", 1);

int main() {
    double samples[3];
    client.recv_doubles(samples, 3);  // 24 bytes from the server, then the exchange

    int code = 5;
    client.send_ints(&code, 1);  // 4 bytes, then the acknowledgement exchange
    const char* paths[] = {"/tmp/report", "/tmp/report.old"};
    for (const char* path : paths) {
        int length = static_cast<int>(std::strlen(path));
        client.send_ints(&length, 1);  // the server learns each path's size first
        client.send_string(path);      // the characters, no NUL
    }
    client.closesocket();
    return client.stream_lost() ? 1 : 0;
}
