/* The floor of the symdeps benchmark: opens and reads every file it is
 * given, start to end, and does nothing else. A reader that looks at every
 * byte of its input can be no faster than this on one thread. The files
 * come as symdeps takes them: named as operands, or @LIST for the paths in
 * the file LIST, one a line. C with the C library alone, so that the floor
 * loads no more than a program it is measured against. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char buffer[1 << 16];

/* The bytes of `path`, added to `total`; -1 after an error line. */
static int read_file(const char* path, unsigned long long* total) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "read_floor: %s: %s\n", path, strerror(errno));
        return -1;
    }
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "read_floor: %s: %s\n", path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0) break;
        *total += (unsigned long long)n;
    }
    return close(fd);
}

/* Every file named in the list `path`, one a line. */
static int read_listed(const char* path, unsigned long long* total) {
    FILE* list = fopen(path, "r");
    if (list == NULL) {
        fprintf(stderr, "read_floor: %s: %s\n", path, strerror(errno));
        return -1;
    }
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    int status = 0;
    while (status == 0 && (length = getline(&line, &capacity, list)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length > 0) status = read_file(line, total);
    }
    free(line);
    fclose(list);
    return status;
}

int main(int argc, char** argv) {
    unsigned long long total = 0;
    for (int i = 1; i < argc; ++i) {
        const int status =
            argv[i][0] == '@' ? read_listed(argv[i] + 1, &total) : read_file(argv[i], &total);
        if (status != 0) return 1;
    }
    printf("%llu bytes\n", total);
    return 0;
}
