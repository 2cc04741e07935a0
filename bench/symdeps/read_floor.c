/* The floor of the symdeps benchmark: opens and reads every file it is
 * given, start to end, and does nothing else. A reader that looks at every
 * byte of its input can be no faster than this on as many threads. The
 * files come as symdeps takes them: named as operands, or @LIST for the
 * paths in the file LIST, one a line. `-j N` reads with N threads, which
 * take the files in runs of a few, as symdeps' threads do (default 1).
 * C with the C library alone, so that the floor loads no more than a
 * program it is measured against. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { buffer_size = 1 << 16, longest_run = 16, most_threads = 1024 };

/* The paths, in the order given. */
static char** paths;
static size_t path_count, path_room;
static atomic_size_t next_path;
static size_t run_length = 1;
static atomic_int failed;

static int add_path(const char* path) {
    if (path_count == path_room) {
        const size_t room = path_room ? 2 * path_room : 1024;
        char** grown = realloc(paths, room * sizeof *paths);
        if (grown == NULL) return -1;
        paths = grown;
        path_room = room;
    }
    if ((paths[path_count] = strdup(path)) == NULL) return -1;
    ++path_count;
    return 0;
}

/* Every path in the list `path`, one a line. */
static int add_listed(const char* path) {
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
        if (length > 0) status = add_path(line);
    }
    free(line);
    fclose(list);
    return status;
}

/* The bytes of `path`, added to `total`; -1 after an error line. */
static int read_file(const char* path, char* buffer, unsigned long long* total) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "read_floor: %s: %s\n", path, strerror(errno));
        return -1;
    }
    for (;;) {
        const ssize_t n = read(fd, buffer, buffer_size);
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

/* One thread: runs of files until none is left; gives its byte count. */
static void* read_runs(void* total_out) {
    static _Thread_local char buffer[buffer_size];
    unsigned long long* total = total_out;
    for (size_t first; (first = atomic_fetch_add(&next_path, run_length)) < path_count;) {
        const size_t end = first + run_length < path_count ? first + run_length : path_count;
        for (size_t i = first; i < end && !atomic_load(&failed); ++i)
            if (read_file(paths[i], buffer, total) != 0) atomic_store(&failed, 1);
    }
    return NULL;
}

int main(int argc, char** argv) {
    unsigned long threads = 1;
    int first_operand = 1;
    if (argc > 2 && strcmp(argv[1], "-j") == 0) {
        char* end;
        threads = strtoul(argv[2], &end, 10);
        if (*end != '\0' || threads < 1 || threads > most_threads) {
            fprintf(stderr, "read_floor: -j needs a number from 1 to %d\n", most_threads);
            return 2;
        }
        first_operand = 3;
    }
    for (int i = first_operand; i < argc; ++i) {
        const int status = argv[i][0] == '@' ? add_listed(argv[i] + 1) : add_path(argv[i]);
        if (status != 0) {
            if (errno == ENOMEM) fputs("read_floor: out of memory\n", stderr);
            return 1;
        }
    }
    if (threads > path_count) threads = path_count ? path_count : 1;
    run_length = path_count / (4 * threads);
    if (run_length < 1) run_length = 1;
    if (run_length > longest_run) run_length = longest_run;

    unsigned long long totals[most_threads] = {0};
    pthread_t helpers[most_threads];
    unsigned long started = 1;
    for (; started < threads; ++started)
        if (pthread_create(&helpers[started], NULL, read_runs, &totals[started]) != 0) break;
    read_runs(&totals[0]);
    unsigned long long total = totals[0];
    for (unsigned long i = 1; i < started; ++i) {
        pthread_join(helpers[i], NULL);
        total += totals[i];
    }
    if (atomic_load(&failed)) return 1;
    printf("%llu bytes\n", total);
    return 0;
}
