// The floor of the symdeps benchmark: opens and reads every file it is
// given, start to end, and does nothing else. A reader that looks at every
// byte of its input can be no faster than this on one thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    static char buffer[1 << 16];
    unsigned long long total = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "read_floor: %s: %s\n", argv[i], std::strerror(errno));
            return 1;
        }
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                std::fprintf(stderr, "read_floor: %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
            if (n == 0) break;
            total += static_cast<unsigned long long>(n);
        }
        close(fd);
    }
    std::printf("%llu bytes\n", total);
    return 0;
}
